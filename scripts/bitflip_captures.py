#!/usr/bin/python3
"""Flips a few bits in many copies of a capture of the emulated instrument
and renders each with the ASan + UBSan build of vr520-render: counts how
many end normally, hang (more than 20 s) or trip a sanitizer.

usage: scripts/bitflip_captures.py [COUNT]   (default 1000; build release and asan first)
"""
import collections
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
render = os.path.join(root, "build/asan/tools/vr520-render")
record = os.path.join(root, "build/release/tools/record_emulator")


def one(tmp, base, i):
    rng = random.Random(i)
    b = bytearray(base)
    for _ in range(rng.randint(1, 5)):
        at = rng.randrange(len(b))
        b[at] ^= 1 << rng.randrange(8)
    path = os.path.join(tmp, f"{i}.pcap")
    with open(path, "wb") as f:
        f.write(b)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS="detect_leaks=0")
    try:
        r = subprocess.run([render, path, os.path.join(tmp, f"{i}.png")], env=env,
                           capture_output=True, text=True, timeout=20)
        if "runtime error" in r.stderr:
            return "undefined behaviour"
        if "AddressSanitizer" in r.stderr:
            return "memory error"
        return f"exit {r.returncode}"
    except subprocess.TimeoutExpired:
        return "hang"
    finally:
        for name in (path, os.path.join(tmp, f"{i}.png")):
            if os.path.exists(name):
                os.remove(name)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "base.pcap")
        subprocess.run([record, "10", capture], check=True)
        with open(capture, "rb") as f:
            base = f.read()
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = collections.Counter(pool.map(lambda i: one(tmp, base, i), range(count)))
    for outcome, n in sorted(results.items()):
        print(f"{outcome}: {n}")


if __name__ == "__main__":
    main()
