#include "apps/vantrix/Vantrix.h"

namespace Vantrix {

namespace {
iDiarex::DiarexIF* gLog = nullptr;
}

iDiarex::DiarexIF* logObject()
{
    return gLog;
}

void setLogObject(iDiarex::DiarexIF* log)
{
    gLog = log;
}

} // namespace Vantrix
