#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need. Idempotent: does
# nothing when every package is already there.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config nasm perl patch dpkg-dev
  libgtest-dev libgmock-dev googletest
  libx264-dev libopenh264-dev libswscale-dev libavutil-dev libavcodec-dev
  libmp3lame-dev libssl-dev libminizip-dev zlib1g-dev libasio-dev libyuv-dev libjpeg-dev
  libxml2-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 mingw-w64-tools
  # wine64 only suggests its preloader, which reserves Wine's fixed address
  # ranges before the C library maps anything: without it about one Wine
  # start in several thousand finds its heap there and dies before it runs.
  wine64 wine64-preloader xvfb x11-utils iproute2 util-linux ffmpeg python3 clang libclang-rt-14-dev
  openssl osslsigncode librsvg2-bin imagemagick fonts-wine fonts-wqy-microhei edid-decode wixl
  pulseaudio pulseaudio-utils sox
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
