// A process that uses the card API library's tracers as any program does: it publishes them in
// the tracer block, watches the block as the library does, notifies the tracer control program
// that it loaded the library, and, once told on standard input, either synchronises again ('g'),
// which applies what the dialog wrote, or only logs a line ('l'), which applies it through the
// watch; then it says it unloaded the library. Its exit status reports the level of
// "tvBase.COMMON", plus 10 when its first output is the debugger's.
#include "cardapi/core/TracerSettings.h"
#include "platform/DebugOutput.h"
#include "platform/WindowMessage.h"
#include "protocol/TracerNotify.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

int main()
{
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    if (!block.IsValid())
        return 100;
    platform::setDebugOutputHook([](std::string_view) {});
    tv::Tracer* common = tvb::GetCommonTracer();
    tvb::GetCardTracer();
    tv::SyncTracerSettings(block);
    tv::TracerSettingsWatch watch(block);

    const platform::WindowMessage loaded{tvnotify::WM_TVB_NOTIFY, tvnotify::kLibraryLoaded, tvnotify::kSenderMarker};
    if (!platform::postWindowMessage(tvnotify::kTracerControlTitle, loaded))
        return 101;

    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        return 102;
    if (go == 'l')
        tv::TraceError(common, "a line");
    else
        tv::SyncTracerSettings(block);

    const auto outputs = tv::Tracer::GetOutputs(common);
    const bool debug = !outputs.empty() && std::string(outputs.front()->GetKindName()) == tracerblock::kOutputKindDebug;
    // As the library does when the process lets it go: the dialog writes its table back, changed,
    // for the processes that synchronise next.
    platform::postWindowMessage(tvnotify::kTracerControlTitle,
                                {tvnotify::WM_TVB_NOTIFY, tvnotify::kLibraryUnloaded, tvnotify::kSenderMarker});
    return (debug ? 10 : 0) + tv::Tracer::GetLevel(common);
}
