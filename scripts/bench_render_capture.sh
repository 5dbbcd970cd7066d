#!/usr/bin/env bash
# Peak memory and speed of vr520-render on a long capture of the emulated
# instrument (about 200 MB, 3.5 hours of session), made in /tmp if missing.
# Usage: scripts/bench_render_capture.sh [SECONDS]   (default 12600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/tools"
seconds=${1:-12600}
capture=/tmp/vr520-bench-$seconds.pcap
[[ -x "$bin/vr520-render" && -x "$bin/record_emulator" ]] || { echo "build the release flavour first" >&2; exit 1; }
[[ -f "$capture" ]] || "$bin/record_emulator" "$seconds" "$capture"
report=$(mktemp)
trap 'rm -f "$report" /tmp/vr520-bench-$seconds.png' EXIT
QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$report" "$bin/vr520-render" "$capture" /tmp/vr520-bench-$seconds.png
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
secs=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
size=$(stat -c %s "$capture")
echo "capture: $capture, $((size / 1000000)) MB, $seconds s of session"
echo "vr520-render: $wall wall, peak RSS $((peak / 1024)) MB, $(awk -v a="$seconds" -v b="$secs" 'BEGIN { printf "%.0f", a / b }') x real time"
