#!/usr/bin/env bash
# Configures and builds one flavour: release (default), asan or tsan.
# Warnings are errors in every flavour (CMake's own default leaves them off).
# Usage: scripts/build.sh [release|asan|tsan] [ninja targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
dir="$root/build/$flavour"
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++) ;;
  # clang for the sanitizer builds: it also builds the libFuzzer targets.
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DVR_SANITIZE=ON -DVR_FUZZ=ON -DVR_BENCH=OFF) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVR_TSAN=ON -DVR_APP=OFF -DVR_BENCH=OFF) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
# Configured every time, so that a changed option here reaches an existing
# build directory; an unchanged one costs a second and rebuilds nothing.
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" -DVR_WERROR=ON >/dev/null
cmake --build "$dir" -- "$@"
