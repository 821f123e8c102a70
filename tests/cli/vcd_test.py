#!/usr/bin/python3
"""vboard --vcd: the trace of the board's wires, decoded by Debian's sigrok-cli.

usage: vcd_test.py VBOARD [FIRMWARE.ELF]

On the host build, and on the chip image when it is given and built:
- the UART decoder at 115200 baud on uart0_tx reads the console as the
  runner printed it, first line included;
- the I2C decoder on sccb_scl/sccb_sda reads the sensor's start-up register
  writes at address 0x3C;
- the SPI decoder (9-bit words, mode 0) on spi0_sck/spi0_mosi/spi0_ss reads
  the panel's first commands and their data;
- in camera mode (docs/examples/camera.script), the buttons are low while
  pressed, every camera frame is a VSYNC pulse and then 128 HREF pulses of
  256 PCLK pulses (128 pixels of two bytes), and cnn_busy is high once, as
  long as the firmware's own measure of the accelerator's time;
- --from 2 --to 6 holds the levels at 2 ms and then the changes of the whole
  trace within the window, ending at 6 ms, and the UART decoder reads a
  piece of the console from it; a block's name in --vcd-signals (spi0)
  stands for its signals.
Exit 77 (skipped) when sigrok-cli is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CONSOLE_FIRST_LINE = "Exemplu de retea neuronala CNN cu 2 clase (Mirelo)"
# The sensor's soft reset, then the first entries of its start-up table.
SOFT_RESET = (0x12, 0x80)
SENSOR_TABLE = [(0x69, 0x52), (0x1E, 0xB3), (0x48, 0x42), (0xFF, 0x01)]
# The panel's first registers and values (9-bit words: bit 8 set for data).
PANEL_WRITES = [(0x28, 0x0006), (0x00, 0x0001), (0x10, 0x0000), (0x01, 0x72EF), (0x02, 0x0600), (0x03, 0x6A38)]

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def trace(vboard, elf, folder, name, ms, signals, more=()):
    """Runs the board for `ms` of virtual time; returns the VCD and the console."""
    path = os.path.join(folder, name + ".vcd")
    cmd = [vboard, "--no-stdin", "--quiet", "--time-limit", str(ms), "--vcd", path, "--vcd-signals", signals, *more]
    if elf:
        cmd += ["--elf", elf]
    run = subprocess.run(cmd, capture_output=True, timeout=600)
    if run.returncode != 0:
        sys.exit("vboard failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
    return path, run.stdout


def decode(path, decoder, annotations, downsample=1):
    """The decoder's annotations, one string each (what follows 'name-1: ')."""
    cmd = ["sigrok-cli", "-I", "vcd:downsample=%d" % downsample, "-i", path, "-P", decoder, "-A", annotations]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=True).stdout
    return [line.split(": ", 1)[1] for line in out.splitlines() if ": " in line]


def uart(vboard, elf, folder, tag):
    path, console = trace(vboard, elf, folder, "uart", 10, "uart0_tx")
    data = bytes(int(b, 16) for b in decode(path, "uart:rx=uart0_tx:baudrate=115200", "uart=rx-data"))
    check(CONSOLE_FIRST_LINE.encode() in console, tag + ": the console's first line within 10 ms")
    check(data == console, tag + ": UART decoder on uart0_tx reads the console (%d bytes)" % len(console))


def sccb(vboard, elf, folder, tag):
    path, _ = trace(vboard, elf, folder, "sccb", 1600, "sccb_scl,sccb_sda")
    # 1 ns steps; the bus runs at tens of kHz, so 100 ns samples are plenty.
    writes, current = [], None
    for a in decode(path, "i2c:scl=sccb_scl:sda=sccb_sda", "i2c=address-write:data-write:nack", downsample=100):
        if a.startswith("Address write: "):
            current = [int(a.split(": ")[1], 16)]
            writes.append(current)
        elif a.startswith("Data write: ") and current is not None:
            current.append(int(a.split(": ")[1], 16))
    regs = [(w[1], w[2]) for w in writes if len(w) == 3]
    check(len(writes) > 0 and all(w[0] == 0x3C for w in writes), tag + ": every SCCB write is to address 0x3C (%d)" % len(writes))
    table = [r for r in regs if r != SOFT_RESET]
    check(regs[:1] == [SOFT_RESET] and table[:len(SENSOR_TABLE)] == SENSOR_TABLE,
          tag + ": I2C decoder reads the sensor's start-up writes: " + " ".join("%02X=%02X" % r for r in regs[:6]))


def panel(vboard, elf, folder, tag):
    path, _ = trace(vboard, elf, folder, "spi", 30, "spi0_sck,spi0_mosi,spi0_ss")
    words = [int(w, 16) for w in decode(path, "spi:clk=spi0_sck:mosi=spi0_mosi:cs=spi0_ss:wordsize=9", "spi=mosi-data")]
    # A command word (bit 8 clear) names a register; two data words follow.
    writes, i = [], 0
    while i + 2 < len(words) and len(writes) < len(PANEL_WRITES):
        if words[i] & 0x100 or not (words[i + 1] & 0x100 and words[i + 2] & 0x100):
            break
        writes.append((words[i], (words[i + 1] & 0xFF) << 8 | (words[i + 2] & 0xFF)))
        i += 3
    check(writes == PANEL_WRITES, tag + ": SPI decoder reads the panel's first commands: " +
          " ".join("%02X=%04X" % w for w in writes))


def changes(path):
    """The VCD's changes: {signal: [(time in ns, level), ...]}."""
    names, out, t = {}, {}, 0
    with open(path) as f:
        for line in f:
            if line.startswith("$var"):
                _, _, _, ident, name, _ = line.split()
                names[ident] = name
                out[name] = []
            elif line[0] == "#":
                t = int(line[1:])
            elif line[0] in "01" and line[1:-1] in names:
                out[names[line[1:-1]]].append((t, line[0] == "1"))
    return out


