#!/usr/bin/env bash
# clang-tidy's small set (.clang-tidy) finds nothing in the firmware and the
# virtual board, compiled as the build given (its compile_commands.json).
# The accelerator's vector kernels are left out: they name CPU features that
# this clang does not know.
set -uo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/../.."
root=$(pwd)
mapfile -t sources < <(/usr/bin/python3 - "$build/compile_commands.json" "$root" <<'EOP'
import json
import sys
root = sys.argv[2] + "/"
files = {e["file"] for e in json.load(open(sys.argv[1]))}
for f in sorted(files):
    rel = f[len(root):] if f.startswith(root) else ""
    if rel.split("/")[0] in ("app", "board", "camera", "cnn", "display", "periph", "sim") \
            and not rel.startswith("sim/models/cnn_net"):
        print(f)
EOP
)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null
if grep -qE "(warning|error):" "$out"; then
    grep -E "(warning|error):" "$out" | sort -u | head -30
    echo "tidy: clang-tidy finds the above (.clang-tidy says which checks run)"
    exit 1
fi
echo "tidy: ${#sources[@]} C++ files clean under clang-tidy's set"
