#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the Debian package
# and unpacks it, and checks that every file is in its place and that the
# installed programs run, each time; then that the package's programs are
# stripped, with their symbols in the -dbgsym package, and that lintian
# finds no error or warning in either.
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
  share/doc/vr520-panel/changelog.gz
  share/doc/vr520-panel/remote.md
  share/doc/vr520-panel/keyboard.md
  lib/udev/rules.d/60-vr520-panel.rules
  share/man/man1/vr520-panel.1.gz
  share/man/man1/vr520-render.1.gz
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
  # The panel's entry opens the file a file manager hands it; the emulated
  # instrument's opens none (a capture would choose a second instrument).
  grep -qx 'Exec=vr520-panel %f' "$apps/vr520-panel.desktop" ||
    { echo "$2: the panel's entry does not open a file (%f)"; missing=1; }
  grep -qx 'MimeType=application/vnd.tcpdump.pcap;application/x-hdf5;application/x-hdf;' "$apps/vr520-panel.desktop" ||
    { echo "$2: the panel's entry does not declare the captures and HDF5 files it opens"; missing=1; }
  grep -qx 'Exec=vr520-panel --simulate' "$apps/vr520-panel-simulate.desktop" ||
    { echo "$2: the emulated instrument's entry does not start vr520-panel --simulate"; missing=1; }
  grep -qx 'Name=VR-520 Front Panel (emulated instrument)' "$apps/vr520-panel-simulate.desktop" ||
    { echo "$2: the emulated instrument's entry has another name"; missing=1; }
  local program version
  for program in vr520-panel vr520-render; do
    version=$("$1/bin/$program" --version 2>&1) && [[ $version == "$program $3"$'\n'* || $version == "$program $3" ]] ||
      { echo "$2: $program --version said '$version', not version $3"; missing=1; }
    zcat "$1/share/man/man1/$program.1.gz" | head -1 | grep -qF "\"$program $3\"" ||
      { echo "$2: the man page of $program names another version"; missing=1; }
  done
  # gzip -9n: the magic, deflate, no flags (so no file name), time stamp 0
  # and the maximum compression's mark, as Debian wants them.
  local gz
  for gz in "$1"/share/man/man1/*.1.gz "$1/share/doc/vr520-panel/changelog.gz"; do
    [[ $(od -An -tx1 -N9 "$gz" | tr -d ' \n') == 1f8b08000000000002 ]] ||
      { echo "$2: ${gz#"$1"/} is not compressed with gzip -9n"; missing=1; }
  done
  zcat "$1/share/doc/vr520-panel/changelog.gz" | head -1 | grep -qF "vr520-panel ($3) " ||
    { echo "$2: the changelog's last entry is not version $3"; missing=1; }
  # Every document the man page names is where it says.
  local doc docs
  docs=$(zcat "$1/share/man/man1/vr520-panel.1.gz" | sed 's/\\-/-/g' | grep -o '/usr/share/doc/vr520-panel/[A-Za-z0-9._-]*' | sort -u)
  [[ -n $docs ]] || { echo "$2: the man page names no document"; missing=1; }
  for doc in $docs; do
    [[ -f "$1/${doc#/usr/}" ]] || { echo "$2: the man page names $doc, which is not installed"; missing=1; }
  done
  if grep -q '^\.IR docs/' <<<"$(zcat "$1/share/man/man1/vr520-panel.1.gz")"; then
    echo "$2: the man page names a file of the source tree"; missing=1
  fi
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
ddeb=$(ls "$work"/deb/*-dbgsym_*.ddeb)
dpkg-deb -x "$deb" "$work/unpacked"
dpkg-deb -x "$ddeb" "$work/dbgsym"
check_tree "$work/unpacked/usr" "package" "$project_version"
# The package's programs carry no symbols; the -dbgsym package holds them,
# under the build ID that gdb looks them up by.
for program in vr520-panel vr520-render; do
  bin="$work/unpacked/usr/bin/$program"
  # Whole outputs read before matching: a grep -q that stops at the first
  # match leaves the writer a broken pipe, which pipefail takes for a failure.
  sections=$(readelf -S --wide "$bin")
  if grep -Eq ' \.(symtab|debug_info) ' <<<"$sections"; then
    echo "package: $program is not stripped"; exit 1
  fi
  id=$(readelf -n "$bin" | sed -n 's/^ *Build ID: //p')
  debug="$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [[ -n $id && -f $debug ]] || { echo "package: no debug symbols for $program (build ID '$id') in $(basename "$ddeb")"; exit 1; }
  sections=$(readelf -S --wide "$debug" 2>/dev/null || true)
  grep -q ' \.debug_info ' <<<"$sections" || { echo "package: $debug holds no debug information"; exit 1; }
done
maintainer=$(sed -n 's/^VR_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" && -n $maintainer ]] ||
  { echo "package: maintainer '$(dpkg-deb -f "$deb" Maintainer)', not VR_PACKAGE_MAINTAINER '$maintainer'"; exit 1; }
# Debian's own checks. No warning is kept; at the info level lintian names
# hardening-no-bindnow and hardening-no-fortify-functions (the build takes
# its flags from CMake, not dpkg-buildflags) and binary-has-unneeded-section
# .comment (CPack strips with --strip-unneeded, which keeps it).
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh installs it)"; exit 1; }
lintian --fail-on error,warning "$deb" "$ddeb" >"$work/lintian.txt" 2>&1 ||
  { echo "package: lintian:"; grep -v '^running with root' "$work/lintian.txt"; exit 1; }
[[ $(dpkg-deb -f "$deb" Version) == "$project_version" ]] ||
  { echo "package: version $(dpkg-deb -f "$deb" Version), not $project_version"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6 <<<"$depends" || { echo "package: no Qt dependency recorded: $depends"; exit 1; }
# The HDF5 recording's library, found by the shared-library dependencies.
grep -q libhdf5 <<<"$depends" || { echo "package: no HDF5 dependency recorded: $depends"; exit 1; }
# The window's font; no library depends on it.
grep -Eq '(^|, )fonts-wqy-microhei( |,|$)' <<<"$depends" ||
  { echo "package: no dependency on fonts-wqy-microhei: $depends"; exit 1; }
echo "install and package: every file in place"
