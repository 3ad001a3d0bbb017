#!/usr/bin/env python3
"""Draws the two status pictures of a card in the analyser's tree: a green disc with a tick (OK)
and a red disc with a cross (Critical), 16 x 16, anti-aliased by 4 x 4 supersampling. Uses the
image library's PNG writer, so the pictures are ours and remade byte for byte.

    python3 plugins/vantrixhw/icons/make_icons.py   # writes OK.png and Critical.png here
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "imagelib"))
from make_images import write_png  # noqa: E402

SIZE = 16
SAMPLES = 4
WHITE = (255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def picture(fill, strokes):
    """A disc of colour `fill` with white strokes (segments in 0..1 coordinates) on it."""
    def pixel(x, y):
        disc = mark = 0
        for sy in range(SAMPLES):
            for sx in range(SAMPLES):
                u = (x + (sx + 0.5) / SAMPLES) / SIZE
                v = (y + (sy + 0.5) / SAMPLES) / SIZE
                if math.hypot(u - 0.5, v - 0.5) <= 0.47:
                    disc += 1
                    if any(segment_distance(u, v, *s) <= 0.075 for s in strokes):
                        mark += 1
        n = SAMPLES * SAMPLES
        if disc == 0:
            return (0, 0, 0, 0)
        t = mark / disc
        colour = tuple(int(round(fill[i] + (WHITE[i] - fill[i]) * t)) for i in range(3))
        return colour + (int(round(255 * disc / n)),)
    return pixel


def main():
    tick = [(0.27, 0.52, 0.43, 0.68), (0.43, 0.68, 0.74, 0.34)]
    cross = [(0.32, 0.32, 0.68, 0.68), (0.32, 0.68, 0.68, 0.32)]
    write_png(os.path.join(HERE, "OK.png"), SIZE, SIZE, picture((46, 160, 67), tick))
    write_png(os.path.join(HERE, "Critical.png"), SIZE, SIZE, picture((200, 40, 40), cross))


if __name__ == "__main__":
    main()
