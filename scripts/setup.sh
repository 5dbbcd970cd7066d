#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Quiet and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6printsupport6 libgl-dev
  libusb-1.0-0-dev libgif-dev libpcap-dev libzip-dev
  umockdev libumockdev-dev libglib2.0-dev
  python3-pyvisa python3-pyvisa-py python3-numpy python3-pandas python3-h5py sigrok-cli
  libhdf5-dev hdf5-tools
  libavahi-client-dev avahi-daemon avahi-utils lxi-tools dbus-daemon iproute2
  python3 unifont fonts-wqy-microhei fonts-dejavu-core
  xvfb xauth x11-utils imagemagick tshark desktop-file-utils time lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
