#!/usr/bin/env bash
# Builds the virtual board and runs the firmware on it; arguments go to vboard
# (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build build/host --target vboard -j"$(nproc)" >/dev/null
exec build/host/vboard "$@"
