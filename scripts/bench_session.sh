#!/usr/bin/env bash
# The front panel's cost in a real-time session on the emulated instrument,
# run by hand (not part of CI), under Xvfb unless QT_QPA_PLATFORM is set.
#
#   1. CPU per second of an idle session, bench_session_cpu (the window,
#      its threads and the emulator in one process, as `vr520-panel
#      --simulate` has them), each run side by side with bench_session_floor
#      (the same threads only sleeping in the same rhythm, the window
#      thread on a 30 ms timer) for the same seconds: at the default size
#      with CH1 and with both channels, at 3x zoom with each, and
#      maximised. The emulator's own CPU is shown apart and left out of the
#      ratios. Then, side by side again, the floor woken as the program
#      wakes (no timer; its window thread woken from the render thread as
#      often as the program's was) and that floor with a Qt Widgets window
#      of the panel's size that repaints as often and as many device pixels
#      as the panel did, copying a kept picture and nothing else: the
#      toolkit's own share, which no change to the panel's drawing can take
#      away. Each thread's wake-ups a second are its voluntary context
#      switches. Each case runs REPEATS times and its medians are shown,
#      with the range of each ratio: the floor itself moves from run to run
#      on a busy machine. Then the program with no instrument beside the
#      floor of its render and link threads.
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

