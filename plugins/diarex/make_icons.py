#!/usr/bin/env python3
"""Draws the log view's three message icons (16 x 16, with transparency): information, warning and
error. Every pixel is computed from the shapes below, sampled 4 x 4 times for smooth edges, so the
icons are ours and the script remakes them byte for byte.

    python3 plugins/diarex/make_icons.py   # writes plugins/diarex/icons/*.png
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "imagelib"))
from make_images import write_png  # noqa: E402

SIZE = 16
SAMPLES = 4
WHITE = (255, 255, 255)
BLACK = (30, 30, 30)


def in_circle(u, v):
    return (u - 8) ** 2 + (v - 8) ** 2 <= 7.4 ** 2


def in_rect(u, v, left, top, right, bottom):
    return left <= u < right and top <= v < bottom


def info(u, v):
    if not in_circle(u, v):
        return None
    if in_rect(u, v, 7, 3.5, 9, 5.5) or in_rect(u, v, 7, 6.8, 9, 12.5):
        return WHITE
    return (30, 100, 200)


def warning(u, v):
    # a triangle standing on its base, point up
    top, bottom = 1.0, 14.8
    if not (top <= v <= bottom):
        return None
    half = (v - top) / (bottom - top) * 7.4
    if abs(u - 8) > half:
        return None
    if in_rect(u, v, 7.1, 5, 8.9, 10.5) or in_rect(u, v, 7.1, 11.5, 8.9, 13.2):
        return BLACK
    return (240, 190, 20)


def error(u, v):
    if not in_circle(u, v):
        return None
    # a cross of two bars
    d1, d2 = abs((u - 8) - (v - 8)), abs((u - 8) + (v - 8))
    inner = abs(u - 8) <= 3.6 and abs(v - 8) <= 3.6
    if inner and (d1 <= 1.3 or d2 <= 1.3):
        return WHITE
    return (210, 30, 30)


def render(shape):
    def pixel(x, y):
        total = [0, 0, 0]
        covered = 0
        for i in range(SAMPLES):
            for j in range(SAMPLES):
                colour = shape(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES)
                if colour:
                    covered += 1
                    for k in range(3):
                        total[k] += colour[k]
        if covered == 0:
            return (0, 0, 0, 0)
        return tuple(int(round(t / covered)) for t in total) + (int(round(255 * covered / SAMPLES ** 2)),)
    return pixel


if __name__ == "__main__":
    for name, shape in (("info", info), ("warning", warning), ("error", error)):
        write_png(os.path.join(HERE, "icons", name + ".png"), SIZE, SIZE, render(shape))
