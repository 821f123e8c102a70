#!/usr/bin/python3
"""The GDB stub on the chip image, driven by Debian's gdb-multiarch.

    gdb_test.py VBOARD FIRMWARE_ELF

1. gdb-multiarch in batch mode on the demo: the registers by name (FPU too),
   break at main, backtrace, a global, next and step, a peripheral register
   read with x (through the clock controller's model), a watchpoint on a
   variable the firmware writes, a variable set from the debugger that
   changes what the firmware prints; then detach, and the demo runs to its
   end.
2. `monitor reset` part-way through the demo (where the panel is set up:
   the clocks switched, the cache on, the accelerator loaded), then
   continue: what the UART still held at the reset is lost, as on the
   chip, and the console from there on is a fresh run's, byte for byte
   (the demo's button presses come at fixed times, late enough for both).
3. The protocol by hand: continue, Ctrl-C halts the core, time stands still
   while it is halted and a single step costs only its own time (SysTick
   started from the debugger shows it), and closing the connection ends the
   run cleanly.
4. Faults, one run each from a table: an instruction written at main from
   gdb faults (undefined, a read where nothing is, a division by zero that
   CCR traps, a jump where no code is); gdb sees the signal, reads the fault
   status registers, and continue takes the handler the chip would.
5. The debugger's stray reads (a hole in GPIO0's registers, past SysTick's)
   answer gdb with an error and the run goes on to its end, which gdb sees
   as an exit with the run's status; the system registers by name; monitor
   help, resume and halt; a watchpoint on a peripheral register.
6. Stray connections (bytes that are no protocol, a connection closed at
   once) are dropped; the next one is served, and the run's end reaches it
   as a W packet.
7. monitor reset halt after the demo's first classification, then
   continue: the script's presses start again from the reset and the run
   ends as a fresh run does; gdb's run (extended-remote) resets the board too
   and stops where it is told to.
8. Backwards: reverse-next, reverse-step and reverse-nexti at the start of
   main; then, past the demo's write of a watched variable, reverse-continue
   stops at the instruction that wrote it (the value before the write,
   which a stepi makes again); reverse-stepi lands on the instruction
   before, with the registers it had there; reverse-finish goes back to the
   call; a variable set from the debugger is set again when the run comes
   back past it; reverse-continue with nothing before reaches the reset; then
   continue runs to the end with the console printed once, byte for byte
   the demo's.
9. Halts do not change the run: a breakpoint in a register poll loop and
   single steps through it (the rest of a block after a register access),
   then continue: the register-access log of the first 20 ms is the one of
   the run without a debugger, byte for byte (times included).

Exits 77 (skipped) when the chip image is not built.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures += 1
        if detail:
            print(detail)


def start(vboard, elf, out, args=()):
    """vboard --elf ELF --gdb 0 running the demo (or what args say); returns (process, port)."""
    err = open(os.path.join(out, "vboard.err"), "w+")
    proc = subprocess.Popen([vboard, "--elf", elf, "--gdb", "0", "--out", out, *args], cwd=out,
                            stdout=open(os.path.join(out, "vboard.out"), "w"), stderr=err)
    for _ in range(300):
        err.seek(0)
        m = re.search(r"waiting for the debugger on 127\.0\.0\.1:(\d+)", err.read())
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    err.seek(0)
    sys.exit("vboard did not wait for the debugger:\n" + err.read())


def read(out, name):
    with open(os.path.join(out, name), errors="replace") as f:
        return f.read()


GDB_SCRIPT = """set pagination off
set confirm off
target remote :{port}
info registers
p $s0
p $fpscr
break main
continue
backtrace
p sample_mod
next
step
finish
x/xw 0x40000008
watch prag
continue
x/xw 0x40000008
set var prag = -1
delete
detach
"""


def gdb_run(vboard, elf, out, script_text):
    """vboard waiting for gdb-multiarch, which runs script_text (its {port}
    filled in) in batch mode; returns (gdb's log, vboard's status, the console)."""
    os.mkdir(out)
    proc, port = start(vboard, elf, out)
    script = os.path.join(out, "session.gdb")
    with open(script, "w") as f:
        f.write(script_text.format(port=port))
    gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", script, elf], capture_output=True, text=True, timeout=300)
    status = proc.wait(timeout=300)
    return gdb.stdout + gdb.stderr, status, read(out, "console.txt")


def gdb_each(vboard, elf, out, commands, args=()):
    """As gdb_run, each command given with -ex, so that one that fails (an
    error from the stub) does not end the session."""
    os.mkdir(out)
    proc, port = start(vboard, elf, out, args)
    argv = ["gdb-multiarch", "-nx", "-batch"]
    for c in commands:
        argv += ["-ex", c.replace("{port}", str(port))]
    gdb = subprocess.run(argv + [elf], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    status = proc.wait(timeout=300)
    return gdb.stdout, status, read(out, "console.txt")


def session_with_gdb(vboard, elf, tmp):
    # The log of a run as gdb prints it (registers, then the numbered
    # prints $1 to $3, the stops) is what the checks read.
    out = os.path.join(tmp, "gdb")
    log, status, console = gdb_run(vboard, elf, out, GDB_SCRIPT)

    check("gdb shows the core registers by name",
          all(re.search(r"^%s\s+0x" % r, log, re.M) for r in ("r0", "sp", "pc", "xpsr")), log)
    check("... and the FPU's: $s0 and $fpscr", re.search(r"^\$1 = 0$", log, re.M) and re.search(r"^\$2 = 0$", log, re.M), log)
    check("the core was halted at reset", "Reset_Handler" in log, log)
    check("a breakpoint at main stops there", re.search(r"Breakpoint 1, main \(\) at .*app/main\.cpp:\d+", log), log)
    check("backtrace names main", re.search(r"^#0  main \(\)", log, re.M), log)
    check("a global reads its initial value (-1, copied from flash by the start-up)", re.search(r"^\$3 = -1$", log, re.M), log)
    # Lines of app/main.cpp by their text, so that an edit above them moves nothing here.
    main_lines = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../app/main.cpp")).read().splitlines()
    icc = 1 + next(i for i, t in enumerate(main_lines) if "ZEB_ICC_Enable(ZEB_ICC0);" in t)
    check("next goes to the next line", re.search(r"^%d\s+ZEB_ICC_Enable\(ZEB_ICC0\);" % icc, log, re.M), log)
    check("step enters the function called there",
          re.search(r"^ZEB_ICC_Enable \(icc=.*\) at .*periph/sys\.cpp:\d+", log, re.M), log)
    check("finish returns to main, at the next line", re.search(r"^main \(\) at .*app/main\.cpp:%d$" % (icc + 1), log, re.M), log)
    regs = [int(v, 16) for v in re.findall(r"^0x40000008:\s+(0x[0-9a-f]+)", log, re.M)]
    check("x reads the clock controller's register twice", len(regs) == 2, log)
    if len(regs) == 2:
        check("... through the model: later the system clock is the IPO (SYSCLK_SEL 4, IPO ready)",
              (regs[1] >> 9) & 7 == 4 and regs[1] & (1 << 27) and regs[0] != regs[1], "%x %x" % tuple(regs))
    check("a watchpoint stops when the firmware writes the variable",
          re.search(r"Hardware watchpoint 2: prag\s+Old value = 0\s+New value = 90", log), log)
    check("gdb detached", "detached" in log, log)
    check("the demo ran to its end, status 0", status == 0, read(out, "vboard.err"))
    decisions = re.findall(r"^Decizie: (\w+)", console, re.M)
    check("the variable set from gdb is what the first report compares with: at -1 it names both classes",
          decisions[:2] == ["Cat", "Dog"] and len(decisions) == 3, console)


RESET_SCRIPT = """set pagination off
set confirm off
target remote :{port}
break ZEB_TFT_Init
continue
monitor reset
delete
continue
"""


def session_with_reset(vboard, elf, tmp):
    fresh = os.path.join(tmp, "fresh")
    os.mkdir(fresh)
    run = subprocess.run([vboard, "--elf", elf, "--out", fresh], cwd=fresh, capture_output=True, timeout=300)
    expected = read(fresh, "console.txt")
    out = os.path.join(tmp, "reset")
    log, status, console = gdb_run(vboard, elf, out, RESET_SCRIPT)
    check("a fresh run of the demo ends with status 0", run.returncode == 0 and "Decizie" in expected, expected)
    check("the breakpoint before the reset was reached", re.search(r"Breakpoint 1, ZEB_TFT_Init", log), log)
    check("monitor reset says the board was reset, the core at Reset_Handler",
          re.search(r"board reset: PC 0x[0-9A-F]+ \(Reset_Handler\)", log), log)
    before = console[: len(console) - len(expected)]
    check("after the reset the console is a fresh run's from its start", console.endswith(expected),
          "fresh:\n%s\nwith the reset:\n%s" % (expected, console))
    check("... after the start of that transcript up to the reset, the line the UART was sending cut short (%r)" % before,
          "Exemplu" in before and expected.startswith(before) and not before.endswith("Initializare LCD\n"))
    check("the run with the reset ended with status 0", status == 0, read(out, "vboard.err"))


VBOARD_GDB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/vboard.gdb")
OPEN = ["set pagination off", "set confirm off", "target remote :{port}", "break main", "continue"]
CFSR, BFAR = "*(unsigned *)0xE000ED28", "*(unsigned *)0xE000ED38"
# name, what gdb does at main, the signal, CFSR, BFAR (None: not looked at), the handler continue reaches.
FAULTS = [
    ("an undefined instruction", ["set {short}$pc = 0xde00"], "SIGILL", 1 << 16, None, "HardFault_Handler"),
    ("a read where nothing is", ["set $r0 = 0x60000000", "set {short}$pc = 0x6800"], "SIGBUS",
     (1 << 15) | (1 << 9), 0x60000000, "HardFault_Handler"),
    # CCR.DIV_0_TRP on, UsageFault enabled in SHCSR: udiv r0, r0, r1 with r1 = 0.
    ("a division by zero that CCR traps",
     ["set *(unsigned *)0xE000ED14 = 0x210", "set *(unsigned *)0xE000ED24 = 0x40000", "set $r1 = 0",
      "set {int}$pc = 0xf0f1fbb0"], "SIGFPE", 1 << 25, None, "UsageFault_Handler"),
    ("a jump where no code is", ["set $pc = 0x60000000"], "SIGSEGV", 1 << 8, None, "HardFault_Handler"),
]


def session_faults(vboard, elf, tmp):
    for i, (name, setup, signal, cfsr, bfar, handler) in enumerate(FAULTS):
        out = os.path.join(tmp, "fault%d" % i)
        log, status, _ = gdb_each(vboard, elf, out, OPEN + setup + [
            "continue", "p/x $pc", "p/x " + CFSR, "p/x " + BFAR, "break " + handler, "continue", "bt", "continue"])
        err = read(out, "vboard.err")
        check("%s: gdb sees %s" % (name, signal), re.search(r"Program received signal %s" % signal, log), log)
        values = [int(v, 16) for v in re.findall(r"^\$\d+ = (0x[0-9a-f]+)", log, re.M)]
        main = re.search(r"Breakpoint 1 at (0x[0-9a-f]+)", log)
        at = 0x60000000 if setup[-1].startswith("set $pc") else int(main.group(1), 16) if main else None
        check("... halted before the faulting instruction (PC %s)" % (at and hex(at)), values[:1] == [at], log)
        check("... CFSR %#x%s in the SCB's registers" % (cfsr, "" if bfar is None else ", BFAR %#x" % bfar),
              len(values) == 3 and values[1] == cfsr and (bfar is None or values[2] == bfar), "%s\n%s" % (values, log))
        check("... continue takes %s, the faulting frame below it" % handler,
              re.search(r"Breakpoint 2, %s" % handler, log) and "<signal handler called>" in log, log)
        check("... and the default handler ends the run: gdb sees why, and exit code 02",
              re.search(r"^vboard: the firmware reached the default handler %s.*\n.*exited with code 02" % handler,
                        log, re.M) and status == 2, log + err)


def session_stray_reads(vboard, elf, tmp):
    out = os.path.join(tmp, "stray")
    log, status, console = gdb_each(vboard, elf, out, OPEN + [
        "p $msp == $sp", "info registers psp primask basepri faultmask control",
        "x/2wx 0x40008000", "x/2wx 0xE000E01C",
        "watch *(unsigned *)0x40000008", "continue", "delete",
        "rwatch *(unsigned *)0x40000008", "continue", "delete",
        "monitor help", "monitor resume", "monitor halt", "monitor reset run", "monitor halt", "continue"])
    err = read(out, "vboard.err")
    check("the system registers by name: $msp is the stack pointer in use",
          re.search(r"^\$1 = true$", log, re.M), log)
    check("... psp, primask, basepri, faultmask, control", all(
        re.search(r"^%s\s+0x0\s" % r, log, re.M) for r in ("psp", "primask", "basepri", "faultmask", "control")), log)
    check("a read of GPIO0 past its first register answers an error (the hole at +4)",
          re.search(r"^0x40008000:\s+0x[0-9a-f]+\s+Cannot access memory at address 0x40008004", log, re.M), log)
    check("... and one past SysTick's last register", "Cannot access memory at address 0xe000e020" in log, log)
    check("monitor help names reset halt, reset run, halt, resume",
          all(("monitor " + c) in log for c in ("reset [halt]", "reset run", "halt", "resume", "help")), log)
    check("monitor resume lets the core run, monitor halt halts it",
          re.search(r"running from PC 0x[0-9A-F]+ \(", log) and re.search(r"\nhalted at PC 0x[0-9A-F]+", log),
          log)
    check("monitor reset run resets the board and lets the core run from the reset vector; halt halts it again",
          re.search(r"board reset: PC 0x[0-9A-F]+ \(Reset_Handler\), running.*\nhalted at PC 0x[0-9A-F]+", log), log)
    check("a watchpoint on a peripheral register stops at the firmware's write",
          re.search(r"Hardware watchpoint 2: \*\(unsigned \*\)0x40000008\s+Old value = \d+\s+New value = \d+", log)
          and "ZEB_SYS_Clock_Select" in log, log)
    check("... and a read watchpoint at the firmware's read (it polls for the clock being ready)",
          re.search(r"Hardware read watchpoint 3: \*\(unsigned \*\)0x40000008\s+Value = \d+", log), log)
    check("the run went on to its end, which gdb sees as an exit (status 0)",
          "exited normally" in log and status == 0 and "Decizie" in console, err)
    check("... and nothing was blamed on the firmware", "not implemented by the model" not in err, err)


def session_stray_connections(vboard, elf, tmp):
    out = os.path.join(tmp, "connections")
    os.mkdir(out)
    proc, port = start(vboard, elf, out)
    garbage = socket.create_connection(("127.0.0.1", port))
    garbage.sendall(b"garbage\n")
    garbage.settimeout(30)
    check("a connection that sends no protocol is closed by the stub", garbage.recv(100) == b"")
    garbage.close()
    socket.create_connection(("127.0.0.1", port)).close()  # and one that closes at once
    time.sleep(0.2)
    sock = socket.create_connection(("127.0.0.1", port))
    check("the next connection is served: the core halted at reset", (exchange(sock, b"?") or b"").startswith(b"T05"))
    sock.sendall(b"$c#63")
    check("the end of the run reaches the debugger as an exit with its status (W00)", receive(sock) == b"W00")
    sock.close()
    status = proc.wait(timeout=60)
    err = read(out, "vboard.err")
    check("... the demo ran to its end, status 0", status == 0, err)
    check("... saying it dropped the two", err.count("dropped") == 2, err)


def session_reset_replays(vboard, elf, tmp):
    fresh = os.path.join(tmp, "fresh")  # session_with_reset's
    expected = read(fresh, "console.txt")
    out = os.path.join(tmp, "replay")
    log, status, console = gdb_each(vboard, elf, out, [
        "set pagination off", "set confirm off", "source " + VBOARD_GDB, "target remote :{port}",
        "break report_result", "continue", "monitor reset halt", "p $pc", "stepi", "p $pc", "delete", "continue"])
    check("the breakpoint after the demo's first press was reached", re.search(r"Breakpoint 1, report_result", log), log)
    check("after monitor reset halt gdb shows the reset vector (tools/vboard.gdb)",
          re.search(r"^\$1 = .*<Reset_Handler\(\)>$", log, re.M), log)
    check("... and a step goes on from there", re.search(r"^\$2 = .*<Reset_Handler\(\)\+\d+>", log, re.M), log)
    check("the script's presses start again from the reset: the run ends as a fresh one, status 0",
          status == 0 and console.endswith(expected) and console.count("Decizie") == expected.count("Decizie") == 2,
          "%s\n%s" % (console, read(out, "vboard.err")))
    out = os.path.join(tmp, "rerun")
    log, status, console = gdb_each(vboard, elf, out, [
        "set pagination off", "set confirm off", "target extended-remote :{port}", "break report_result", "continue",
        "run", "p $pc", "bt 1"])
    check("gdb's run (extended-remote) resets the board and stops at the breakpoint again, registers fresh",
          len(re.findall(r"Breakpoint 1, report_result", log)) == 2 and re.search(r"^\$1 = .*<report_result", log, re.M),
          log)


def exchange(sock, payload):
    """Sends one packet, returns the reply's payload (acknowledgements dropped)."""
    sock.sendall(b"$%s#%02x" % (payload, sum(payload) & 0xFF))
    return receive(sock)


