"""Snapshots of the chip image's run (--save-state, --load-state, monitor save).

    /usr/bin/python3 -m tests.emulator.snapshot_test VBOARD FIRMWARE_ELF   (from the repository's root)

1. The demo saved at 3.2 s of virtual time: the saving run's console and
   screenshots are the uninterrupted demo's; the run loaded from the
   snapshot (into another --out folder) prints the rest of the console,
   byte for byte, on standard output and in its transcript, and writes the
   same screenshots; loaded without --out, it writes vboard-loaded/ and
   leaves the saving run's folder as it was.
2. A snapshot saved from gdb (monitor save) after a variable was set from
   the debugger: the loaded run replays the change (at -1 the first report
   names both classes), as the session's own run did.
3. A run that reads standard input: monitor save and going backwards are
   refused, saying why.
4. Loads that must fail, from a table: the snapshot with another jitter seed
   (the board's state at the point is not the saved one), a file that is
   no snapshot.

Exits 77 (skipped) when the chip image is not built.
"""
import os
import re
import subprocess
import sys

from tests.emulator.gdb_test import check, gdb_each, gdb_run, read, run_parts  # the same checks and gdb driver


SHOTS = ("title.png", "cat.png", "dog.png")


def vboard_run(vboard, args, cwd):
    return subprocess.run([vboard, *args], cwd=cwd, capture_output=True, timeout=300)


def saved_at_a_time(vboard, elf, tmp):
    demo = vboard_run(vboard, ["--elf", elf, "--out", "demo"], tmp)
    saving = vboard_run(vboard, ["--elf", elf, "--out", "saving", "--save-state", "demo.state", "--save-at", "3200"], tmp)
    check("the saving run says where it saved", b"saved the run at" in saving.stderr, saving.stderr.decode())
    check("the saving run's console is the demo's", read(os.path.join(tmp, "saving"), "console.txt") ==
          read(os.path.join(tmp, "demo"), "console.txt"))
    loaded = vboard_run(vboard, ["--load-state", "demo.state", "--out", "loaded"], tmp)
    check("the loaded run ends as the demo does (status 0)", loaded.returncode == 0, loaded.stderr.decode())
    full, rest = read(os.path.join(tmp, "demo"), "console.txt"), read(os.path.join(tmp, "loaded"), "console.txt")
    check("its transcript is the demo's from the point on (%d of %d bytes)" % (len(rest), len(full)),
          0 < len(rest) < len(full) and full.endswith(rest), rest)
    check("... and so is its standard output", 0 < len(loaded.stdout) < len(demo.stdout) and
          demo.stdout.endswith(loaded.stdout), loaded.stdout.decode(errors="replace"))
    for shot in SHOTS:
        with open(os.path.join(tmp, "demo", shot), "rb") as a, open(os.path.join(tmp, "loaded", shot), "rb") as b:
            check("screenshot %s is the demo's" % shot, a.read() == b.read())
    # Without --out the load writes a folder of its own: the saving run's stays as it was.
    kept = read(os.path.join(tmp, "saving"), "console.txt")
    vboard_run(vboard, ["--load-state", "demo.state"], tmp)
    check("a load without --out leaves the saving run's transcript alone, writing vboard-loaded/",
          read(os.path.join(tmp, "saving"), "console.txt") == kept and
          read(os.path.join(tmp, "vboard-loaded"), "console.txt") == rest)


GDB_SAVE = """set pagination off
set confirm off
target remote :{port}
break main
continue
watch prag
continue
set var prag = -1
monitor save {state}
delete
continue
"""


def saved_from_gdb(vboard, elf, tmp):
    state = os.path.join(tmp, "gdb.state")
    log, status, console = gdb_run(vboard, elf, os.path.join(tmp, "gdb"), GDB_SAVE.replace("{state}", state))
    check("monitor save says where it saved", "saved the run at" in log, log)

    def decisions(text):  # at -1 the first report names both classes
        return re.findall(r"^Decizie: (\w+)", text, re.M)

    check("the session's run has the change: its first report names both classes",
          decisions(console) == ["Cat", "Dog", "Dog"], console)
    loaded = vboard_run(vboard, ["--load-state", state, "--out", "gdb-loaded"], tmp)
    rest = read(os.path.join(tmp, "gdb-loaded"), "console.txt")
    check("the loaded run replays the change: the same rest of the console",
          loaded.returncode == 0 and decisions(rest) == ["Cat", "Dog", "Dog"] and console.endswith(rest),
          loaded.stderr.decode() + rest)


def stdin_runs_refused(vboard, elf, tmp):
    # A run that reads standard input (any run beyond the demo, without
    # --no-stdin) would not see that input again when executed again.
    state = os.path.join(tmp, "stdin.state")
    log, _, _ = gdb_each(vboard, elf, os.path.join(tmp, "stdin"),
                         ["set pagination off", "target remote :{port}", "break main", "continue",
                          "monitor save " + state, "reverse-stepi", "kill"], ["--time-limit", "3000"])
    check("monitor save refuses a run that reads standard input, saying why",
          "monitor save needs --no-stdin" in log and not os.path.exists(state), log)
    err = read(os.path.join(tmp, "stdin"), "vboard.err")
    check("... and so does going backwards", "reads no standard input (--no-stdin)" in err, err)


def refused_loads(vboard, elf, tmp):
    with open(os.path.join(tmp, "demo.state")) as f:
        text = f.read()
    with open(os.path.join(tmp, "jitter.state"), "w") as f:
        f.write(text.replace("arg --out\n", "arg --jitter\narg 5\narg --out\n", 1))
    with open(os.path.join(tmp, "garbage.state"), "w") as f:
        f.write("count 5\n")
    cases = [
        ("another jitter seed", "jitter.state", r"is not the saved one"),
        ("not a snapshot", "garbage.state", r"not a vboard snapshot"),
    ]
    for what, name, message in cases:
        r = vboard_run(vboard, ["--load-state", name, "--out", "refused"], tmp)
        err = r.stderr.decode()
        check("a load of %s fails with status 2, saying why" % what, r.returncode == 2 and re.search(message, err), err)


def main():
    return run_parts([saved_at_a_time, saved_from_gdb, refused_loads, stdin_runs_refused])


if __name__ == "__main__":
    sys.exit(main())
