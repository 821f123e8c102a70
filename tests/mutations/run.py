#!/usr/bin/python3
"""Fault injection: break the firmware one plain fault at a time and check
that the tests notice.

Every fault of faults.tsv is a one-line change given as text: the original
text (which must occur exactly once in its file) and its replacement. The
faults are applied to a scratch copy of the tree, never to the tree itself:
the copy holds the tree's tracked and untracked (not ignored) files as they
are now, and keeps its build folders between faults and between runs, so
every fault is an incremental build. For each fault the copy is built (the
host build; the chip image too when the fault's `build` column says
`target`), the fault's tests run (its ctest regex, or every test with
--all-tests), and the fault is reported as

  caught         a test failed (or the chip image's check did)
  MISSED         every test passed with the fault in place
  did-not-apply  the original text is not in the file exactly once
  did-not-build  the build failed with the fault in place

The unchanged copy is built and its tests run first (the baseline): a test
that fails without any fault would make every fault look caught. The exit
status is 0 only when every fault run was caught.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
COLUMNS = ["id", "file", "original", "replacement", "build", "tests", "needs", "shows"]
# What the tests run: the test programs, the tool and the accelerator runner.
HOST_TARGETS = ["vboard", "unit_tests", "app_tests", "cnn_run"]


class Fault:
    def __init__(self, row, line):
        self.__dict__.update(row)
        self.line = line
        if self.build not in ("host", "target"):
            sys.exit(f"faults table line {line}: build is '{self.build}', not host or target")


def read_table(path):
    faults = []
    with open(path, newline="") as f:
        lines = [(n, text) for n, text in enumerate(f.read().split("\n"), 1) if text and not text.startswith("#")]
    header = lines[0][1].split("\t")
    if header != COLUMNS:
        sys.exit(f"{path}: the header must be the columns {' '.join(COLUMNS)}")
    for n, text in lines[1:]:
        cells = text.split("\t")
        if len(cells) != len(COLUMNS):
            sys.exit(f"{path} line {n}: {len(cells)} columns, {len(COLUMNS)} expected")
        faults.append(Fault(dict(zip(COLUMNS, cells)), n))
    ids = [f.id for f in faults]
    dup = {i for i in ids if ids.count(i) > 1}
    if dup:
        sys.exit(f"{path}: ids used twice: {' '.join(sorted(dup))}")
    return faults


def log(msg):
    print(msg, flush=True)


def run(cmd, cwd, logfile, env=None):
    """Runs cmd with its output appended to logfile; returns the status."""
    with open(logfile, "a") as out:
        out.write(f"\n$ {' '.join(cmd)}\n")
        out.flush()
        return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env).returncode


# The scratch copy's objects are cached without its folder in the key (their
# debug information may name another copy's folder), so another scratch copy
# of the same sources, a colleague's for one, compiles from the cache.
BUILD_ENV = dict(os.environ, CCACHE_NOHASHDIR="1")


class Scratch:
    """The scratch copy of the tree and its build folders."""

    def __init__(self, repo, root, jobs, logfile):
        self.repo = repo
        self.src = root / "src"
        self.jobs = jobs
        self.logfile = logfile
        self.ccache = shutil.which("ccache")
        self.cross = shutil.which("arm-none-eabi-gcc")

    def sync(self):
        """Makes src hold the tree's files as they are now, rewriting only the
        files whose content differs (the build then recompiles only those)."""
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=self.repo, check=True, capture_output=True).stdout.decode().split("\0")
        wanted = {p for p in listed if p and (self.repo / p).is_file()}
        self.src.mkdir(parents=True, exist_ok=True)
        changed = 0
        for rel in wanted:
            src, dst = self.repo / rel, self.src / rel
            data = src.read_bytes()
            if dst.is_file() and dst.read_bytes() == data:
                continue
            dst.parent.mkdir(parents=True, exist_ok=True)
            dst.write_bytes(data)
            shutil.copymode(src, dst)
            changed += 1
        for path in self.src.rglob("*"):
            rel = path.relative_to(self.src).as_posix()
            if rel == "build" or rel.startswith("build/"):
                continue
            if path.is_file() and rel not in wanted:
                path.unlink()
        return changed

    def configure(self, preset):
        if (self.src / "build" / preset / "CMakeCache.txt").is_file():
            return 0
        cmd = ["cmake", "--preset", preset]
        if self.ccache:
            cmd += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        return run(cmd, self.src, self.logfile, BUILD_ENV)

    def programs_of(self, regex):
        """The host programs the tests matching regex run (all of them before
        the first build, when the tests are not known yet)."""
        if regex is None or not (self.src / "build" / "host" / "CTestTestfile.cmake").is_file():
            return HOST_TARGETS
        listed = subprocess.run(["ctest", "--test-dir", "build/host", "-R", regex, "--show-only=json-v1"],
                                cwd=self.src, capture_output=True, text=True)
        if listed.returncode != 0:
            return HOST_TARGETS
        commands = [" ".join(t.get("command", [])) for t in json.loads(listed.stdout).get("tests", [])]
        used = [p for p in HOST_TARGETS if any(f"/{p} " in c + " " for c in commands)]
        return used or HOST_TARGETS

    def build(self, target_image, regex):
        """Builds the host programs the tests matching regex run, and the chip
        image when asked; returns None or what failed."""
        nice = ["nice", "-n", "5"]
        if self.configure("host") != 0:
            return "host configure"
        if run(nice + ["cmake", "--build", "build/host", "-j", str(self.jobs), "--target"] + self.programs_of(regex),
               self.src, self.logfile, BUILD_ENV) != 0:
            return "host build"
        if target_image:
            if not self.cross:
                return "chip image (no arm-none-eabi-gcc)"
            if self.configure("target") != 0:
                return "target configure"
            if run(nice + ["cmake", "--build", "build/target", "-j", str(self.jobs)], self.src, self.logfile, BUILD_ENV) != 0:
                return "chip image build"
        return None

    def test(self, regex, target_image, timeout, stop_early):
        """Runs the tests matching regex (every test when None), and the chip
        image's check when asked; returns the names of what failed."""
        failed = []
        if target_image:
            if run(["bash", "tests/structure/target_check.sh", "build/target"], self.src, self.logfile) != 0:
                failed.append("target_check")
                if stop_early:
                    return failed
        cmd = ["nice", "-n", "5", "ctest", "--test-dir", "build/host", "--timeout", str(timeout),
               "--output-on-failure", "-j", str(self.jobs)]
        if regex is not None:
            cmd += ["-R", regex]
        if stop_early:
            cmd += ["--stop-on-failure"]
        mark = self.logfile.stat().st_size if self.logfile.exists() else 0
        status = run(cmd, self.src, self.logfile)
        with open(self.logfile) as f:
            f.seek(mark)
            out = f.read()
        if "No tests were found" in out:
            failed.append(f"no test matches '{regex}'")
        elif status != 0:
            names = []
            if "The following tests FAILED:" in out:
                for line in out.split("The following tests FAILED:")[1].splitlines()[1:]:
                    parts = line.split(" - ")
                    if len(parts) < 2:
                        break
                    names.append(parts[1].split(" (")[0].strip())
            failed += names or [f"ctest status {status}"]
        return failed


