#!/usr/bin/env bash
# scripts/run.sh on a machine without a display, as root without a login
# session: scripts/run_headless.sh must leave both pictures, the 320 x 240
# screen and the whole window around it, and Qt must not complain of a
# missing runtime folder.
#   run_headless_test.sh SOURCE_DIR PANEL
set -euo pipefail
source_dir=$1
panel=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
  bash "$source_dir/scripts/run_headless.sh" "$panel" "$work/out" >"$work/stdout" 2>"$work/stderr" ||
  { echo "run_headless.sh failed:"; cat "$work/stdout" "$work/stderr"; exit 1; }
failed=0
if grep -q 'XDG_RUNTIME_DIR' "$work/stderr"; then echo "a run without a runtime folder complains:"; cat "$work/stderr"; failed=1; fi
for picture in screen window; do
  grep -qF "$work/out/$picture.png" "$work/stdout" || { echo "run_headless.sh does not say where $picture.png is"; failed=1; }
done
read -r w h <<<"$(identify -format '%w %h' "$work/out/screen.png")"
[[ $w == 320 && $h == 240 ]] || { echo "screen.png is ${w}x$h, not 320x240"; failed=1; }
# The window: larger than the screen it holds, with the keys and knobs.
read -r w h colours <<<"$(identify -format '%w %h %k' "$work/out/window.png")"
((w > 640 && h > 480 && colours > 16)) || { echo "window.png (${w}x$h, $colours colours) is not the window"; failed=1; }
((failed == 0)) && echo "run without a display: both pictures, no complaint"
exit $failed
