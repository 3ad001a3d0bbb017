#pragma once

#include "addonry/AddonryGlobal.h"
#include "interfaces/PluginContract.h"
#include "interfaces/iPlugin.h"

#include <memory>

// The manager's descriptor of one accepted plug-in library. The values never change after
// construction; the library is loaded while at least one user holds it, and the factory function
// is resolved anew on every load.
//
// A Plugin does not unload its library when destroyed: objects the plug-in made may outlive it.
class ADDONRY_EXPORT Plugin : public iPlugin {
    Q_OBJECT

public:
    // `factory` is what the description found; the library it came from has been closed since,
    // so it is never called: load() resolves its own.
    Plugin(const QString& interfaceName, unsigned int interfaceVersion, const QString& pluginName,
           unsigned int pluginVersion, const QString& fileName, const QString& fileDirectory,
           const QString& description, const QString& creation, unsigned int revision,
           tvplugin::FactoryFunction factory, bool debug, const QString& compiler);
    ~Plugin() override;

    QString getInterfaceName() const override;
    unsigned int getInterfaceVersion() const override;
    QString getPluginName() const override;
    unsigned int getPluginVersion() const override;
    QString getFileName() const override;
    QString getFileDirectory() const override;
    QString getDescription() const override;
    void* getPluginFactory() const override;
    QString getCreation() const override;
    unsigned int getRevision() const override;
    // Registers `user` and loads the library when no user holds it. False when the library does
    // not load or lacks getPluginFactory; the user is then not registered, so a later call tries
    // again.
    bool load(void* user) override;
    // Removes `user`; the last one out unloads the library.
    void unload(void* user) override;
    bool getDebug() const override;
    QString getCompiler() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
