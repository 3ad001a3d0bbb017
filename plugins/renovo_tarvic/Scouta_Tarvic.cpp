#include "plugins/renovo_tarvic/Scouta_Tarvic.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "interfaces/FirmwareIF.h"
#include "interfaces/MantletIF.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/RenovoTarvicLogging.h"

namespace {

constexpr char kMantletInterface[] = "TarvicMantlet";
constexpr unsigned int kMantletVersion = 0x01050000;
constexpr char kFirmwareInterface[] = "FirmwareInterface";
constexpr unsigned int kFirmwareVersion = 0x01030000;

// The first plug-in the manager offers for the interface, loaded for `user`; null when there is
// none or it does not load.
Plugin* loadFirst(const char* interfaceName, unsigned int version, void* user)
{
    const QList<Plugin*> found =
        Addonry::getInstance()->getPlugins(QLatin1String(interfaceName), version, Addonry::Exact);
    if (found.isEmpty() || !found.first()->load(user))
        return nullptr;
    return found.first();
}

QString loadedLine(const Plugin* plugin)
{
    return QString("loaded '%1 (%2)'")
        .arg(plugin->getPluginName(), VersionNumber::toString(plugin->getPluginVersion(), VersionNumber::Dotted));
}

} // namespace

struct Scouta_Tarvic::Private {
    bool operational = false;
    QString error;
};

Scouta_Tarvic::Scouta_Tarvic(QObject* parent) : d(std::make_unique<Private>())
{
    setParent(parent);
}

Scouta_Tarvic::~Scouta_Tarvic() = default;

Scouta_Tarvic* Scouta_Tarvic::instance()
{
    static Scouta_Tarvic root;
    return &root;
}

bool Scouta_Tarvic::init()
{
    // Card objects and their pages hand this through the meta-object (writeFirmware()).
    qRegisterMetaType<firmwareReturn>();
    d->error.clear();
    d->operational = bindMantlet();
    if (!d->operational)
        return false;
    d->operational = bindFirmware();
    return d->operational;
}

bool Scouta_Tarvic::bindMantlet()
{
    iMantlet::MantletIF*& mantlet = PluginState::instance().mantlet;
    mantlet = nullptr;
    const Plugin* plugin = loadFirst(kMantletInterface, kMantletVersion, this);
    if (plugin != nullptr)
        mantlet = static_cast<iMantlet::MantletIF*>(plugin->getPluginFactory());
    if (mantlet == nullptr) {
        d->error = QString("no card API wrapper plug-in \"%1\" 1.5 could be loaded").arg(kMantletInterface);
        renovotarvic::report(this, QStringLiteral("failed to load Mantlet"), 3);
        return false;
    }
    if (!mantlet->isLoaded()) {
        const QString why = mantlet->getLastError();
        d->error =
            QStringLiteral("the card API wrapper loaded no card API library") + (why.isEmpty() ? "" : ": " + why);
        mantlet = nullptr;
        renovotarvic::report(this, QStringLiteral("tvBase.dll not found. Plugin is not operational"), 2);
        // Why, where the user looks: a library the rule for loaded code refused, or one missing.
        if (!why.isEmpty())
            renovotarvic::report(this, why, 3);
        return false;
    }
    renovotarvic::report(this, loadedLine(plugin), 1);
    return true;
}

bool Scouta_Tarvic::bindFirmware()
{
    iFirmware::FirmwareFactoryIF*& factory = PluginState::instance().firmwareFactory;
    const Plugin* plugin = loadFirst(kFirmwareInterface, kFirmwareVersion, this);
    if (plugin != nullptr) {
        factory = static_cast<iFirmware::FirmwareFactoryIF*>(plugin->getPluginFactory());
        if (factory != nullptr)
            connect(factory, qOverload<QString, QString, int>(&iFirmware::FirmwareFactoryIF::logMessage), this,
                    &iUpdaterHardware::BrowserPluginIF::logMessage, Qt::UniqueConnection);
    }
    if (factory == nullptr) {
        d->error = QString("no firmware container plug-in \"%1\" 1.3 could be loaded").arg(kFirmwareInterface);
        renovotarvic::report(this, QStringLiteral("failed to load FirmwarePlugin"), 3);
        return false;
    }
    // Without its widget set the container still reads and writes; only the device column's
    // editor is plain.
    if (factory->init() != 0)
        renovotarvic::report(this, QStringLiteral("failed to load FirmwarePlugin"), 3);
    else
        renovotarvic::report(this, loadedLine(plugin), 1);
    return true;
}

QList<iUpdaterHardware::BrowserHardwareIF*> Scouta_Tarvic::getHardwareList(QObject* parent)
{
    QList<iUpdaterHardware::BrowserHardwareIF*> list;
    if (!d->operational)
        return list;
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    iMantlet::CardMap cards;
    if (const tvErrorValue error = mantlet->getEnumTarvics(cards); error != 0) {
        d->error = QString("the cards could not be listed: error 0x%1").arg(error, 0, 16);
        renovotarvic::report(
            this, QString("getEnum-error 0x%1 : %2").arg(QString::number(error, 16), mantlet->getErrorText(error)), 3);
        return list;
    }
    d->error.clear();
    // The cards of a family the card API cannot reach are missing from the list: why, as the
    // wrapper hands it out (once for each reason in a row), since the card API says it otherwise
    // only on standard error.
    if (const QString why = mantlet->getLastError(); !why.isEmpty())
        renovotarvic::report(this, why, 3);
    for (const TarvicInfo& card : std::as_const(cards)) {
        // The card API answers "no card" with one record of card id 0; real cards never have it.
        if (card.getCardId() == 0)
            break;
        list.append(new Hardware(card, parent));
    }
    return list;
}

bool Scouta_Tarvic::isOperational() const
{
    return d->operational;
}

QString Scouta_Tarvic::errorString() const
{
    return d->error;
}

void Scouta_Tarvic::bindForTesting(iMantlet::MantletIF* mantlet, iFirmware::FirmwareFactoryIF* firmwareFactory)
{
    PluginState& state = PluginState::instance();
    state = PluginState{};
    state.mantlet = mantlet;
    state.firmwareFactory = firmwareFactory;
    d->operational = true;
    d->error.clear();
}
