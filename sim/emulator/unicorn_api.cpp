/*
 * Fills one table of Unicorn entry points by symbol name, which the process then shares: unicorn()
 * runs load() for the first caller and gives later callers the same reference.
 */
#include "sim/emulator/unicorn_api.h"

#include "sim/engine/fault.h"
#include "sim/engine/shared_library.h"

namespace sim {

namespace {
UnicornApi load()
{
    SharedLibrary lib("libunicorn.so.2"); // Unicorn 2's ABI
    UnicornApi api{};
    lib.get(api.open, "uc_open");
    lib.get(api.close, "uc_close");
    lib.get(api.ctl, "uc_ctl");
    lib.get(api.mem_map, "uc_mem_map");
    lib.get(api.mem_unmap, "uc_mem_unmap");
    lib.get(api.mmio_map, "uc_mmio_map");
    lib.get(api.mem_protect, "uc_mem_protect");
    lib.get(api.mem_read, "uc_mem_read");
    lib.get(api.mem_write, "uc_mem_write");
    lib.get(api.reg_read, "uc_reg_read");
    lib.get(api.reg_read_batch, "uc_reg_read_batch");
    lib.get(api.reg_write, "uc_reg_write");
    lib.get(api.hook_add, "uc_hook_add");
    lib.get(api.hook_del, "uc_hook_del");
    lib.get(api.emu_start, "uc_emu_start");
    lib.get(api.emu_stop, "uc_emu_stop");
    lib.get(api.strerror, "uc_strerror");
    // Looked at once, after the last lookup, so the table is returned only if no error was
    // recorded.
    if (!lib.error().empty()) fault("emulator: %s; Unicorn comes with Debian's libunicorn2", lib.error().c_str());
    return api;
}
} // namespace

const UnicornApi &unicorn()
{
    // C++ runs this initialiser once even when threads race to it; if it throws, the next call
    // tries again.
    static const UnicornApi api = load();
    return api;
}

} // namespace sim
