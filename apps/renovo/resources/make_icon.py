#!/usr/bin/env python3
"""Draws the update program's icon: an arrow coming down into a card slot, in the maker's colours,
on the round light ground of the maker's program icons. Uses the image library's PNG writer, so
the icon is ours and the script remakes it byte for byte.

    python3 apps/renovo/resources/make_icon.py   # writes apps/renovo/resources/Update_64x64.png
"""
import os
import sys

sys.dont_write_bytecode = True  # leaves no cache beside the image library

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "imagelib"))

from make_images import LIGHT, NAVY, TEAL, mix, write_png  # noqa: E402

SIZE = 64


def update_mark(x, y):
    """The arrow (shaft and head) over the slot, in a 64 x 64 square; None outside."""
    u, v = (x + 0.5) / SIZE, (y + 0.5) / SIZE
    # the slot: a flat tray at the bottom with raised ends
    if 0.22 <= u <= 0.78 and 0.72 <= v <= 0.78:
        return NAVY
    if (0.22 <= u <= 0.28 or 0.72 <= u <= 0.78) and 0.62 <= v <= 0.78:
        return NAVY
    # the shaft
    if 0.43 <= u <= 0.57 and 0.16 <= v <= 0.46:
        return mix(TEAL, NAVY, (v - 0.16) / 0.5)
    # the head: a triangle pointing down into the slot
    if 0.44 <= v <= 0.66:
        half = 0.19 * (0.66 - v) / 0.22
        if abs(u - 0.5) <= half:
            return mix(TEAL, NAVY, (v - 0.16) / 0.5)
    return None


def pixel(x, y):
    r = SIZE / 2
    if (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 > (r - 0.5) ** 2:
        return (0, 0, 0, 0)
    return (update_mark(x, y) or LIGHT) + (255,)


if __name__ == "__main__":
    write_png(os.path.join(HERE, "Update_64x64.png"), SIZE, SIZE, pixel)
