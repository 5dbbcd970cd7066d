#!/usr/bin/env bash
# How fast the Wireshark dissector decodes a capture, run by hand (not part
# of CI): captures SECONDS of the front panel on the emulated instrument
# (`vr520-panel --simulate --capture`), then times tshark over it under
# /usr/bin/time: the packet list, every field (-V) and a filter on a
# state-block field, beside tshark's own USB decoding alone. Prints the capture's size and each run's wall time
# and peak memory.
#
# Usage: scripts/bench_dissector.sh [SECONDS]    (default 30)
# Environment: BUILD_DIR, a release build directory (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 2 )); then
  echo "usage: $0 [SECONDS]  (whole seconds, at least 2)" >&2
  exit 2
fi
build=${BUILD_DIR:-$root/build/release}
if [[ -z "${BUILD_DIR:-}" ]]; then
  "$root/scripts/build.sh" release vr520-panel >/dev/null
fi
panel="$build/app/vr520-panel"
[[ -x "$panel" ]] || { echo "bench_dissector: $panel is missing; build it first" >&2; exit 1; }
lua="$root/packaging/wireshark/vr520.lua"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$panel" --simulate --capture "$work/session.pcap" \
  --exit-after $((seconds * 1000)) >/dev/null 2>&1
packets=$(capinfos -c -M "$work/session.pcap" | awk '/Number of packets/ {print $NF}')
echo "capture: ${seconds} s, $packets packets, $(stat -c %s "$work/session.pcap") bytes"

run() {  # label, tshark arguments...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" env WIRESHARK_CONFIG_DIR="$work" \
    tshark -r "$work/session.pcap" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    exit 1
  }
  read -r wall rss <"$work/time"
  printf '%-36s %6.2f s  %7d kB peak RSS\n' "$label" "$wall" "$rss"
}
run "USB only, packet list"
run "USB only, every field (-V)" -V
run "dissector, packet list" -X lua_script:"$lua"
run "dissector, every field (-V)" -X lua_script:"$lua" -V
run "dissector, -Y vr520.state.menu_page" -X lua_script:"$lua" -Y vr520.state.menu_page
