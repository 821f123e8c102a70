#include "sim/vboard/window.h"

#include <pthread.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/machine/board.h"
#include "sim/parts/photo.h"
#include "sim/vboard/interactive.h"
#include "sim/vboard/photos.h"
#include "sim/vboard/realtime.h"
#include "sim/vboard/sdl_api.h"
#include "sim/vboard/window_canvas.h"
#include "sim/vboard/window_console.h"
#include "sim/vboard/window_layout.h"

namespace sim {

namespace {
using namespace win;

// ---- what the simulation shows the window --------------------------------------

struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint8_t> panel; // the panel's screen, 8-bit RGB
    uint64_t panel_serial = 0;  // changes with every new screen
    bool led[2] = {false, false};
    Time now = 0;
    ConsoleText console;
    uint64_t console_serial = 0;
    std::string camera_error;
    uint64_t camera_serial = 0;
    std::string last_capture; // "PHOTO: DECISION" of the last classification
    uint64_t capture_serial = 0;
    // The screenshot handshake: the simulation asks and waits, the window
    // draws, saves and answers.
    enum class Shot { None, Asked, Done } shot = Shot::None;
    std::string shot_window, shot_error;
};

// The simulation's side: runs at every tick, on the simulation's thread.
class Publisher {
  public:
    Publisher(Board &b, Shared &s) : board_(b), shared_(s) {}
    // Copies the panel only if its pixel or reset counter moved, and without force at most once
    // per 16 ms of virtual time. A change that comes too early is not lost, because the counters
    // are noted only when a copy is made: after a copy at 100 ms, pixels written at 105 ms go out
    // with the first tick at or after 116 ms. LEDs and time are published at each call.
    void publish(bool force)
    {
        Ssd2119 &panel = board_.panel();
        const bool changed = panel.pixels_written() != pixels_ || panel.resets() != resets_ || !published_;
        const bool due = board_.now() >= last_ + kFramePeriod;
        std::vector<uint8_t> rgb;
        if (changed && (due || force)) {
            // The conversion is done before the lock is taken, so the window is not held up by it.
            rgb = panel.rgb888();
            pixels_ = panel.pixels_written();
            resets_ = panel.resets();
            last_ = board_.now();
            published_ = true;
        }
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (!rgb.empty()) {
            // Swapping makes the time under the lock short. The old picture is freed after the
            // lock is released, as rgb was declared before it.
            shared_.panel.swap(rgb);
            shared_.panel_serial++;
        }
        for (int i = 0; i < 2; i++) shared_.led[i] = board_.led(i);
        shared_.now = board_.now();
    }

  private:
    static constexpr Time kFramePeriod = 16 * kPsPerMs;
    Board &board_;
    Shared &shared_;
    uint64_t pixels_ = 0, resets_ = 0;
    Time last_ = 0;
    bool published_ = false;
};

// ---- the window ----------------------------------------------------------------

class Window {
  public:
    Window(Board &b, RealTime &rt, const WindowOptions &opt)
        : board_(b), rt_(rt), opt_(opt), photos_(opt.photos), photo_(opt.photo)
    {}
    bool open(std::string *error);
    void connect();
    [[noreturn]] void loop();

  private:
    void handle(const SDL_Event &e);
    void set_button(int pb, int source, bool down);
    void step_photo(int delta);
    void select_photo(size_t index, bool load = true);
    void dropped(const std::string &path);
    struct Published;
    Published take_published();
    void render();
    void draw_panel(Canvas &c, const std::vector<uint8_t> &panel);
    void draw_controls(Canvas &c, const bool led[2]);
    void draw_camera(Canvas &c, const std::string &camera_error, const std::string &last_capture);
    void draw_time_and_console(Canvas &c, Time now, const std::vector<std::string> &console);
    std::string shoot(const std::string &window_png, const std::string &panel_png);
    void save_screenshot();
    void serve_screenshot();
    [[noreturn]] void quit();

    Board &board_;
    RealTime &rt_;
    WindowOptions opt_;
    Shared shared_;
    Publisher publisher_{board_, shared_};

    SDL_Window *window_ = nullptr;
    SDL_Surface *canvas_ = nullptr;

    // A button is down while the mouse (source 0) or its key (source 1) holds it.
    bool held_[2][2] = {{false, false}, {false, false}};
    // The button the mouse pressed, or -1. It is remembered so that the release reaches that
    // button wherever the pointer is by then.
    int mouse_button_ = -1;