def pulses(wave, level=True):
    """(start, end) of each interval at `level` after the initial value."""
    out, begin = [], None
    for t, v in wave[1:]:
        if v == level:
            begin = t
        elif begin is not None:
            out.append((begin, t))
            begin = None
    return out


def camera(vboard, elf, folder, tag):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "examples", "camera.script")
    path = os.path.join(folder, "camera.vcd")
    cmd = [vboard, "run", "--script", script, "--quiet", "--out", folder, "--vcd", path,
           "--vcd-signals", "pb1,pb2,pcif_vsync,pcif_href,pcif_pclk,cnn_busy"]
    if elf:
        cmd += ["--elf", elf]
    run = subprocess.run(cmd, capture_output=True, timeout=600)
    if run.returncode != 0:
        sys.exit("vboard failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
    w = changes(path)
    taps = [round((b - a) / 1e6) for a, b in pulses(w["pb2"], False) + pulses(w["pb1"], False)]
    check(taps == [50, 50, 50], tag + ": PB2 then PB1 twice low for 50 ms each: %s" % taps)

    frames = pulses(w["pcif_vsync"])
    lines = pulses(w["pcif_href"])
    rises = [t for t, v in w["pcif_pclk"][1:] if v]
    per_frame, per_line = [], []
    for i, (start, _) in enumerate(frames):
        end = frames[i + 1][0] if i + 1 < len(frames) else float("inf")
        mine = [line for line in lines if start <= line[0] < end]
        per_frame.append(len(mine))
        per_line += [sum(1 for r in rises if a <= r <= b) for a, b in mine[:3] + mine[-3:]]
    check(len(frames) >= 1 and set(per_frame) == {128}, tag + ": every frame has 128 lines: %s" % per_frame)
    check(set(per_line) == {256}, tag + ": 256 PCLK pulses per line (128 pixels of two bytes): %s" % sorted(set(per_line)))

    busy = pulses(w["cnn_busy"])
    printed = re.search(rb"Timp de prelucrare CNN: (\d+) us", run.stdout)
    check(len(busy) == 1 and printed is not None and abs((busy[0][1] - busy[0][0]) / 1e3 - int(printed.group(1))) < 5,
          tag + ": cnn_busy high once, for the time the firmware prints (%s, %s us)" %
          ([round((b - a) / 1e3) for a, b in busy], printed and printed.group(1).decode()))


def window(vboard, elf, folder, tag):
    full, _ = trace(vboard, elf, folder, "full", 10, "uart0_tx")
    part, _ = trace(vboard, elf, folder, "part", 10, "uart0_tx", ["--from", "2", "--to", "6"])
    whole, cut = changes(full)["uart0_tx"], changes(part)["uart0_tx"]
    before = [v for t, v in whole if t < 2e6][-1]
    inside = [(t, v) for t, v in whole[1:] if 2e6 <= t <= 6e6]
    check(cut[:1] == [(2e6, before)] and cut[1:] == inside and len(inside) > 100,
          tag + ": --from 2 --to 6: the level at 2 ms, then the %d changes of the full trace within the window" %
          len(inside))
    with open(part) as f:
        stamps = [int(line[1:]) for line in f if line[0] == "#"]
    check(stamps[-1] == 6e6, tag + ": ... and the trace ends at 6 ms, not with the run (%d ns)" % stamps[-1])
    read = bytes(int(b, 16) for b in decode(part, "uart:rx=uart0_tx:baudrate=115200", "uart=rx-data"))
    every = bytes(int(b, 16) for b in decode(full, "uart:rx=uart0_tx:baudrate=115200", "uart=rx-data"))
    check(len(read) > 10 and read[1:-1] in every, tag + ": the UART decoder reads the window's piece of the console: %r"
          % read[1:30])
    group, _ = trace(vboard, elf, folder, "group", 1, "spi0,led1")
    with open(group) as f:
        names = [line.split()[4] for line in f if line.startswith("$var")]
    check(names == ["spi0_sck", "spi0_mosi", "spi0_ss", "led1"], tag + ": --vcd-signals spi0,led1 traces %s" % names)


def usage(vboard, folder):
    unknown = ["--vcd", os.path.join(folder, "x.vcd"), "--vcd-signals", "uart0_tx,spi1_sck"]
    for args, says in [(unknown, "unknown signal 'spi1_sck'"),
                       (["--vcd-signals", "led1"], "--vcd-signals goes with --vcd FILE"),
                       (["--vcd", os.path.join(folder, "no", "such", "x.vcd")], "cannot write")]:
        run = subprocess.run([vboard, "--no-stdin", "--time-limit", "1"] + args, capture_output=True, text=True, timeout=60)
        check(run.returncode == 2 and says in run.stderr, "usage error %s: %s" % (" ".join(args[-2:]), run.stderr.strip()))


def main():
    vboard = sys.argv[1]
    elf = sys.argv[2] if len(sys.argv) > 2 and os.path.isfile(sys.argv[2]) else None
    if not shutil.which("sigrok-cli"):
        print("sigrok-cli is not installed (scripts/setup.sh installs it)")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        usage(vboard, folder)
        for tag, image in [("host build", None)] + ([("chip image", elf)] if elf else []):
            uart(vboard, image, folder, tag)
            sccb(vboard, image, folder, tag)
            panel(vboard, image, folder, tag)
            camera(vboard, image, folder, tag)
            window(vboard, image, folder, tag)
    if failures:
        sys.exit("%d check(s) failed" % len(failures))


main()