echo "== CPU per second of an idle session beside the floors, $seconds s each, $repeats runs a case"
echo "   (medians; the floors move from run to run on a shared machine), on $where"
echo "   load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-28s %8s %8s %8s %6s %8s %6s %8s %6s  %-23s %s\n' "" "emulator" "program" "floor" "ratio" "woken" "ratio" "Qt alone" "ratio" "wake-ups/s: window" "ratios"
printf '  %-28s %8s %8s %8s %6s %8s %6s %8s %6s  %-23s %s\n' "" "ms/s" "ms/s" "ms/s" "" "ms/s" "" "ms/s" "" "render link (woken)" "of runs"
# The median of its arguments (numbers).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.2f", m }'
}
ratio_of() { awk -v p="$1" -v f="$2" 'BEGIN { printf "%.2f", (f > 0) ? p / f : 0 }'; }
# A thread's wake-ups a second as a bench program printed them.
wakes_of() { awk -v t="$1" '$1 == "wakes_per_second" && $2 == t { print $3 }' "$2"; }
range_of() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
run_case() {
  local name=$1; shift
  local -a emulators=() programs=() floors=() ratios=() wokens=() woken_ratios=() qts=() qt_ratios=()
  local -a window_wakes=() render_wakes=() link_wakes=() ref_wakes=()
  local size="" repaints="" pixels="" picture="" r floor_pid woken_pid calls
  for ((r = 0; r < repeats; r++)); do
    # The program beside the old floor, whose window thread ticks every 30 ms.
    "$floor" "$seconds" >"$work/floor.out" 2>"$work/floor.err" &
    floor_pid=$!
    "$cpu" --seconds "$seconds" "$@" >"$work/cpu.out" 2>"$work/cpu.err" ||
      { cat "$work/cpu.err" >&2; exit 1; }
    wait "$floor_pid" || { cat "$work/floor.err" >&2; exit 1; }
    emulators+=("$(value emulator_per_second "$work/cpu.out")")
    programs+=("$(value program_per_second "$work/cpu.out")")
    floors+=("$(value cpu_per_second "$work/floor.out")")
    ratios+=("$(ratio_of "${programs[-1]}" "${floors[-1]}")")
    window_wakes+=("$(wakes_of window "$work/cpu.out")")
    render_wakes+=("$(wakes_of vr-render "$work/cpu.out")")
    link_wakes+=("$(wakes_of vr-link "$work/cpu.out")")
    # Then, side by side, the floor that wakes its window thread as often
    # as the program's woke, from the render thread and with no timer, and
    # a bare window woken so, repainting what the panel repainted: the
    # toolkit's own share, which no change to the panel's drawing can take
    # away.
    size=$(value window_size "$work/cpu.out")
    picture=$(value picture_size "$work/cpu.out")
    repaints=$(value repaints_per_second "$work/cpu.out")
    pixels=$(value pixels_per_repaint "$work/cpu.out")
    calls=$(awk -v w="${window_wakes[-1]}" -v r="$repaints" 'BEGIN { c = (w < r) ? r : w; print (c > 50) ? 50 : c }')
    "$floor" "$seconds" --woken "$calls" >"$work/woken.out" 2>"$work/woken.err" &
    woken_pid=$!
    "$floor" "$seconds" --woken "$calls" --window "$size" --repaints "$repaints" \
      --pixels "$(awk -v p="$pixels" 'BEGIN { print (p < 1) ? 1 : p }')" >"$work/qt.out" 2>"$work/qt.err" ||
      { cat "$work/qt.err" >&2; exit 1; }
    wait "$woken_pid" || { cat "$work/woken.err" >&2; exit 1; }
    wokens+=("$(value cpu_per_second "$work/woken.out")")
    woken_ratios+=("$(ratio_of "${programs[-1]}" "${wokens[-1]}")")
    ref_wakes+=("$(wakes_of window "$work/woken.out")")
    qts+=("$(value cpu_per_second "$work/qt.out")")
    qt_ratios+=("$(ratio_of "${programs[-1]}" "${qts[-1]}")")
  done
  printf '  %-28s %8s %8s %8s %6s %8s %6s %8s %6s  %-23s %s\n' "$name" \
    "$(median "${emulators[@]}")" "$(median "${programs[@]}")" "$(median "${floors[@]}")" "$(median "${ratios[@]}")" \
    "$(median "${wokens[@]}")" "$(median "${woken_ratios[@]}")" "$(median "${qts[@]}")" "$(median "${qt_ratios[@]}")" \
    "$(median "${window_wakes[@]}") $(median "${render_wakes[@]}") $(median "${link_wakes[@]}") ($(median "${ref_wakes[@]}"))" \
    "$(range_of "${ratios[@]}") / $(range_of "${woken_ratios[@]}") / $(range_of "${qt_ratios[@]}")"
  printf '  %-28s (%s, picture %s, %s repaints/s of %s px)\n' "" "$size" "$picture" "$repaints" "$pixels"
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
echo "  program: the session's CPU less the emulator's; each ratio is the program's to that column"
echo "  floor: the threads only sleeping in their rhythm, the window thread on a 30 ms timer;"
echo "    aim: with CH1 below 1.38, with both channels at most 1.8 at the default size, 2.3 at 3x"
echo "  woken: the same floor without the timer, its window thread woken from the render thread"
echo "    as often as the program's was (those wake-ups in brackets)"
echo "  Qt alone: the woken floor with a bare Qt Widgets window of the same size repainting as"
echo "    often and as many device pixels from a kept picture; aim: the program at most 1.15 times it"
echo "  wake-ups/s: the program's threads' voluntary context switches a second"

# With no instrument: the program as users run it, no device on the bus,
# beside the floor of its render and link threads (the window never woken,
# the link's 300 ms retry). Both are read from /proc over the same seconds:
# CPU from each thread's schedstat, wake-ups from its voluntary switches.
proc_sample() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s\t%s\t%s\t%s\n' "$( [[ ${t##*/} == "$1" ]] && echo window || tr ' ' _ <"$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)" \
      "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" "${t##*/}"
  done
}
# CPU ms/s and each thread's wake-ups/s between two samples over SECONDS.
proc_figures() {
  awk -F'\t' -v s="$3" '
    FNR == NR { sw[$4] = $2; ns[$4] = $3; next }
    { cpu += $3 - ns[$4]; w[$1] += $2 - sw[$4] }
    END {
      printf "%.2f", cpu / 1e6 / s
      for (n in w) printf " %s=%.1f", n, w[n] / s
      printf "\n"
    }' "$1" "$2"
}
echo
echo "== No instrument: vr520-panel (no device) beside bench_session_floor --woken 0 --offline, $seconds s"
"$panel" --exit-after $(((seconds + 4) * 1000)) >"$work/idle.out" 2>&1 &
idle_pid=$!
"$floor" $((seconds + 4)) --woken 0 --offline >"$work/idle_floor.out" 2>&1 &
idle_floor_pid=$!
sleep 2
proc_sample "$idle_pid" >"$work/idle.0"
proc_sample "$idle_floor_pid" >"$work/idle_floor.0"
sleep "$seconds"
proc_sample "$idle_pid" >"$work/idle.1"
proc_sample "$idle_floor_pid" >"$work/idle_floor.1"
wait "$idle_pid" || { cat "$work/idle.out" >&2; exit 1; }
wait "$idle_floor_pid" || { cat "$work/idle_floor.out" >&2; exit 1; }
read -r idle_cpu idle_wakes <<<"$(proc_figures "$work/idle.0" "$work/idle.1" "$seconds")"
read -r idle_floor_cpu idle_floor_wakes <<<"$(proc_figures "$work/idle_floor.0" "$work/idle_floor.1" "$seconds")"
echo "  program $idle_cpu ms/s, floor $idle_floor_cpu ms/s, ratio $(ratio_of "$idle_cpu" "$idle_floor_cpu") (aim: at most 1.2)"
echo "  wake-ups/s of the program's threads: $(tr ' ' '\n' <<<"$idle_wakes" | sort | tr '\n' ' ')"
echo "  wake-ups/s of the floor's threads:   $(tr ' ' '\n' <<<"$idle_floor_wakes" | sort | tr '\n' ' ')"
echo "  aim: the window thread 0 a second"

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
