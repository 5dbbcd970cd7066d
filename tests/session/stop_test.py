#!/usr/bin/python3
"""SIGTERM and SIGINT end the real program whatever the link is doing: a
replayed transfer recorded as lasting an hour, a transfer waiting for its
time-out; and a second signal ends it at once.

usage: stop_test.py VR520_PANEL
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The README promises the end within about two seconds; the bounds here
# only tell an end from a hang.
BOUND_S = 6


def usbmon(urb, kind, endpoint, t_us, status, length, data=b""):
    head = struct.pack("<QBBBBHBBqiiII", urb, ord(kind), 3, endpoint, 1, 1, ord("-"),
                       0 if data else ord("<" if kind == "S" else ">"), t_us // 1000000, t_us % 1000000,
                       status, length, len(data))
    head += bytes(64 - len(head))
    packet = head + data
    return struct.pack("<IIII", t_us // 1000000, t_us % 1000000, len(packet), len(packet)) + packet


def hour_long_capture(path):
    request = bytes([0xE1, 0, 0, 0, 0x0A, 0x01, 1, 0, 0xA5, 0x5A, 0xAA, 0x55]) + bytes(116)
    t = 1_700_000_000_000_000
    records = [usbmon(1, "S", 0x03, t, -115, 128, request),
               usbmon(1, "C", 0x03, t + 3600 * 1_000_000, 0, 128)]
    for i in range(2, 200):  # more to play after it
        at = t + 3600 * 1_000_000 + i * 3600 * 1_000_000
        records += [usbmon(i, "S", 0x82, at, -115, 128), usbmon(i, "C", 0x82, at + 3600 * 1_000_000, 0, 0)]
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 220) + b"".join(records))


def start(panel, args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.Popen([panel] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def ended_within(p, seconds):
    try:
        p.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return False


def main():
    panel = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "hour.pcap")
        hour_long_capture(capture)
        for sig in (signal.SIGTERM, signal.SIGINT):
            p = start(panel, ["--replay", capture])
            time.sleep(1.5)
            p.send_signal(sig)
            if not ended_within(p, BOUND_S):
                failures.append(f"--replay of hour-long transfers: still running {BOUND_S} s after {sig.name}")
                continue
            err = p.stderr.read()
            if p.returncode != 0:
                failures.append(f"--replay ended with {p.returncode} after {sig.name}: {err}")
            if "replayed as 1000 ms" not in err:
                failures.append(f"no warning about the cut transfer: {err}")

    # Every transfer waits for its full time-out; the second signal does not wait for it.
    p = start(panel, ["--simulate", "--simulate-fault", "silent"])
    time.sleep(1.5)
    p.send_signal(signal.SIGTERM)
    time.sleep(0.05)
    p.send_signal(signal.SIGTERM)
    if not ended_within(p, BOUND_S):
        failures.append("a second SIGTERM did not end the program")
    elif p.returncode not in (-signal.SIGTERM, 128 + signal.SIGTERM):
        failures.append(f"after a second SIGTERM the status is {p.returncode}, not that of the signal")

    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
