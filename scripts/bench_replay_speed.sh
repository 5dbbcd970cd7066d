#!/usr/bin/env bash
# Wall time of a headless replay of a 20 s capture at each speed the bar
# offers, beside the capture's length divided by the speed. The capture is
# made once, in real time, by the panel on the emulated instrument (so its
# gaps between transfers are the link's real pauses), and kept in /tmp.
# Usage: scripts/bench_replay_speed.sh [CAPTURE]   BUILD names the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
panel="$build/app/vr520-panel"
capture=${1:-/tmp/vr520-bench-replay-20s.pcap}
[[ -x "$panel" ]] || { echo "build the release flavour first" >&2; exit 1; }
if [[ ! -f "$capture" ]]; then
  echo "making $capture (20 s of the emulated instrument)" >&2
  "$panel" --headless --simulate --capture "$capture" --exit-after 20000 2>/dev/null
fi
# From the first record to the last, as the replay's timeline runs.
length=$(/usr/bin/python3 - "$capture" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
magic = data[:4]
order = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
unit = 1e-9 if magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d") else 1e-6
at, first, last = 24, None, None
while at + 16 <= len(data):
    sec, frac, caplen, _ = struct.unpack(order + "IIII", data[at:at + 16])
    if at + 16 + caplen > len(data):
        break
    t = sec + frac * unit
    first = t if first is None else first
    last = t
    at += 16 + caplen
print(f"{(last - first) if first is not None else 0:.3f}")
EOF
)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
echo "capture: $capture, $length s"
printf '%-7s %-11s %-9s %s\n' speed expected_s wall_s wall/expected
for speed in 0.5 1 2 8; do
  /usr/bin/time -f %e -o "$report" "$panel" --headless --replay "$capture" --replay-speed "$speed" 2>/dev/null
  wall=$(tail -1 "$report")
  awk -v s="$speed" -v l="$length" -v w="$wall" \
    'BEGIN { e = l / s; printf "%-7s %-11.2f %-9.2f %.3f\n", s, e, w, w / e }'
done
