#pragma once

#include "interfaces/VantrixHardwareIF.h"

#include <QList>
#include <QString>

#include <memory>

class Hardware;

namespace iMantlet {
class MantletIF;
}
namespace iCadenzo {
class CadenzoFactoryIF;
}
namespace iNuvelGUIExtensions {
class NuvelGUIExtensionsFactoryIF;
}

// The plug-ins the card plug-in uses, bound once by PluginFactory::init and never released:
// plug-ins stay loaded until the process ends. Every card access of the plug-in goes through
// gMantlet. gGuiExtensionsFactory stays null when the widget set is absent.
extern iMantlet::MantletIF* gMantlet;
extern iCadenzo::CadenzoFactoryIF* gCadenzoFactory;
extern iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* gGuiExtensionsFactory;

// The card plug-in's root object, handed to the analyser by getPluginFactory: binds the plug-ins
// above, lists the cards present and makes and keeps one Hardware object per card identifier.
class PluginFactory : public iVantrixHardware::VantrixHardwareFactoryIF {
    Q_OBJECT
public:
    static PluginFactory* instance();
    ~PluginFactory() override;

    // Binds the widget set (optional), then the card API wrapper and, when that worked, the
    // calculator; true when the last two are bound. Each binding is logged.
    bool init() override;
    // The cards are listed once in a pass of the event loop: everything done in one go (a start
    // with its configuration of any number of cards and traces, a load, a double click) takes one
    // listing, however often the analyser asks; the next pass lists them anew.
    QList<HardwareListEntry> getHardwareList() override;
    // An existing object for the identifier, else a new one (also for a card that is absent);
    // null when the cards cannot be listed.
    iVantrixHardware::VantrixHardwareIF* getHardware(QString identifier) override;
    // Deletes an object this factory made; anything else is left alone.
    void releaseHardware(iVantrixHardware::VantrixHardwareIF* hardware) override;
    QString getDescription() override;
    QString getName() override;

    // The objects made and not released, in creation order.
    QList<Hardware*> hardwareList() const;

public slots:
    // Releases every object still held, once every status check has ended. Runs when the
    // application object goes, after the analyser has saved and handed its objects back, and
    // before the plug-ins' own statics (the wrapper among them) are destroyed at process exit.
    void releaseAllHardware();

private:
    PluginFactory();
    bool loadGuiExtensions();
    bool loadMantlet();
    bool loadCadenzo();
    void followApplication();

    struct Private;
    std::unique_ptr<Private> d;
};