def apply(scratch, fault):
    """Applies the fault to the scratch copy; returns (original content, None)
    or (None, why it does not apply)."""
    path = scratch.src / fault.file
    if not path.is_file():
        return None, f"no file {fault.file}"
    if not fault.original or "\n" in fault.original:
        return None, "the original text must be one non-empty line"
    text = path.read_text()
    n = text.count(fault.original)
    if n != 1:
        return None, f"original text found {n} times in {fault.file}"
    path.write_text(text.replace(fault.original, fault.replacement, 1))
    return text, None


def write_markdown(path, results, argv):
    """The faults and this run's verdicts as a Markdown table."""
    def code(text):
        return f"`{text.strip()}`".replace("|", "\\|") if text.strip() else "(removed)"

    command = "bash tests/mutations/run.sh" + (" " + argv if argv else "")
    lines = [f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}: `{command}`",
             "", "| Fault | File | Change | What the board would show | Tests | Result |", "|---|---|---|---|---|---|"]
    for f, verdict, detail in results:
        tests = code(f.tests) + (f" (needs {f.needs})" if f.needs else "")
        why = detail.split(" [needs")[0].replace("|", "\\|")
        if verdict == "caught":
            result = f"caught ({why})"
        elif verdict == "MISSED":
            result = "**MISSED**" + (f", waits for {f.needs}" if f.needs else "")
        else:
            result = f"{verdict}: {why}"
        lines.append(f"| {f.id} | `{f.file}` | {code(f.original)} → {code(f.replacement)} | {f.shows} | {tests} | {result} |")
    path.write_text("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description="Break the firmware one fault at a time and check the tests catch it.")
    ap.add_argument("ids", nargs="*", help="faults to run (default: all)")
    ap.add_argument("--table", type=Path, default=HERE / "faults.tsv", help="the faults table (default: %(default)s)")
    ap.add_argument("--scratch", type=Path, help="scratch folder (default: build/mutations in the tree)")
    ap.add_argument("--all-tests", action="store_true", help="run every test for every fault, not the fault's own")
    ap.add_argument("--skip-needs", action="store_true", help="leave out the faults that wait for a stricter model")
    ap.add_argument("--no-baseline", action="store_true", help="skip the run without a fault")
    ap.add_argument("--every-test", action="store_true", help="run all of a fault's tests, not only up to the first failure")
    ap.add_argument("--timeout", type=int, default=120, help="seconds per test (default: %(default)s)")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="build and test jobs (default: %(default)s)")
    ap.add_argument("--list", action="store_true",
                    help="list the faults and stop; status 1 when one no longer applies to its file")
    args = ap.parse_args()

    repo = Path(subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=HERE, check=True,
                               capture_output=True, text=True).stdout.strip())
    faults = read_table(args.table)
    if args.ids:
        known = {f.id for f in faults}
        unknown = [i for i in args.ids if i not in known]
        if unknown:
            sys.exit(f"unknown fault ids: {' '.join(unknown)}")
        faults = [f for f in faults if f.id in args.ids]
    if args.skip_needs:
        faults = [f for f in faults if not f.needs]
    if args.list:
        stale = 0
        for f in faults:
            path = repo / f.file
            n = path.read_text().count(f.original) if f.original and path.is_file() else 0
            state = "" if n == 1 else f"  (did-not-apply: found {n} times)"
            stale += n != 1
            log(f"{f.id:28} {f.file:22} {f.build:6} {f.needs or '-':12}{state}")
        if stale:
            log(f"{stale} of {len(faults)} faults no longer apply: mend their original text in {args.table}")
        return 1 if stale else 0

    root = (args.scratch or repo / "build" / "mutations").resolve()
    root.mkdir(parents=True, exist_ok=True)
    logfile = root / "run.log"
    logfile.write_text("")
    scratch = Scratch(repo, root, args.jobs, logfile)
    changed = scratch.sync()
    log(f"scratch copy {scratch.src} ({changed} files updated); build and test output in {logfile}")

    def regex_of(faults_run):
        """One regex for the tests of these faults. ctest's regexes allow few
        groups: alternatives are joined as they are (a regex with a group of
        its own is kept whole), each once."""
        if args.all_tests:
            return None
        alternatives = []
        for f in faults_run:
            for alt in [f.tests] if "(" in f.tests else f.tests.split("|"):
                if alt not in alternatives:
                    alternatives.append(alt)
        return "|".join(alternatives)

    if not args.no_baseline:
        target_image = any(f.build == "target" for f in faults)
        t0 = time.monotonic()
        why = scratch.build(target_image, None)
        if why:
            log(f"baseline: the tree does not build ({why}); see {logfile}")
            return 2
        failed = scratch.test(regex_of(faults), target_image, args.timeout, False)
        if failed:
            log(f"baseline: without any fault these fail already: {', '.join(failed)}; see {logfile}")
            return 2
        log(f"baseline: builds and passes ({time.monotonic() - t0:.0f} s)")

    results = []
    for f in faults:
        t0 = time.monotonic()
        original, why = apply(scratch, f)
        if why:
            verdict, detail = "did-not-apply", why
        else:
            try:
                why = scratch.build(f.build == "target", regex_of([f]))
                if why:
                    verdict, detail = "did-not-build", why
                else:
                    failed = scratch.test(regex_of([f]), f.build == "target", args.timeout, not args.every_test)
                    verdict, detail = ("caught", ", ".join(failed)) if failed else ("MISSED", f"tests '{f.tests}' pass")
            finally:
                (scratch.src / f.file).write_text(original)
        if f.needs:
            detail += f" [needs {f.needs}]"
        results.append((f, verdict, detail))
        log(f"{f.id:24} {verdict:13} {time.monotonic() - t0:5.0f} s  {detail}")

    write_markdown(root / "results.md", results, " ".join(sys.argv[1:]))
    log(f"the table with these results, for docs/fault-injection.md: {root / 'results.md'}")

    counts = {}
    for _, verdict, _ in results:
        counts[verdict] = counts.get(verdict, 0) + 1
    log("summary: " + ", ".join(f"{n} {v}" for v, n in sorted(counts.items())) + f" of {len(results)} faults")
    return 0 if all(v == "caught" for _, v, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
