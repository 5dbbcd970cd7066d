#!/usr/bin/env bash
# Draws the pictures of README.md and docs/ from the program, in the state it
# starts in: the screens through tools/sim_shots (the panel's own link,
# render and save code, in virtual time), and the whole window as a user
# first sees it, under Xvfb, on the emulated instrument and with none.
# Usage: scripts/doc_pictures.sh   (after scripts/build.sh release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
panel="$build/app/vr520-panel"
[[ -x "$panel" && -x "$build/tools/sim_shots" ]] || { echo "doc_pictures: build first: scripts/build.sh release" >&2; exit 1; }

"$build/tools/sim_shots" "$root/docs/screens"

# The window, after the link has synchronised and the first screens are in.
window_shot() {  # picture, panel options...
  local picture=$1
  shift
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    picture=$1; shift
    "$@" --exit-after 8000 & pid=$!
    sleep 4
    # The title is "VR-520" and what the panel adds (why no instrument is linked).
    id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"VR-520[^\"]*\": (\"vr520-panel\" .*/\1/p" | head -1)
    import -window "$id" "$picture"
    wait $pid' window_shot "$picture" "$panel" "$@"
  echo "$picture"
}
window_shot "$root/docs/panel-simulate.png" --simulate
# No instrument: the default USB device is absent unless one is plugged in.
window_shot "$root/docs/panel.png" --usb ffff:fffe

# A free display under Xvfb with Openbox on it, logs in $1; sets DISPLAY,
# and xvfb and wm to the two servers' pids.
start_desktop() {
  local work=$1 display=63
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
  export DISPLAY=":$display"
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  sleep 1
}

# The measurement window with both channels and a trend of CH1's +width,
# under Xvfb with Openbox, which places and activates the windows as a
# desktop does. Both open as remembered in a settings file made for the
# shot; CH2 comes on from the keyboard (2 twice: its menu, then its trace).
measure_shots() {
  local work xvfb wm pid
  work=$(mktemp -d)
  mkdir -p "$work/config/vistar"
  printf '[measurements]\nopen=true\ntrend_open=true\ntrend_reading=4\ntrend_channel=0\ntrend_minutes=1\n' \
    >"$work/config/vistar/vr520-panel.ini"
  start_desktop "$work"
  XDG_CONFIG_HOME="$work/config" "$panel" --simulate --exit-after 50000 >"$work/panel.log" 2>&1 &
  pid=$!
  sleep 4
  window_id() { xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1[^\"]*\": (\"vr520-panel\" .*/\1/p" | head -1; }
  xdotool windowactivate --sync "$(window_id VR-520)"
  xdotool key 2
  sleep 0.6
  xdotool key 2
  # Forty seconds of trend, and statistics over as many records.
  sleep 40
  # The trend out of the table's way (the panel lies above the table).
  xdotool windowmove "$(window_id 'Trend: ')" 0 0
  sleep 1
  import -window "$(window_id Measurements)" "$root/docs/screens/measurements.png"
  import -window "$(window_id 'Trend: ')" "$root/docs/screens/trend.png"
  wait "$pid"
  kill "$wm" "$xvfb" 2>/dev/null || true
  unset DISPLAY
  rm -rf "$work"
  echo "$root/docs/screens/measurements.png"
  echo "$root/docs/screens/trend.png"
}
measure_shots

# The history bar while held, persistence over a moving trace, and a
# recording opened for review: under Xvfb with Openbox, on the emulated
# instrument, worked from the keyboard as a user would.
history_shots() {
  local work xvfb wm
  work=$(mktemp -d)
  mkdir -p "$work/config"
  start_desktop "$work"
  # shot picture "keys to type" panel-options...
  shot() {
    local picture=$1 keys=$2 pid id
    shift 2
    XDG_CONFIG_HOME="$work/config" "$panel" "$@" --exit-after 40000 >>"$work/panel.log" 2>&1 &
    pid=$!
    sleep 4
    id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"VR-520[^\"]*\": (\"vr520-panel\" .*/\1/p" | head -1)
    xdotool windowactivate --sync "$id"
    eval "$keys"
    sleep 0.5
    import -window "$id" "$picture"
    kill "$pid"
    wait "$pid" || true
    echo "$picture"
  }
  # Held five records back from the newest (L, then comma five times).
  shot "$root/docs/screens/history-held.png" \
    'xdotool key l; sleep 0.3; for _ in 1 2 3 4 5; do xdotool key comma; sleep 0.15; done' --simulate
  # The last 32 records (P twice) while HORIZONTAL POSITION moves the trace.
  shot "$root/docs/screens/persistence.png" \
    'xdotool key p p; sleep 0.3; for _ in $(seq 24); do xdotool key Right; sleep 0.25; done' --simulate
  # A short HDF5 recording of the emulator, opened and stepped eight records on.
  "$panel" --simulate --headless --record "$work/recording.h5" --exit-after 6000 >>"$work/panel.log" 2>&1
  shot "$root/docs/screens/review.png" \
    'for _ in $(seq 8); do xdotool key period; sleep 0.15; done' "$work/recording.h5"
  kill "$wm" "$xvfb" 2>/dev/null || true
  unset DISPLAY
  rm -rf "$work"
}
history_shots
