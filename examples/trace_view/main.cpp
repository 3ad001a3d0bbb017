// The trace widget over both trace tables, fed with traffic that looks like a running cluster:
// two FlexRay controllers with their static slots on both channels (some null frames, two
// acknowledges of frames this node sends), four CAN buses with standard and extended
// identifiers, and now and then a status and a CAN error packet. The controls act on the tables
// as the data trace does.
//
//   trace_view [--seconds N] [--continuous]
//
// N > 0 quits after N seconds (default: run until the window closes).
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/TraceWidget.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace {

class Traffic {
public:
    Traffic(FrameModelList& list, FrameModelStacked& stacked)
        : list_(list)
        , stacked_(stacked)
    {
        clock_.start();
    }

    bool paused = false;

    // One FlexRay cycle of every bus.
    void cycle()
    {
        if (paused)
            return;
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
    void add(TarvicPacket record)
    {
        list_.AddItem(&record);
        stacked_.AddItem(&record);
    }

    FrameModelList& list_;
    FrameModelStacked& stacked_;
    QElapsedTimer clock_;
    uint32_t count_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int seconds = 0;
    bool continuous = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--continuous") == 0)
            continuous = true;
    }

    FrameModelList list;
    FrameModelStacked stacked;
    Traffic traffic(list, stacked);
    TraceWidget widget;
    widget.setModel(&stacked);

    const auto startRefresh = [&] {
        stacked.start();
        list.start();
    };
    QObject::connect(&widget, &TraceWidget::modelSelected, [&](int index) {
        if (index == 0)
            widget.setModel(&stacked);
        else if (index == 1)
            widget.setModel(&list);
    });
    QObject::connect(&widget, &TraceWidget::pause, [&](bool state) {
        traffic.paused = state;
        if (state) {
            stacked.stop();
            list.stop();
        } else {
            startRefresh();
        }
    });
    QObject::connect(&widget, &TraceWidget::hex, [&](bool state) {
        stacked.setBase(state ? 16 : 10);
        list.setBase(state ? 16 : 10);
    });
    QObject::connect(&widget, &TraceWidget::changeUpdateRate, [&](int rate) {
        stacked.setInterval(rate);
        list.setInterval(rate);
    });
    QObject::connect(&widget, &TraceWidget::clearData, [&] {
        stacked.clear();
        list.clear();
    });

    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] { traffic.cycle(); });
    feed.start(5);
    startRefresh();
    if (continuous) {
        ledgeroconfig cfg = widget.getConfig();
        cfg.mode = QStringLiteral("Continuous");
        widget.setConfig(cfg);
    }
    widget.show();
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
