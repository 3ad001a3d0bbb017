#pragma once

#include "interfaces/DiarexIF.h"

// The log view plug-in's factory: a new log model per request, owned by its Qt parent.
class DiarexFactory : public iDiarex::DiarexFactoryIF {
public:
    ~DiarexFactory() override;
    iDiarex::DiarexIF* create(QObject* parent) override;
};
