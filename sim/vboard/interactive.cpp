#include "sim/vboard/interactive.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "sim/machine/board.h"
#include "sim/vboard/pty_console.h"
#include "sim/vboard/realtime.h"
#include "sim/vboard/window.h"

namespace sim {

const char *const kInteractiveUsage =
    "Interactive runs (with --window or --console pty, virtual time runs at the\n"
    "wall clock's pace, 1 ms per ms, standard input is not read, and the run goes\n"
    "on until the window is closed, the time limit or Ctrl-C, all status 0):\n"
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
    "                      what the terminal sends is typed into UART0\n";

namespace {

bool parse_ms(const char *s, double *out)
{
    char *end = nullptr;
    *out = strtod(s, &end);
    return end && end != s && *end == '\0' && *out >= 0;
}

bool is_photo_name(const std::filesystem::path &p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char *e : {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tga", ".ppm", ".pgm", ".pnm"})
        if (ext == e) return true;
    return false;
}

// Ctrl-C (or SIGTERM) ends an interactive run without a window as closing the
// window does: at the next tick, with status 0 and the run's figures. A second
// one, should the simulation not get there, ends the process at once.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int sig) { g_interrupted = sig; }

void end_on_interrupt(Board &board, RealTime &rt)
{
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    rt.on_tick([&board] {
        if (g_interrupted) board.stop(0, std::string("stopped by ") + (g_interrupted == SIGINT ? "SIGINT" : "SIGTERM"));
    });
}

[[noreturn]] void give_up(const std::string &why)
{
    log("vboard: %s\n", why.c_str());
    _exit(2);
}

} // namespace

bool parse_interactive_option(int argc, char **argv, int &i, InteractiveOptions *o, std::string *error)
{
    const std::string a = argv[i];
    auto need = [&](int n) {
        if (i + n < argc) return true;
        *error = a + " needs " + std::to_string(n) + " value(s)";
        i = argc - 1;
        return false;
    };
    if (a == "--window") {
        o->window = true;
    } else if (a == "--console") {
        if (!need(1)) return true;
        const std::string kind = argv[++i];
        if (kind == "pty") o->pty = true;
        else *error = "unknown console '" + kind + "' (the one there is: pty)";
    } else if (a == "--window-screenshot") {
        if (!need(3)) return true;
        if (!parse_ms(argv[i + 1], &o->shot_ms)) *error = std::string("bad screenshot time '") + argv[i + 1] + "'";
        o->shot_window = argv[i + 2];
        o->shot_panel = argv[i + 3];
        i += 3;
    } else {
        return false;
    }
    return true;
}

bool list_photos(const std::string &path, std::vector<std::string> *photos, std::string *error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    photos->clear();
    if (fs::is_directory(path, ec)) {
        for (const auto &entry : fs::directory_iterator(path, ec))
            if (entry.is_regular_file(ec) && is_photo_name(entry.path())) photos->push_back(entry.path().string());
        std::sort(photos->begin(), photos->end());
        if (photos->empty()) *error = "no photos (JPEG, PNG, BMP, GIF, TGA, PNM) in the folder " + path;
    } else if (fs::exists(path, ec)) {
        photos->push_back(path);
    } else {
        *error = "no such photo or folder: " + path;
    }
    return !photos->empty();
}

void start_interactive(Board &board, const InteractiveOptions &o, void (*firmware)())
{
    if (o.shot_ms >= 0 && !o.window) give_up("--window-screenshot needs --window");

    WindowOptions wopt;
    if (!o.camera.empty()) {
        std::string error;
        if (!list_photos(o.camera, &wopt.photos, &error)) give_up(error);
        if (!board.sensor().load_photo(wopt.photos[0])) give_up(wopt.photos[0] + ": cannot read the photo");
    }
    if (!o.paced()) return;

    // Both live until the process ends (the run ends in _exit).
    auto *rt = new RealTime(board);
    if (o.pty) {
        auto *pty = new PtyConsole;
        std::string error;
        if (!pty->open(&error)) give_up("no pseudo-terminal for the console: " + error);
        pty->attach(board, *rt, 0);
        log("vboard: console on %s\n", pty->path().c_str());
    }
    rt->start();
    if (!o.window) {
        end_on_interrupt(board, *rt);
        return;
    }

    wopt.shot_ms = o.shot_ms;
    wopt.shot_window = o.shot_window;
    wopt.shot_panel = o.shot_panel;
    run_window(board, *rt, wopt, firmware);
}

} // namespace sim
