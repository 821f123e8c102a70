#!/usr/bin/env bash
# Everything a change must pass: the chip image (its link, symbols and size),
# the tests on the virtual board (the chip image's run on the emulated core
# among them, so the image is built first), and the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer; every build with warnings
# as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== chip image"
cmake --preset target -DZEB_WERROR=ON >/dev/null
cmake --build build/target -j"$jobs"
bash tests/structure/target_check.sh build/target

echo "== virtual board: build and test"
cmake --preset host -DZEB_WERROR=ON >/dev/null
cmake --build build/host -j"$jobs"
ctest --preset host -j"$jobs"

echo "== virtual board with sanitizers: build and test"
cmake --preset host-asan -DZEB_WERROR=ON >/dev/null
cmake --build build/host-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset host-asan -j"$jobs"

