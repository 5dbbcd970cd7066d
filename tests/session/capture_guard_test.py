#!/usr/bin/python3
"""The real program never destroys a capture: a second panel capturing to
the same file is refused at start-up while the first records on, and
--capture naming the file --replay reads (by another name) is refused.

usage: capture_guard_test.py VR520_PANEL
"""
import os
import subprocess
import sys
import tempfile
import time


def run(panel, args, **kw):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.Popen([panel] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kw)


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    n, at = 0, 24
    while at + 16 <= len(data):
        at += 16 + int.from_bytes(data[at + 8:at + 12], "little")
        n += 1
    return n, at == len(data)


def main():
    panel = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        shared = os.path.join(tmp, "shared.pcap")
        first = run(panel, ["--simulate", "--capture", shared, "--exit-after", "3000"])
        time.sleep(1.0)
        second = run(panel, ["--simulate", "--capture", shared, "--exit-after", "500"])
        _, err = second.communicate(timeout=30)
        if second.returncode != 1 or "another program is capturing" not in err:
            failures.append(f"second panel: status {second.returncode}, {err!r}")
        first.communicate(timeout=30)
        n, whole = records(shared)
        if first.returncode != 0 or n < 40 or not whole:
            failures.append(f"first panel's capture: status {first.returncode}, {n} records, whole: {whole}")

        alias = os.path.join(tmp, "alias.pcap")
        os.link(shared, alias)
        with open(shared, "rb") as f:
            before = f.read()
        p = run(panel, ["--replay", shared, "--capture", alias, "--exit-after", "500"])
        _, err = p.communicate(timeout=30)
        with open(shared, "rb") as f:
            after = f.read()
        if p.returncode != 1 or "being replayed" not in err or after != before:
            failures.append(f"--capture of the replayed file: status {p.returncode}, {err!r}, "
                            f"file {'intact' if after == before else 'changed'}")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
