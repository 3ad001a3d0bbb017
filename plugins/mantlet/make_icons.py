#!/usr/bin/env python3
"""Draws the three tray icons of the firmware progress dialog, 48 x 48 pixels each: a flash chip
with a lightning bolt while an update runs, the same chip with a green tick after success and with
a red cross after a failure. Every pixel is computed from the shapes below (the PNG writer is the
image library's), so the icons are ours and the script remakes them byte for byte.

    python3 plugins/mantlet/make_icons.py   # writes plugins/mantlet/icons/*.png
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "imagelib"))
from make_images import NAVY, TEAL, WHITE, mix, write_png  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
SIZE = 48
AMBER = (250, 190, 30)
GREEN = (40, 160, 60)
RED = (205, 40, 40)
PIN = (150, 160, 170)


def inside_polygon(x, y, points):
    """Even-odd rule for the pixel centre."""
    px, py = x + 0.5, y + 0.5
    inside = False
    for i, (ax, ay) in enumerate(points):
        bx, by = points[i - 1]
        if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


def chip(x, y):
    """The flash chip: a rounded body with four pins on each side, or None outside it."""
    if 9 <= x < 39 and 6 <= y < 42:
        if x in (9, 38) and y in (6, 41):
            return None  # rounded corners
        return mix(NAVY, TEAL, (y - 6) / 36)
    for pin in range(4):
        top = 10 + 8 * pin
        if top <= y < top + 4 and (4 <= x < 9 or 39 <= x < 44):
            return PIN
    return None


BOLT = [(27, 9), (16, 26), (23, 26), (19, 39), (32, 20), (25, 20), (29, 9)]


def badge(x, y, colour, mark):
    """A round badge in the lower right corner carrying a mark; None outside it."""
    cx, cy, r = 35.5, 35.5, 11.5
    d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
    if d > r * r:
        return None
    if d > (r - 1.5) ** 2:
        return WHITE
    return WHITE if mark(x + 0.5 - cx, y + 0.5 - cy) else colour


def tick(u, v):
    # two strokes: down-right from (-6, 0) to (-2, 4), then up-right to (6, -5)
    def near(ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
        return (u - ax - t * dx) ** 2 + (v - ay - t * dy) ** 2 <= 2.4 ** 2
    return near(-6, 0, -2, 4) or near(-2, 4, 6, -5)


def cross(u, v):
    return abs(abs(u) - abs(v)) <= 1.8 and abs(u) <= 5.5


def icon(state):
    def pixel(x, y):
        if state != "all":
            colour, mark = (GREEN, tick) if state == "ok" else (RED, cross)
            b = badge(x, y, colour, mark)
            if b:
                return b + (255,)
        if inside_polygon(x, y, BOLT):
            return AMBER + (255,)
        body = chip(x, y)
        return body + (255,) if body else WHITE + (0,)
    return pixel


def main():
    os.makedirs(HERE, exist_ok=True)
    for state in ("all", "ok", "error"):
        write_png(os.path.join(HERE, "flash_%s.png" % state), SIZE, SIZE, icon(state))


if __name__ == "__main__":
    main()
