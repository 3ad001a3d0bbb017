#include "apps/vantrix/WindowRoom.h"

#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace windowroom {

namespace {

// The largest size a widget takes; a coordinate as far from the origin is as far as any screen.
constexpr int kLargest = QWIDGETSIZE_MAX;

int placedWithin(int start, int length, int roomStart, int roomLength)
{
    return std::max(roomStart, std::min(start, roomStart + roomLength - length));
}

} // namespace

QPoint bounded(QPoint position)
{
    return {std::clamp(position.x(), -kLargest, kLargest), std::clamp(position.y(), -kLargest, kLargest)};
}

QSize bounded(QSize size)
{
    return {std::clamp(size.width(), 0, kLargest), std::clamp(size.height(), 0, kLargest)};
}

QMargins frameOf(QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QSize roomFor(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return {};
    return screen->availableGeometry().size().shrunkBy(frameOf(window)).expandedTo(QSize(0, 0));
}

bool fits(QSize before, QSize after, QSize room)
{
    return after.width() <= std::max(before.width(), room.width())
        && after.height() <= std::max(before.height(), room.height());
}

QRect placedWithin(const QRect& outer, const QRect& room)
{
    const QSize size = outer.size().boundedTo(room.size());
    return {placedWithin(outer.left(), size.width(), room.left(), room.width()),
            placedWithin(outer.top(), size.height(), room.top(), room.height()), size.width(), size.height()};
}

void keepWithin(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    // A dock shown lays the window out only at the event loop's next pass: now, so that the size
    // read below is the one the window takes.
    if (QLayout* layout = window->layout(); layout && layout->isEnabled())
        layout->activate();
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect outer = window->frameGeometry();
    if (room.contains(outer))
        return;
    const QMargins frame = frameOf(window);
    const QRect placed = placedWithin(outer, room);
    if (placed.size() != outer.size()) {
        // Not below its minimum: a window whose docks need more than the room keeps that much.
        window->resize(placed.size().shrunkBy(frame));
    }
    const QRect resized(outer.topLeft(), window->frameGeometry().size());
    window->move(placedWithin(resized, room).topLeft());
}

} // namespace windowroom
