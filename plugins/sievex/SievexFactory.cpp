/*
 * Creates each filter as a child of the given parent.
 */
#include "plugins/sievex/SievexFactory.h"

#include "plugins/sievex/Sievex.h"

iSievex::SievexIF* SievexFactory::create(QObject* parent)
{
    return new Sievex(parent);
}

int SievexFactory::version()
{
    return kVersion;
}
