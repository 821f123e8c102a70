#!/usr/bin/env bash
# The tree keeps its style: the C++ sources as .clang-format lays them out
# (generated files aside: their tools write them), and the Python code
# clean under flake8 (.flake8).
set -uo pipefail
cd "$(dirname "$0")/../.."
status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -vE '^(app/test_images|cnn/weights|display/imgs_arr)\.cpp$|\.inc$')
err=$(mktemp)
if ! clang-format --dry-run --Werror "${sources[@]}" 2>"$err"; then
    grep -E "^[^ ]+:[0-9]+:[0-9]+:" "$err" | head -20
    echo "style: run clang-format -i on the files above"
    status=1
fi
rm -f "$err"
/usr/bin/python3 -m flake8 tools bench tests || status=1
[ $status -eq 0 ] && echo "style: ${#sources[@]} C++ files as .clang-format lays them out; Python clean under flake8"
exit $status
