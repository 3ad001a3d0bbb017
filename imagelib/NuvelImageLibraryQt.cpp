#include "imagelib/NuvelImageLibraryQt.h"

#include <QtGlobal>

// At global scope: the resource initialiser it declares must not land in a namespace.
static void registerImageResources()
{
    Q_INIT_RESOURCE(NuvelImageLibraryQt);
}

unsigned int ResourceVersion()
{
    constexpr unsigned int imageSetVersion = 0x01000000;
    static const bool registered = (registerImageResources(), true);
    (void)registered;
    return imageSetVersion;
}
