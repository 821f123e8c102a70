# GDB's side of the virtual board's stub (vboard --elf FILE --gdb): source it
# (gdb-multiarch -x tools/vboard.gdb FILE) or put these lines in a .gdbinit.
#
# GDB keeps the registers of its last stop through a monitor command, and the
# stub cannot tell it otherwise: after `monitor reset halt` (or `halt` of a
# core left running) the registers are new, so it forgets the old ones.
define hookpost-monitor
maint flush register-cache
end
