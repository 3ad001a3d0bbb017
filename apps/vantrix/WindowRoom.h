#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The room the analyser's window has on its screen: the screen's available geometry (the desktop
// less its panels), frame included.
namespace windowroom {

// A saved position or size bounded to what a widget can take, before any arithmetic on it: the
// configuration file is the user's, and its numbers may be anything an int holds.
QPoint bounded(QPoint position);
QSize bounded(QSize size);

// The frame's margins as far as they are known (on X11 a window manager tells them only once the
// window shows).
QMargins frameOf(QWidget* window);

// The size the window may take without its frame on the screen it is on; invalid without screen.
QSize roomFor(QWidget* window);

// Whether a window whose minimum size goes from `before` to `after` still fits `room`: in each
// direction it fits the room, or does not grow.
bool fits(QSize before, QSize after, QSize room);

// `outer` (a window's frame) within `room`: its size bounded by the room's, moved the least that
// puts it inside; a frame larger than the room keeps the room's top left corner.
QRect placedWithin(const QRect& outer, const QRect& room);

// Lays the window out, so that its size counts every dock it shows, then keeps its frame within
// the available geometry of its screen: its size bounded (down to its minimum at most) and its
// place moved. A window that lies within already is left as it is.
void keepWithin(QWidget* window);

} // namespace windowroom
