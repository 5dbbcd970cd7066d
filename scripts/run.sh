#!/usr/bin/env bash
# Sets up, builds and starts the front panel on the emulated instrument.
# Without a display it runs the panel under Xvfb for a few seconds instead
# and saves two pictures in out/: the screen through the panel's own "Save"
# code, and the whole window (scripts/run_headless.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh release -j "$(nproc)" >/dev/null
panel="$root/build/release/app/vr520-panel"

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec bash scripts/run_headless.sh "$panel" "$root/out" "$@"
fi
# Qt wants a private runtime folder, which a login session gives and a
# root shell (su, ssh -X) does not.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
"$panel" --simulate "$@"
