#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the Debian package
# and unpacks it, and checks that every file is in its place and that the
# installed programs run, each time.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=(
  bin/vr520-panel
  bin/vr520-render
  share/applications/vr520-panel.desktop
  share/applications/vr520-panel-simulate.desktop
  share/icons/hicolor/16x16/apps/vr520-panel.png
  share/icons/hicolor/32x32/apps/vr520-panel.png
  share/icons/hicolor/48x48/apps/vr520-panel.png
  share/icons/hicolor/64x64/apps/vr520-panel.png
  share/icons/hicolor/128x128/apps/vr520-panel.png
  share/icons/hicolor/256x256/apps/vr520-panel.png
  share/doc/vr520-panel/copyright
  lib/udev/rules.d/60-vr520-panel.rules
  share/man/man1/vr520-panel.1
  share/man/man1/vr520-render.1
  lib/$(gcc -print-multiarch)/wireshark/plugins/vr520.lua
)

check_tree() {  # root, what it is
  local missing=0
  for f in "${expected[@]}"; do
    if [[ ! -f "$1/$f" ]]; then echo "missing in $2: $f"; missing=1; fi
  done
  [[ -x "$1/bin/vr520-panel" && -x "$1/bin/vr520-render" ]] || { echo "$2: programs not executable"; missing=1; }
  local apps="$1/share/applications"
  desktop-file-validate "$apps/vr520-panel.desktop" "$apps/vr520-panel-simulate.desktop" || missing=1
  grep -qx 'Exec=vr520-panel --simulate' "$apps/vr520-panel-simulate.desktop" ||
    { echo "$2: the emulated instrument's entry does not start vr520-panel --simulate"; missing=1; }
  grep -qx 'Name=VR-520 Front Panel (emulated instrument)' "$apps/vr520-panel-simulate.desktop" ||
    { echo "$2: the emulated instrument's entry has another name"; missing=1; }
  local program version
  for program in vr520-panel vr520-render; do
    version=$("$1/bin/$program" --version 2>&1) && [[ $version == "$program $3"$'\n'* || $version == "$program $3" ]] ||
      { echo "$2: $program --version said '$version', not version $3"; missing=1; }
    zcat -f "$1/share/man/man1/$program.1"* | head -1 | grep -qF "\"$program $3\"" ||
      { echo "$2: the man page of $program names another version"; missing=1; }
  done
  local rule="$1/lib/udev/rules.d/60-vr520-panel.rules"
  grep -q 'TAG+="uaccess"' "$rule" || { echo "$2: udev rule without uaccess"; missing=1; }
  if grep -q 'MODE=' "$rule"; then echo "$2: udev rule sets a MODE"; missing=1; fi
  grep -qx 'License: GPL-3+' "$1/share/doc/vr520-panel/copyright" || { echo "$2: copyright without GPL-3+"; missing=1; }
  return $missing
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The one version, as the build was configured with it.
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $project_version ]] || { echo "no project version in $build/CMakeCache.txt"; exit 1; }
check_tree "$work/prefix" "install" "$project_version"

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -x "$deb" "$work/unpacked"
check_tree "$work/unpacked/usr" "package" "$project_version"
[[ $(dpkg-deb -f "$deb" Version) == "$project_version" ]] ||
  { echo "package: version $(dpkg-deb -f "$deb" Version), not $project_version"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6 <<<"$depends" || { echo "package: no Qt dependency recorded: $depends"; exit 1; }
# The window's font; no library depends on it.
grep -Eq '(^|, )fonts-wqy-microhei( |,|$)' <<<"$depends" ||
  { echo "package: no dependency on fonts-wqy-microhei: $depends"; exit 1; }
echo "install and package: every file in place"
