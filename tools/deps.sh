#!/usr/bin/env bash
# Installs what Fenwave needs to build, test and run on Debian 12.
# Root, or a user with sudo.  Installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-multimedia-dev libgl-dev
  clang libclang-rt-14-dev
  xvfb xauth openbox x11-utils xdotool imagemagick
  fonts-dejavu-core fonts-dejavu-extra
  dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0 libglib2.0-bin procps
  jackd2 libjack-jackd2-dev libsoxr-dev libsndfile1-dev libfftw3-dev
  appstream groff-base systemd
  lv2-dev liblilv-dev lilv-utils sordi jalv pipewire pipewire-bin
  util-linux python3
  libavahi-client-dev avahi-daemon avahi-utils
)
if [ "$#" -gt 0 ]; then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