    std::vector<std::string> photos_;
    size_t photo_ = 0;
    std::vector<uint8_t> thumb_; // what the camera sees
    std::string seen_;           // the photo it sees ("": its colour bars)
    std::string photo_note_;
    // On the simulation's thread: the photo in the sensor, the console line
    // being sent, what the firmware says it classifies.
    std::string sim_photo_, sim_line_, sim_input_;
    unsigned shots_ = 0;

    uint64_t drawn_panel_ = UINT64_MAX, drawn_console_ = UINT64_MAX, drawn_camera_ = UINT64_MAX,
             drawn_capture_ = UINT64_MAX;
    bool drawn_led_[2] = {false, false};
    bool dirty_ = true;
    std::chrono::steady_clock::time_point drawn_at_;
};

// SDL's messages go to the process's standard error. The C library's stderr
// is the firmware's console on this board, and is not to be written from the
// window's thread.
void sdl_log(void *, int, SDL_LogPriority, const char *message) { log("vboard: SDL: %s\n", message); }

namespace {
std::string no_display(const std::string &driver)
{
    return "no display to show it on (DISPLAY and WAYLAND_DISPLAY unset?); SDL_VIDEODRIVER=" + driver +
           " runs the window unseen";
}
} // namespace

bool Window::open(std::string *error)
{
    // Without a display or a driver asked for, SDL's own probing only adds
    // its drivers' complaints (XDG_RUNTIME_DIR) before the same answer.
    const auto unset = [](const char *name) { return !getenv(name) || !*getenv(name); };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
        *error = no_display("offscreen");
        return false;
    }
    if (!load_sdl(error)) return false;
    sdl().LogSetOutputFunction(sdl_log, nullptr);
    // Ctrl-C ends the run as in any interactive run, not as a closed window.
    sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl().Init(SDL_INIT_VIDEO) != 0) {
        *error = sdl().GetError();
        return false;
    }
    // With no display SDL falls back to drivers that show nothing; only
    // when asked for by name (SDL_VIDEODRIVER) is that what the user wants.
    const std::string driver = sdl().GetCurrentVideoDriver() ? sdl().GetCurrentVideoDriver() : "";
    const char *asked = getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
        *error = no_display(driver);
        return false;
    }
    window_ = sdl().CreateWindow("vboard - the virtual ZANTRO board", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 kWindowW, kWindowH, 0);
    if (!window_) {
        *error = sdl().GetError();
        return false;
    }
    canvas_ = sdl().CreateRGBSurfaceWithFormat(0, kWindowW, kWindowH, 32, SDL_PIXELFORMAT_RGB888);
    if (!canvas_) {
        *error = sdl().GetError();
        return false;
    }
    sdl().EventState(SDL_DROPFILE, SDL_ENABLE);
    // The sensor has the first photo already, or shows its colour bars.
    if (!photos_.empty()) {
        sim_photo_ = photos_[photo_];
        select_photo(photo_, false);
    } else {
        thumb_ = sensor_view(board_.sensor(), kThumbW, kThumbH);
    }
    return true;
}

// Hooks on the simulation's side; before the firmware starts.
void Window::connect()
{
    auto previous = std::move(board_.on_console);
    board_.on_console = [this, previous = std::move(previous)](int uart, uint8_t byte) {
        if (previous) previous(uart, byte);
        if (uart != 0) return;
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.console.put(byte);
        shared_.console_serial++;
        if (byte != '\n') {
            if (byte != '\r') sim_line_.push_back(char(byte));
            return;
        }
        // "Intrarea - ..." names the input, "Decizie: ..." ends the classification.
        const std::string line = std::move(sim_line_);
        sim_line_.clear();
        if (line.rfind("Intrarea - Imaginea de test ", 0) == 0)
            sim_input_ = "test image " + line.substr(28, 1);
        else if (line.rfind("Intrarea - de la camera", 0) == 0)
            sim_input_ = sim_photo_.empty() ? "colour bars" : std::filesystem::path(sim_photo_).filename().string();
        else if (line.rfind("Decizie: ", 0) == 0) {
            shared_.last_capture = sim_input_ + ": " + line.substr(9);
            shared_.capture_serial++;
        }
    };
    rt_.on_tick([this] { publisher_.publish(false); });

    if (opt_.shot_ms >= 0) {
        board_.scheduler().at(Time(opt_.shot_ms * double(kPsPerMs)), [this] {
            const std::string error = shoot(opt_.shot_window, opt_.shot_panel);
            char msg[160];
            snprintf(msg, sizeof msg, "window and panel saved at %.3f ms (virtual)", opt_.shot_ms);
            board_.stop(error.empty() ? 0 : 2, error.empty() ? msg : error);
        });
    }
}

