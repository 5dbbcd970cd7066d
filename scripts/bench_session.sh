#!/usr/bin/env bash
# A 20-second session of the front panel on the emulated instrument, run by
# hand (not part of CI). Two runs:
#   1. the program itself, `vr520-panel --simulate`, left alone for the
#      session under /usr/bin/time -v: CPU time per second of session and
#      peak memory of the running program;
#   2. bench_session_latency, the same window, threads and instrument in
#      one process, clicking MEASURE about every half second: the median
#      time from a key press to the repaint that shows it, beside the part
#      that the link's and the loops' fixed pauses account for.
# Both draw under Qt's offscreen platform unless QT_QPA_PLATFORM is set.
#
# Usage: scripts/bench_session.sh [SECONDS]    (default 20)
# Environment: BUILD_DIR, a release build directory (default build/release,
# built with scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 2 )); then
  echo "usage: $0 [SECONDS]  (whole seconds, at least 2)" >&2
  exit 2
fi
build=${BUILD_DIR:-$root/build/release}
if [[ -z "${BUILD_DIR:-}" ]]; then
  "$root/scripts/build.sh" release vr520-panel bench_session_latency >/dev/null
fi
panel="$build/app/vr520-panel"
latency="$build/bench/bench_session_latency"
for f in "$panel" "$latency"; do
  [[ -x "$f" ]] || { echo "bench_session: $f is missing; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "bench_session: /usr/bin/time is missing (scripts/setup.sh installs it)" >&2; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The figures /usr/bin/time -v reports: CPU ms per second of wall time and
# the peak resident set.
time_figures() {
  awk -F': ' '
    /User time \(seconds\)/ { user = $2 }
    /System time \(seconds\)/ { sys = $2 }
    /Elapsed \(wall clock\) time/ {
      n = split($2, t, ":"); wall = 0
      for (i = 1; i <= n; i++) wall = wall * 60 + t[i]
    }
    /Maximum resident set size/ { rss = $2 }
    END {
      printf "  wall %.1f s, user %.2f s, system %.2f s\n", wall, user, sys
      printf "  CPU per second of session: %.1f ms/s\n", (user + sys) / wall * 1000
      printf "  peak memory (max RSS): %.1f MiB\n", rss / 1024
    }' "$1"
}

echo "== vr520-panel --simulate --exit-after $((seconds * 1000)), no input"
echo "   QT_QPA_PLATFORM=$QT_QPA_PLATFORM /usr/bin/time -v $panel --simulate --exit-after $((seconds * 1000))"
/usr/bin/time -v -o "$work/panel.time" "$panel" --simulate --exit-after $((seconds * 1000)) \
  >"$work/panel.out" 2>&1 || { cat "$work/panel.out" >&2; exit 1; }
time_figures "$work/panel.time"

echo
echo "== bench_session_latency $seconds: MEASURE clicked about every 500 ms"
echo "   QT_QPA_PLATFORM=$QT_QPA_PLATFORM /usr/bin/time -v $latency $seconds"
/usr/bin/time -v -o "$work/latency.time" "$latency" "$seconds" >"$work/latency.out" 2>"$work/latency.err" ||
  { cat "$work/latency.err" "$work/latency.out" >&2; exit 1; }
time_figures "$work/latency.time"
awk '
  { v[$1] = $2; u[$1] = $3 }
  END {
    printf "  presses %d, not shown within 600 ms: %d\n", v["presses"], v["missed"]
    printf "  key press to repaint: median %s ms (p10 %s, p90 %s, max %s)\n",
           v["latency_median"], v["latency_p10"], v["latency_p90"], v["latency_max"]
    printf "  the protocol'"'"'s pauses alone: median %s ms (range %s ms)\n", v["protocol_median"], v["protocol_range"]
    printf "  protocol share of the measured median: %s %%\n", v["protocol_share"]
  }' "$work/latency.out"
