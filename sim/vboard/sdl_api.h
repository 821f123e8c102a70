// Debian's SDL2, opened when a window is opened rather than when the process
// starts: the library and the sixty it pulls in (X11, Wayland, PulseAudio,
// sound codecs) took each process about 12 ms to load, also every run
// without a window.
#pragma once

#include <SDL.h>

#include <string>

namespace sim {

struct SdlApi {
    decltype(&::SDL_LogSetOutputFunction) LogSetOutputFunction;
    decltype(&::SDL_SetHint) SetHint;
    decltype(&::SDL_Init) Init;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
    decltype(&::SDL_CreateWindow) CreateWindow;
    decltype(&::SDL_CreateRGBSurfaceWithFormat) CreateRGBSurfaceWithFormat;
    decltype(&::SDL_EventState) EventState;
    decltype(&::SDL_free) free;
    decltype(&::SDL_GetWindowSurface) GetWindowSurface;
    decltype(&::SDL_UpperBlit) BlitSurface;
    decltype(&::SDL_UpdateWindowSurface) UpdateWindowSurface;
    decltype(&::SDL_ConvertSurfaceFormat) ConvertSurfaceFormat;
    decltype(&::SDL_FreeSurface) FreeSurface;
    decltype(&::SDL_WaitEventTimeout) WaitEventTimeout;
    decltype(&::SDL_PollEvent) PollEvent;
    decltype(&::SDL_MapRGB) MapRGB;
    decltype(&::SDL_FillRect) FillRect;
    decltype(&::SDL_LockSurface) LockSurface;
    decltype(&::SDL_UnlockSurface) UnlockSurface;
};

// Loads the library once; null, with the reason in *error, if it cannot be.
const SdlApi *load_sdl(std::string *error);
// The loaded library (after a load_sdl that succeeded).
const SdlApi &sdl();

} // namespace sim
