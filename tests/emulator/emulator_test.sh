#!/usr/bin/env bash
# The chip image on the emulated core.
#
#   emulator_test.sh demo VBOARD ELF   the demo on firmware.elf prints what the
#                                      host build prints (the accelerator's
#                                      time line apart: docs/virtual-board.md)
#   emulator_test.sh core VBOARD       small hand-written images: exception
#                                      frames, and faults named by PC,
#                                      address and handler
#
# Exits 77 (skipped) when the chip image or the cross assembler is missing.
set -u
mode=$1
vboard=$2
. "$(dirname "$0")/../support/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" # the demo writes its screenshots into the working folder

case $mode in
demo)
    elf=$3
    if [ ! -f "$elf" ]; then
        echo "skipped: no chip image at $elf (cmake --preset target && cmake --build build/target)"
        exit 77
    fi
    "$vboard" --quiet >host.out 2>host.err
    check "the host build runs the demo, status 0" test $? -eq 0
    "$vboard" --elf "$elf" --quiet >chip.out 2>chip.err
    status=$?
    check "the chip image runs the demo, status 0" test "$status" -eq 0
    [ "$status" -eq 0 ] || cat chip.err
    timing='^Timp de prelucrare CNN: [0-9]+ us'
    check "the chip image reports both inference times" test "$(grep -Ec "$timing" chip.out)" -eq 2
    grep -Ev "$timing" host.out >host.rest
    grep -Ev "$timing" chip.out >chip.rest
    check "both classifications were printed" test "$(grep -c '^Decizie: ' chip.rest)" -eq 2
    check "the console bytes are the host build's, the timing lines apart" cmp -s host.rest chip.rest
    if ! cmp -s host.rest chip.rest; then
        diff host.rest chip.rest | head -20
        echo "(is $elf older than the sources? cmake --build build/target)"
    fi

    "$vboard" --elf "$tmp/missing.elf" >/dev/null 2>err
    check "a missing image exits with status 2" test $? -eq 2
    check "a missing image is named" grep -q "missing.elf: cannot open" err
    ;;
core)
    src=$(dirname "$0")
    [ "${src:0:1}" = / ] || src=$OLDPWD/$src
    if ! command -v arm-none-eabi-gcc >/dev/null; then
        echo "skipped: no arm-none-eabi-gcc"
        exit 77
    fi
    build() { # case
        arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -nostdlib -D"CASE_$1" \
            -Wl,-Ttext=0x10000000 -Wl,--entry=reset "$src/emulator_programs.S" -o "$1.elf"
    }
    run() { # case: status in $status, message in $1.err
        build "$1" || { status=99; return; }
        "$vboard" --elf "$1.elf" --quiet --no-stdin >"$1.out" 2>"$1.err"
        status=$?
    }

    run FPU_FRAME
    check "an interrupt with the FPU context active returns to a thread that finds its registers" test "$status" -eq 1
    check "... and the thread reached its end (pass)" grep -q "at PC 0x[0-9A-F]* (pass)" FPU_FRAME.err

    run UNMAPPED_READ
    check "a read where nothing is mapped is a fault, status 2" test "$status" -eq 2
    check "... naming the address" grep -q "read of 4 bytes at 0x60000004" UNMAPPED_READ.err
    check "... the instruction" grep -q "by the instruction at PC 0x[0-9A-F]* (bad_read+0x6)" UNMAPPED_READ.err
    check "... and the handler the chip would enter" grep -q "HardFault_Handler" UNMAPPED_READ.err

    run UNDEFINED
    check "an undefined instruction is a fault naming its PC" \
        bash -c "[ $status -eq 2 ] && grep -q 'undefined instruction at PC 0x[0-9A-F]* (reset+0x2)' UNDEFINED.err"

    run FPU_OFF
    check "the FPU used before CPACR enables it is a fault naming the instruction" \
        bash -c "[ $status -eq 2 ] && grep -q 'floating-point instruction at PC 0x[0-9A-F]* (early_float+0x2)' FPU_OFF.err"

    run DEFAULT_HANDLER
    check "an interrupt whose vector is the default handler stops the run, status 2" test "$status" -eq 2
    check "... naming the handler" grep -q "default handler SysTick_Handler" DEFAULT_HANDLER.err
    ;;
*)
    echo "usage: $0 demo VBOARD ELF | core VBOARD" >&2
    exit 2
    ;;
esac

check_summary
