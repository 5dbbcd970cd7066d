#!/usr/bin/env bash
# The size of the same session recorded as CSV and as HDF5, with one
# channel shown and with two: the emulated instrument runs SECONDS
# (default 90) with --capture and --record rec.h5 at once, CH2 switched on
# through the SCPI server for the second run; the capture is then replayed
# into rec.csv. Prints each file's size and records and the bytes per hour
# extrapolated, and the ratio. Both configurations run side by side.
#
#   scripts/measure_h5_size.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-90}
build=${2:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
panel="$build/app/vr520-panel"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen

one_run() {  # channels port
  local d="$out/$1"
  mkdir -p "$d"
  "$panel" --simulate --headless --scpi "$2" --capture "$d/cap.pcap" --record "$d/rec.h5" \
    --exit-after "$((seconds * 1000))" 2>"$d/live.txt" &
  local pid=$!
  if [ "$1" = 2 ]; then
    sleep 1
    /usr/bin/python3 - "$2" <<'EOF'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rw")
for _ in range(2):  # the first press opens the CH2 menu, the second switches CH2 on
    f.write('KEY "CH2 MENU"\n'); f.flush(); time.sleep(0.5)
f.write("CHAN2:DISP?\n"); f.flush()
if f.readline().strip() != "1":
    sys.exit("CH2 did not come on")
EOF
  fi
  wait "$pid"
  "$panel" --headless --replay "$d/cap.pcap" --record "$d/rec.csv" --exit-after "$(((seconds + 2) * 1000))" 2>"$d/replay.txt"
}

one_run 1 5721 &
one_run 2 5722 &
wait

for ch in 1 2; do
  d="$out/$ch"
  h5=$(stat -c %s "$d/rec.h5")
  csv=$(stat -c %s "$d/rec.csv")
  h5_records=$(/usr/bin/python3 "$here/check_h5_recording.py" "$d/rec.h5" --plain)
  csv_records=$(/usr/bin/python3 "$here/check_recording.py" "$d/rec.csv")
  echo "channels: $ch; run: ${seconds} s"
  echo "  HDF5: ${h5} bytes ($h5_records); per hour: $((h5 * 3600 / seconds)) bytes"
  echo "  CSV:  ${csv} bytes ($csv_records); per hour: $((csv * 3600 / seconds)) bytes"
  echo "  CSV / HDF5: $(/usr/bin/python3 -c "print(round($csv / $h5, 1))")"
done
