#!/usr/bin/env python3
"""Draws the images of the image library: the About-box logo, the program icons, the splash
image and the square logo of the update program's card page. Plain Python (zlib only): every
pixel is computed from the shapes below, so the images are ours and the script remakes them byte
for byte.

    python3 imagelib/make_images.py   # writes imagelib/images/*.png
"""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")

NAVY = (16, 42, 84)
TEAL = (0, 150, 170)
LIGHT = (235, 240, 245)
WHITE = (255, 255, 255)


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def wave_mark(x, y, size):
    """The maker's mark: three rising bars over a wave, inside a square of `size` pixels.
    Returns the colour at (x, y) or None outside the mark."""
    u, v = x / size, y / size
    for i, (left, top) in enumerate(((0.12, 0.55), (0.39, 0.35), (0.66, 0.15))):
        if left <= u <= left + 0.22 and top <= v <= 0.88:
            return mix(TEAL, NAVY, i / 2)
    crest = 0.9 + 0.05 * math.sin(u * 2 * math.pi)
    if abs(v - crest) < 0.035:
        return NAVY
    return None


def logo(x, y):
    width, height = 499, 145
    mark = wave_mark(x - 12, y - 8, 129) if 12 <= x < 141 and 8 <= y < 137 else None
    if mark:
        return mark + (255,)
    # a band of stripes that fades to the right, standing for the lettering
    if 160 <= x < 480 and 50 <= y < 95:
        stripe = (x - 160) // 20
        if (x - 160) % 20 < 14:
            return mix(NAVY, TEAL, stripe / 16) + (255,)
    if 160 <= x < 480 and 104 <= y < 110:
        return TEAL + (255,)
    return WHITE + (0,)


def square_logo(x, y):
    """The card page's logo: the mark above a striped band, on a transparent ground."""
    width, height = 235, 212
    if 45 <= x < 190 and 8 <= y < 153:
        mark = wave_mark(x - 45, y - 8, 145)
        if mark:
            return mark + (255,)
    if 20 <= x < 215 and 165 <= y < 190:
        if (x - 20) % 16 < 11:
            return mix(NAVY, TEAL, (x - 20) / 195) + (255,)
    if 20 <= x < 215 and 196 <= y < 201:
        return TEAL + (255,)
    return WHITE + (0,)


def icon(size):
    def pixel(x, y):
        r = size / 2
        inside = (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 <= (r - 0.5) ** 2
        if not inside:
            return (0, 0, 0, 0)
        mark = wave_mark(x, y, size)
        return (mark or LIGHT) + (255,)
    return pixel


def splash(x, y):
    width, height = 400, 240
    base = mix(NAVY, TEAL, y / height)
    if 136 <= x < 264 and 40 <= y < 168:
        mark = wave_mark(x - 136, y - 40, 128)
        if mark:
            return mix(mark, WHITE, 0.6) + (255,)
    if 100 <= x < 300 and 190 <= y < 196:
        return WHITE + (255,)
    return base + (255,)


def main():
    os.makedirs(HERE, exist_ok=True)
    write_png(os.path.join(HERE, "logo_499x145.png"), 499, 145, logo)
    for size in (16, 32, 64):
        write_png(os.path.join(HERE, "icon_%dx%d.png" % (size, size)), size, size, icon(size))
    write_png(os.path.join(HERE, "splash_400x240.png"), 400, 240, splash)
    write_png(os.path.join(HERE, "logo_square_235x212.png"), 235, 212, square_logo)


if __name__ == "__main__":
    main()
