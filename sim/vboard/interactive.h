// Interactive runs of vboard: the board in a window, its console on a
// pseudo-terminal, the camera's photos. Either of the first two paces virtual
// time to the wall clock (sim/realtime.h): a person is at the board.
#pragma once

#include <string>
#include <vector>

namespace sim {

class Board;

struct InteractiveOptions {
    bool window = false;
    bool pty = false;
    std::string camera; // a photo, or a folder of photos (vboard's --camera)
    // At shot_ms of virtual time, save the window as shot_window and the
    // panel model's screen as shot_panel (PNG), then end the run: how the
    // window is tested and its picture in the documentation made.
    double shot_ms = -1;
    std::string shot_window, shot_panel;
    bool buttons = false; // the run presses the buttons itself (--press, a script)

    bool paced() const { return window || pty; }
};

// The options' lines for vboard --help.
extern const char *const kInteractiveUsage;

// When argv[i] is one of the options above (--window, --console,
// --window-screenshot; the camera is vboard's own option): takes it and its values
// (advancing i) and returns true, with *error set when a value is wrong.
// Otherwise returns false and leaves i alone.
bool parse_interactive_option(int argc, char **argv, int &i, InteractiveOptions *o, std::string *error);

// The photos of a folder (sim/vboard/photos.h), or the file itself. False
// with *error set when there is nothing to show.
bool list_photos(const std::string &path, std::vector<std::string> *photos, std::string *error);

// Sets the board up for the run the options ask for: the camera's first
// photo, real-time pacing, the pseudo-terminal (its path printed on standard
// error). With a window, `firmware` then runs on a thread of its own beside
// the window, and this function does not return; otherwise it returns and
// the caller runs the firmware. Exits with status 2 and a message when a
// part cannot be had (an unreadable photo, no display, no pseudo-terminal).
void start_interactive(Board &board, const InteractiveOptions &o, void (*firmware)());

} // namespace sim
