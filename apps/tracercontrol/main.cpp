// tvTracerControl: sets the logging level of every process that uses the card API library.
#include "apps/tracercontrol/CTracerControlDlg.h"
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsRecord.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The tracer block is open for the program's whole life, from before the application starts.
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    QApplication app(argc, argv);
    CTracerControlDlg dialog(block);
    if (!dialog.notificationError().isEmpty())
        std::fprintf(stderr, "tvTracerControl: the card API library cannot reach this window: %s\n",
                     qPrintable(dialog.notificationError()));
    dialog.exec();
    return 0;
}
