#include "sim/vboard/sdl_api.h"

#include <dlfcn.h>

#include <type_traits>

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr const char *kLibrary = "libSDL2-2.0.so.0"; // Debian: libsdl2-2.0-0

struct Loaded {
    SdlApi api{};
    std::string error;
};

Loaded load()
{
    Loaded l;
    void *lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        l.error = std::string("cannot load ") + kLibrary + " (" + dlerror() + "); it comes with Debian's libsdl2-2.0-0";
        return l;
    }
    auto get = [&](auto &fn, const char *name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn && l.error.empty()) l.error = std::string(kLibrary) + " has no " + name;
    };
    SdlApi &a = l.api;
    get(a.LogSetOutputFunction, "SDL_LogSetOutputFunction");
    get(a.SetHint, "SDL_SetHint");
    get(a.Init, "SDL_Init");
    get(a.GetError, "SDL_GetError");
    get(a.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
    get(a.CreateWindow, "SDL_CreateWindow");
    get(a.CreateRGBSurfaceWithFormat, "SDL_CreateRGBSurfaceWithFormat");
    get(a.EventState, "SDL_EventState");
    get(a.free, "SDL_free");
    get(a.GetWindowSurface, "SDL_GetWindowSurface");
    get(a.BlitSurface, "SDL_UpperBlit");
    get(a.UpdateWindowSurface, "SDL_UpdateWindowSurface");
    get(a.ConvertSurfaceFormat, "SDL_ConvertSurfaceFormat");
    get(a.FreeSurface, "SDL_FreeSurface");
    get(a.WaitEventTimeout, "SDL_WaitEventTimeout");
    get(a.PollEvent, "SDL_PollEvent");
    get(a.MapRGB, "SDL_MapRGB");
    get(a.FillRect, "SDL_FillRect");
    get(a.LockSurface, "SDL_LockSurface");
    get(a.UnlockSurface, "SDL_UnlockSurface");
    return l;
}

const Loaded &loaded()
{
    static const Loaded l = load();
    return l;
}
} // namespace

const SdlApi *load_sdl(std::string *error)
{
    if (!loaded().error.empty()) {
        *error = loaded().error;
        return nullptr;
    }
    return &loaded().api;
}

const SdlApi &sdl()
{
    if (!loaded().error.empty()) fault("window: %s", loaded().error.c_str());
    return loaded().api;
}

} // namespace sim
