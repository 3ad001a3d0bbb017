/*
 * Keeps the last reported reason of each family behind one mutex, so that a repeated reason is not
 * logged again. UnreachableFamilies neither reads nor changes that memory: it asks the driver host
 * and the D2XX binding itself.
 */
#include "cardapi/cards/FamilyOutage.h"

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerOutput.h"
#include "platform/Device.h"

#include <mutex>

namespace tvb {
namespace {

std::mutex reportedMutex;
// Indexed by the value of CardFamily, so a new family needs a slot here.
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
        // Reasons A, B, A give three lines, since just the last one is kept. The lock ends before
        // the logging, so slow output holds up no other thread.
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

std::string UnreachableFamilies()
{
    std::string reasons;
    const auto add = [&reasons](CardFamily family, const std::string& why) {
        if (!why.empty())
            reasons += (reasons.empty() ? "" : "; ") + std::string(Name(family)) + " cannot be reached: " + why;
    };
    add(CardFamily::Pci, platform::Device::hostLoadError());
    // The first use loads the library. Its result is then fixed, so this reason stays until the
    // process ends.
    const FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    add(CardFamily::Usb, ftdi.LoadResult() != 0 ? ftdi.LoadError() : std::string());
    return reasons;
}

} // namespace tvb
