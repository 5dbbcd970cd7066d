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
