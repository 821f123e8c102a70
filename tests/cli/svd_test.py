#!/usr/bin/python3
"""vboard --svd: the CMSIS-SVD description, read back by Python's XML parser.

usage: svd_test.py VBOARD SVD_PROBE

No SVD consumer is packaged for Debian, so this reads the file as a debugger
would and checks what a peripheral view needs of it:
- the device and its cpu (CM4 with its FPU), the defaults of its registers;
- one peripheral per block of the memory map (svd_probe map), at the block's
  base, with its address blocks and its interrupt lines;
- every register, arrays and clusters expanded, with its name, address,
  size, access, reset value and fields (inside the register, not
  overlapping); the set of (address, block, register) is the set the
  models name when every half word of their ranges is asked (svd_probe
  names), so no register is missing or invented;
- the reset value of every register that takes a read is what a read of the
  fresh model gives (svd_probe read).
Then the usage errors of --svd.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def num(text):
    return int(text, 0)


def text(e, tag):
    child = e.find(tag)
    return None if child is None else child.text


def copies(e):
    """The names and offsets of an element's copies: its dim array, or itself."""
    name = text(e, "name")
    if e.find("dim") is None:
        return [(name, 0)]
    n, step = num(text(e, "dim")), num(text(e, "dimIncrement"))
    return [(name.replace("[%s]", str(i)), i * step) for i in range(n)]


def registers(parent, base, defaults, prefix=""):
    """Every register under `parent` (clusters expanded): dicts with the register's properties."""
    out = []
    for e in parent:
        if e.tag == "cluster":
            for name, step in copies(e):
                out += registers(e, base + num(text(e, "addressOffset")) + step, defaults, prefix + name + ".")
        elif e.tag == "register":
            props = {k: text(e, k) or defaults.get(k) for k in ("size", "access", "resetValue", "resetMask")}
            fields = [(text(f, "name"), num(text(f, "bitOffset")), num(text(f, "bitWidth")))
                      for f in e.iter("field")]
            for name, step in copies(e):
                out.append(dict(props, name=prefix + name, plain=text(e, "name").replace("[%s]", ""),
                                addr=base + num(text(e, "addressOffset")) + step, fields=fields))
    return out


