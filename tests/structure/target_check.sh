#!/usr/bin/env bash
# Checks the chip image: the memory map's symbols where the layout puts them,
# the size within the chip, and a link that refuses an image that overflows.
set -u
dir=$1
elf=$dir/firmware.elf
. "$(dirname "$0")/../support/check.sh"
sym() {
    local hex
    hex=$(arm-none-eabi-nm "$elf" | awk -v s="$1" '$3 == s { print $1; exit }')
    [ -n "$hex" ] && echo $((16#$hex))
}

for f in firmware.elf firmware.bin firmware.hex firmware.map; do
    check "$f is built" test -s "$dir/$f"
done

declare -A at
for s in __isr_vector Reset_Handler _bin_start_ _bin_end_ __load_data _data _edata _bss _ebss _shared \
         SystemCoreClock __HeapBase __HeapLimit __StackLimit __StackTop imgs_arr input_0 input_1; do
    at[$s]=$(sym "$s")
    check "symbol $s exists" test -n "${at[$s]}"
done

check "vector table first in flash" test "${at[__isr_vector]}" -eq $((0x10000000))
check "initialised data at the start of SRAM" test "${at[_data]}" -eq $((0x20000000))
check "stored images after the code" test "${at[_bin_end_]}" -ge "${at[_bin_start_]}"
for img in input_0 input_1; do
    check "test image $img in the store's section, after the store" \
        test $((at[$img] > at[imgs_arr] && at[$img] < at[_bin_end_])) -eq 1
done
check "data load image after the stored images" test "${at[__load_data]}" -ge "${at[_bin_end_]}"
check "zeroed data on a 512-byte boundary" test $((at[_bss] % 512)) -eq 0
# The RAM vector table is linked in once something installs a handler.
at[ramVectorTable]=$(sym ramVectorTable)
[ -n "${at[ramVectorTable]}" ] && check "RAM vector table 512-byte aligned in zeroed data" \
    test $((at[ramVectorTable] % 512)) -eq 0 -a "${at[ramVectorTable]}" -ge "${at[_bss]}" -a "${at[ramVectorTable]}" -lt "${at[_ebss]}"
check "shared word right after zeroed data" test "${at[_shared]}" -eq "${at[_ebss]}"
check "SystemCoreClock is the shared word" test "${at[SystemCoreClock]}" -eq "${at[_shared]}"
check "heap after the shared word" test "${at[__HeapBase]}" -ge $((at[_shared] + 4))
check "heap of at least Heap_Size (0xC00)" test $((at[__HeapLimit] - at[__HeapBase])) -ge $((0xC00))
check "stack of Stack_Size (0x1000) at the top of SRAM" \
    test "${at[__StackLimit]}" -eq $((0x2001F000)) -a "${at[__StackTop]}" -eq $((0x20020000)) -a "${at[__HeapLimit]}" -eq "${at[__StackLimit]}"

le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
sp=$(arm-none-eabi-objdump -s -j .text --start-address=0x10000000 --stop-address=0x10000008 "$elf" | awk '/^ 10000000/ { print $2 $3 }')
check "vector 0 is the stack top, vector 1 Reset_Handler (Thumb)" \
    test "$sp" = "00000220$(le32 $((at[Reset_Handler] | 1)))"

flash_end=$((at[__load_data] + at[_edata] - at[_data]))
check "image fits the 512 KB flash" test "$flash_end" -le $((0x10080000))
# The reset code copies and clears RAM itself: no library call before
# SystemInit.
reset_calls=$(arm-none-eabi-objdump -d "$elf" | awk '/<zeb_reset_continue>:/,/<SystemInit>/' | grep -oE 'bl\s+[0-9a-f]+ <[^>]+>' | sed 's/.*<//; s/>//' | tr '\n' ' ')
check "the reset code calls only PreInit, setvbuf and SystemInit ($reset_calls)" \
    test "$reset_calls" = "PreInit setvbuf SystemInit "
# A flash tool writes each loaded segment at its load address, filled up to
# its memory size: none may reach past the flash or start in it for nothing.
while read -r phys filesz memsz; do
    check "segment loaded at $phys stays inside its memory"         test $((phys < 0x20000000 ? phys + memsz <= 0x10080000 : filesz == 0)) -eq 1
done < <(arm-none-eabi-readelf -lW "$dir/firmware.elf" | awk '$1 == "LOAD" {print $4, $5, $6}')
bin_size=$(stat -c %s "$dir/firmware.bin")
check "the .bin holds the whole flash image" test "$bin_size" -eq $((flash_end - 0x10000000))

# A link that does not fit must fail.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/big.c" <<'C'
#ifdef FLASH
const char big[600 * 1024] = {1};
#else
char big[130 * 1024];
#endif
void Reset_Handler(void) { for (;;) { } }
int main(void) { return big[0]; }
C
ld_script=$(dirname "$0")/../../board/zantro.ld
for what in FLASH SRAM; do
    arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -D$what -nostartfiles -nostdlib -T "$ld_script" \
        "$tmp/big.c" -o "$tmp/big.elf" >"$tmp/log" 2>&1
    check "a link that overflows $what fails" test $? -ne 0
done

check_summary