def receive(sock):
    data = b""
    while not re.search(rb"\$([^#]*)#[0-9a-f]{2}", data):
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    sock.sendall(b"+")
    return re.search(rb"\$([^#]*)#", data).group(1)


def session_by_hand(vboard, elf, tmp):
    out = os.path.join(tmp, "raw")
    os.mkdir(out)
    proc, port = start(vboard, elf, out)
    sock = socket.create_connection(("127.0.0.1", port))
    check("the first stop reply is a halt", exchange(sock, b"?").startswith(b"T05"))
    sock.sendall(b"$c#63")
    time.sleep(0.3)
    sock.sendall(b"\x03")
    check("Ctrl-C halts the running core (SIGINT)", (receive(sock) or b"").startswith(b"T02"))
    # SysTick, started from the debugger (no interrupt), counts core clocks
    # down from 0xFFFFFF: it shows how much virtual time passes.
    exchange(sock, b"Me000e014,4:ffffff00")
    exchange(sock, b"Me000e010,4:05000000")

    def systick():
        v = exchange(sock, b"me000e018,4")
        return int.from_bytes(bytes.fromhex(v.decode()), "little")

    before = systick()
    time.sleep(0.3)
    check("time stands still while halted: SysTick's counter reads the same", systick() == before)
    exchange(sock, b"s")
    step = before - systick()
    check("a single step costs only its own cycles (SysTick moved by %d)" % step, 0 <= step <= 64)
    sock.sendall(b"$c#63")
    time.sleep(0.3)
    sock.sendall(b"\x03")
    receive(sock)
    check("running, time goes on", systick() != before - step)
    sock.close()
    status = proc.wait(timeout=60)
    check("closing the connection ends the run with status 0", status == 0)
    check("... saying so", "the debugger closed the connection" in read(out, "vboard.err"), read(out, "vboard.err"))


