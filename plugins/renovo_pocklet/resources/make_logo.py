#!/usr/bin/env python3
"""Draws the device page's logo: the maker's mark (three rising bars over a wave) above a striped
band standing for the lettering, on a transparent ground, 985 x 1022 pixels. Uses the image
library's shapes and PNG writer, so the logo is ours and the script remakes it byte for byte.

    python3 plugins/renovo_pocklet/resources/make_logo.py   # writes Nuvel_985x1022.png beside it
"""
import os
import sys

sys.dont_write_bytecode = True  # leaves no cache beside the image library

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "imagelib"))

from make_images import NAVY, TEAL, WHITE, mix, wave_mark, write_png  # noqa: E402

WIDTH, HEIGHT = 985, 1022
MARK = 820  # the mark's square, centred at the top
MARK_LEFT, MARK_TOP = (WIDTH - MARK) // 2, 20
# sixteen stripes of 36 pixels, 50 apart, centred below the mark
BAND_LEFT = (WIDTH - (15 * 50 + 36)) // 2
BAND_RIGHT = BAND_LEFT + 15 * 50 + 36


def pixel(x, y):
    if MARK_LEFT <= x < MARK_LEFT + MARK and MARK_TOP <= y < MARK_TOP + MARK:
        mark = wave_mark(x - MARK_LEFT, y - MARK_TOP, MARK)
        if mark:
            return mark + (255,)
    # the lettering: stripes fading from navy to teal, underlined
    if BAND_LEFT <= x < BAND_RIGHT and 880 <= y < 960 and (x - BAND_LEFT) % 50 < 36:
        return mix(NAVY, TEAL, (x - BAND_LEFT) / (BAND_RIGHT - BAND_LEFT)) + (255,)
    if BAND_LEFT <= x < BAND_RIGHT and 978 <= y < 992:
        return TEAL + (255,)
    return WHITE + (0,)


def main():
    write_png(os.path.join(HERE, "Nuvel_985x1022.png"), WIDTH, HEIGHT, pixel)


if __name__ == "__main__":
    main()
