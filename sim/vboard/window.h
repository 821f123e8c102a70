// The virtual board in a window (SDL2): the panel at twice its size, the two
// LEDs, PB1 and PB2 as buttons to click or hold with keys 1 and 2, the
// camera's photo (step through a folder with Left/Right or PageUp/PageDown,
// or drop a photo on the window), and the last lines of the console. F12
// saves the window and the panel's screen as PNG files.
//
// The window's event loop runs on the calling thread and the firmware on a
// thread of its own. The two meet at the real-time link's ticks: button and
// camera changes are posted to the simulation and happen at the next tick;
// at each tick the simulation publishes what the window shows (the panel's
// screen when it has changed, at most about 60 times a second of virtual
// time, the LEDs, the time), under a lock the window copies it out of.
// Console bytes are added to the window's text as they leave the UART.
#pragma once

#include <string>
#include <vector>

namespace sim {

class Board;
class RealTime;

struct WindowOptions {
    std::vector<std::string> photos; // the camera's photos; photos[photo] is in the sensor
    size_t photo = 0;
    double shot_ms = -1; // see InteractiveOptions
    std::string shot_window, shot_panel;
};

// Opens the window, starts `firmware` on its own thread and runs the window
// until it is closed (the run then ends with status 0) or the run ends.
// Exits with status 2 when no window can be opened.
[[noreturn]] void run_window(Board &board, RealTime &rt, const WindowOptions &opt, void (*firmware)());

} // namespace sim
