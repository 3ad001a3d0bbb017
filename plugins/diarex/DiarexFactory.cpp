/*
 * Builds log models and hands them out as their interface type.
 */
#include "plugins/diarex/DiarexFactory.h"

#include "plugins/diarex/Diarex.h"

DiarexFactory::~DiarexFactory() = default;

iDiarex::DiarexIF* DiarexFactory::create(QObject* parent)
{
    return new Diarex(parent);
}
