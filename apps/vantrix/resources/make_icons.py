#!/usr/bin/env python3
"""Draws the analyser's pictures: the program picture (a bus trace over a card, 64 x 64, in the
maker's colours) and the 22 x 22 action icons (new, save, load, quit, about, start, stop),
anti-aliased by 4 x 4 supersampling. Uses the image library's PNG writer, so the pictures are ours
and the script remakes them byte for byte.

    python3 apps/vantrix/resources/make_icons.py   # writes the PNG files beside this script
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # leaves no cache beside the image library

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "imagelib"))

from make_images import LIGHT, NAVY, TEAL, WHITE, write_png  # noqa: E402

SAMPLES = 4
GREEN = (46, 160, 67)
RED = (200, 40, 40)
AMBER = (230, 170, 40)
GREY = (110, 120, 130)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_polygon(u, v, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > v) != (yj > v) and u < (xj - xi) * (v - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def render(size, shade):
    """shade(u, v) -> colour or None, u and v in 0..1; supersampled into (r, g, b, a)."""
    def pixel(x, y):
        acc = [0, 0, 0]
        hits = 0
        for sy in range(SAMPLES):
            for sx in range(SAMPLES):
                c = shade((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                if c is not None:
                    hits += 1
                    for i in range(3):
                        acc[i] += c[i]
        if hits == 0:
            return (0, 0, 0, 0)
        return tuple(int(round(a / hits)) for a in acc) + (int(round(255 * hits / SAMPLES ** 2)),)
    return pixel


def page(u, v):
    if inside_polygon(u, v, [(0.2, 0.08), (0.62, 0.08), (0.8, 0.26), (0.8, 0.92), (0.2, 0.92)]):
        if inside_polygon(u, v, [(0.62, 0.08), (0.62, 0.26), (0.8, 0.26)]):
            return LIGHT
        if abs(u - 0.2) < 0.06 or abs(u - 0.8) < 0.06 or abs(v - 0.92) < 0.06 or abs(v - 0.08) < 0.06:
            return NAVY
        return WHITE
    return None


def new(u, v):
    if math.hypot(u - 0.74, v - 0.74) < 0.2:
        if segment_distance(u, v, 0.64, 0.74, 0.84, 0.74) < 0.04 or segment_distance(u, v, 0.74, 0.64, 0.74, 0.84) < 0.04:
            return WHITE
        return GREEN
    return page(u, v)


def save(u, v):
    if 0.1 <= u <= 0.9 and 0.1 <= v <= 0.9:
        if 0.28 <= u <= 0.72 and 0.1 <= v <= 0.38:
            return LIGHT
        if 0.26 <= u <= 0.74 and 0.56 <= v <= 0.9:
            return WHITE
        return NAVY
    return None


def load(u, v):
    if inside_polygon(u, v, [(0.08, 0.32), (0.16, 0.84), (0.84, 0.84), (0.94, 0.44), (0.26, 0.44)]):
        return AMBER
    if inside_polygon(u, v, [(0.08, 0.2), (0.36, 0.2), (0.42, 0.28), (0.84, 0.28), (0.84, 0.84), (0.08, 0.84)]):
        return (190, 130, 30)
    return None


def quit_(u, v):
    if 0.18 <= u <= 0.6 and 0.1 <= v <= 0.9:
        return GREY if not (0.26 <= u <= 0.52 and 0.18 <= v <= 0.9) else LIGHT
    if segment_distance(u, v, 0.5, 0.5, 0.86, 0.5) < 0.07 or segment_distance(u, v, 0.72, 0.34, 0.88, 0.5) < 0.07 \
            or segment_distance(u, v, 0.72, 0.66, 0.88, 0.5) < 0.07:
        return RED
    return None


def about(u, v):
    if math.hypot(u - 0.5, v - 0.5) <= 0.46:
        if math.hypot(u - 0.5, v - 0.28) < 0.08 or (abs(u - 0.5) < 0.07 and 0.42 <= v <= 0.78):
            return WHITE
        return TEAL
    return None


def start(u, v):
    return GREEN if inside_polygon(u, v, [(0.22, 0.12), (0.86, 0.5), (0.22, 0.88)]) else None


def stop(u, v):
    return RED if 0.18 <= u <= 0.82 and 0.18 <= v <= 0.82 else None


def program(u, v):
    """A card with its edge connector, a FlexRay-like trace running over it."""
    wave = 0.5 - 0.16 * (1 if math.sin(u * math.tau * 2.5) > 0 else -1)
    if 0.12 <= u <= 0.88 and abs(v - wave) < 0.045:
        return TEAL
    if 0.08 <= u <= 0.92 and 0.16 <= v <= 0.8:
        if abs(u - 0.08) < 0.04 or abs(u - 0.92) < 0.04 or abs(v - 0.16) < 0.04 or abs(v - 0.8) < 0.04:
            return NAVY
        return LIGHT
    if 0.2 <= u <= 0.8 and 0.8 <= v <= 0.9 and int(u * 20) % 2 == 0:
        return AMBER
    return None


def main():
    for name, shade in (("new", new), ("save", save), ("load", load), ("quit", quit_), ("about", about),
                        ("start", start), ("stop", stop)):
        write_png(os.path.join(HERE, name + ".png"), 22, 22, render(22, shade))
    write_png(os.path.join(HERE, "VantrixV2.png"), 64, 64, render(64, program))


if __name__ == "__main__":
    main()
