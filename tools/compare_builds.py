"""The two builds side by side, and the timing sweep.

usage: /usr/bin/python3 -m tools.compare_builds builds VBOARD ELF [--photos FOLDER] [--count N]
       /usr/bin/python3 -m tools.compare_builds sweep VBOARD [--elf ELF] [--seeds N]

builds: the demo, the camera script (docs/examples/camera.script) and
`classify` of N photos (N/2 from FOLDER/cat and N/2 from FOLDER/dog; without
--photos, N made here as bench/classify_vs_torch.py makes its photos) on the
host build and on the chip image, classify with --workers 1 and 2. Every run
must give the same console, screenshots and classifier lines as the host
build's first run; the accelerator's time (the console's "Timp de prelucrare
CNN" line and the time column of classify) is the one thing allowed to
differ between the builds (docs/virtual-board.md).

sweep: the demo and the camera script with --jitter 1 .. N on the host build
(and on the chip image with --elf), each against the same build without a
seed: any difference in the console (but for the accelerator's time), the
screenshots or the exit status is reported.

Prints a line per comparison, "ok" or "DIFF" with the first difference, and
ends with "N passed, N failed"; exit status 1 when any comparison failed.
"""
import argparse
import filecmp
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from tools.made_photos import make_photos

ROOT = Path(__file__).resolve().parent.parent
CAMERA_SCRIPT = ROOT / "docs" / "examples" / "camera.script"
TIME_LINE = re.compile(r"^Timp de prelucrare CNN: \d+ us\s*$")
CLASSIFY_TIME = re.compile(r"\s+\d+\.\d+ ms\s*$")

results = {"passed": 0, "failed": 0}


def report(ok: bool, what: str, detail: str = "") -> None:
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "DIFF ") + what + ("" if ok or not detail else f": {detail}"), flush=True)


class Run:
    """One vboard run: its status, console (timing line dropped) and screenshots."""

    def __init__(self, vboard: str, args: list[str], folder: Path, elf: str | None = None) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        cmd = [vboard] + (["--elf", elf] if elf else []) + args + ["--out", str(folder), "--quiet"]
        p = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        self.status = p.returncode
        self.stderr = p.stderr
        text = (folder / "console.txt").read_text(errors="replace") if (folder / "console.txt").exists() else ""
        self.console = [ln for ln in text.splitlines() if not TIME_LINE.match(ln)]
        self.stdout = [CLASSIFY_TIME.sub("", ln) for ln in p.stdout.splitlines()]
        self.shots = {f.name: f for f in sorted(folder.glob("*.png"))}


def first_difference(a: list[str], b: list[str]) -> str:
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"line {i + 1}: {x!r} against {y!r}"
    return f"{len(a)} lines against {len(b)}" if len(a) != len(b) else ""


def compare(what: str, ref: Run, run: Run, lines: str = "console") -> None:
    if run.status != ref.status:
        return report(False, what, f"exit status {run.status} against {ref.status}: {run.stderr.strip()[-300:]}")
    diff = first_difference(getattr(ref, lines), getattr(run, lines))
    if diff:
        return report(False, what, diff)
    if set(ref.shots) != set(run.shots):
        return report(False, what, f"screenshots {sorted(run.shots)} against {sorted(ref.shots)}")
    for name, path in ref.shots.items():
        if not filecmp.cmp(path, run.shots[name], shallow=False):
            return report(False, what, f"{name} differs")
    report(True, what)


def scenarios(tmp: Path) -> list[tuple[str, list[str]]]:
    """The demo and the camera script: (name, vboard arguments)."""
    script = tmp / "camera.script"
    script.write_text(CAMERA_SCRIPT.read_text())
    (tmp / "dog.png").write_bytes((CAMERA_SCRIPT.parent / "dog.png").read_bytes())
    return [("demo", []), ("camera script", ["run", "--script", str(script)])]


def pick_photos(folder: str, count: int, tmp: Path) -> Path:
    """count photos, half cats and half dogs, as links in labelled folders."""
    chosen = tmp / "photos"
    for label in ("cat", "dog"):
        (chosen / label).mkdir(parents=True, exist_ok=True)
        names = sorted((Path(folder) / label).glob("*.jpg"))[: count // 2]
        for n in names:
            os.symlink(n, chosen / label / n.name)
    return chosen


def builds(a: argparse.Namespace, tmp: Path) -> None:
    for name, args in scenarios(tmp):
        ref = Run(a.vboard, args, tmp / f"{name}-host")
        report(ref.status == 0, f"{name}: the host build runs it", ref.stderr.strip()[-300:])
        compare(f"{name}: the chip image as the host build", ref, Run(a.vboard, args, tmp / f"{name}-chip", a.elf))
    if a.photos:
        photos = pick_photos(a.photos, a.count, tmp)
    else:  # no photo collection beside the clone: photos made here
        photos = tmp / "made"
        photos.mkdir()
        make_photos(photos, a.count)
    n = sum(1 for _ in photos.rglob("*.jpg"))
    ref = Run(a.vboard, ["classify", "--workers", "1", str(photos)], tmp / "classify-host-1")
    report(ref.status == 0 and len(ref.stdout) >= n, f"classify of {n} photos: the host build classifies them",
           ref.stderr.strip()[-300:])
    for elf, workers in ((None, "2"), (a.elf, "1"), (a.elf, "2")):
        build = "chip image" if elf else "host build"
        run = Run(a.vboard, ["classify", "--workers", workers, str(photos)], tmp / f"classify-{build}-{workers}", elf)
        compare(f"classify of {n} photos: the {build} with --workers {workers} as the host build with 1", ref, run, "stdout")


def sweep(a: argparse.Namespace, tmp: Path) -> None:
    targets = [("host build", None)] + ([("chip image", a.elf)] if a.elf else [])
    for build, elf in targets:
        for name, args in scenarios(tmp):
            key = f"{name}-{build}".replace(" ", "-")
            ref = Run(a.vboard, args, tmp / f"{key}-nominal", elf)
            report(ref.status == 0, f"{name} on the {build}: runs without a seed", ref.stderr.strip()[-300:])
            for seed in range(1, a.seeds + 1):
                run = Run(a.vboard, ["--jitter", str(seed)] + args, tmp / f"{key}-{seed}", elf)
                compare(f"{name} on the {build}, --jitter {seed}", ref, run)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["builds", "sweep"])
    ap.add_argument("vboard")
    ap.add_argument("elf", nargs="?")
    ap.add_argument("--elf", dest="elf_opt")
    ap.add_argument("--photos", help="a folder with cat/ and dog/ photos (builds)")
    ap.add_argument("--count", type=int, default=50, help="photos to classify (builds)")
    ap.add_argument("--seeds", type=int, default=20, help="seeds to sweep (sweep)")
    a = ap.parse_args()
    a.elf = a.elf or a.elf_opt
    a.vboard = os.path.abspath(a.vboard)
    a.elf = a.elf and os.path.abspath(a.elf)
    a.photos = a.photos and os.path.abspath(a.photos)
    if a.mode == "builds" and not a.elf:
        ap.error("builds needs the chip image (ELF)")
    with tempfile.TemporaryDirectory() as t:
        (builds if a.mode == "builds" else sweep)(a, Path(t))
    print(f"{results['passed']} passed, {results['failed']} failed")
    sys.exit(1 if results["failed"] else 0)


if __name__ == "__main__":
    main()
