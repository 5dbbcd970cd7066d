#!/usr/bin/env bash
# The program's outputs that a change of structure must leave byte for byte
# as they are: the emulated instrument's screens (sim_shots), its exports
# (sim_export: the .sr's members and the CSV, the dated line aside), the
# pictures vr520-render draws of one capture at several moments, in every
# format, with its layers, and --help and --version of both programs.
#
#   scripts/golden_outputs.sh record DIR   write them into DIR
#   scripts/golden_outputs.sh compare DIR  write them anew and compare with DIR
#
# BUILD (default build/release) names the build whose tools are run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
golden=${2:-}
if [[ ( "$mode" != record && "$mode" != compare ) || -z "$golden" ]]; then
  echo "usage: scripts/golden_outputs.sh record|compare DIR" >&2
  exit 2
fi
build=${BUILD:-$root/build/release}
export QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME=
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

write_outputs() {
  local out=$1
  rm -rf "$out"
  mkdir -p "$out/shots" "$out/layers"
  "$build/tools/sim_shots" "$out/shots" | sed "s|$out/|OUT/|g" >"$out/shots/stdout.txt"
  local work
  work=$(mktemp -d)
  "$build/tools/sim_export" "$work/wave.sr" "$work/wave.csv"
  # A zip member carries the time it was written; its name and bytes do not.
  /usr/bin/python3 - "$work/wave.sr" "$out/sr" <<'EOF'
import os, sys, zipfile
os.makedirs(sys.argv[2], exist_ok=True)
with zipfile.ZipFile(sys.argv[1]) as z:
    names = [i.filename for i in z.infolist()]
    with open(os.path.join(sys.argv[2], "members.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    for n in names:
        with open(os.path.join(sys.argv[2], n.replace("/", "_")), "wb") as f:
            f.write(z.read(n))
EOF
  grep -v '^# taken:' "$work/wave.csv" >"$out/wave.csv"
  "$build/tools/record_emulator" 4 "$work/session.pcap" >/dev/null
  for at in 0 700 2500; do
    "$build/tools/vr520-render" --at "$at" "$work/session.pcap" "$out/render-$at.png"
  done
  for ext in bmp jpg gif png; do
    "$build/tools/vr520-render" "$work/session.pcap" "$out/render-end.$ext"
  done
  "$build/tools/vr520-render" --layers "$out/layers" "$work/session.pcap" "$out/render-layers.png"
  for prog in "$build/app/vr520-panel" "$build/tools/vr520-render"; do
    local name
    name=$(basename "$prog")
    "$prog" --help >"$out/$name-help.txt"
    "$prog" --version >"$out/$name-version.txt"
  done
  rm -rf "$work"
}

if [[ $mode == record ]]; then
  write_outputs "$golden"
  echo "recorded $(find "$golden" -type f | wc -l) files in $golden"
  exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
write_outputs "$fresh/out"
if diff -r "$golden" "$fresh/out" >"$fresh/diff.txt"; then
  echo "all $(find "$golden" -type f | wc -l) outputs identical to $golden"
else
  cat "$fresh/diff.txt" >&2
  echo "outputs differ from $golden" >&2
  exit 1
fi
