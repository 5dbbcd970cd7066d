#!/usr/bin/env bash
# The front panel's cost in a real-time session on the emulated instrument,
# run by hand (not part of CI), under Xvfb unless QT_QPA_PLATFORM is set.
#
#   1. CPU per second of an idle session, bench_session_cpu (the window,
#      its threads and the emulator in one process, as `vr520-panel
#      --simulate` has them), each run side by side with bench_session_floor
#      (the same threads only sleeping in the same rhythm) for the same
#      seconds: at the default size with CH1 and with both channels, at 3x
#      zoom with each, and maximised. The emulator's own CPU is shown apart
#      and left out of the ratio to the floor. Then, side by side again,
#      the floor and the floor with a Qt Widgets window of the panel's size
#      that repaints as often and as many device pixels as the panel did,
#      copying a kept picture and nothing else: the toolkit's own share,
#      which no change to the panel's drawing can take away. Each case
#      runs REPEATS times and its medians are shown, with the range of
#      the ratio: the floor itself moves from run to run on a busy machine.
#   2. `vr520-panel --simulate` itself under /usr/bin/time -v: CPU per
#      second and peak memory of the program as users run it.
#   3. bench_session_latency, MEASURE clicked about every half second for
#      several minutes: the mean time from a press to the end of the paint
#      that shows it, its 95 % confidence interval, and the part beyond the
#      protocol's fixed pauses; also paired with the request that carried
#      each press, which takes the wait for the next poll (most of the
#      spread) out of the figure.
#
# Usage: scripts/bench_session.sh [CPU_SECONDS [LATENCY_SECONDS]]   (default 20 and 180)
# Environment: BUILD_DIR, a release build directory (default build/release,
# built with scripts/build.sh); REPEATS, the runs of each CPU case whose
# medians are shown (default 3); MEASURE_WINDOW=1 adds, after the case with
# both channels, the same with the live measurements running and with the
# measurement window open as well, side by side; MEASURE_WINDOW=only runs
# just those three cases and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
latency_seconds=${2:-180}
for s in "$seconds" "$latency_seconds"; do
  if ! [[ "$s" =~ ^[0-9]+$ ]] || (( s < 2 )); then
    echo "usage: $0 [CPU_SECONDS [LATENCY_SECONDS]]  (whole seconds, at least 2)" >&2
    exit 2
  fi
done
repeats=${REPEATS:-3}
if ! [[ "$repeats" =~ ^[0-9]+$ ]] || (( repeats < 1 )); then
  echo "$0: REPEATS must be a whole number, at least 1" >&2
  exit 2
fi
build=${BUILD_DIR:-$root/build/release}
if [[ -z "${BUILD_DIR:-}" ]]; then
  "$root/scripts/build.sh" release vr520-panel bench_session_latency bench_session_cpu bench_session_floor >/dev/null
