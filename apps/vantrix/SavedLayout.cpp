#include "apps/vantrix/SavedLayout.h"

#include <QDataStream>
#include <QIODevice>
#include <QWidget>

namespace savedlayout {

namespace {

// The markers and flags of Qt's form (qmainwindowlayout, qdockarealayout, qtoolbararealayout).
constexpr int kVersionMarker = 0xff;
constexpr quint8 kDockAreas = 0xfd;
constexpr quint8 kToolBars = 0xfe;
constexpr quint8 kToolBarsWithGeometry = 0xfc;
constexpr quint8 kTabs = 0xfa;
constexpr quint8 kSequence = 0xfc;
constexpr quint8 kDock = 0xfb;
constexpr quint8 kFloating = 0x02;
constexpr int kAreas = 4; // left, right, top, bottom
// The fewest bytes a tool bar line and a tool bar take: a line's area and count; a bar's name
// length, flags, place, size and one or two numbers of geometry.
constexpr qint64 kToolBarLine = 8;
constexpr qint64 kToolBar = 17;

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : stream_(bytes)
        , size_(bytes.size())
    {
        stream_.setVersion(QDataStream::Qt_5_0);
    }

    bool atEnd() const { return stream_.atEnd(); }
    qint64 left() const { return size_ - stream_.device()->pos(); }

    bool byte(quint8& value) { return ok(stream_ >> value); }
    bool number(qint32& value) { return ok(stream_ >> value); }
    bool numberIn(qint32 least, qint32 most)
    {
        qint32 value = 0;
        return number(value) && value >= least && value <= most;
    }
    bool numbers(int count)
    {
        for (qint32 value = 0; count > 0; --count) {
            if (!number(value))
                return false;
        }
        return true;
    }
    // A count of things each at least `each` bytes long that the bytes left can hold.
    bool count(qint32& value, qint64 each)
    {
        return number(value) && value >= 0 && value <= left() / each;
    }
    // QString: a byte length (all ones for a null text), then UTF-16 characters.
    bool text()
    {
        quint32 length = 0;
        if (!ok(stream_ >> length))
            return false;
        if (length == 0xffffffffu)
            return true;
        if (length % 2 != 0 || length > quint64(left()))
            return false;
        return stream_.skipRawData(int(length)) == int(length);
    }
    // A size: -1 (none) up to the largest a widget takes.
    bool size() { return numberIn(-1, QWIDGETSIZE_MAX); }

private:
    bool ok(const QDataStream&) const { return stream_.status() == QDataStream::Ok; }

    QDataStream stream_;
    qint64 size_;
};

bool dockArea(Reader& in, int depth);

// One item of an area: a dock (its name, flags, then its place or its floating geometry) or a
// nested area.
bool dockItem(Reader& in, int depth)
{
    quint8 marker = 0;
    if (!in.byte(marker))
        return false;
    if (marker == kDock) {
        // A floating dock's geometry, which Qt keeps on a screen; else its place and size in the
        // area, and two numbers Qt does not use.
        quint8 flags = 0;
        if (!in.text() || !in.byte(flags))
            return false;
        if (flags & kFloating)
            return in.numbers(2) && in.size() && in.size();
        return in.size() && in.size() && in.numbers(2);
    }
    if (marker == kSequence)
        return in.size() && in.size() && in.numbers(2) && dockArea(in, depth + 1);
    return false;
}

// An area's items, side by side or as tabs.
bool dockArea(Reader& in, int depth)
{
    if (depth > kMostNesting)
        return false;
    quint8 marker = 0;
    if (!in.byte(marker))
        return false;
    if (marker == kTabs) {
        if (!in.numberIn(-1, QWIDGETSIZE_MAX))
            return false;
    } else if (marker != kSequence) {
        return false;
    }
    quint8 orientation = 0;
    if (!in.byte(orientation) || (orientation != Qt::Horizontal && orientation != Qt::Vertical))
        return false;
    qint32 items = 0;
    if (!in.count(items, 1))
        return false;
    for (qint32 i = 0; i < items; ++i) {
        if (!dockItem(in, depth))
            return false;
    }
    return true;
}

bool dockAreas(Reader& in)
{
    qint32 areas = 0;
    if (!in.number(areas) || areas < 0 || areas > kAreas)
        return false;
    bool seen[kAreas] = {};
    for (qint32 i = 0; i < areas; ++i) {
        qint32 area = -1;
        if (!in.number(area) || area < 0 || area >= kAreas || seen[area])
            return false;
        seen[area] = true;
        if (!in.size() || !in.size() || !dockArea(in, 0))
            return false;
    }
    // The central widget's size, then which area owns each corner.
    if (!in.size() || !in.size())
        return false;
    for (int corner = 0; corner < 4; ++corner) {
        qint32 area = 0;
        if (!in.number(area)
            || (area != Qt::LeftDockWidgetArea && area != Qt::RightDockWidgetArea && area != Qt::TopDockWidgetArea
                && area != Qt::BottomDockWidgetArea))
            return false;
    }
    return true;
}

bool toolBars(Reader& in, bool withGeometry)
{
    qint32 lines = 0;
    if (!in.count(lines, kToolBarLine))
        return false;
    for (qint32 line = 0; line < lines; ++line) {
        qint32 bars = 0;
        if (!in.numberIn(0, kAreas - 1) || !in.count(bars, kToolBar))
            return false;
        for (qint32 bar = 0; bar < bars; ++bar) {
            quint8 shown = 0;
            if (!in.text() || !in.byte(shown) || !in.numberIn(-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) || !in.size()
                || !in.numbers(withGeometry ? 2 : 1))
                return false;
        }
    }
    return true;
}

} // namespace

bool readable(const QByteArray& state, int version)
{
    Reader in(state);
    qint32 marker = 0;
    qint32 saved = 0;
    if (!in.number(marker) || marker != kVersionMarker || !in.number(saved) || saved != version)
        return false;
    bool docks = false;
    bool bars = false;
    while (!in.atEnd()) {
        quint8 part = 0;
        if (!in.byte(part))
            return false;
        if (part == kDockAreas && !docks) {
            docks = true;
            if (!dockAreas(in))
                return false;
        } else if ((part == kToolBars || part == kToolBarsWithGeometry) && !bars) {
            bars = true;
            if (!toolBars(in, part == kToolBarsWithGeometry))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace savedlayout