// On the simulation's thread: saves the panel's screen, then waits while the
// window draws this very moment and saves what its surface shows. An error
// message, or "" when both were written.
std::string Window::shoot(const std::string &window_png, const std::string &panel_png)
{
    // Forced, because the last regular copy of the panel may be up to a frame period old. The
    // window would then show another moment than the panel file.
    publisher_.publish(true);
    std::string error;
    if (!board_.panel().save_png(panel_png)) error = "cannot write " + panel_png;
    std::unique_lock<std::mutex> lock(shared_.mutex);
    shared_.shot_window = window_png;
    shared_.shot = Shared::Shot::Asked;
    // The wait gives up the mutex while it sleeps, so the window can take the request. Calling
    // shoot() on the window's own thread would wait forever, since that thread is the one to
    // answer.
    shared_.cv.wait(lock, [this] { return shared_.shot == Shared::Shot::Done; });
    // Back to None, so that serve_screenshot() and the next request start afresh.
    shared_.shot = Shared::Shot::None;
    return error.empty() ? shared_.shot_error : error;
}

// F12: vboard-window-N.png and vboard-panel-N.png in the current folder, N
// the first number not taken.
void Window::save_screenshot()
{
    std::string window_png, panel_png;
    std::error_code ec;
    do {
        shots_++;
        window_png = "vboard-window-" + std::to_string(shots_) + ".png";
        panel_png = "vboard-panel-" + std::to_string(shots_) + ".png";
    } while (std::filesystem::exists(window_png, ec) || std::filesystem::exists(panel_png, ec));
    rt_.post([this, window_png, panel_png] {
        const std::string error = shoot(window_png, panel_png);
        if (!error.empty())
            log("vboard: %s\n", error.c_str());
        else
            log("vboard: saved %s and %s at %.3f ms (virtual)\n", window_png.c_str(), panel_png.c_str(),
                double(board_.now()) / double(kPsPerMs));
    });
}

void Window::set_button(int pb, int source, bool down)
{
    const bool was = held_[pb][0] || held_[pb][1];
    held_[pb][source] = down;
    const bool is = held_[pb][0] || held_[pb][1];
    if (was == is) return;
    dirty_ = true;
    Board &b = board_;
    if (is)
        rt_.post([&b, pb] { b.press(pb); });
    else
        rt_.post([&b, pb] { b.release(pb); });
}

// Shows the photo in the window and, with `load`, to the camera.
void Window::select_photo(size_t index, bool load)
{
    if (photos_.empty()) return;
    photo_ = index % photos_.size();
    const std::string path = photos_[photo_];
    std::string why;
    std::vector<uint8_t> thumb = thumbnail(path, kThumbW, kThumbH, &why);
    dirty_ = true;
    if (thumb.empty()) {
        // The camera goes on seeing what it saw.
        photo_note_ =
            "cannot read it; the camera still sees " +
            (seen_.empty() ? std::string("its colour bars") : std::filesystem::path(seen_).filename().string());
        log("vboard: cannot read the photo %s: %s\n", path.c_str(), why.c_str());
        return;
    }
    thumb_ = std::move(thumb);
    seen_ = path;
    photo_note_.clear();
    if (!load) return;
    rt_.post([this, path] {
        std::string why;
        const bool ok = show_photo(board_, path, &why);
        if (ok) sim_photo_ = path;
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.camera_error = ok ? "" : "the camera: " + why;
        shared_.camera_serial++;
    });
}

void Window::step_photo(int delta)
{
    if (photos_.size() < 2) return;
    const long n = long(photos_.size());
    // In C++ the remainder of a negative number is negative, so n is added before the second %:
    // from photo 0 of 3, a step of -1 gives -1, then 2, the last photo.
    select_photo(size_t(((long(photo_) + delta) % n + n) % n));
}

