#!/usr/bin/env bash
# Sets up, builds and starts the front panel on the emulated instrument.
# Without a display it runs the panel under Xvfb for a few seconds instead
# and saves a screenshot through the panel's own "Save" code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh release -j "$(nproc)" >/dev/null
panel="$root/build/release/app/vr520-panel"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$panel" --simulate "$@"
fi

mkdir -p "$root/out"
shot="$root/out/screen.png"
echo "run: no display; running the panel under Xvfb for 4 seconds" >&2
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$panel" --simulate --exit-after 4000 --save-on-exit "$shot" "$@"
echo "run: the screen as the panel showed it is in $shot"
