#!/usr/bin/env bash
# Runs the README's h5py example as written there on an HDF5 recording of
# a replayed session of the emulated instrument, while the file is still
# marked as being written (a kill -9 ends the recording), and checks that
# it prints its one line, with the record count check_h5_recording.py
# finds and volts and seconds that are numbers.
#   readme_h5py_test.sh README.md PANEL CHECK_H5
set -euo pipefail
readme=$1
panel=$2
check=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/<!-- h5py example -->/ { found = 1; next }
     found && /^```python/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" >"$work/example.py"
[ -s "$work/example.py" ] || { echo "README.md: no h5py example after <!-- h5py example -->"; exit 1; }
cd "$work"
export QT_QPA_PLATFORM=offscreen
"$panel" --simulate --headless --record rec.h5 2>/dev/null &
pid=$!
sleep 2
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C HOME="$work" /usr/bin/python3 example.py 2>&1) ||
  { echo "the README's example failed:"; echo "$out"; exit 1; }
records=$(/usr/bin/python3 "$check" rec.h5 | sed 's/^CH1 \([0-9]*\) .*/\1/')
num='-?[0-9]+\.[0-9]+'
grep -Eq "^$records records; the last at $num s after [0-9-]+T[0-9:.]+Z: $num to $num V over $num to $num s$" <<<"$out" ||
  { echo "the README's example printed: $out (want $records records and numbers)"; exit 1; }
[ "$(wc -l <<<"$out")" = 1 ] || { echo "more than one line: $out"; exit 1; }
echo "$out"