GDB_BACKWARDS = """set pagination off
set confirm off
target remote :{port}
set var prag = 7
break main
continue
next
next
next
echo @reverse-next\\n
reverse-next
echo @reverse-step\\n
reverse-step
echo @reverse-nexti\\n
reverse-nexti
echo @forward\\n
watch prag
continue
next
next
reverse-continue
p prag
p $pc
stepi
p prag
reverse-stepi
p prag
p $pc
p/x $r1
reverse-stepi
p $pc
stepi
p $pc
p/x $r1
delete
reverse-finish
p $pc
reverse-continue
p $pc
p prag
continue
"""


def session_backwards(vboard, elf, tmp):
    out = os.path.join(tmp, "backwards")
    log, status, console = gdb_run(vboard, elf, out, GDB_BACKWARDS)
    values = dict(re.findall(r"^\$(\d+) = (.*)$", log, re.M))

    def pc(n):
        m = re.search(r"0x([0-9a-f]+)", values.get(n, ""))
        return int(m.group(1), 16) if m else -1

    check("gdb goes backwards on this target", "does not support" not in log, log)
    part = dict(re.findall(r"^@([\w-]+)\n(.*?)(?=^@|\Z)", log, re.M | re.S))
    check("reverse-next from main's fourth line comes back to its third (81)",
          re.match(r"81\s+ZEB_SYS_Clock_Select", part.get("reverse-next", "")), part.get("reverse-next"))
    check("reverse-step goes back into the call on the line before, at its last line",
          re.search(r"in ZEB_ICC_Enable .*\n\d+\s+}", part.get("reverse-step", "")), part.get("reverse-step"))
    check("reverse-nexti one instruction further back, in the same function",
          re.match(r"0x[0-9a-f]+\s+\d+\s+", part.get("reverse-nexti", "")), part.get("reverse-nexti"))
    check("reverse-continue stops at the write of the watched variable (report.cpp:45, prag = 90)",
          re.search(r"Old value = 90\s+New value = 0", log) and "report.cpp:45" in log, log)
    check("... with the value before the write", values.get("1") == "0", log)
    check("... and the instruction there writes it (stepi: 90)", values.get("3") == "90", log)
    check("reverse-stepi undoes the write: prag 0 again, back at the store",
          values.get("4") == "0" and pc("5") == pc("2") > 0, log)
    check("reverse-stepi lands on the instruction before (2 or 4 bytes back)", 2 <= pc("2") - pc("7") <= 4, log)
    check("... and stepi from there comes back to the store, r1 as it was",
          pc("8") == pc("2") and values.get("9") == values.get("6"), log)
    check("reverse-finish goes back to the call of report_result, in main",
          re.search(r"in main \(\) at \S+\n\d+\s+.*report_result\(", log) and "<main()" in values.get("10", ""), log)
    check("reverse-continue with no breakpoint left reaches the start of the history, the reset",
          "No more reverse-execution history" in log and "Reset_Handler" in values.get("11", ""), log)
    check("... where the variable set from the debugger at the reset is set again", values.get("12") == "7", log)
    check("then the run goes on to its end", status == 0 and "exited normally" in log, log)
    demo = os.path.join(tmp, "demo")
    subprocess.run([vboard, "--elf", elf, "--out", demo, "--quiet"], check=True, capture_output=True, timeout=300)
    check("the console is printed once, as the demo's is", console == read(demo, "console.txt"), console)


