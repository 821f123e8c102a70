"""Runs the examples of Markdown pages and writes what they print into them.

    /usr/bin/python3 -m tools.doc_examples [--check] PAGE.md ...

In a page, a fenced block right after a line `<!-- example -->` is an
example: its lines that begin with `$ ` are commands (a line ending in `\\`
goes on on the next), each followed by what it printed. A fenced block right
after `<!-- file NAME -->` is a file the examples after it use: it is written
to the scratch folder as NAME, as shown.

The examples of a page run in order as one shell session, in a scratch
folder where `build`, `docs`, `tests` and `tools` lead to this clone's, so
that files and background jobs of one example are there for the next. Each
command's output (standard output and error together) replaces what the
page showed after it. The clone's own path prints as `~/zantro`, so a page
reads the same on every machine.

--check writes nothing: it fails, showing the difference, when a page is not
what its examples print now (the test command runs it, so the pages cannot
drift from the tools).
"""

import argparse
import difflib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
LINKED = ("build", "docs", "tests", "tools")
MARK = "@@doc-example-output@@"
EXAMPLE = re.compile(r"^<!-- example -->\s*$")
FILE = re.compile(r"^<!-- file (\S+) -->\s*$")

# A step of a page's session: ("file", name, text) or ("cmd", the command's lines).
Step = tuple[str, str, str] | tuple[str, list[str]]


def fenced(lines: list[str], i: int) -> tuple[int, int, int]:
    """The index range of the fenced block starting at line i (its content), and the line after it."""
    if i >= len(lines) or not lines[i].startswith("```"):
        raise ValueError(f"line {i + 1}: a marker must be followed by a fenced block")
    j = i + 1
    while j < len(lines) and not lines[j].startswith("```"):
        j += 1
    if j == len(lines):
        raise ValueError(f"line {i + 1}: the fenced block is not closed")
    return i + 1, j, j + 1


def commands(block: list[str]) -> list[list[str]]:
    """The commands of an example's lines, continuation lines joined as written."""
    out, i = [], 0
    while i < len(block):
        if not block[i].startswith("$ "):
            i += 1
            continue
        cmd = [block[i][2:]]
        while cmd[-1].endswith("\\") and i + 1 < len(block):
            i += 1
            cmd.append(block[i])
        out.append(cmd)
        i += 1
    return out


def run_session(steps: list[Step], scratch: Path) -> list[list[str]]:
    """Runs the steps (("file", name, text) or ("cmd", lines)) as one shell; the output of each command."""
    script = ["set +e"]
    n = 0
    for step in steps:
        if step[0] == "file":
            script.append(f"cat > {step[1]} <<'{MARK}'\n{step[2]}{MARK}")
        else:
            script.append(f"printf '\\n{MARK} %d\\n' {n}")
            script.append("\n".join(step[1]))
            n += 1
    script.append(f"printf '\\n{MARK} end\\n'")
    r = subprocess.run(["bash", "-c", "\n".join(script) + "\n"], cwd=scratch, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=900)
    text = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "")
    text = text.replace(str(ROOT), "~/zantro").replace(str(scratch), ".")
    parts = re.split(rf"\n{MARK} (\d+|end)\n", "\n" + text)
    outputs = {}
    for k in range(1, len(parts) - 1, 2):
        if parts[k] != "end":
            body = parts[k + 1]
            outputs[int(parts[k])] = body[:-1].split("\n") if body.endswith("\n") else body.split("\n") if body else []
    return [outputs.get(i, []) for i in range(n)]


def render(page: str) -> str:
    """The page with its examples' output as they print it now."""
    lines = page.splitlines()
    steps, examples = [], []  # examples: (content start, content end, commands)
    i = 0
    while i < len(lines):
        m = FILE.match(lines[i])
        if m:
            a, b, i = fenced(lines, i + 1)
            steps.append(("file", m.group(1), "".join(line + "\n" for line in lines[a:b])))
            continue
        if EXAMPLE.match(lines[i]):
            a, b, i = fenced(lines, i + 1)
            cmds = commands(lines[a:b])
            examples.append((a, b, len(cmds)))
            steps += [("cmd", c) for c in cmds]
            continue
        i += 1
    if not examples:
        return page
    with tempfile.TemporaryDirectory() as tmp:
        scratch = Path(tmp)
        for name in LINKED:
            (scratch / name).symlink_to(ROOT / name)
        outputs = run_session(steps, scratch)
    cmd_steps = [s for s in steps if s[0] == "cmd"]
    out, last, k = [], 0, 0
    for a, b, count in examples:
        out += lines[last:a]
        for _ in range(count):
            cmd = cmd_steps[k][1]
            out.append("$ " + cmd[0])
            out += cmd[1:]
            out += outputs[k]
            k += 1
        last = b
    out += lines[last:]
    return "\n".join(out) + "\n"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true", help="fail if a page differs from what its examples print")
    ap.add_argument("pages", nargs="+")
    args = ap.parse_args()
    stale = 0
    for name in args.pages:
        page = Path(name)
        old = page.read_text()
        new = render(old)
        if new == old:
            print(f"{name}: every example prints what the page shows")
            continue
        if args.check:
            stale += 1
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True), name, "now"))
            print(f"{name}: the examples print something else now: /usr/bin/python3 -m tools.doc_examples {name}")
        else:
            page.write_text(new)
            print(f"{name}: examples written")
    sys.exit(1 if stale else 0)


if __name__ == "__main__":
    main()
