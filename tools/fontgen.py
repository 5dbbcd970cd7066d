#!/usr/bin/env python3
"""Turns the glyph sources in screen/glyphs/ into the C++ tables screen/fonts_*.cpp.

Sources (text art: '#' ink, '.' background, one block per glyph):
  small_font.txt      '@ index name' + 9 rows of 8, or '@ index name = other'
  menu_font.txt       '@ index name width N' + 10 rows of 8
  wide_icons.txt      '@ index name' + 16 rows of 16
  trigger_marker.txt  '@ index name' + 5 rows of 16
  wide_font.txt       index map: 'i U+XXXX char', 'i = other char', 'i icon'
  unifont_extract.hex the Unifont glyphs the map names ('XXXX:64 hex digits')

Usage:
  fontgen.py                 write screen/fonts_*.cpp
  fontgen.py --out DIR       write them into DIR instead
  fontgen.py --check         exit 1 if the committed tables differ from the sources
  fontgen.py --extract-unifont /usr/share/unifont/unifont.hex
                             refresh unifont_extract.hex from a full Unifont
"""

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GLYPHS = ROOT / "screen" / "glyphs"

OWN_LICENCE = "own artwork of this program, under the program's licence"
UNIFONT_LICENCE = ("Chinese characters from GNU Unifont 15.0.01, GPL-2+ "
                   "(screen/glyphs/UNIFONT-LICENSE); icons own artwork")


class SourceError(Exception):
    pass


def read_blocks(path, rows, cols, with_width=False):
    """Returns {index: (name, bitmap rows as ints, width or None, alias or None)}."""
    blocks = {}
    current = None
    for lineno, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.rstrip()
        where = f"{path.name}:{lineno}"
        if not line or line.startswith("#") and not set(line) <= {"#", "."}:
            continue
        if line.startswith("@ "):
            head = line[2:].split(" ", 1)
            index = int(head[0])
            name = head[1] if len(head) > 1 else ""
            width = alias = None
            if " = " in name:
                name, other = name.rsplit(" = ", 1)
                alias = int(other)
            elif with_width:
                name, _, w = name.rpartition(" width ")
                width = int(w)
                if not 0 <= width <= 8:
                    raise SourceError(f"{where}: width {width} outside 0..8")
            if index in blocks:
                raise SourceError(f"{where}: index {index} defined twice")
            current = [name, [], width, alias]
            blocks[index] = current
            continue
        if current is None or current[3] is not None:
            raise SourceError(f"{where}: pixel row outside a block")
        if len(line) != cols or not set(line) <= {"#", "."}:
            raise SourceError(f"{where}: expected {cols} of '#' or '.'")
        current[1].append(int(line.replace("#", "1").replace(".", "0"), 2))
    for index, (name, bitmap, _, alias) in blocks.items():
        if alias is None and len(bitmap) != rows:
            raise SourceError(f"{path.name}: glyph {index} has {len(bitmap)} rows, not {rows}")
    return {i: tuple(b) for i, b in blocks.items()}


def resolve(blocks, count, what):
    missing = sorted(set(range(count)) - set(blocks))
    extra = sorted(set(blocks) - set(range(count)))
    if missing or extra:
        raise SourceError(f"{what}: missing {missing}, unexpected {extra}")
    out = []
    for i in range(count):
        name, bitmap, width, alias = blocks[i]
        if alias is not None:
            if alias not in blocks or blocks[alias][3] is not None:
                raise SourceError(f"{what}: {i} refers to {alias}, which has no pixels")
            bitmap = blocks[alias][1]
        out.append((name, list(bitmap), width))
    return out


def split16(rows16):
    """16-pixel rows to the table layout: all left bytes, then all right bytes."""
    return [r >> 8 for r in rows16] + [r & 0xFF for r in rows16]


def small_tables():
    glyphs = resolve(read_blocks(GLYPHS / "small_font.txt", 9, 8), 96, "small_font")
    narrow, point = [], []
    for d in range(10):
        name, rows, _ = glyphs[d]
        if any(r & 0x81 for r in rows):
            raise SourceError(f"small_font digit {d} must leave pixel columns 0 and 7 blank")
        moved = [(r << 1) & 0xFF for r in rows]
        narrow.append((name, moved, None))
        point.append((name + " with a point", [r | (1 if i in (7, 8) else 0) for i, r in enumerate(moved)], None))
    return glyphs, narrow, point


def menu_table():
    glyphs = resolve(read_blocks(GLYPHS / "menu_font.txt", 10, 8, with_width=True), 57, "menu_font")
    out = []
    for i, (name, rows, width) in enumerate(glyphs):
        inside = (0xFF << (8 - width)) & 0xFF
        if any(r & ~inside & 0xFF for r in rows):
            raise SourceError(f"menu_font {i}: ink outside its advance of {width}")
        out.append((name, rows + [width], width))
    return out


def read_unifont(path):
    glyphs = {}
    for line in path.read_text(encoding="ascii").splitlines():
        code, _, hexits = line.strip().partition(":")
        if code:
            glyphs[int(code, 16)] = hexits
    return glyphs


