/*
 * Sets up a run that a person watches or drives in real time. parse_interactive_option() fills
 * InteractiveOptions, and start_interactive() acts on them in a fixed order: camera photo,
 * pseudo-terminal, clock start, signal handling, window. Without a window, control goes back to
 * the caller, who runs the firmware; with one, the firmware is handed to run_window(). A part that
 * cannot be set up ends the process through give_up().
 */
#include "sim/vboard/interactive.h"

#include <unistd.h>

#include <cstdlib>

#include "sim/machine/board.h"
#include "sim/vboard/interrupt.h"
#include "sim/vboard/photos.h"
#include "sim/vboard/pty_console.h"
#include "sim/vboard/realtime.h"
#include "sim/vboard/script.h"
#include "sim/vboard/window.h"

namespace sim {

const char *const kInteractiveUsage =
    "Interactive runs (with --window or --console pty, virtual time runs at the\n"
    "wall clock's pace, 1 ms per ms, standard input is not read, and the run goes\n"
    "on until the window is closed or the time limit (status 0), or Ctrl-C (130)):\n"
    "  --window            show the board in a window: the panel (x2), the LEDs,\n"
    "                      PB1 and PB2 (click them, or hold the keys 1 and 2), the\n"
    "                      camera's photo and the console's last lines (the console\n"
    "                      is still printed on standard output); with --camera\n"
    "                      FOLDER, Left/Right or PageUp/PageDown step through its\n"
    "                      photos, and a photo (or folder) dropped on the window is\n"
    "                      shown to the camera at once; F12 saves the window and the\n"
    "                      panel (vboard-window-N.png, vboard-panel-N.png); closing\n"
    "                      the window ends the run with status 0\n"
    "  --console pty       the console (UART0) on a pseudo-terminal, raw, for\n"
    "                      picocom or screen (its path is printed on standard error):\n"
    "                      what the terminal sends is typed into UART0; what the\n"
    "                      firmware sends before a terminal attaches is kept for it.\n"
    "                      Without --window the buttons are pressed only by --press\n"
    "                      or a script (run --script FILE --console pty)\n";

namespace {

// Ctrl-C (or SIGTERM) ends an interactive run at the next tick, with the
// run's figures, status 130 (143); a second one ends the process at once.
void end_on_interrupt(Board &board, RealTime &rt)
{
    // With true, the handler just records the signal, so the stop is requested from the tick
    // callback and not from inside a signal handler.
    catch_interrupts(true);
    rt.on_tick([&board] {
        if (const int sig = interrupted()) board.stop(interrupted_status(sig), "stopped by " + signal_name(sig));
    });
}

// _exit ends the process without running destructors or atexit handlers.
[[noreturn]] void give_up(const std::string &why)
{
    log("vboard: %s\n", why.c_str());
    _exit(2);
}

} // namespace

bool parse_interactive_option(int argc, char **argv, int &i, InteractiveOptions *o, std::string *error)
{
    const std::string a = argv[i];
    // Returns false with *error set when the option's n values are not there. i then goes to the
    // last argument, so a loop stepping i finds nothing more to read. The option was still
    // recognised, which is why the branches below return true.
    auto need = [&](int n) {
        *error = option_values_error(argc, argv, i, n);
        if (error->empty()) return true;
        i = argc - 1;
        return false;
    };
    if (a == "--window") {
        o->window = true;
    } else if (a == "--console") {
        if (!need(1)) return true;
        const std::string kind = argv[++i];
        if (kind == "pty")
            o->pty = true;
        else
            *error = "unknown console '" + kind + "' (the one there is: pty)";
    } else if (a == "--window-screenshot") {
        // The values are read at i + 1 to i + 3 and i moves afterwards, ending on the last of
        // them. A bad time does not skip the name check, whose message would replace the earlier
        // one.
        if (!need(3)) return true;
        if (!parse_ms(argv[i + 1], &o->shot_ms)) *error = std::string("bad screenshot time '") + argv[i + 1] + "'";
        o->shot_window = argv[i + 2];
        o->shot_panel = argv[i + 3];
        if (!is_png_name(o->shot_window) || !is_png_name(o->shot_panel))
            *error = "--window-screenshot writes PNG files: name them .png";
        i += 3;
    } else {
        return false;
    }
    return true;
}

bool list_photos(const std::string &path, std::vector<std::string> *photos, std::string *error)
{
    const PhotoList list = collect_photos({path});
    photos->clear();
    for (const Photo &p : list.photos) photos->push_back(p.path);
    // A missing path also leaves the list empty, so it is tested first to give the more exact
    // message.
    if (!list.missing.empty())
        *error = "no such photo or folder: " + path;
    else if (photos->empty())
        *error = "no photos (JPEG, PNG, PNM) in " + path;
    return !photos->empty();
}

void start_interactive(Board &board, const InteractiveOptions &o, void (*firmware)())
{
    // A negative shot_ms means that no screenshot was asked for.
    if (o.shot_ms >= 0 && !o.window) give_up("--window-screenshot needs --window");

    WindowOptions wopt;
    if (!o.camera.empty()) {
        std::string error;
        // Success means at least one photo, so photos[0] is valid on the next line. This comes
        // before the paced() test: a run without window or terminal gets its camera photo too.
        if (!list_photos(o.camera, &wopt.photos, &error)) give_up(error);
        if (!show_photo(board, wopt.photos[0], &error)) give_up(wopt.photos[0] + ": " + error);
    }
    if (!o.paced()) return;

    // Both live until the process ends (the run ends in _exit).
    auto *rt = new RealTime(board);
    if (o.pty) {
        auto *pty = new PtyConsole;
        std::string error;
        if (!pty->open(&error)) give_up("no pseudo-terminal for the console: " + error);
        // Attached before rt->start(), so the terminal is in place when pacing begins.
        pty->attach(board, *rt, 0);
        log("vboard: console on %s\n", pty->path().c_str());
        // Printed when neither a window nor the run itself can press the buttons.
        if (!o.window && !o.buttons)
            log("vboard: no window: nothing presses PB1/PB2 in this run (press them with --press PB AT FOR, or run a "
                "script:"
                " run --script FILE --console pty)\n");
    }
    rt->start();
    end_on_interrupt(board, *rt);
    if (!o.window) return;

    wopt.shot_ms = o.shot_ms;
    wopt.shot_window = o.shot_window;
    wopt.shot_panel = o.shot_panel;
    run_window(board, *rt, wopt, firmware);
}

} // namespace sim
