/*
 * Fills a table of function pointers by looking up SDL2's functions by name in the shared library
 * at run time. The first call of load_sdl() or sdl() runs the lookup; its result, table or error
 * text, stays for the rest of the process, so a failed load is not tried again. load_sdl() hands
 * the failure to its caller, while sdl() raises it as a fault.
 */
#include "sim/vboard/sdl_api.h"

#include "sim/engine/fault.h"
#include "sim/engine/shared_library.h"

namespace sim {

namespace {
struct Loaded {
    SdlApi api{};
    std::string error;
};

Loaded load()
{
    SharedLibrary lib("libSDL2-2.0.so.0");
    Loaded l;
    SdlApi &a = l.api;
    lib.get(a.LogSetOutputFunction, "SDL_LogSetOutputFunction");
    lib.get(a.SetHint, "SDL_SetHint");
    lib.get(a.Init, "SDL_Init");
    lib.get(a.GetError, "SDL_GetError");
    lib.get(a.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
    lib.get(a.CreateWindow, "SDL_CreateWindow");
    lib.get(a.CreateRGBSurfaceWithFormat, "SDL_CreateRGBSurfaceWithFormat");
    lib.get(a.EventState, "SDL_EventState");
    lib.get(a.free, "SDL_free");
    lib.get(a.GetWindowSurface, "SDL_GetWindowSurface");
    // SDL_BlitSurface is a macro in SDL's header; the symbol the library exports is SDL_UpperBlit.
    lib.get(a.BlitSurface, "SDL_UpperBlit");
    lib.get(a.UpdateWindowSurface, "SDL_UpdateWindowSurface");
    lib.get(a.ConvertSurfaceFormat, "SDL_ConvertSurfaceFormat");
    lib.get(a.FreeSurface, "SDL_FreeSurface");
    lib.get(a.WaitEventTimeout, "SDL_WaitEventTimeout");
    lib.get(a.PollEvent, "SDL_PollEvent");
    lib.get(a.MapRGB, "SDL_MapRGB");
    lib.get(a.FillRect, "SDL_FillRect");
    lib.get(a.LockSurface, "SDL_LockSurface");
    lib.get(a.UnlockSurface, "SDL_UnlockSurface");
    if (!lib.error().empty()) l.error = lib.error() + "; SDL2 comes with Debian's libsdl2-2.0-0";
    return l;
}

const Loaded &loaded()
{
    // A local static is initialised once, even when two threads arrive together.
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
