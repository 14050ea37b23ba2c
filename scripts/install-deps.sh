#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the benchmarks need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config ccache git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libglfw3-dev libglew-dev libglm-dev libgl1-mesa-dev libgl1-mesa-dri mesa-utils mesa-vulkan-drivers
  xvfb xauth
  libcjson-dev libsoxr-dev libwebrtc-audio-processing-dev
  libsdl2-2.0-0 libasound2-dev libasound2-plugins alsa-utils
  rapidjson-dev libyuv-dev libstb-dev
  librapidxml-dev
  libpng-dev libturbojpeg0-dev
  sox
  melt
  libmysofa1
  zlib1g-dev libssl-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei fonts-terminus-otb
  libminizip-dev libfreetype-dev librsvg2-dev librsvg2-bin libwebp-dev fonts-wqy-microhei fonts-dejavu-core zip python3
  libmbedtls-dev openssl curl
  libx11-dev
  xdotool zenity dbus-x11 x11-utils libsdl2-dev
  libminizip-dev libfreetype-dev librsvg2-dev librsvg2-bin libcairo2-dev libwebp-dev fonts-wqy-microhei fonts-dejavu-core zip python3
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq </dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
