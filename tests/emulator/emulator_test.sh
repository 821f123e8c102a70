#!/usr/bin/env bash
# The chip image on the emulated core.
#
#   emulator_test.sh demo VBOARD ELF   the demo on firmware.elf prints what the
#                                      host build prints (the accelerator's
#                                      time line apart: docs/virtual-board.md)
#   emulator_test.sh core VBOARD       small hand-written images: exception
#                                      frames, and faults named by PC,
#                                      address and handler
#   emulator_test.sh profile VBOARD ELF  --profile and --coverage of a run
#                                      through one classification
#
# Exits 77 (skipped) when the chip image or the cross assembler is missing.
set -u
mode=$1
vboard=$2
. "$(dirname "$0")/../support/check.sh"
src=$(cd "$(dirname "$0")" && pwd)
# The test programs (emulator_programs.S, one case each): linked at the flash base.
cross=(arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -nostdlib
    -Wl,-Ttext=0x10000000 -Wl,--entry=reset)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" # the demo writes its screenshots into the working folder

need_image() { # elf
    if [ ! -f "$1" ]; then
        echo "skipped: no chip image at $1 (cmake --preset target && cmake --build build/target)"
        exit 77
    fi
}

case $mode in
demo)
    elf=$3
    need_image "$elf"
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
    if ! command -v arm-none-eabi-gcc >/dev/null; then
        echo "skipped: no arm-none-eabi-gcc"
        exit 77
    fi
    build() { # case [output name, more -D options]
        "${cross[@]}" -D"CASE_$1" "${@:3}" "$src/emulator_programs.S" -o "${2:-$1}.elf"
    }
    run() { # case [output name, more -D options]: status in $status, message in NAME.err
        local name=${2:-$1}
        build "$@" || { status=99; return; }
        timeout 60 "$vboard" --elf "$name.elf" --quiet --no-stdin >"$name.out" 2>"$name.err"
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

    # Usage faults the core takes (or not) for one instruction. Columns: CCR,
    # SHCSR, R0's offset from a word boundary, R1, whether R2 must be 0
    # after the instruction, the instruction, and what the run reports: "pass"
    # when it runs, else the report's start (the instruction, at `insn`) and
    # the exception the chip would take.
    n=0
    while IFS='|' read -r ccr shcsr off r1 zero insn report handler; do
        n=$((n + 1))
        run TRAP "trap$n" -DTRAP_CCR="$ccr" -DTRAP_SHCSR="$shcsr" -DTRAP_OFFSET="$off" -DTRAP_R1="$r1" -DTRAP_ZERO="$zero" \
            -DTRAP_INSN="$insn"
        what="$insn, CCR $ccr, SHCSR $shcsr, R0 offset $off, R1 $r1"
        if [ "$report" = pass ]; then
            check "$what: runs" bash -c "[ $status -eq 1 ] && grep -q '(pass)' trap$n.err"
        else
            check "$what: a usage fault" bash -c "[ $status -eq 2 ] && grep -qF '$report at PC ' trap$n.err"
            check "... naming the instruction and $handler" \
                bash -c "grep -q 'at PC 0x[0-9A-F]* (insn)' trap$n.err && grep -qF '$handler' trap$n.err"
        fi
        [ "$status" -le 2 ] || cat "trap$n.err"
    done <<'TABLE'
0x200|0|2|0|0|ldrd r2, r3, [r0]|usage fault (UNALIGNED): LDRD (E9D0 2300)|a HardFault (HardFault_Handler)
0x200|0|2|0|0|strd r2, r3, [r0, #8]|usage fault (UNALIGNED): STRD (E9C0 2302)|a HardFault (HardFault_Handler)
0x200|0|2|0|0|ldmia r0!, {r2, r3}|usage fault (UNALIGNED): LDM (C80C)|a HardFault (HardFault_Handler)
0x200|0|1|0|0|stmdb r0, {r2, r3}|usage fault (UNALIGNED): STM (E900 000C)|a HardFault (HardFault_Handler)
0x200|0x40000|2|0|0|ldrd r2, r3, [r0]|usage fault (UNALIGNED): LDRD (E9D0 2300)|a UsageFault (UsageFault_Handler)
0x208|0|1|0|0|ldr r2, [r0]|usage fault (UNALIGNED): LDR (6802)|a HardFault (HardFault_Handler)
0x208|0|0|0|0|ldrh.w r2, [r0, #3]|usage fault (UNALIGNED): LDRH (F8B0 2003)|a HardFault (HardFault_Handler)
0x210|0|0|0|0|sdiv r2, r0, r1|usage fault (DIVBYZERO): SDIV (FB90 F2F1)|a HardFault (HardFault_Handler)
0x210|0x40000|0|0|0|udiv r2, r0, r1|usage fault (DIVBYZERO): UDIV (FBB0 F2F1)|a UsageFault (UsageFault_Handler)
0x200|0|1|0|0|ldr r2, [r0]|pass|
0x200|0|3|0|0|strh r2, [r0]|pass|
0x200|0|0|0|1|sdiv r2, r0, r1|pass|
0x200|0|0|0|1|udiv r2, r0, r1|pass|
0x218|0|0|3|0|sdiv r2, r0, r1|pass|
0x218|0|0|0|0|ldrd r2, r3, [r0]|pass|
0x218|0|0|0|0|strd r2, r3, [r0]|pass|
0x218|0|0|0|0|ldmia r0!, {r2, r3}|pass|
0x218|0|0|0|0|stmdb r0, {r2, r3}|pass|
0x218|0|2|0|0|ldrh r2, [r0]|pass|
TABLE

    # A handler that leaves its interrupt pending is taken again before the
    # code it interrupted runs: one run short of the limit is let through.
    run STORM storm_short -DSTORM_RUNS=99999
    check "an interrupt taken 99999 times back to back, then cleared, lets the thread run (pass)" \
        bash -c "[ $status -eq 1 ] && grep -q '(pass)' storm_short.err"
    run STORM storm -DSTORM_RUNS=100000
    check "taken 100000 times back to back, it stops the run, status 2" test "$status" -eq 2
    check "... naming the interrupt and why" grep -q "interrupt 0 was taken 100000 times back to back: its handler returns with the interrupt still pending" storm.err
    run STORM storm_turns -DSTORM_RUNS=200000 -DSTORM_TURNS
    check "two handlers pending each other in turn stop the run, status 2" test "$status" -eq 2
    check "... naming both" grep -q "interrupt 0 and interrupt 1 were taken 100000 times back to back, in turn" storm_turns.err

    run IDLE
    check "an interrupt unmasked right before an idle loop is taken before the loop stops the run (pass)" \
        bash -c "[ $status -eq 1 ] && grep -q '(pass)' IDLE.err"
    [ "$status" -eq 1 ] || cat IDLE.err

    run RAM_POLL
    check "a loop that polls a RAM word nothing can change ends the run like the host build's idle (status 0)" \
        test "$status" -eq 0
    [ "$status" -eq 0 ] || cat RAM_POLL.err

    run DEFAULT_HANDLER
    check "an interrupt whose vector is the default handler stops the run, status 2" test "$status" -eq 2
    check "... naming the handler" grep -q "default handler SysTick_Handler" DEFAULT_HANDLER.err
    ;;
profile)
    elf=$3
    need_image "$elf"
    # Boot, test mode, and the first test image through the accelerator.
    "$vboard" --elf "$elf" --no-stdin --press PB1 3000 50 --press PB1 3500 50 --time-limit 4000 \
        --profile stacks.txt --coverage lines.info >run.out 2>run.err
    check "a profiled run ends at its time limit, status 0" test $? -eq 0
    check "every line of the profile is a stack and a count" bash -c "! grep -Evq '^[^ ;]+(;[^;]+)* [0-9]+\$' stacks.txt"
    instructions=$(sed -n 's/^vboard: \([0-9]*\) instructions executed.*/\1/p' run.err)
    total=$(awk '{ s += $NF } END { print s }' stacks.txt)
    in_main=$(awk '$1 ~ /;main(;|$)/ { s += $NF } END { print s }' stacks.txt)
    check "the profile's cycles are the instructions and at most 2 cycles an access more" \
        test "$instructions" -gt 0 -a "$total" -ge "$instructions" -a "$total" -le $((3 * instructions))
    check "nearly all of them are spent below main, reached from the reset handler" \
        bash -c "grep -q '^Reset_Handler;zeb_reset_continue;main;' stacks.txt && [ $in_main -ge $((total * 99 / 100)) ]"
    # The input's 16,384 words: 7 instructions and two register accesses each.
    load=$(awk '$1 ~ /;main;cnn_load_input(;|$)/ { s += $NF } END { print s + 0 }' stacks.txt)
    check "cnn_load_input is called from main and costs 11 cycles a word ($load)" \
        test "$load" -ge $((16384 * 11)) -a "$load" -le $((16384 * 11 + 200))
    check "the accelerator's interrupt handler shows as its own frame" grep -Eq ';CNN_ISR[; ]' stacks.txt
    # A profile watches every pass of every loop; without one, the passes of
    # read-only loops and register polls up to the next event are counted,
    # not run: the same instructions, the same console.
    "$vboard" --elf "$elf" --no-stdin --press PB1 3000 50 --press PB1 3500 50 --time-limit 4000 >bare.out 2>bare.err
    bare=$(sed -n 's/^vboard: \([0-9]*\) instructions executed.*/\1/p' bare.err)
    check "without a profile the run executes the same instructions ($bare, $instructions)" test "$bare" = "$instructions"
    check "... and prints the same console" cmp -s run.out bare.out
    check "the top functions are printed, main among the totals" \
        bash -c "sed -n '/with its callees/,\$p' run.err | grep -q ' main\$'"

    if command -v lcov >/dev/null; then
        check "lcov reads the coverage" bash -c "lcov --summary lines.info >summary.txt 2>&1"
        check "... and finds lines run" grep -Eq 'lines\.*: [1-9][0-9.]*% ' summary.txt
        check "genhtml renders it, finding every source file" bash -c "genhtml -q -o html lines.info >/dev/null 2>&1 && test -s html/index.html"
    else
        echo "(no lcov: the LCOV file is checked by hand only)"
    fi
    count() { # line of app/main.cpp: its count
        awk -v want="DA:$1," '/^SF:/ { f = ($0 ~ /\/app\/main\.cpp$/) } f && index($0, want) == 1 { split($0, a, ","); print a[2] }' lines.info
    }
    main_cpp=$(sed -n 's/^SF:\(.*\/app\/main\.cpp\)$/\1/p' lines.info)
    line() { grep -n -F "$1" "$main_cpp" | head -1 | cut -d: -f1; }
    test_mode=$(line 'puts("Mod test\r")')
    camera_mode=$(line 'puts("Mod camera \r")')
    check "the line that prints test mode ran once" test "$(count "$test_mode")" = 1
    check "the line that prints camera mode is listed and did not run" test "$(count "$camera_mode")" = 0
    check "each file is one record" test "$(grep -c '^SF:' lines.info)" -eq "$(grep -c '^end_of_record' lines.info)"

    # A program built in one folder from a source named relative to it, run
    # from another: the record names the source by where it is.
    mkdir -p rel/src rel/build && cp "$src/emulator_programs.S" rel/src/
    (cd rel/build && "${cross[@]}" -g -DCASE_FPU_FRAME ../src/emulator_programs.S -o ../program.elf)
    "$vboard" --elf rel/program.elf --quiet --no-stdin --coverage rel.info >/dev/null 2>&1
    check "a source named relative to its build folder is found and named from there" \
        grep -qx "SF:$tmp/rel/src/emulator_programs.S" rel.info

    # The register-access log of the chip image, aimed: SPI0 alone, from 8 to
    # 9 ms of virtual time, each access naming its function as written.
    "$vboard" --elf "$elf" --no-stdin --time-limit 30 --quiet --trace-io io.log --trace-only SPI0 --from 8 --to 9 >/dev/null 2>&1
    check "--trace-only SPI0 on the chip image logs SPI0's accesses alone" \
        bash -c "grep -q ' SPI0\.' io.log && ! awk 'NR > 1 && \$3 !~ /^SPI0\./' io.log | grep -q ."
    check "... within --from 8 --to 9" awk 'NR > 1 && ($1 < 8 || $1 > 9) { bad = 1 } END { exit bad }' io.log
    check "... each naming its function demangled" grep -Eq ' 0x[0-9A-F]{8} \(ZEB_SPI_RevA1_Init\+0x[0-9A-F]+\)$' io.log
    check "... and no mangled name" bash -c "! grep -q ' (_Z' io.log"

    "$vboard" --profile p.txt >/dev/null 2>err
    check "--profile without --elf is refused" test $? -eq 2

    # classify: one process measures the whole run and prints the table.
    "$vboard" --elf "$elf" --profile cls.txt classify "$src/../../docs/examples/dog.png" >cls.out 2>cls.err
    check "a profiled classify prints the top functions, the capture among them" \
        bash -c "sed -n '/with its callees/,\$p' cls.err | grep -q ' capture_process_camera\$'"
    check "... and its stacks hold the accelerator's load" grep -q ';main;cnn_load_input' cls.txt
    "$vboard" --elf "$elf" --profile cls.txt classify --workers 2 "$src/../../docs/examples/dog.png" >/dev/null 2>err
    check "a profile of several workers is refused, saying why" grep -q "measure one process: classify --workers 1" err
    ;;
*)
    echo "usage: $0 demo VBOARD ELF | core VBOARD | profile VBOARD ELF" >&2
    exit 2
    ;;
esac

check_summary