def wide_map():
    entries = {}
    for lineno, raw in enumerate((GLYPHS / "wide_font.txt").read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split()
        index = int(parts[0])
        if index in entries:
            raise SourceError(f"wide_font.txt:{lineno}: index {index} twice")
        entries[index] = parts[1:]
    return entries


def wide_table():
    entries = wide_map()
    icons = read_blocks(GLYPHS / "wide_icons.txt", 16, 16)
    unifont = read_unifont(GLYPHS / "unifont_extract.hex")
    if sorted(entries) != list(range(119)):
        raise SourceError("wide_font.txt must list 0..118 once each")
    out = []
    for i in range(119):
        entry = entries[i]
        if entry[0] == "icon":
            if i not in icons:
                raise SourceError(f"wide_font {i}: no icon in wide_icons.txt")
            name, rows, _, _ = icons[i]
            out.append((name, split16(rows), None))
        elif entry[0] == "=":
            out.append(None)  # filled below
        elif entry[0].startswith("U+"):
            code = int(entry[0][2:], 16)
            hexits = unifont.get(code)
            if hexits is None or len(hexits) != 64:
                raise SourceError(f"wide_font {i}: U+{code:04X} is not a 16 x 16 glyph of the extract")
            rows = [int(hexits[4 * r:4 * r + 4], 16) for r in range(16)]
            out.append((f"{entry[1]} U+{code:04X}", split16(rows), None))
        else:
            raise SourceError(f"wide_font {i}: cannot read {' '.join(entry)}")
    extra = sorted(set(icons) - {i for i in range(119) if entries[i][0] == "icon"})
    if extra:
        raise SourceError(f"wide_icons.txt: icons {extra} not named in the map")
    for i in range(119):
        if entries[i][0] == "=":
            other = int(entries[i][1])
            if out[other] is None:
                raise SourceError(f"wide_font {i}: {other} is itself a copy")
            out[i] = (f"{entries[i][2] if len(entries[i]) > 2 else ''} (same as {other})".strip(), out[other][1], None)
    return out


def marker_table():
    blocks = resolve(read_blocks(GLYPHS / "trigger_marker.txt", 5, 16), 10, "trigger_marker_glyphs")
    return [(name, split16(rows), None) for name, rows, _ in blocks]


def render(source, summary, licence, tables):
    lines = [
        f"// Generated by tools/fontgen.py from {source}; never edit by hand.",
        f"// {summary}",
        f"// Licence: {licence}.",
        '#include "screen/fonts.h"',
        "",
        "namespace vr {",
    ]
    for cxx_type, name, glyphs in tables:
        lines += ["", f"const std::array<{cxx_type}, {len(glyphs)}> {name} = {{{{"]
        for i, (label, data, _) in enumerate(glyphs):
            body = ", ".join(f"0x{b:02X}" for b in data)
            lines.append(f"    {{{body}}},  // {i} {label}")
        lines.append("}};")
    lines += ["", "}  // namespace vr", ""]
    return "\n".join(lines)


def generate():
    small, narrow, point = small_tables()
    return {
        "fonts_small.cpp": render(
            "screen/glyphs/small_font.txt",
            "small_font: 96 glyphs of 9 bytes; narrow_digits, narrow_point_digits: 10 each, made from its digits.",
            OWN_LICENCE,
            [("SmallGlyph", "small_font", small), ("SmallGlyph", "narrow_digits", narrow),
             ("SmallGlyph", "narrow_point_digits", point)]),
        "fonts_menu.cpp": render(
            "screen/glyphs/menu_font.txt",
            "menu_font: 57 glyphs of 11 bytes (ten rows, then the advance width).",
            OWN_LICENCE, [("MenuGlyph", "menu_font", menu_table())]),
        "fonts_wide.cpp": render(
            "screen/glyphs/wide_font.txt, unifont_extract.hex, wide_icons.txt",
            "wide_font: 119 glyphs of 32 bytes (left bytes of rows 0..15, then right bytes).",
            UNIFONT_LICENCE, [("WideGlyph", "wide_font", wide_table())]),
        "fonts_marker.cpp": render(
            "screen/glyphs/trigger_marker.txt",
            "trigger_marker_glyphs: 10 glyphs of 10 bytes (left bytes of rows 0..4, then right bytes).",
            OWN_LICENCE, [("MarkerGlyph", "trigger_marker_glyphs", marker_table())]),
    }


def extract_unifont(full_path):
    full = read_unifont(pathlib.Path(full_path))
    codes = sorted({int(s[0][2:], 16) for s in wide_map().values() if s[0].startswith("U+")})
    lines = []
    for code in codes:
        if code not in full:
            raise SourceError(f"U+{code:04X} is not in {full_path}")
        lines.append(f"{code:04X}:{full[code]}")
    (GLYPHS / "unifont_extract.hex").write_text("\n".join(lines) + "\n", encoding="ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "screen")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--extract-unifont", metavar="UNIFONT_HEX")
    args = parser.parse_args()
    try:
        if args.extract_unifont:
            extract_unifont(args.extract_unifont)
        files = generate()
    except SourceError as e:
        print(f"fontgen: {e}", file=sys.stderr)
        return 2
    if args.check:
        stale = [n for n, text in files.items()
                 if not (ROOT / "screen" / n).exists() or (ROOT / "screen" / n).read_text(encoding="utf-8") != text]
        for n in stale:
            print(f"fontgen: screen/{n} differs from its sources; rerun tools/fontgen.py", file=sys.stderr)
        return 1 if stale else 0
    args.out.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (args.out / name).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