def session_halts_change_nothing(vboard, elf, tmp):
    out = os.path.join(tmp, "halts")
    args = ["--no-stdin", "--time-limit", "20", "--trace-io", "io.trace"]
    log, status, _ = gdb_each(vboard, elf, out, ["target remote :{port}", "break zeb_core.h:72", "continue", "delete",
                                                 "stepi", "stepi", "stepi", "stepi", "continue"], args)
    check("the session halted in the poll loop and stepped through it", log.count("72\t    while") >= 2, log)
    plain = os.path.join(tmp, "halts-plain")
    os.mkdir(plain)
    subprocess.run([vboard, "--elf", elf, "--out", plain, "--quiet", *args], cwd=plain, check=True,
                   capture_output=True, timeout=300)
    with open(os.path.join(out, "io.trace"), "rb") as a, open(os.path.join(plain, "io.trace"), "rb") as b:
        check("the register-access log is the one of the run without a debugger", status == 0 and a.read() == b.read())


def run_parts(parts):
    """Each part(vboard, elf, scratch folder) in turn, VBOARD and ELF from the
    command line; the status: 1 with a failed check, 77 (skipped) without a
    chip image."""
    vboard, elf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(elf):
        print("skipped: no chip image at %s (cmake --preset target && cmake --build build/target)" % elf)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        for part in parts:
            part(vboard, elf, tmp)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


def main():
    return run_parts([session_with_gdb, session_with_reset, session_by_hand, session_faults, session_stray_reads,
                      session_stray_connections, session_reset_replays, session_backwards,
                      session_halts_change_nothing])


if __name__ == "__main__":
    sys.exit(main())
