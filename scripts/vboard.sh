#!/usr/bin/env bash
# Builds the virtual board when needed and runs the firmware on it; arguments
# go to vboard (try --help), paths as seen from the current folder.
# VBOARD=PATH runs that build of vboard instead, as it is.
set -euo pipefail
[ -n "${VBOARD:-}" ] && exec "$VBOARD" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/host"
vboard="$build/vboard"

# Up to date: the binary is newer than every source and build file.
stale() {
    [ ! -x "$vboard" ] && return 0
    [ -n "$(find "$root/CMakeLists.txt" "$root/CMakePresets.json" "$root/cmake" "$root/app" "$root/cnn" \
        "$root/display" "$root/camera" "$root/board" "$root/periph" "$root/sim" \
        -newer "$vboard" -type f -print -quit 2>/dev/null)" ]
}

if stale; then
    bash "$root/scripts/setup.sh"
    [ -f "$build/CMakeCache.txt" ] || { echo "vboard.sh: configuring the build (build/host)" >&2; (cd "$root" && cmake --preset host >/dev/null); }
    [ -x "$vboard" ] || echo "vboard.sh: building the virtual board (the first build takes a minute or two)" >&2
    cmake --build "$build" --target vboard -j"$(nproc)" >&2
    touch "$vboard" # up to date now, even when nothing needed relinking
fi
exec "$vboard" "$@"