// A folder replaces the list of photos and shows its first one; a single file is added to the
// list, or found there if it was dropped before.
void Window::dropped(const std::string &path)
{
    std::error_code ec;
    // This form reports trouble through ec instead of throwing; a path that cannot be examined
    // goes on to be tried as a photo.
    if (std::filesystem::is_directory(path, ec)) {
        std::vector<std::string> list;
        std::string error;
        if (!list_photos(path, &list, &error)) {
            photo_note_ = "no photos in the folder dropped";
            log("vboard: %s\n", error.c_str());
            dirty_ = true;
            return;
        }
        photos_ = std::move(list);
        select_photo(0);
        return;
    }
    PhotoPixels photo;
    std::string why;
    // Read before it is added, so a file that is no photo never enters the list.
    if (!read_photo(path, &photo, &why, {kThumbW, kThumbH})) {
        photo_note_ = std::filesystem::path(path).filename().string() + ": " + why;
        log("vboard: not a photo the camera can show: %s: %s\n", path.c_str(), why.c_str());
        dirty_ = true;
        return;
    }
    auto it = std::find(photos_.begin(), photos_.end(), path);
    if (it == photos_.end()) {
        photos_.push_back(path);
        // push_back() may move the elements, which makes the old iterator invalid.
        it = photos_.end() - 1;
    }
    select_photo(size_t(it - photos_.begin()));
}

void Window::handle(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT: quit();
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        for (int pb = 0; pb < 2; pb++) {
            const SDL_Point p{e.button.x, e.button.y};
            if (SDL_PointInRect(&p, &kButtons[pb])) {
                mouse_button_ = pb;
                set_button(pb, 0, true);
            }
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && mouse_button_ >= 0) {
            set_button(mouse_button_, 0, false);
            mouse_button_ = -1;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        switch (e.key.keysym.sym) {
        case SDLK_1:
        case SDLK_KP_1: set_button(0, 1, down); break;
        case SDLK_2:
        case SDLK_KP_2: set_button(1, 1, down); break;
        case SDLK_LEFT:
        case SDLK_PAGEUP:
            if (down) step_photo(-1);
            break;
        case SDLK_RIGHT:
        case SDLK_PAGEDOWN:
            if (down) step_photo(+1);
            break;
        case SDLK_F12:
            if (down && !e.key.repeat) save_screenshot();
            break;
        default: break;
        }
        break;
    }
    case SDL_WINDOWEVENT:
        // Keys let go while another window has the keyboard never come back up.
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit();
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            for (int pb = 0; pb < 2; pb++) set_button(pb, 1, false);
        dirty_ = true;
        break;
    case SDL_DROPFILE:
        if (e.drop.file) {
            const std::string path = e.drop.file;
            sdl().free(e.drop.file);
            dropped(path);
        }
        break;
    default: break;
    }
}

// What the simulation published, taken under the lock.
struct Window::Published {
    std::vector<uint8_t> panel; // empty: unchanged since last drawn
    std::vector<std::string> console;
    bool led[2];
    Time now;
    std::string camera_error, last_capture;
};

// Copies what is to be drawn and notes the serials while holding the lock once. A change that
// arrives during the drawing therefore has a newer serial, and the loop sees it next time. The
// panel, the largest part, is copied only when it is new.
Window::Published Window::take_published()
{
    Published p;
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.panel_serial != drawn_panel_) p.panel = shared_.panel;
    drawn_panel_ = shared_.panel_serial;
    p.console = shared_.console.tail(kConsoleRows);
    drawn_console_ = shared_.console_serial;
    p.led[0] = drawn_led_[0] = shared_.led[0];
    p.led[1] = drawn_led_[1] = shared_.led[1];
    p.now = shared_.now;
    p.camera_error = shared_.camera_error;
    drawn_camera_ = shared_.camera_serial;
    p.last_capture = shared_.last_capture;
    drawn_capture_ = shared_.capture_serial;
    return p;
}

void Window::render()
{
    const Published p = take_published();
    // From here on the drawing uses the copy, so the simulation can go on publishing.
    Canvas c(canvas_);
    draw_panel(c, p.panel);
    draw_controls(c, p.led);
    draw_camera(c, p.camera_error, p.last_capture);
    draw_time_and_console(c, p.now, p.console);
    // Fetched for each frame rather than kept, as SDL may replace a window's surface.
    SDL_Surface *surface = sdl().GetWindowSurface(window_);
    if (surface) {
        sdl().BlitSurface(canvas_, nullptr, surface, nullptr);
        sdl().UpdateWindowSurface(window_);
    }
    dirty_ = false;
    drawn_at_ = std::chrono::steady_clock::now();
}

