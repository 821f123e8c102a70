// What a user does to the virtual board, and what comes out of it: button
// scripts run at virtual times, the console transcript, screenshots.
//
// A script is a list of steps, one per line:
//
//     [@MS | +MS] ACTION [ARGUMENTS]      # comment
//
//   @MS    the step happens at MS milliseconds of virtual time (it is an
//          error if the run is already past that time)
//   +MS    MS milliseconds after the previous step ended
//   none   right after the previous step ended
//
//   press PB1|PB2            hold a button down
//   release PB1|PB2          let it go
//   tap PB1|PB2 [MS]         press, then release MS later (50 by default)
//   wait-for "TEXT" [MS]     until the console sends a line containing TEXT
//                            (at most MS milliseconds; 60000 by default)
//   screenshot FILE.png      the panel as a PNG (into the shots folder when
//                            there is one, else next to the script)
//   photo FILE               what the camera sees from now on (a relative
//                            path is taken from the script's folder)
//   type "TEXT"              characters typed on the console (\n is Enter)
//   stop                     end the run
//
// The run ends after the last step. A wait-for that times out, a photo that
// cannot be read or a screenshot that cannot be written stops the run with
// status 3 and a message naming the script line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/machine/board.h"

namespace sim {

struct ScriptStep {
    enum class Kind { Press, Release, Tap, WaitFor, Screenshot, Photo, Type, Stop, Call };
    enum class When { Next, At, After };
    Kind kind = Kind::Stop;
    When when = When::Next;
    double ms = 0;          // At: absolute time; After: delay after the previous step
    int pb = 0;             // Press/Release/Tap: 0 = PB1, 1 = PB2
    double hold_ms = 50;    // Tap
    double within_ms = 60000; // WaitFor
    std::string text;       // WaitFor text, file name, typed text
    std::function<void()> call; // Call: a program's own step (not in script files)
    std::string where;      // "FILE:LINE" for messages
};

struct Script {
    std::vector<ScriptStep> steps;
    std::string folder; // where the script's relative paths start ("": the current folder)
};

// Parses a script's text. On a malformed line returns false and sets *error
// to "NAME:LINE: what is wrong".
bool parse_script(const std::string &text, const std::string &name, Script *out, std::string *error);

// "PB1"/"PB2" (any case, or just "1"/"2") as a button number, 0 or 1.
bool parse_button(const std::string &s, int *pb);

// Milliseconds (a number >= 0), as options and scripts give them.
bool parse_ms(const std::string &s, double *ms);

// Whether a file name asks for a PNG (screenshots are PNG files).
bool is_png_name(const std::string &file);

// Text as a terminal types it: Enter is sent as carriage return.
std::string as_typed(std::string text);

// Exit status of a run whose script could not be carried out.
constexpr int kScriptFailed = 3;

// Drives a board through a script and keeps what the console sent.
class Session {
  public:
    // shots_dir: where screenshots go ("": next to the script).
    Session(Board &board, std::string shots_dir = "");
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts the script (call before the firmware starts). Steps may be
    // appended while it runs; the run ends when none is left.
    void start(Script script);
    void append(std::vector<ScriptStep> steps);

    // Every byte UART0 sent, as sent.
    const std::string &transcript() const { return transcript_; }
    // Each completed console line (without its line end).
    std::function<void(const std::string &line)> on_line;
    // Screenshots written so far (paths).
    const std::vector<std::string> &screenshots() const { return shots_; }
    std::string shot_path(const std::string &file) const;
    // A path the script names, from the script's folder.
    std::string script_path(const std::string &file) const;

  private:
    void next();
    void run_step(const ScriptStep &s);
    void done_at(Time t);
    [[noreturn]] void fail(const ScriptStep &s, const std::string &msg);
    void console(uint8_t byte);

    Board &board_;
    std::string shots_dir_;
    std::string folder_;
    std::vector<ScriptStep> steps_;
    size_t pos_ = 0;
    Time last_ = 0;          // when the previous step ended
    std::string transcript_, line_;
    std::vector<std::string> shots_;
    // The wait in progress.
    bool waiting_ = false;
    std::string wait_text_;
    uint64_t wait_gen_ = 0;
};

} // namespace sim
