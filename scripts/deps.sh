#!/bin/sh
# Installs the Debian 12 packages that building and testing zk need (only those missing).
set -e
pkgs="build-essential cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libx11-dev libxext-dev
      zlib1g-dev libasound2-dev binutils-m68k-linux-gnu xvfb xdotool x11-apps imagemagick socat python3
      alsa-utils sox desktop-file-utils man-db groff-base xclip x11-xserver-utils openbox libxbyak-dev"
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
