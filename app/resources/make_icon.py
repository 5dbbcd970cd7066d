#!/usr/bin/env python3
"""Draws the program's icon, a small oscilloscope screen, as icon.png (64 x 64).

Plain Python (zlib only), so the picture can be redrawn anywhere:
    python3 app/resources/make_icon.py app/resources/icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 64
BODY = (70, 74, 82)
BEZEL = (30, 32, 36)
SCREEN = (10, 14, 40)
GRID = (48, 99, 156)
TRACE = (255, 255, 0)
KNOB = (220, 220, 220)


def draw():
    px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]

    def put(x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            px[y][x] = c + (255,) if len(c) == 3 else c

    def rect(x0, y0, x1, y1, c, r=0):
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + r - x, 0, x - (x1 - 1 - r))
                dy = max(y0 + r - y, 0, y - (y1 - 1 - r))
                if dx * dx + dy * dy <= r * r:
                    put(x, y, c)

    rect(2, 8, 62, 56, BODY, 6)            # case
    rect(6, 12, 44, 46, BEZEL, 2)          # bezel
    rect(8, 14, 42, 44, SCREEN)            # screen
    for gx in range(8, 43, 6):             # graticule
        for y in range(14, 44, 2):
            put(gx, y, GRID)
    for gy in range(14, 45, 6):
        for x in range(8, 42, 2):
            put(x, gy, GRID)
    prev = None                            # one period of a sine
    for x in range(9, 41):
        y = int(round(29 - 10 * math.sin((x - 9) / 32 * 2 * math.pi)))
        span = [y] if prev is None else range(min(prev, y), max(prev, y) + 1)
        for yy in span:
            put(x, yy, TRACE)
            put(x, yy + 1, TRACE)
        prev = y
    for cx, cy in ((53, 22), (53, 38)):    # two knobs
        for y in range(cy - 5, cy + 6):
            for x in range(cx - 5, cx + 6):
                if (x - cx) ** 2 + (y - cy) ** 2 <= 25:
                    put(x, y, KNOB)
        put(cx, cy - 4, BEZEL)
        put(cx, cy - 3, BEZEL)
    for i in range(4):                     # soft keys under the screen
        rect(8 + 9 * i, 49, 14 + 9 * i, 52, KNOB)
    return px


def png(px):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "icon.png", "wb") as f:
        f.write(png(draw()))