fi
panel="$build/app/vr520-panel"
cpu="$build/bench/bench_session_cpu"
floor="$build/bench/bench_session_floor"
latency="$build/bench/bench_session_latency"
for f in "$panel" "$cpu" "$floor" "$latency"; do
  [[ -x "$f" ]] || { echo "bench_session: $f is missing; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "bench_session: /usr/bin/time is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${QT_QPA_PLATFORM:-}" ]]; then
  command -v Xvfb >/dev/null || { echo "bench_session: Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  # The first free display from :90 on.
  display=90
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
  where="Xvfb $DISPLAY (1920 x 1200)"
else
  where="QT_QPA_PLATFORM=$QT_QPA_PLATFORM"
fi
# The program's own settings file is left alone.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

echo "== CPU per second of an idle session beside the floor, $seconds s each, $repeats runs a case"
echo "   (medians; the floor moves from run to run on a shared machine), on $where"
printf '  %-28s %9s %9s %9s %9s %7s %9s %9s   %s\n' "" "total" "emulator" "program" "floor" "ratio" "window" "Qt alone" "ratios"
printf '  %-28s %9s %9s %9s %9s %7s %9s %9s   %s\n' "" "ms/s" "ms/s" "ms/s" "ms/s" "" "ms/s" "ratio" "of runs"
# The median of its arguments (numbers).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.2f", m }'
}
ratio_of() { awk -v p="$1" -v f="$2" 'BEGIN { printf "%.2f", (f > 0) ? p / f : 0 }'; }
run_case() {
  local name=$1; shift
  local -a totals=() emulators=() programs=() floors=() ratios=() windows=() qt_ratios=()
  local size="" repaints="" pixels="" picture="" r floor_pid
  for ((r = 0; r < repeats; r++)); do
    "$floor" "$seconds" >"$work/floor.out" 2>"$work/floor.err" &
    floor_pid=$!
    "$cpu" --seconds "$seconds" "$@" >"$work/cpu.out" 2>"$work/cpu.err" ||
      { cat "$work/cpu.err" >&2; exit 1; }
    wait "$floor_pid" || { cat "$work/floor.err" >&2; exit 1; }
    totals+=("$(value cpu_per_second "$work/cpu.out")")
    emulators+=("$(value emulator_per_second "$work/cpu.out")")
    programs+=("$(value program_per_second "$work/cpu.out")")
    windows+=("$(value window_thread_per_second "$work/cpu.out")")
    floors+=("$(value cpu_per_second "$work/floor.out")")
    ratios+=("$(ratio_of "${programs[-1]}" "${floors[-1]}")")
    # The toolkit's share: a bare window repainting what the panel repainted.
    size=$(value window_size "$work/cpu.out")
    picture=$(value picture_size "$work/cpu.out")
    repaints=$(value repaints_per_second "$work/cpu.out")
    pixels=$(value pixels_per_repaint "$work/cpu.out")
    "$floor" "$seconds" >"$work/floor.out" 2>"$work/floor.err" &
    floor_pid=$!
    "$floor" "$seconds" --window "$size" --repaints "$repaints" \
      --pixels "$(awk -v p="$pixels" 'BEGIN { print (p < 1) ? 1 : p }')" >"$work/qt.out" 2>"$work/qt.err" ||
      { cat "$work/qt.err" >&2; exit 1; }
    wait "$floor_pid" || { cat "$work/floor.err" >&2; exit 1; }
    qt_ratios+=("$(ratio_of "$(value cpu_per_second "$work/qt.out")" "$(value cpu_per_second "$work/floor.out")")")
  done
  local range
  range=$(printf '%s\n' "${ratios[@]}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }')
  printf '  %-28s %9s %9s %9s %9s %7s %9s %9s   %-11s (%s, picture %s, %s repaints/s of %s px)\n' "$name" \
    "$(median "${totals[@]}")" "$(median "${emulators[@]}")" "$(median "${programs[@]}")" "$(median "${floors[@]}")" \
    "$(median "${ratios[@]}")" "$(median "${windows[@]}")" "$(median "${qt_ratios[@]}")" "$range" "$size" "$picture" \
    "$repaints" "$pixels"
}
measure_window=${MEASURE_WINDOW:-}
if [[ -n "$measure_window" && "$measure_window" != 1 && "$measure_window" != only ]]; then
  echo "$0: MEASURE_WINDOW must be 1 or only" >&2
  exit 2
fi
[[ "$measure_window" == only ]] || run_case "default size, CH1"
run_case "default size, CH1 and CH2" --both-channels
if [[ -n "$measure_window" ]]; then
  run_case "  with live measurements" --both-channels --measurements
  run_case "  and the measurement window" --both-channels --measure-window
  echo "  the measurement window: aim at most 10 % above the same session without it"
  [[ "$measure_window" == only ]] && exit 0
fi
run_case "3x zoom, CH1" --zoom 3
run_case "3x zoom, CH1 and CH2" --zoom 3 --both-channels
run_case "maximised, CH1" --maximised
run_case "maximised, CH1 and CH2" --maximised --both-channels
echo "  ratio: program (total less the emulator) / floor; aim at most 1.5 at the default size"
echo "  with CH1, at most 2 with both channels and at 3x zoom"
echo "  Qt alone: a bare Qt Widgets window of the same size repainting as often and as many"
echo "  device pixels from a kept picture, beside its own run of the floor, as a ratio to it"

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

echo
echo "== vr520-panel --simulate --exit-after $((seconds * 1000)), no input"
/usr/bin/time -v -o "$work/panel.time" "$panel" --simulate --exit-after $((seconds * 1000)) \
  >"$work/panel.out" 2>&1 || { cat "$work/panel.out" >&2; exit 1; }
time_figures "$work/panel.time"

echo
echo "== bench_session_latency $latency_seconds: MEASURE clicked about every 500 ms"
"$latency" "$latency_seconds" >"$work/latency.out" 2>"$work/latency.err" ||
  { cat "$work/latency.err" "$work/latency.out" >&2; exit 1; }
awk '
  { v[$1] = $2; u[$1] = $3 }
  END {
    printf "  seed %s (bench_session_latency %s %s repeats the press times)\n", v["seed"], v["session_seconds"] + 0, v["seed"]
    printf "  presses %d, not shown within 600 ms: %d\n", v["presses"], v["missed"]
    printf "  press to the end of its paint: mean %s ms +/- %s (95 %%), median %s (p10 %s, p90 %s, max %s)\n",
           v["latency_mean"], v["latency_ci95"], v["latency_median"], v["latency_p10"], v["latency_p90"], v["latency_max"]
    printf "  the protocol'"'"'s pauses alone: mean %s ms (range %s ms)\n", v["protocol_mean"], v["protocol_range"]
    printf "  beyond the protocol: %s ms +/- %s (mean less the mean of the pauses)\n", v["beyond_protocol"], v["latency_ci95"]
    printf "  paired with the request that carried each press (%d presses): request to paint %s ms,\n", v["paired_presses"], v["request_to_paint_mean"]
    printf "    less the pauses after a request (%s ms): %s ms +/- %s beyond the protocol (aim: under 2 ms)\n",
           v["after_request_pauses"], v["beyond_protocol_paired"], v["beyond_protocol_paired_ci95"]
  }' "$work/latency.out"
