// Debian's Unicorn, opened when the first emulator is made rather than when
// the process starts: the library holds the translators of every
// architecture and took each process about 12 ms to load, also the runs of
// the host build that never use it.
#pragma once

#include <unicorn/unicorn.h>

namespace sim {

struct UnicornApi {
    decltype(&::uc_open) open;
    decltype(&::uc_close) close;
    decltype(&::uc_ctl) ctl;
    decltype(&::uc_mem_map) mem_map;
    decltype(&::uc_mem_unmap) mem_unmap;
    decltype(&::uc_mmio_map) mmio_map;
    decltype(&::uc_mem_protect) mem_protect;
    decltype(&::uc_mem_read) mem_read;
    decltype(&::uc_mem_write) mem_write;
    decltype(&::uc_reg_read) reg_read;
    decltype(&::uc_reg_read_batch) reg_read_batch;
    decltype(&::uc_reg_write) reg_write;
    decltype(&::uc_hook_add) hook_add;
    decltype(&::uc_hook_del) hook_del;
    decltype(&::uc_emu_start) emu_start;
    decltype(&::uc_emu_stop) emu_stop;
    decltype(&::uc_strerror) strerror;
};

// The library's entry points, loaded on the first call; a library that
// cannot be loaded stops the run naming it.
const UnicornApi &unicorn();

} // namespace sim
