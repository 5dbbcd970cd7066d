#!/usr/bin/env python3
"""Writes the application icon at the usual hicolor sizes into icons/.

The picture is the one app/resources/make_icon.py draws at 64 x 64; larger
sizes repeat its pixels, smaller ones average them, so every size stays
sharp. Run again after changing the icon:
    python3 packaging/make_icons.py
"""
import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app", "resources"))
import make_icon  # noqa: E402


def resize(px, size):
    n = len(px)
    common = n * size // math.gcd(n, size)
    if common != n and common != size:  # 64 to 48: repeat to 192, then average
        return resize(resize(px, common), size)
    if size >= n:
        k = size // n
        return [[px[y // k][x // k] for x in range(size)] for y in range(size)]
    k = n // size
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            cells = [px[y * k + j][x * k + i] for j in range(k) for i in range(k)]
            alpha = sum(c[3] for c in cells)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple(sum(c[ch] * c[3] for c in cells) // alpha for ch in range(3))
            row.append(rgb + (alpha // len(cells),))
        out.append(row)
    return out


def main():
    px = make_icon.draw()
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in (16, 32, 48, 64, 128, 256):
        make_icon.SIZE = size
        data = make_icon.png(resize(px, size))
        with open(os.path.join(here, "icons", f"vr520-panel-{size}.png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
