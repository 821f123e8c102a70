#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing.
set -euo pipefail

packages=(
    cmake make g++ pkg-config python3 python3-numpy
    libgtest-dev libbenchmark-dev libstb-dev libjpeg-dev libpng-dev zlib1g-dev
    gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
    python3-pil python3-imageio python3-torch python3-matplotlib fonts-urw-base35 clang libclang-rt-14-dev
    libunicorn-dev libsdl2-dev xvfb xauth libxtst6
    gdb-multiarch libdw-dev lcov sigrok-cli clang-format clang-tidy python3-flake8
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
