#!/usr/bin/env bash
# The tree keeps its style: the C++ sources as .clang-format lays them out
# (generated files aside: their tools write them), the Python code clean
# under flake8 (.flake8), and every function of tools/ with type hints.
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
# Every function of the tools says what it takes and gives.
/usr/bin/python3 - <<'EOP' || status=1
import ast
import pathlib
import sys

bare = []
for f in sorted(pathlib.Path("tools").rglob("*.py")):
    for n in ast.walk(ast.parse(f.read_text())):
        if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)):
            a = n.args
            params = [p for p in a.posonlyargs + a.args + a.kwonlyargs if p.arg not in ("self", "cls")]
            params += [p for p in (a.vararg, a.kwarg) if p]
            if n.returns is None or any(p.annotation is None for p in params):
                bare.append(f"{f}:{n.lineno}: {n.name} lacks type hints")
print("\n".join(bare))
sys.exit(1 if bare else 0)
EOP
[ $status -eq 0 ] && echo "style: ${#sources[@]} C++ files as .clang-format lays them out; Python clean under flake8, the tools type-hinted"
exit $status
