#!/usr/bin/env bash
# Peak memory and file growth of a long recording: runs the panel on the
# emulated instrument with --record for SECONDS (default 60) under
# /usr/bin/time, then prints the peak RSS, the records and bytes written
# and the bytes per hour extrapolated from that run.
#
#   scripts/measure_recording.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-60}
build=${2:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QT_QPA_PLATFORM=offscreen /usr/bin/time -f '%M' -o "$out/rss" \
  "$build/app/vr520-panel" --simulate --record "$out/rec.csv" --exit-after "$((seconds * 1000))" 2>/dev/null
bytes=$(stat -c %s "$out/rec.csv")
check=$(/usr/bin/python3 "$(dirname "$0")/check_recording.py" "$out/rec.csv")
echo "run: ${seconds} s; peak RSS: $(cat "$out/rss") KiB; file: ${bytes} bytes; ${check}"
echo "per hour (extrapolated): $((bytes * 3600 / seconds)) bytes"
