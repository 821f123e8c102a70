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
// Expectations, which pass or fail (a failure is the firmware's, not the
// script's):
//
//   expect "TEXT" [MS]       as wait-for, but a timeout fails the expectation
//   fail-on "TEXT"           from now on, a console line containing TEXT fails
//   expect-led LED1|LED2 on|off
//                            the LED is lit (on) or dark (off) now
//   expect-screen FILE.png [TOLERANCE] [X Y W H]
//                            the panel, or the region X Y W H of it, is the
//                            PNG FILE (from the script's folder; the whole
//                            screen or just the region) within TOLERANCE
//                            (0-255, 0 by default) on each of red, green and
//                            blue; on a failure FILE-actual.png and
//                            FILE-diff.png go where screenshots go
//
// The run ends after the last step. A wait-for that times out, a photo that
// cannot be read or a screenshot that cannot be written stops the run with
// status 3 and a message naming the script line. The first expectation that
// fails stops the run with status 4 (kExpectFailed), naming its line; so does
// a run that ends (a time limit) before all its expectations were checked.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "sim/machine/board.h"
#include "sim/vboard/screen_check.h"

namespace sim {

struct ScriptStep {
    enum class Kind {
        Press,
        Release,
        Tap,
        WaitFor,
        Screenshot,
        Photo,
        Type,
        Stop,
        Call,
        Expect,
        FailOn,
        ExpectLed,
        ExpectScreen
    };
    enum class When { Next, At, After };
    Kind kind = Kind::Stop;
    When when = When::Next;
    double ms = 0;              // At: absolute time; After: delay after the previous step
    int pb = 0;                 // Press/Release/Tap: 0 = PB1, 1 = PB2
    double hold_ms = 50;        // Tap
    double within_ms = 60000;   // WaitFor, Expect
    std::string text;           // WaitFor/Expect/FailOn text, file name, typed text
    int led = 0;                // ExpectLed: 0 = LED1, 1 = LED2
    bool lit = false;           // ExpectLed: on
    int tolerance = 0;          // ExpectScreen: per channel
    ScreenRegion region;        // ExpectScreen
    std::function<void()> call; // Call: a program's own step (not in script files)
    std::string where;          // "FILE:LINE" for messages
    std::string line;           // the step as written (no comment), for reports

    bool is_expectation() const { return kind >= Kind::Expect; }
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

// Milliseconds (a number from 0 to kMaxMs), as options and scripts give them.
constexpr double kMaxMs = 1e9; // 11.6 days of virtual time: sums of such times stay within Time
bool parse_ms(const std::string &s, double *ms);

// What is wrong with the n values of the option at argv[i], or "" when they
// are there: a value missing, an empty one, or an option where a value
// should be (`--out --quiet`). A text value (`any_text`) may look like an
// option.
std::string option_values_error(int argc, char **argv, int i, int n, bool any_text = false);

// Whether a file name asks for a PNG (screenshots are PNG files).
bool is_png_name(const std::string &file);

// Text as a terminal types it: Enter is sent as carriage return.
std::string as_typed(std::string text);

// Exit status of a run whose script could not be carried out.
constexpr int kScriptFailed = 3;
// Exit status of a run in which an expectation failed (or was never checked).
constexpr int kExpectFailed = 4;

// What became of one expectation of a script.
struct Check {
    enum class Result { NotReached, Passed, Failed };
    std::string where; // "FILE:LINE"
    std::string step;  // the step as written
    Result result = Result::NotReached;
    std::string message; // why it failed
    std::string context; // when, and what the console last printed
    double seconds = 0;  // virtual time it took (an expect's wait)
};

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
    // The board was reset (a debugger's monitor reset): the script starts
    // again from its first step, what it had scheduled cancelled.
    void restart();

    // Every byte UART0 sent, as sent.
    const std::string &transcript() const { return transcript_; }
    // Each completed console line (without its line end).
    std::function<void(const std::string &line)> on_line;
    // Screenshots taken so far (paths). Each is encoded on a thread of its
    // own while the run goes on; finish() waits for them.
    const std::vector<std::string> &screenshots() const { return shots_; }
    std::string shot_path(const std::string &file) const;
    // A path the script names, from the script's folder.
    std::string script_path(const std::string &file) const;
    // The script's expectations, in script order.
    const std::vector<Check> &checks() const { return checks_; }
    // The run ends with `status`: fail-on steps that never saw their text
    // pass, and a run ending normally with an expectation not yet checked
    // fails (named on the log). Returns the run's exit status.
    int finish(int status);

  private:
    void begin();
    void next();
    // Carries out a step; false when the step goes on by itself (a tap, a wait).
    bool run_step(const ScriptStep &s, int check);
    void check_now(const ScriptStep &s, int check);
    void done_at(Time t);
    [[noreturn]] void fail(const ScriptStep &s, const std::string &msg);
    void add_checks(size_t from);
    void start_wait(const ScriptStep &s, int check);
    void pass(int check, double seconds = 0);
    [[noreturn]] void fail_check(int check, const std::string &msg);
    void console(uint8_t byte);
    // "at T ms (virtual); the console's last line: "..."", for a failure.
    std::string context() const;
    void screenshot(const ScriptStep &s);
    // Waits for the screenshots being written; false if one could not be.
    bool screenshots_written();

    Board &board_;
    Events events_; // what the script has scheduled
    std::string shots_dir_;
    std::string folder_;
    std::vector<ScriptStep> steps_;
    std::vector<ScriptStep> script_; // the steps as given (steps_ marks those it has timed)
    size_t pos_ = 0;
    Time origin_ = 0; // what @MS counts from: the start, or the last reset
    Time last_ = 0;   // when the previous step ended
    std::string transcript_, line_;
    std::string last_line_; // the last console line with text
    std::vector<std::string> shots_;
    std::vector<std::pair<std::string, std::future<bool>>> writing_;
    bool shot_failed_ = false;
    // The wait in progress (its check for an expect, else -1).
    bool waiting_ = false;
    std::string wait_text_;
    Scheduler::EventId wait_timeout_ = 0;
    int wait_check_ = -1;
    Time wait_since_ = 0;
    // Expectations: the check of each step (-1: not one), and the fail-on
    // texts in force with their checks.
    std::vector<Check> checks_;
    std::vector<int> check_of_;
    std::vector<std::pair<std::string, int>> fail_on_;
};

} // namespace sim
