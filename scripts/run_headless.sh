#!/usr/bin/env bash
# Runs the panel on the emulated instrument under Xvfb for a few seconds,
# for a machine without a display, and saves two pictures in OUT_DIR:
# screen.png, the 320 x 240 screen through the panel's own "Save" code as
# the window closes, and window.png, the whole window as it shows, taken
# from the X server (ImageMagick's import).
#   scripts/run_headless.sh PANEL OUT_DIR [panel options...]
set -euo pipefail
panel=$1
out=$2
shift 2
mkdir -p "$out"
screen="$out/screen.png"
window="$out/window.png"
rm -f "$screen" "$window"
# Qt wants a private runtime folder, which a login session gives and a
# root shell or a container does not.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

echo "run: no display; running the panel under Xvfb for 6 seconds" >&2
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  panel=$1 screen=$2 window=$3
  shift 3
  # On the X server, whatever platform the shell asks Qt for (the tests
  # ask for offscreen), so that the window is there to be taken.
  QT_QPA_PLATFORM=xcb "$panel" --simulate --exit-after 6000 --save-on-exit "$screen" "$@" &
  pid=$!
  # The panel'\''s window ("VR-520", with what the title adds), once mapped;
  # then three seconds for the link to bring the first screens.
  id=
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"VR-520[^\"]*\": (\"vr520-panel\" .*/\1/p" | head -1)
    [[ -n $id ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $id ]]; then
    sleep 3
    import -window "$id" "$window" || echo "run: the window could not be taken" >&2
  else
    echo "run: the panel showed no window" >&2
  fi
  wait $pid' run_headless "$panel" "$screen" "$window" "$@"
status=0
[[ -f $screen ]] && echo "run: the screen as the panel showed it is in $screen" || status=1
[[ -f $window ]] && echo "run: the whole window is in $window" || status=1
exit $status
