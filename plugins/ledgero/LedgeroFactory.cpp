/*
 * Creates the traces and, through a filter factory looked up once in the constructor, their packet
 * filters; createFilter only tests that stored pointer.
 */
#include "plugins/ledgero/LedgeroFactory.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "plugins/ledgero/Ledgero.h"

LedgeroFactory::LedgeroFactory()
    : filterFactory_(findFilterFactory(this))
{
}

LedgeroFactory::~LedgeroFactory() = default;

LedgeroFactory* LedgeroFactory::instance()
{
    // Built on the first call, which also runs the filter lookup; that lookup must not call
    // instance() again while the object is still being initialised.
    static LedgeroFactory factory;
    return &factory;
}

iLedgero::LedgeroIF* LedgeroFactory::create(QObject* parent)
{
    return new Ledgero(parent);
}

quint32 LedgeroFactory::version()
{
    return kVersion;
}

QString LedgeroFactory::name()
{
    return QStringLiteral("NuVel Ledgero");
}

iSievex::SievexIF* LedgeroFactory::createFilter(QObject* parent)
{
    return filterFactory_ ? filterFactory_->create(parent) : nullptr;
}

iSievex::SievexFactoryIF* LedgeroFactory::findFilterFactory(void* user)
{
    const QList<Plugin*> plugins =
        Addonry::getInstance()->getPlugins(QLatin1String(kFilterInterface), kFilterInterfaceVersion, Addonry::Exact);
    // Only the first match is tried: if it does not load, no other is asked.
    if (plugins.isEmpty() || !plugins.first()->load(user))
        return nullptr;
    auto* factory = static_cast<iSievex::SievexFactoryIF*>(plugins.first()->getPluginFactory());
    if (factory == nullptr || factory->version() != kFilterFactoryVersion)
        return nullptr;
    return factory;
}