def main():
    vboard, probe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "zantro.svd")
        run = subprocess.run([vboard, "--svd", path], capture_output=True, text=True, timeout=60)
        check(run.returncode == 0 and run.stdout == "" and os.path.getsize(path) > 0,
              "vboard --svd writes the file, prints nothing, status 0 (%d)" % run.returncode)
        device = ET.parse(path).getroot()

        for args, says in [(["--svd", os.path.join(folder, "no", "x.svd")], "--svd: cannot write"),
                           (["--svd"], "--svd needs a value")]:
            r = subprocess.run([vboard] + args, capture_output=True, text=True, timeout=60)
            check(r.returncode == 2 and says in r.stderr, "usage error %s: %s" % (" ".join(args), r.stderr.strip()))

    check(device.tag == "device" and text(device, "name") == "ZANTRO", "the device is named")
    cpu = device.find("cpu")
    check(cpu is not None and text(cpu, "name") == "CM4" and text(cpu, "fpuPresent") == "true"
          and text(cpu, "endian") == "little" and text(cpu, "nvicPrioBits") is not None,
          "the cpu: a Cortex-M4 with its FPU, little-endian")
    check((text(device, "addressUnitBits"), text(device, "width")) == ("8", "32"), "byte addresses, 32-bit bus")
    defaults = {k: text(device, k) for k in ("size", "access", "resetValue", "resetMask")}

    rows = {}
    for line in subprocess.run([probe, "map"], capture_output=True, text=True, check=True).stdout.splitlines():
        _, name, base, irq, lines = line.split()
        rows[name] = (num(base), int(irq), int(lines))
    peripherals = device.findall("peripherals/peripheral")
    check([text(p, "name") for p in peripherals] == list(rows),
          "one peripheral per block of the memory map, in its order (%d)" % len(peripherals))

    svd_regs = {}  # address -> (block, register name as the model says it, register)
    for p in peripherals:
        name = text(p, "name")
        base = num(text(p, "baseAddress"))
        row_base, irq, lines = rows.get(name, (None, -1, 0))
        check(base == row_base, "%s at 0x%08X, as in the memory map" % (name, base))
        want = [] if irq < 0 else [(name if lines == 1 else name + str(i), irq + i) for i in range(lines)]
        got = [(text(i, "name"), num(text(i, "value"))) for i in p.findall("interrupt")]
        check(got == want, "%s interrupts %s" % (name, got))
        blocks = [(num(text(b, "offset")), num(text(b, "size")), text(b, "usage")) for b in p.findall("addressBlock")]
        check(blocks and all(u == "registers" and s > 0 for _, s, u in blocks), "%s address blocks %s" % (
            name, ", ".join("0x%X+0x%X" % (o, s) for o, s, _ in blocks[:4]) + (" ..." if len(blocks) > 4 else "")))
        regs = registers(p.find("registers"), base, defaults)
        bad = []
        for r in regs:
            size, reset, mask = num(r["size"]), num(r["resetValue"]), num(r["resetMask"])
            inside = any(base + o <= r["addr"] and r["addr"] + size // 8 <= base + o + s for o, s, _ in blocks)
            bits = 0
            fields_ok = True
            for _, off, width in r["fields"]:
                m = ((1 << width) - 1) << off
                fields_ok &= width > 0 and off + width <= size and not bits & m
                bits |= m
            if not (size in (16, 32) and r["access"] in ("read-write", "read-only", "write-only") and inside
                    and reset < (1 << size) and mask == (1 << size) - 1 and fields_ok and r["addr"] not in svd_regs
                    and r["addr"] % (size // 8) == 0):
                bad.append(r["name"])
            svd_regs[r["addr"]] = (name, r["plain"], r)
        check(regs and not bad, "%s: %d registers with size, access, reset value, fields in bounds%s" % (
            name, len(regs), (": bad " + ", ".join(bad)) if bad else ""))

    named = {}
    for line in subprocess.run([probe, "names"], capture_output=True, text=True, check=True).stdout.splitlines():
        _, addr, block, reg = line.split()
        named[num(addr)] = (block, reg)
    got = {a: (b, n) for a, (b, n, _) in svd_regs.items()}
    missing = sorted(set(named.items()) - set(got.items()))
    extra = sorted(set(got.items()) - set(named.items()))
    check(not missing and not extra, "the %d registers are the ones the models name at their addresses%s%s" % (
        len(got), "; missing: %s" % ["0x%08X %s.%s" % (a, *n) for a, n in missing[:5]] if missing else "",
        "; not the models': %s" % ["0x%08X %s.%s" % (a, *n) for a, n in extra[:5]] if extra else ""))
    check(sum(1 for _, _, r in svd_regs.values() if r["fields"]) >= 20, "registers with fields are described")

    readable = sorted(a for a, (_, _, r) in svd_regs.items() if r["access"] != "write-only")
    listing = "".join("0x%08X %s\n" % (a, svd_regs[a][2]["size"]) for a in readable)
    reads = subprocess.run([probe, "read"], input=listing, capture_output=True, text=True, check=True).stdout
    values = {num(a): num(v) for _, a, v in (line.split() for line in reads.splitlines())}
    differ = []
    for a in readable:
        block, _, r = svd_regs[a]
        if values.get(a) != num(r["resetValue"]):
            differ.append("%s.%s: SVD %s, model 0x%X" % (block, r["name"], r["resetValue"], values.get(a, -1)))
    check(len(values) == len(readable) and not differ,
          "the reset value of each of the %d readable registers is what the fresh model reads%s" % (
              len(readable), ": " + "; ".join(differ[:8]) if differ else ""))
    check(any(r["access"] == "write-only" for _, _, r in svd_regs.values())
          and any(r["access"] == "read-only" for _, _, r in svd_regs.values()), "read-only and write-only registers")

    if failures:
        sys.exit("%d check(s) failed" % len(failures))


main()
