#!/usr/bin/env bash
# Draws docs/pulseview-session.png: the emulated instrument's two channels,
# exported as a sigrok session by tools/sim_export, opened in PulseView
# (Debian package pulseview, not needed to build or test) under Xvfb.
#
#   scripts/pulseview_shot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
build=${1:-build/release}
out=${2:-docs/pulseview-session.png}
command -v pulseview >/dev/null || { echo "pulseview_shot: install the Debian package pulseview first" >&2; exit 1; }
work=$(mktemp -d)
"$build/tools/sim_export" "$work/session.sr"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x720x24 >/dev/null 2>&1 &
xvfb=$!
HOME=$work XDG_CONFIG_HOME=$work/config DISPLAY=$display pulseview -i "$work/session.sr" >/dev/null 2>&1 &
viewer=$!
trap 'kill $viewer $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
sleep 8
DISPLAY=$display import -window root "$work/screen.png"
# PulseView's window at the top left: its toolbar, ruler and the two traces.
convert "$work/screen.png" -crop 1000x330+0+0 +repage "$out"
echo "pulseview_shot: wrote $out"
