#include "cardapi/cards/FamilyOutage.h"

#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerOutput.h"

#include <mutex>

namespace tvb {
namespace {

std::mutex reportedMutex;
std::string reportedReason[2]; // of the outage reported last, per family; empty while it answers

const char* Name(CardFamily family)
{
    return family == CardFamily::Pci ? "PCI-family cards" : "USB cards";
}

} // namespace

void ReportUnreachable(CardFamily family, tv::Tracer* tracer, const char* site, const std::string& why)
{
    {
        std::lock_guard lock(reportedMutex);
        std::string& reported = reportedReason[static_cast<int>(family)];
        if (why == reported)
            return;
        reported = why;
    }
    if (tv::Tracer::IsEnabled(tracer, tv::LevelError))
        tv::TraceError(tracer, "[%s] %s cannot be reached: %s", site, Name(family), why.c_str());
    else
        tv::DebugOutput::Instance()->Write(
            (std::string("TARVIC: ") + Name(family) + " cannot be reached: " + why + "\n").c_str());
}

void NoteReachable(CardFamily family)
{
    std::lock_guard lock(reportedMutex);
    reportedReason[static_cast<int>(family)].clear();
}

} // namespace tvb
