#!/usr/bin/env bash
# CPU time of the USB link while it waits, run by hand (not part of CI):
#   1. no instrument attached: bench_usb_idle for SECONDS with hot-plug
#      events and with the 300 ms retry alone, each under /usr/bin/time
#      (10 ms resolution) and by its own getrusage count;
#   2. a silent instrument on umockdev's testbed: ten reads that wait out
#      their 1 s time-out (bench_usb_testbed_cpu under umockdev-wrapper).
#
# Usage: scripts/usb_idle_cpu.sh [SECONDS]    (default 20)
# Environment: BUILD_DIR, a release build directory (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 1 )); then
  echo "usage: $0 [SECONDS]  (whole seconds, at least 1)" >&2
  exit 2
fi
build=${BUILD_DIR:-$root/build/release}
if [[ -z "${BUILD_DIR:-}" ]]; then
  "$root/scripts/build.sh" release bench_usb_idle bench_usb_testbed_cpu >/dev/null
fi
idle="$build/bench/bench_usb_idle"
[[ -x "$idle" ]] || { echo "usb_idle_cpu: $idle is missing; build it first" >&2; exit 1; }
for mode in "" --no-hotplug; do
  log=$(mktemp)
  /usr/bin/time -f "%U %S %e" -o "$log" "$idle" "$seconds" $mode | tail -1 | sed "s/^/${mode:-with hot-plug}: /"
  read -r user sys wall <"$log"
  rm -f "$log"
  echo "  /usr/bin/time: user ${user} s, system ${sys} s, wall ${wall} s"
done
umockdev-wrapper "$build/bench/bench_usb_testbed_cpu"
