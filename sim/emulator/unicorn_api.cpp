#include "sim/emulator/unicorn_api.h"

#include <dlfcn.h>

#include <type_traits>

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr const char *kLibrary = "libunicorn.so.2"; // Unicorn 2's ABI (Debian: libunicorn2)

UnicornApi load()
{
    void *lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) fault("emulator: cannot load %s (%s); it comes with Debian's libunicorn2", kLibrary, dlerror());
    auto get = [lib](auto &fn, const char *name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) fault("emulator: %s has no %s", kLibrary, name);
    };
    UnicornApi api{};
    get(api.open, "uc_open");
    get(api.close, "uc_close");
    get(api.ctl, "uc_ctl");
    get(api.mem_map, "uc_mem_map");
    get(api.mmio_map, "uc_mmio_map");
    get(api.mem_protect, "uc_mem_protect");
    get(api.mem_read, "uc_mem_read");
    get(api.mem_write, "uc_mem_write");
    get(api.reg_read, "uc_reg_read");
    get(api.reg_write, "uc_reg_write");
    get(api.hook_add, "uc_hook_add");
    get(api.hook_del, "uc_hook_del");
    get(api.emu_start, "uc_emu_start");
    get(api.emu_stop, "uc_emu_stop");
    get(api.strerror, "uc_strerror");
    return api;
}
} // namespace

const UnicornApi &unicorn()
{
    static const UnicornApi api = load();
    return api;
}

} // namespace sim
