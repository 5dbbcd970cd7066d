#!/usr/bin/env bash
# Sets up, builds and starts the front panel on the emulated instrument.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh release -j "$(nproc)" >/dev/null
panel="$root/build/release/app/vr520-panel"
if [[ ! -x "$panel" ]]; then
  echo "run: the front-panel window is not there yet; the libraries and tests are built." >&2
  exit 0
fi
exec "$panel" --simulate "$@"