// The panel is drawn only when it changed: the rest of the canvas is drawn
// around it.
void Window::draw_panel(Canvas &c, const std::vector<uint8_t> &panel)
{
    if (!panel.empty())
        c.image(kPanelX, kPanelY, panel.data(), Ssd2119::kWidth, Ssd2119::kHeight, kScale);
    else if (drawn_panel_ == 0)
        c.fill({kPanelX, kPanelY, kPanelW, kPanelH}, {0, 0, 0});
    if (dirty_) {
        c.fill({0, 0, kWindowW, kPanelY}, kBackground);
        c.fill({0, kPanelY, kPanelX, kPanelH}, kBackground);
        c.fill({kPanelX + kPanelW, kPanelY, kWindowW - kPanelX - kPanelW, kPanelH}, kBackground);
        c.fill({0, kPanelY + kPanelH, kWindowW, kWindowH - kPanelY - kPanelH}, kBackground);
        c.frame({kPanelX - 1, kPanelY - 1, kPanelW + 2, kPanelH + 2}, kFrame);
    } else {
        c.fill({kSideX, 0, kSideW, kPanelY + kPanelH}, kBackground);
    }
}

// The LEDs and the buttons.
void Window::draw_controls(Canvas &c, const bool led[2])
{
    static const char *const kLedNames[2] = {"green", "red"};
    for (int i = 0; i < 2; i++) {
        const int x = kSideX + i * (kSideW / 2 + 6);
        c.disc(x + kLedR, kLedY, kLedR + 2, kFrame);
        c.disc(x + kLedR, kLedY, kLedR, led[i] ? kLedOn[i] : kLedOff[i]);
        c.text(x + 2 * kLedR + 10, kLedY - font::kCapH * kBig / 2, kLedNames[i], led[i] ? kText : kDim, kBig);
    }
    static const char *const kButtonNames[2] = {"PB1 (SW1)", "PB2 (SW2)"};
    static const char *const kButtonKeys[2] = {"key 1", "key 2"};
    for (int pb = 0; pb < 2; pb++) {
        const SDL_Rect &r = kButtons[pb];
        const bool down = held_[pb][0] || held_[pb][1];
        c.fill(r, down ? kButtonDown : kButtonUp);
        c.frame(r, kFrame);
        const Rgb ink = down ? kButtonTextDown : kText;
        // The last character's trailing gap, kBig pixels wide at this scale, is left out so that
        // the label sits in the middle.
        const int name_w = int(strlen(kButtonNames[pb])) * kCharW - kBig;
        c.text(r.x + (r.w - name_w) / 2, r.y + 12, kButtonNames[pb], ink, kBig);
        const int key_w = int(strlen(kButtonKeys[pb])) * font::kCellW - 1;
        c.text(r.x + (r.w - key_w) / 2, r.y + r.h - 18, kButtonKeys[pb], down ? kButtonTextDown : kDim);
    }
}

// What the camera sees, the photo's name and what became of it.
void Window::draw_camera(Canvas &c, const std::string &camera_error, const std::string &last_capture)
{
    c.text(kSideX, kCameraLabelY, "Camera", kText, kBig);
    const SDL_Rect thumb{kSideX, kThumbY, kThumbW, kThumbH};
    if (!thumb_.empty())
        c.image(thumb.x, thumb.y, thumb_.data(), kThumbW, kThumbH, 1);
    else
        c.fill(thumb, {0, 0, 0});
    c.frame({thumb.x - 1, thumb.y - 1, thumb.w + 2, thumb.h + 2}, kFrame);
    const size_t cols = size_t(kSideW / font::kCellW);
    std::string name = photos_.empty() ? "colour bars (--camera PHOTO|FOLDER, or drop a photo)"
                                       : std::filesystem::path(photos_[photo_]).filename().string();
    if (photos_.size() > 1) name += "  (" + std::to_string(photo_ + 1) + "/" + std::to_string(photos_.size()) + ")";
    c.text(kSideX, kPhotoNameY, name, kText, 1, cols);
    const std::string &note = !photo_note_.empty() ? photo_note_ : camera_error;
    if (!note.empty())
        c.text(kSideX, kPhotoNameY + font::kCellH, note, kLedOn[1], 1, cols);
    else if (photos_.size() > 1)
        c.text(kSideX, kPhotoNameY + font::kCellH, "Left/Right, PageUp/PageDown: next photo", kDim, 1, cols);
    if (!last_capture.empty())
        c.text(kSideX, kPhotoNameY + 2 * font::kCellH, "last classified: " + last_capture, kText, 1, cols);
    c.text(kSideX, kTimeY - 2 * font::kCellH, "1, 2: hold PB1, PB2    F12: save a screenshot", kDim, 1, cols);
}

