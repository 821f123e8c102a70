#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (Debian: clang, libclang-rt-14-dev) one of two targets: the display's store
# readers, drawing and RLE8 decoder (store, the default), or the GDB stub's
# packet layer (gdb).
#
#   tests/fuzz/run.sh [gdb]             1,000,000 executions (a few minutes)
#   tests/fuzz/run.sh [gdb] --smoke     a short run, as the test suite does
#   tests/fuzz/run.sh [gdb] -- ARGS...  extra libFuzzer arguments
#
# Builds into build/fuzz/ (or $FUZZ_DIR); the corpus grows in its corpus/
# folder (corpus_gdb/ for the stub) and starts from small inputs written here.
# A crash leaves its input in build/fuzz/ and fails the script.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(realpath -m "${FUZZ_DIR:-$root/build/fuzz}")"
target=store
if [[ "${1:-}" == "gdb" ]]; then
    target=gdb
    shift
fi
runs=1000000
if [[ "${1:-}" == "--smoke" ]]; then
    runs=3000
    shift
fi
[[ "${1:-}" == "--" ]] && shift

CXX="${CXX_FUZZ:-clang++}"
build() { # fuzz_NAME.cpp and the sources it tests
    local name=$1
    shift
    "$CXX" -std=c++20 -O2 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$root" "$root/tests/fuzz/$name.cpp" "$@" -o "$out/$name"
}

if [[ $target == gdb ]]; then
    corpus="$out/corpus_gdb"
    mkdir -p "$corpus"
    build fuzz_gdb "$root/sim/emulator/gdb_stub.cpp"
    # Seeds: a debugger's opening, memory and register traffic, escapes, a bad checksum.
    printf '\000+$qSupported:multiprocess+;swbreak+#c9$?#3f$g#67$m20000000,10#88\003$Z2,100,4#00' >"$corpus/seed_session"
    printf '\001X20,4:}]}\003ab' >"$corpus/seed_binary"
    printf '\001qXfer:features:read:target.xml:0,400' >"$corpus/seed_xfer"
    printf '\001vCont;s:1;c' >"$corpus/seed_vcont"
    printf '\001qRcmd,68616c74' >"$corpus/seed_monitor"
    printf '\001P1a=0102030405060708' >"$corpus/seed_register"
    cd "$out"
    "$out/fuzz_gdb" -runs="$runs" -max_len=8192 -timeout=10 -print_final_stats=1 "$@" "$corpus"
    exit
fi

corpus="$out/corpus"
mkdir -p "$corpus"
build fuzz_store "$root/display/tft.cpp" "$root/display/tft_store.cpp" "$root/display/tft_draw.cpp"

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

cd "$out"
"$out/fuzz_store" -runs="$runs" -max_len=4096 -timeout=10 -print_final_stats=1 "$@" "$corpus"
