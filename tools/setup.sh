#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test Orvane JRV.
# Idempotent: only missing packages are installed. Run as root (or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    clang libclang-rt-14-dev
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libpng-dev libjpeg-dev libcurl4-openssl-dev
    libgtk-3-dev libwebkit2gtk-4.0-dev
    libflac-dev libvorbis-dev libogg-dev
    libfftw3-dev libsoxr-dev librubberband-dev libzita-convolver-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
    libcpp-httplib-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    lilv-utils xvfb xauth x11-utils python3 python3-xlib
    ardour jalv jackd2
    clang libclang-rt-14-dev
    nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# Some builds of nodejs bring their own npm; Debian's comes as a package of its own.
if ! command -v npm > /dev/null 2>&1; then
    missing+=(npm)
fi

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all Debian packages present"
fi
