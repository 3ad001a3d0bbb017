#include "plugins/vantrixhw/PluginFactory.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "interfaces/CadenzoIF.h"
#include "interfaces/MantletIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/StatusCheck.h"
#include "plugins/vantrixhw/trigger/TriggerRecord.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <QCoreApplication>
#include <QMap>

#include <optional>
#include <utility>

iMantlet::MantletIF* gMantlet = nullptr;
iCadenzo::CadenzoFactoryIF* gCadenzoFactory = nullptr;
iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* gGuiExtensionsFactory = nullptr;

namespace {

constexpr char kLogSource[] = "Tarvic Plugin";

// How one plug-in is bound: what to ask the plug-in manager for and what to log.
struct Binding {
    const char* interfaceName;
    unsigned int interfaceVersion;
    const char* loaded;  // %1 plug-in name, %2 plug-in version
    const char* missing; // logged with `missingType`
    int missingType;
};

constexpr Binding kGuiExtensions{"NuvelGUIExtensions", 0x01010000, "loaded Plugin: %1 (%2)",
                                 "no GuiExtension plugin found", 2};
constexpr Binding kMantlet{"TarvicMantlet", 0x01050000, "loaded '%1 (%2)'", "failed to load Mantlet", 3};
constexpr Binding kCadenzo{"Cadenzo", 0x01040000, "loaded '%1 (%2)'", "failed to load BaudrateCalulator", 3};

} // namespace

struct PluginFactory::Private {
    QList<Hardware*> hardwareList; // in creation order; each a QObject child of the factory
    bool followsApplication = false;
    // The card API's answer to the listing of this pass of the event loop and the cards it
    // listed, kept until the loop runs again.
    std::optional<std::pair<tvErrorValue, iMantlet::CardMap>> listed;

    // After a listing: why the card API cannot reach a family of cards, whose cards are missing
    // from the list, as the wrapper hands it out (once for each reason in a row). The card API
    // says it otherwise only on standard error, which the analyser's user does not see.
    void reportUnreachableCards(PluginFactory* factory)
    {
        if (const QString why = gMantlet->getLastError(); !why.isEmpty())
            emit factory->logMessage(kLogSource, why, 3);
    }

    // The cards of this pass's listing, and the card API's answer to it; the pass's first call
    // lists them.
    tvErrorValue listCards(PluginFactory* factory, iMantlet::CardMap& cards)
    {
        if (!listed) {
            iMantlet::CardMap found;
            const tvErrorValue result = gMantlet->getEnumTarvics(found);
            if (result == 0)
                reportUnreachableCards(factory);
            listed.emplace(result, std::move(found));
            QMetaObject::invokeMethod(
                factory, [this] { listed.reset(); }, Qt::QueuedConnection);
        }
        cards = listed->second;
        return listed->first;
    }

    // Takes the first plug-in the manager offers and stores its factory in `reference`; logs the
    // outcome through `factory`. A reference bound before stays bound.
    template <class Interface>
    bool bind(PluginFactory* factory, const Binding& binding, Interface*& reference)
    {
        const QList<Plugin*> plugins =
            Addonry::getInstance()->getPlugins(binding.interfaceName, binding.interfaceVersion, Addonry::Exact);
        if (!plugins.isEmpty() && plugins.first()->load(factory))
            reference = static_cast<Interface*>(plugins.first()->getPluginFactory());
        if (reference != nullptr && !plugins.isEmpty()) {
            const Plugin* first = plugins.first();
            emit factory->logMessage(
                kLogSource,
                QString(binding.loaded)
                    .arg(first->getPluginName(), VersionNumber::toString(first->getPluginVersion(), 0)),
                1);
            return true;
        }
        emit factory->logMessage(kLogSource, binding.missing, binding.missingType);
        return reference != nullptr;
    }
};

PluginFactory* PluginFactory::instance()
{
    // Destroyed at process exit; its hardware objects are released before that (followApplication).
    static PluginFactory factory;
    return &factory;
}

PluginFactory::PluginFactory() : d(std::make_unique<Private>())
{
    followApplication();
}

PluginFactory::~PluginFactory()
{
    releaseAllHardware();
}

void PluginFactory::followApplication()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (d->followsApplication || application == nullptr)
        return;
    d->followsApplication = true;
    connect(application, &QObject::destroyed, this, &PluginFactory::releaseAllHardware);
    // A status check still waiting on the driver host would hold the quit as long as the host
    // takes: its wait is cut short, as the host's end would, before the program lets the objects go.
    connect(application, &QCoreApplication::aboutToQuit, this, [] { StatusCheck::endAll(); });
}

