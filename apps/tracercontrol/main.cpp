// tvTracerControl: sets the logging level of every process that uses the card API library.
#include "apps/tracercontrol/CTracerControlDlg.h"
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsRecord.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The tracer block is open for the program's whole life, from before the application starts.
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    QApplication app(argc, argv);
    return CTracerControlDlg::Run(block);
}