void Window::draw_time_and_console(Canvas &c, Time now, const std::vector<std::string> &console)
{
    char t[48];
    snprintf(t, sizeof t, "t = %.3f s", double(now) / double(1000 * kPsPerMs));
    c.text(kSideX, kTimeY, t, kText, kBig);
    const SDL_Rect box{kConsoleX, kConsoleY, kConsoleW, kConsoleH};
    c.fill(box, kConsoleBg);
    c.frame(box, kFrame);
    for (size_t i = 0; i < console.size(); i++)
        c.text(kConsoleX + kConsolePad, kConsoleY + kConsolePad + int(i) * kCharH, console[i], kConsoleText, kBig,
               kConsoleCols);
}

// The simulation waits at the screenshot's time: the window draws what was
// published then and saves what its surface holds.
void Window::serve_screenshot()
{
    {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (shared_.shot != Shared::Shot::Asked) return;
    }
    dirty_ = true;
    drawn_panel_ = UINT64_MAX;
    render();
    std::string error, path;
    {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        path = shared_.shot_window;
    }
    SDL_Surface *surface = sdl().GetWindowSurface(window_);
    SDL_Surface *rgb = surface ? sdl().ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB24, 0) : nullptr;
    if (!rgb)
        error = std::string("cannot read the window: ") + sdl().GetError();
    else if (!stbi_write_png(path.c_str(), rgb->w, rgb->h, 3, rgb->pixels, rgb->pitch))
        error = "cannot write " + path;
    if (rgb) sdl().FreeSurface(rgb);
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.shot_error = error;
    shared_.shot = Shared::Shot::Done;
    shared_.cv.notify_all();
}

// Ends the run on the simulation's thread (at the next tick), which prints
// the run's figures and exits; if the simulation does not get there (it
// stopped taking ticks), the window ends the process itself.
void Window::quit()
{
    Board &b = board_;
    rt_.post([&b] { b.stop(0, "the window was closed"); });
    // Allows 300 rounds of 10 ms, about 3 seconds. Screenshots are still served meanwhile: a
    // simulation waiting in shoot() could not reach the posted stop otherwise.
    for (int i = 0; i < 300; i++) {
        serve_screenshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    log("vboard: the window was closed\n");
    // _exit() skips destructors and exit handlers, which would otherwise run while the
    // simulation's thread may still be using the same objects.
    _exit(0);
}

void Window::loop()
{
    for (;;) {
        SDL_Event e;
        if (sdl().WaitEventTimeout(&e, 10)) {
            handle(e);
            while (sdl().PollEvent(&e)) handle(e);
        }
        serve_screenshot();
        bool changed;
        {
            std::lock_guard<std::mutex> lock(shared_.mutex);
            changed = shared_.panel_serial != drawn_panel_ || shared_.console_serial != drawn_console_ ||
                      shared_.camera_serial != drawn_camera_ || shared_.capture_serial != drawn_capture_ ||
                      shared_.led[0] != drawn_led_[0] || shared_.led[1] != drawn_led_[1];
        }
        // The clock on the window moves ten times a second.
        if (changed || dirty_ || std::chrono::steady_clock::now() - drawn_at_ > std::chrono::milliseconds(100))
            render();
    }
}

// Carries the function to the new thread, as pthread_create() passes a single object pointer.
struct FirmwareThread {
    void (*firmware)();
};

void *firmware_main(void *arg)
{
    auto *t = static_cast<FirmwareThread *>(arg);
    t->firmware();
    return nullptr;
}

} // namespace

void run_window(Board &board, RealTime &rt, const WindowOptions &opt, void (*firmware)())
{
    // Lives until the process ends (the run ends in _exit).
    auto *w = new Window(board, rt, opt);
    std::string error;
    if (!w->open(&error)) {
        log("vboard: cannot open a window: %s\n", error.c_str());
        _exit(2);
    }
    // The hooks go in before the thread starts, so no console byte or tick is missed and none of
    // them is replaced while in use.
    w->connect();

    // The firmware's own stack, as large as a main thread's would be.
    static FirmwareThread thread{firmware};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 64u << 20 is 64 MiB.
    pthread_attr_setstacksize(&attr, 64u << 20);
    pthread_t id;
    if (pthread_create(&id, &attr, firmware_main, &thread) != 0) {
        log("vboard: cannot start the firmware's thread\n");
        _exit(2);
    }
    pthread_attr_destroy(&attr);
    // Never returns; the process ends through the board's stop or through quit().
    w->loop();
}

} // namespace sim
