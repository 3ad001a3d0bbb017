#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QObject>
#include <QString>

// One plug-in library that the plug-in manager found and accepted: the values its exports gave,
// and the way to its factory. Users register with load() before they ask for the factory; the
// library stays loaded while any user holds it.
class TV_INTERFACES_EXPORT iPlugin : public QObject {
    Q_OBJECT

public:
    ~iPlugin() override;

    virtual QString getInterfaceName() const = 0;
    virtual unsigned int getInterfaceVersion() const = 0;
    virtual QString getPluginName() const = 0;
    virtual unsigned int getPluginVersion() const = 0;
    virtual QString getFileName() const = 0;
    virtual QString getFileDirectory() const = 0;
    virtual QString getDescription() const = 0;
    // The factory object as the plug-in hands it out (a pointer to its factory interface), or
    // null while no user holds the library.
    virtual void* getPluginFactory() const = 0;
    virtual QString getCreation() const = 0;
    virtual unsigned int getRevision() const = 0;
    // `user` is only compared, never dereferenced.
    virtual bool load(void* user) = 0;
    virtual void unload(void* user) = 0;
    virtual bool getDebug() const = 0;
    virtual QString getCompiler() const = 0;
};
