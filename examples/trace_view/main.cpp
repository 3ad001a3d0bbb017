// A data trace as the analyser holds one, fed with traffic that looks like a running cluster: two
// FlexRay controllers with their static slots on both channels (some null frames, two
// acknowledges of frames this node sends), four CAN buses with standard and extended
// identifiers, and now and then a status and a CAN error packet. The trace monitors from the
// start; its widget's controls, pause, log button and log dialog act as in the analyser.
//
//   trace_view [--seconds N] [--continuous] [--log FILE]
//
// N > 0 quits after N seconds (default: run until the window closes). --log writes the accepted
// packets to FILE, as a configuration that names it does.
#include "plugins/ledgero/Ledgero.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include <QApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class Traffic {
public:
    explicit Traffic(Ledgero& trace)
        : trace_(trace)
    {
        clock_.start();
    }

    // One FlexRay cycle of every bus.
    void cycle()
    {
        const uint32_t stamp = uint32_t(clock_.nsecsElapsed() / 1000);
        const uint32_t cycle = count_ & 63;
        for (uint32_t slot = 1; slot <= 40; ++slot) {
            const bool silent = slot == 7 && cycle % 4 != 0;
            add(tracetest::FlexRay(slot, 1, 0, cycle, silent ? 0 : 4 + slot % 13, stamp + slot * 25, count_ + slot));
            if (slot % 2 == 1)
                add(tracetest::FlexRay(slot, 2, 0, cycle, 4 + slot % 13, stamp + slot * 25 + 1, count_ + slot));
        }
        for (uint32_t slot : {3u, 12u})
            add(tracetest::TxAcknowledge(slot, 1, 0, cycle, 8, stamp + slot * 25 + 2, count_));
        for (uint32_t slot = 1; slot <= 20; ++slot)
            add(tracetest::FlexRay(slot + 60, 3, 1, cycle, 2 + slot % 5, stamp + 1200 + slot * 25, count_ * 3 + slot));
        for (uint32_t bus = 0; bus < 4; ++bus) {
            const uint32_t id = 0x100 + bus * 0x40 + count_ % 12;
            add(tracetest::Can(id, bus, 8, stamp + 2500 + bus * 130, count_ + bus));
            if (count_ % 3 == bus % 3)
                add(tracetest::Can(0x18FF0010 + bus * 0x100 + count_ % 4, bus, count_ % 9, stamp + 2600 + bus, count_));
        }
        if (count_ % 100 == 0)
            add(tracetest::Status(1 + (count_ / 100) % 7, 0, stamp + 4000));
        if (count_ % 250 == 125)
            add(tracetest::CanError(2, stamp + 4100));
        ++count_;
    }

private:
    // As a hardware object emits it: the record lives for the call only.
    void add(TarvicPacket record) { trace_.addPacket(&record); }

    Ledgero& trace_;
    QElapsedTimer clock_;
    uint32_t count_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int seconds = 0;
    bool continuous = false;
    QString log;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--continuous") == 0)
            continuous = true;
        else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            log = QString::fromLocal8Bit(argv[++i]);
    }

    Ledgero trace;
    trace.setName(QStringLiteral("Trace"));
    // A window of its own; in the analyser the trace's dock owns it.
    const std::unique_ptr<QWidget> widget(trace.getWidget(nullptr));
    // The trace's section as the analyser's configuration file would hold it.
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Trace"));
    if (continuous)
        section.appendChild(document.createElement(QStringLiteral("mode"))).toElement().setAttribute("value", "Continuous");
    if (!log.isEmpty()) {
        QDomElement logger = section.appendChild(document.createElement(QStringLiteral("Logger"))).toElement();
        logger.setAttribute(QStringLiteral("path"), log);
        logger.setAttribute(QStringLiteral("enabled"), 1);
    }
    trace.load(section);

    Traffic traffic(trace);
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] { traffic.cycle(); });
    feed.start(5);
    trace.monitoringStart();
    widget->setWindowTitle(trace.getName());
    widget->show();
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int status = app.exec();
    trace.monitoringStop();
    return status;
}
