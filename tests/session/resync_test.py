#!/usr/bin/python3
"""The real program on the emulated instrument, one fault kind switched on
from the command line for a second: from the capture it writes, the link
must answer validly again within a second of the fault's end.

usage: resync_test.py VR520_PANEL KIND   (prints the time it measured)
"""
import os
import struct
import subprocess
import sys
import tempfile

FAULT_AT_MS = 1500
FAULT_MS = 1000
RUN_MS = 4500
TRAILER = 0x55AA5AA5


def transfers(path):
    """(kind, submission ms, completion ms, bytes) in file order; times from the first record."""
    with open(path, "rb") as f:
        data = f.read()
    at, first, pending, out = 24, None, {}, []
    while at + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        packet = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if len(packet) < 64:
            continue
        urb, kind, ttype, ep = struct.unpack_from("<QBBB", packet, 0)
        sec, usec = struct.unpack_from("<qi", packet, 16)
        ms = sec * 1000 + usec / 1000
        if first is None:
            first = ms
        if ttype != 3:
            continue
        body = packet[64:]
        if kind == ord("S"):
            pending[urb] = (ms - first, body)
        elif kind == ord("C") and urb in pending:
            start, sent = pending.pop(urb)
            out.append(("write" if ep == 0x03 else "read", start, ms - first, sent if ep == 0x03 else body))
    return out


def exchanges(ts):
    """[request sequence, write start ms, response complete ms, response bytes] per request written."""
    out, current = [], None
    for kind, start, end, body in ts:
        if kind == "write":
            if current:
                out.append(current)
            seq = struct.unpack_from("<H", body, 6)[0] if len(body) >= 8 else None
            current = [seq, start, end, b""]
        elif current:
            current[2] = end
            current[3] += body
    if current:
        out.append(current)
    return out


def valid(seq, frame):
    if len(frame) < 12 or frame[0] not in (0x3C, 0x4B):
        return False
    length, marker, echo = struct.unpack_from("<HHH", frame, 2)
    trailer_at = (length + 11) & ~3
    return (marker == 266 and echo == seq and trailer_at + 4 <= len(frame)
            and struct.unpack_from("<I", frame, trailer_at)[0] == TRAILER)


def main():
    panel, kind = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "resync.pcap")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        run = subprocess.run([panel, "--simulate", "--simulate-fault", f"{kind}@{FAULT_AT_MS}+{FAULT_MS}",
                              "--capture", capture, "--exit-after", str(RUN_MS)],
                             env=env, capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            sys.exit(f"{kind}: the program ended with {run.returncode}: {run.stderr}")
        ex = exchanges(transfers(capture))
    fault_end = FAULT_AT_MS + FAULT_MS
    during = [e for e in ex if e[1] < fault_end and e[2] > FAULT_AT_MS]
    # A silent instrument shows as an exchange that waits (for a time-out,
    # or until the silence ends); a good one takes about 80 ms.
    bad = [e for e in during if not valid(e[0], e[3]) or e[2] - e[1] >= 500]
    if not bad:
        sys.exit(f"{kind}: no exchange shows the fault between {FAULT_AT_MS} and {fault_end} ms")
    after = [e for e in ex if e[2] >= fault_end and valid(e[0], e[3])]
    if not after:
        sys.exit(f"{kind}: no valid answer after the fault's end")
    resync = after[0][2] - fault_end
    print(f"{kind}: {len(bad)} exchanges showed the fault; valid again {resync:.0f} ms after its end")
    if resync > 1000:
        sys.exit(f"{kind}: took {resync:.0f} ms to answer validly again (more than a second)")


if __name__ == "__main__":
    main()
