#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (Debian: clang, libclang-rt-14-dev). Targets:
#   store   the display's store readers, drawing and RLE8 decoder (fuzz_store.cpp)
#   photo   the virtual board's photo reader (fuzz_photo.cpp; libjpeg-dev,
#           libpng-dev, and python3-pil for the seed photos)
#   gdb     the GDB stub's packet layer (fuzz_gdb.cpp)
#
#   tests/fuzz/run.sh [TARGET]              1,000,000 executions (a few minutes)
#   tests/fuzz/run.sh [TARGET] --smoke      a short run, as the test suite does
#   tests/fuzz/run.sh [TARGET] -- ARGS...   extra libFuzzer arguments
#
# TARGET is store when not given. Builds into build/fuzz/ (or $FUZZ_DIR); the
# corpus grows in its corpus-TARGET/ folder and starts from small files
# written here. A crash leaves its input in build/fuzz/ and fails the script.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(realpath -m "${FUZZ_DIR:-$root/build/fuzz}")"
target=store
case "${1:-}" in store | photo | gdb) target="$1"; shift ;; esac
runs=1000000
if [[ "${1:-}" == "--smoke" ]]; then
    runs=3000
    shift
fi
[[ "${1:-}" == "--" ]] && shift

CXX="${CXX_FUZZ:-clang++}"
corpus="$out/corpus-$target"
mkdir -p "$corpus"
build() { # OUTPUT SOURCES... [LIBRARIES...]
    local output="$1"
    shift
    "$CXX" -std=c++20 -O2 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$root" "$@" -o "$out/$output"
}

case "$target" in
store)
    build fuzz_store "$root/tests/fuzz/fuzz_store.cpp" \
        "$root/display/tft.cpp" "$root/display/tft_store.cpp" "$root/display/tft_draw.cpp"
    max_len=4096
    # Seeds: a small well-formed store (palette, raw and RLE8 bitmaps, a font).
    /usr/bin/python3 - "$corpus" <<'PY'
import struct, sys
from pathlib import Path
def table(at, recs):
    pos = at + 1 + 4 * len(recs); offs = []
    for r in recs:
        offs.append(pos); pos += len(r)
    return bytes([len(recs)]) + b"".join(struct.pack("<I", o) for o in offs) + b"".join(recs), pos
pal = bytes(range(256)) * 4
raw = struct.pack("<IIBBI", 6, 3, 0, 0, 24) + bytes(range(24))
rle = bytes([3, 7, 0, 3, 10, 11, 12, 0, 0, 0, 2, 5, 0, 2, 1, 1, 1, 9, 0, 1])
rleb = struct.pack("<IIBBI", 8, 2, 0, 1, len(rle)) + rle
font = bytes([3, 0]) + struct.pack("<HBBHBBHBB", 0, 2, 65, 2, 3, 66, 5, 1, 103)
p, fa = table(24, [pal])
f, ba = table(fa, [font])
b, end = table(ba, [raw, rleb])
store = struct.pack("<6I", 24, fa, ba, 1, 1, 2) + p + f + b
corpus = Path(sys.argv[1])
(corpus / "seed_store").write_bytes(bytes([100, 50, 8, 2]) + store)
(corpus / "seed_edge").write_bytes(bytes([255, 255, 255, 255]) + store)
PY
    ;;
photo)
    build fuzz_photo "$root/tests/fuzz/fuzz_photo.cpp" "$root/sim/parts/photo.cpp" \
        $(pkg-config --cflags --libs libjpeg libpng zlib)
    max_len=16384
    # Seeds: tiny photos of each kind the reader takes, with and without an
    # EXIF orientation (both byte orders).
    /usr/bin/python3 - "$corpus" <<'PY'
import io, sys
from pathlib import Path
from PIL import Image
corpus = Path(sys.argv[1])
rgb = Image.new("RGB", (24, 16))
rgb.putdata([(x * 10, y * 15, (x * y) % 256) for y in range(16) for x in range(24)])
def exif_le(o):
    e = Image.Exif()
    e[0x0112] = o
    return e.tobytes()
def exif_be(o):
    return b"Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0" + bytes([o]) + b"\0\0\0\0\0\0"
def save(name, im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    (corpus / name).write_bytes(b.getvalue())
save("seed_baseline.jpg", rgb, "JPEG", quality=75)
save("seed_444.jpg", rgb, "JPEG", quality=90, subsampling=0)
save("seed_progressive.jpg", rgb, "JPEG", progressive=True)
save("seed_grey.jpg", rgb.convert("L"), "JPEG")
save("seed_cmyk.jpg", rgb.convert("CMYK"), "JPEG")
save("seed_exif6_le.jpg", rgb, "JPEG", exif=exif_le(6))
save("seed_exif3_be.jpg", rgb, "JPEG", exif=exif_be(3))
save("seed_rgb.png", rgb, "PNG")
save("seed_rgba.png", rgb.convert("RGBA"), "PNG")
save("seed_palette.png", rgb.convert("P"), "PNG", transparency=3)
save("seed_grey16.png", rgb.convert("I").point(lambda v: v * 200), "PNG")
save("seed_bilevel.png", rgb.convert("1"), "PNG")
save("seed_exif8.png", rgb, "PNG", exif=exif_le(8))
save("seed.ppm", rgb, "PPM")
save("seed.pgm", rgb.convert("L"), "PPM")
PY
    ;;
gdb)
    build fuzz_gdb "$root/tests/fuzz/fuzz_gdb.cpp" "$root/sim/emulator/gdb_stub.cpp"
    max_len=8192
    # Seeds: a debugger's opening, memory and register traffic, escapes, a bad checksum.
    printf '\000+$qSupported:multiprocess+;swbreak+#c9$?#3f$g#67$m20000000,10#88\003$Z2,100,4#00' >"$corpus/seed_session"
    printf '\001X20,4:}]}\003ab' >"$corpus/seed_binary"
    printf '\001qXfer:features:read:target.xml:0,400' >"$corpus/seed_xfer"
    printf '\001vCont;s:1;c' >"$corpus/seed_vcont"
    printf '\001qRcmd,68616c74' >"$corpus/seed_monitor"
    printf '\001P1a=0102030405060708' >"$corpus/seed_register"
    printf '\001p30' >"$corpus/seed_system_register"
    # The monitor commands (reset halt, reset run, resume, help, with stray blanks) and extended mode's run.
    printf '\000$qRcmd,72657365742068616c74#72$qRcmd,7265736574202072756e20#cd$qRcmd,726573756d65#d2' >"$corpus/seed_monitor_words"
    printf '\001qRcmd,68656c70' >"$corpus/seed_monitor_help"
    printf '\000$!#21$vRun;#e6$vKill;1#6e$k#6b' >"$corpus/seed_extended"
    printf '\000garbage$?#3f' >"$corpus/seed_stray"
    # Backwards: bs, bc, and a monitor save with its file name.
    printf '\000$bs#d5$bc#c5$b9600#00' >"$corpus/seed_reverse"
    printf '\001qRcmd,736176652073312e7374617465' >"$corpus/seed_monitor_save"
    ;;
esac

cd "$out"
"$out/fuzz_$target" -runs="$runs" -max_len="$max_len" -timeout=10 -print_final_stats=1 "$@" "$corpus"
