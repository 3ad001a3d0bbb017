#pragma once

// What the load benchmarks of the Qt views share: input that a probe thread posts at random
// moments, stamped on a steady clock, and the receiver that records how long each waited; the
// refreshes of a model; the process's resident memory and the calling thread's CPU time.

#include <QCoreApplication>
#include <QEvent>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointF>
#include <QPointingDevice>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace qtbench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class StampedKey : public QKeyEvent {
public:
    StampedKey(int key, const QInputDevice* keyboard)
        : QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard)
        , stamp(Clock::now())
    {
    }
    const Clock::time_point stamp;
};

class StampedClick : public QMouseEvent {
public:
    // Made in the GUI thread only (see Probe::run); `stamp` is when the probe asked for it.
    StampedClick(QEvent::Type type, QPointF at, const QPointingDevice* device, Clock::time_point stamp)
        : QMouseEvent(type, at, at, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier, device)
        , stamp(stamp)
    {
    }
    const Clock::time_point stamp;
};

inline int64_t Nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Records how long stamped input waited (a click when its release arrives), and counts paints of
// the widgets it watches.
class InputDelays : public QObject {
public:
    std::vector<double> delays; // ms
    uint64_t paints = 0;
    // The input that waited longest since the last restartWorst(): when it was posted, how long
    // it waited, and when it came.
    struct Worst {
        double ms = 0;
        Clock::time_point stamp;
        Clock::time_point delivered;
    } worstInput;
    // Called in the GUI thread with each new worst input, as it is delivered.
    std::function<void(const Worst&)> onWorse;
    // The stamp of the input delivered last, for a thread that watches for input waiting.
    std::atomic<int64_t> lastDelivered{0};

    void restartWorst() { worstInput = Worst{}; }

    void watch(QWidget* widget) { widget->installEventFilter(this); }
    double worst() const { return delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()); }
    double percentile(double share)
    {
        if (delays.empty())
            return 0;
        std::sort(delays.begin(), delays.end());
        return delays[size_t(double(delays.size() - 1) * share)];
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (const auto* key = dynamic_cast<const StampedKey*>(event))
            delivered(key->stamp);
        else if (const auto* click = dynamic_cast<const StampedClick*>(event);
                 click && event->type() == QEvent::MouseButtonRelease)
            delivered(click->stamp);
        else if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    void delivered(Clock::time_point stamp)
    {
        const Clock::time_point now = Clock::now();
        const double ms = Milliseconds(now - stamp);
        delays.push_back(ms);
        if (Nanoseconds(stamp) > lastDelivered.load(std::memory_order_relaxed))
            lastDelivered.store(Nanoseconds(stamp), std::memory_order_release);
        if (ms > worstInput.ms) {
            worstInput = Worst{ms, stamp, now};
            if (onWorse)
                onWorse(worstInput);
        }
    }
};

// The refreshes of one model while its trace runs: how many, and the longest gap between two.
struct Refreshes {
    Clock::time_point last;
    double longestGap = 0; // ms
    uint64_t count = 0;

    void restart() { last = {}; }
    void seen()
    {
        const Clock::time_point now = Clock::now();
        if (last != Clock::time_point{})
            longestGap = std::max(longestGap, Milliseconds(now - last));
        last = now;
        ++count;
    }
};

// A place to click: the widget and the point in it.
struct ClickTarget {
    QWidget* widget;
    QPointF at;
};

// Posts key presses to the key targets and, one time in ten, a click on one of the click targets,
// at random moments of 10 to 120 ms apart, from a thread of its own.
class Probe {
public:
    Probe(std::vector<QWidget*> keyTargets, std::vector<ClickTarget> clickTargets)
        : keyTargets_(std::move(keyTargets))
        , clickTargets_(std::move(clickTargets))
        , device_(QPointingDevice::primaryPointingDevice())
        , keyboard_(QInputDevice::primaryKeyboard()) // made here, in the GUI thread, when the platform has none
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Probe()
    {
        stop_ = true;
        thread_.join();
    }
    uint64_t posted() const { return posted_; }
    // The stamp of the input posted last.
    int64_t lastPosted() const { return lastPosted_.load(std::memory_order_acquire); }

private:
    void run()
    {
        std::mt19937 random(47);
        std::uniform_int_distribution<int> pause(10, 120);
        std::uniform_int_distribution<size_t> whichKey(0, keyTargets_.size() - 1);
        std::uniform_int_distribution<size_t> whichClick(0, clickTargets_.empty() ? 0 : clickTargets_.size() - 1);
        std::uniform_int_distribution<int> kind(0, 9);
        const int keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home};
        std::uniform_int_distribution<int> key(0, int(std::size(keys)) - 1);
        while (!stop_) {
            // The probe's own pace: input at random moments, nothing the program waits for.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            if (kind(random) == 0 && !clickTargets_.empty()) {
                // A mouse event is made in the GUI thread: its constructor updates the pointing
                // device's persistent event point, which the GUI thread updates without a lock
                // for every mouse event it delivers (QApplication::notify makes one of its own).
                // Made here, the two threads corrupt the point's shared data and with it the heap.
                // The call waits in the queue the posted events waited in, and the stamp is taken
                // here, so a click's delay still counts from the moment the probe asked for it.
                const ClickTarget target = clickTargets_[whichClick(random)];
                const Clock::time_point stamp = Clock::now();
                QMetaObject::invokeMethod(
                    target.widget,
                    [target, device = device_, stamp] {
                        StampedClick press(QEvent::MouseButtonPress, target.at, device, stamp);
                        QCoreApplication::sendEvent(target.widget, &press);
                        StampedClick release(QEvent::MouseButtonRelease, target.at, device, stamp);
                        QCoreApplication::sendEvent(target.widget, &release);
                    },
                    Qt::QueuedConnection);
                lastPosted_.store(Nanoseconds(stamp), std::memory_order_release);
            } else {
                auto* event = new StampedKey(keys[key(random)], keyboard_);
                const Clock::time_point stamp = event->stamp;
                QCoreApplication::postEvent(keyTargets_[whichKey(random)], event);
                lastPosted_.store(Nanoseconds(stamp), std::memory_order_release);
            }
            ++posted_;
        }
    }

    std::vector<QWidget*> keyTargets_;
    std::vector<ClickTarget> clickTargets_;
    const QPointingDevice* device_;
    const QInputDevice* keyboard_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> posted_{0};
    std::atomic<int64_t> lastPosted_{0};
    std::thread thread_;
};

// True while an input the probe posted waits for the GUI thread (for at most 5 s: an input that
// never comes is not waited for).
inline bool InputWaiting(const Probe& probe, const InputDelays& receiver)
{
    const int64_t posted = probe.lastPosted();
    return posted > receiver.lastDelivered.load(std::memory_order_acquire) &&
           Nanoseconds(Clock::now()) - posted < 5'000'000'000;
}

inline long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// How often the scheduler took the CPU from this thread while it could have run on.
inline long ThreadPreemptions()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

} // namespace qtbench
