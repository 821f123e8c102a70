"""vboard --console pty as a terminal program meets it: the pseudo-terminal's
path is printed on standard error, a reader that opens it and flushes the
line as it sets it up (as picocom and screen do) sees the firmware's banner
and start-up lines with their CR LF line ends unchanged, and it can type (the
firmware's _read side is covered by test_pty_console)."""
import os
import re
import select
import subprocess
import sys
import termios
import time

BANNER = b"Exemplu de retea neuronala CNN cu 2 clase (Mirelo)\r\n"
LAST_PROMPT = b"Apasa PB2(SW2), apoi apasa PB1(SW1) pentru modul camera"
# Guards against a hung run, not a measure of speed.
GIVE_UP_S = 60


def main():
    vboard = sys.argv[1]
    failures = []

    def check(what, ok):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            failures.append(what)

    run = subprocess.Popen([vboard, "--console", "pty", "--time-limit", "3000"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = run.stderr.readline().decode(errors="replace")
        m = re.match(r"vboard: console on (/dev/\S+)$", line.strip())
        check("the pseudo-terminal's path is printed on standard error: " + line.strip(), m is not None)
        if not m:
            return 1
        check("the run says how buttons are pressed without a window", b"--press" in run.stderr.readline())
        time.sleep(0.5)  # the banner is out before the terminal attaches
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        termios.tcsetattr(fd, termios.TCSAFLUSH, termios.tcgetattr(fd))
        got = b""
        deadline = time.monotonic() + GIVE_UP_S
        while LAST_PROMPT not in got and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1.0)
            if ready:
                try:
                    got += os.read(fd, 4096)
                except OSError:
                    break  # the run ended
        check("the reader sees the firmware's banner", BANNER in got)
        check("line ends arrive as sent (CR LF)", b"\r\nInitializare LCD\r\n" in got)
        check("the reader sees the start-up prompts", LAST_PROMPT in got)
        check("the reader can type", os.write(fd, b"x\r") == 2)
        out, err = run.communicate(timeout=GIVE_UP_S)
        os.close(fd)
        check("the run ends at its time limit with status 0", run.returncode == 0 and b"time limit of 3000.000 ms" in err)
        check("the console is still printed on standard output", BANNER in out)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
