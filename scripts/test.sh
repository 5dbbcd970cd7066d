#!/usr/bin/env bash
# Sets up, builds and runs every test: a release build (warnings are
# errors) and an ASan + UBSan build, then the thread tests under TSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export QT_QPA_PLATFORMTHEME=
jobs=$(nproc)

status=0
for flavour in release asan; do
  echo "== $flavour build"
  bash scripts/build.sh "$flavour" -j "$jobs" >/dev/null
  echo "== $flavour tests"
  (cd "build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
done
if [[ -n "$(grep -rl 'LABELS.*tsan' tests 2>/dev/null || true)" ]]; then
  echo "== tsan build"
  bash scripts/build.sh tsan -j "$jobs" >/dev/null
  echo "== tsan tests"
  (cd build/tsan && ctest --output-on-failure -j "$jobs" -L tsan --timeout 600) || status=1
fi
exit $status
