#pragma once

#include "interfaces/LedgeroIF.h"
#include "interfaces/SievexIF.h"

// The data-trace plug-in's factory, one per process. On first use it binds the packet filter
// plug-in, when there is a usable one; every trace it creates then gets a filter of its own.
class LedgeroFactory : public iLedgero::LedgeroFactoryIF {
public:
    static constexpr quint32 kVersion = 0x01010002;
    static constexpr char kFilterInterface[] = "SievexInterface";
    static constexpr unsigned int kFilterInterfaceVersion = 0x01020000;
    static constexpr qint32 kFilterFactoryVersion = 0x01000002;

    static LedgeroFactory* instance();

    iLedgero::LedgeroIF* create(QObject* parent) override;
    quint32 version() override;
    QString name() override;

    // A filter owned by `parent` when a filter plug-in is bound, else null.
    iSievex::SievexIF* createFilter(QObject* parent);

    // The factory of the first filter plug-in the plug-in manager offers, loaded for `user`, when
    // its version is the one this plug-in speaks; null otherwise. Nothing is reported.
    static iSievex::SievexFactoryIF* findFilterFactory(void* user);
    // Binds another filter factory, or none (tests).
    void setFilterFactory(iSievex::SievexFactoryIF* factory) { filterFactory_ = factory; }
    iSievex::SievexFactoryIF* filterFactory() const { return filterFactory_; }

private:
    LedgeroFactory();
    ~LedgeroFactory() override;

    iSievex::SievexFactoryIF* filterFactory_ = nullptr;
};