bool PluginFactory::init()
{
    followApplication();
    TriggerRecord::registerMetaType();
    loadGuiExtensions();
    return loadMantlet() && loadCadenzo();
}

bool PluginFactory::loadGuiExtensions()
{
    return d->bind(this, kGuiExtensions, gGuiExtensionsFactory);
}

bool PluginFactory::loadMantlet()
{
    if (gMantlet != nullptr)
        return true;
    const bool bound = d->bind(this, kMantlet, gMantlet);
    // A wrapper without its card API library lists no card at all: why (a library the rule for
    // loaded code refused, or one that is missing), where the user looks.
    if (bound && !gMantlet->isLoaded()) {
        if (const QString why = gMantlet->getLastError(); !why.isEmpty())
            emit logMessage(kLogSource, why, 3);
    }
    return bound;
}

bool PluginFactory::loadCadenzo()
{
    if (gCadenzoFactory != nullptr)
        return true;
    return d->bind(this, kCadenzo, gCadenzoFactory);
}

QList<HardwareListEntry> PluginFactory::getHardwareList()
{
    QMap<quint32, TarvicInfo> cards;
    if (d->listCards(this, cards) != 0)
        return {};
    QList<HardwareListEntry> entries;
    for (const TarvicInfo& card : std::as_const(cards)) {
        if (card.getCardId() == 0)
            continue;
        const QString identifier = card.getIdentifier();
        const bool held = std::any_of(d->hardwareList.cbegin(), d->hardwareList.cend(),
                                      [&](Hardware* hardware) { return hardware->getName() == identifier; });
        if (!held)
            entries.append(HardwareListEntry{identifier, card.toText(), this});
    }
    return entries;
}

iVantrixHardware::VantrixHardwareIF* PluginFactory::getHardware(QString identifier)
{
    const auto held = [this](const QString& name) -> Hardware* {
        for (Hardware* hardware : std::as_const(d->hardwareList))
            if (hardware->getName() == name)
                return hardware;
        return nullptr;
    };
    if (Hardware* hardware = held(identifier))
        return hardware;
    QMap<quint32, TarvicInfo> cards;
    if (d->listCards(this, cards) != 0)
        return nullptr;
    const auto present = [&cards](const QString& name) {
        return std::find_if(cards.cbegin(), cards.cend(),
                            [&](const TarvicInfo& card) { return card.getIdentifier() == name; });
    };
    TarvicInfo info;
    if (const auto match = present(identifier); match != cards.cend()) {
        info = *match;
    } else {
        info.setIdentifier(identifier); // an absent card: found again once it is plugged in
        // The object is named by the card the text reads as ("PMC II 880001" reads as "Tarvic PMC
        // 880001"): that card's object is the one for this text too, and a card of that name that
        // is present gives the object its controllers from the start.
        const QString named = info.getIdentifier();
        if (Hardware* hardware = held(named))
            return hardware;
        if (const auto match = present(named); match != cards.cend())
            info = *match;
    }
    auto* hardware = new Hardware(this, info);
    d->hardwareList.append(hardware);
    return hardware;
}

void PluginFactory::releaseHardware(iVantrixHardware::VantrixHardwareIF* hardware)
{
    // By object, not by identifier: two objects can carry one identifier after setHardware.
    // Deleting only what is listed keeps a second release of the same object harmless.
    const auto found = std::find(d->hardwareList.begin(), d->hardwareList.end(), hardware);
    if (hardware == nullptr || found == d->hardwareList.end())
        return;
    d->hardwareList.erase(found);
    delete hardware;
}

void PluginFactory::releaseAllHardware()
{
    // The objects' closes must not wait behind a check that waits on the driver host, nor may a
    // check outlive the card library.
    StatusCheck::endAll();
    const QList<Hardware*> held = std::exchange(d->hardwareList, {});
    if (!held.isEmpty())
        qCDebug(lcVantrixHw) << "releasing" << held.size() << "hardware objects at the application's end";
    for (Hardware* hardware : held)
        delete hardware;
}

QString PluginFactory::getDescription()
{
    return QString();
}

QString PluginFactory::getName()
{
    return "Vantrix-Tarvic";
}

QList<Hardware*> PluginFactory::hardwareList() const
{
    return d->hardwareList;
}
