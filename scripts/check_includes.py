#!/usr/bin/env python3
"""Fails on an include that crosses the rooms' rules.

The rules are the table under "Rooms and what each may include" in
docs/architecture.md: for each room (a top-level folder) the rooms it may
include besides itself, and the Qt modules it may use. Every "#include
"room/..."" of a room's sources and every <Q...> header is checked against
its row.

  scripts/check_includes.py [--qt-include DIR] [--plant FILE:HEADER]

--qt-include names Qt's include folder (the one holding QtCore/, QtGui/,
...), to tell which module a <QName> header belongs to; without it, Qt
headers are not checked. --plant checks as if FILE also included HEADER
("app/vistar_dlg.h", or "<QWidget>" for a system header), so a test can show
that a crossing is caught.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECTION = "## Rooms and what each may include"
OURS = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT = re.compile(r"^\s*#\s*include\s*<(?:(Qt\w+)/)?(Q\w+)>")
SOURCES = (".h", ".cpp", ".hpp", ".cc")


def read_rules(doc):
    """{room: (set of rooms or None for any, set of Qt modules or None)}."""
    text = open(doc, encoding="utf-8").read()
    start = text.find(SECTION)
    if start < 0:
        sys.exit(f"{doc}: no section '{SECTION}'")
    body = text[start + len(SECTION):]
    end = body.find("\n## ")
    body = body if end < 0 else body[:end]
    rules = {}
    for line in body.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not line.lstrip().startswith("|"):
            continue
        room, rooms, qt = cells
        if room in ("room", "") or set(room) <= set("-"):
            continue
        def names(cell):
            if cell == "any":
                return None
            return {n.strip() for n in cell.split(",") if n.strip()}
        rules[room] = (names(rooms), names(qt))
    if not rules:
        sys.exit(f"{doc}: the section '{SECTION}' has no table")
    return rules


def qt_module(qt_include, header, cache):
    """The module ("Core", "Widgets", ...) whose folder holds `header`."""
    if header not in cache:
        cache[header] = None
        for entry in sorted(os.listdir(qt_include)):
            if entry.startswith("Qt") and os.path.exists(os.path.join(qt_include, entry, header)):
                cache[header] = entry[2:]
                break
    return cache[header]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qt-include")
    parser.add_argument("--plant", action="append", default=[])
    args = parser.parse_args()
    rules = read_rules(os.path.join(ROOT, "docs", "architecture.md"))
    planted = {}
    for p in args.plant:
        file, _, header = p.partition(":")
        line = f"#include {header}" if header.startswith("<") else f'#include "{header}"'
        planted.setdefault(file, []).append(line)

    cache = {}
    faults = []
    for room, (may, qt_may) in sorted(rules.items()):
        folder = os.path.join(ROOT, room)
        if not os.path.isdir(folder):
            faults.append(f"{room}/: named in the rules but not a folder")
            continue
        for path, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                full = os.path.join(path, name)
                rel = os.path.relpath(full, ROOT)
                with open(full, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines() + planted.pop(rel, [])
                for number, line in enumerate(lines, 1):
                    m = OURS.match(line)
                    if m:
                        target = m.group(1).split("/")[0]
                        # A plain "name.h" is the folder's own.
                        if "/" in m.group(1) and target in rules and target != room:
                            if may is not None and target not in may:
                                faults.append(f"{rel}:{number}: {room}/ may not include {m.group(1)}")
                        continue
                    m = QT.match(line)
                    if m and args.qt_include and qt_may is not None:
                        module = m.group(1)[2:] if m.group(1) else qt_module(args.qt_include, m.group(2), cache)
                        if module is not None and module not in qt_may:
                            faults.append(f"{rel}:{number}: {room}/ may not use Qt {module} (<{m.group(2)}>)")
    for file in planted:
        faults.append(f"{file}: planted include into a file that is not checked")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) cross the rules of docs/architecture.md", file=sys.stderr)
        return 1
    print(f"includes keep the rules of docs/architecture.md ({len(rules)} rooms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
