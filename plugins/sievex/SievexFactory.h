#pragma once

#include "interfaces/SievexIF.h"

// The plug-in's factory: one filter per trace, owned by the trace.
class SievexFactory : public iSievex::SievexFactoryIF {
public:
    static constexpr int kVersion = 0x01000002; // 1.0.0.2

    iSievex::SievexIF* create(QObject* parent) override;
    int version() override;
};
