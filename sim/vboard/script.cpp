/*
 * Parses test scripts into steps and plays them against the board in virtual time. parse_script
 * splits each line into words and gives them to parse_action, stopping at the first bad line. A
 * Session then runs the steps through next(), which goes on until a step has to wait; a scheduler
 * event brings control back, either when a time is due or after console() has seen the awaited
 * line. Each step has an entry in check_of_ that leads to its result in checks_, if it is an
 * expectation. After the run, finish() settles what is still undecided and gives the exit status.
 */
#include "sim/vboard/script.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/vboard/photos.h"

namespace sim {

namespace {

// Rounds to the nearest unit of virtual time, so fractions of a millisecond are kept: 0.5 is half
// of kPsPerMs.
Time ms_to_time(double ms) { return Time(std::llround(ms * double(kPsPerMs))); }
double time_to_ms(Time t) { return double(t) / double(kPsPerMs); }

// Splits a line into words; "quoted text" is one word (with \" and \n escapes).
// *end: where the words end (a comment or the line's end).
bool split_words(const std::string &line, std::vector<std::string> *words, size_t *end, std::string *error)
{
    size_t i = 0;
    *end = 0;
    while (i < line.size()) {
        if (isspace((unsigned char)line[i])) {
            i++;
            continue;
        }
        // A comment starts only where a word could: in a#b the # is part of the word.
        if (line[i] == '#') break;
        std::string w;
        // A quote opens only at the start of a word, and its closing quote ends the word even with
        // no space after it: "a"b is two words.
        if (line[i] == '"') {
            i++;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    // After a backslash any character other than n and r stands for itself, which
                    // covers both \" and \\.
                    c = line[i++];
                    if (c == 'n')
                        c = '\n';
                    else if (c == 'r')
                        c = '\r';
                }
                w.push_back(c);
            }
            if (!closed) {
                *error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && !isspace((unsigned char)line[i])) w.push_back(line[i++]);
        }
        // An empty pair of quotes still gives a word, an empty one; the actions that need a text
        // test for it.
        words->push_back(w);
        *end = i;
    }
    return true;
}

} // namespace

bool parse_ms(const std::string &s, double *out)
{
    // strtod leaves the end pointer at the terminator for an empty string too, which would pass
    // below as 0.
    if (s.empty()) return false;
    char *end = nullptr;
    *out = strtod(s.c_str(), &end);
    // Trailing text fails ("5ms" stops at the m), as do the "inf" and "nan" that strtod accepts.
    // The upper limit also keeps the product in ms_to_time within 64 bits. *out is written even
    // when the result is false.
    return *end == '\0' && std::isfinite(*out) && *out >= 0 && *out <= kMaxMs;
}

std::string option_values_error(int argc, char **argv, int i, int n, bool any_text)
{
    const std::string a = argv[i], what = n == 1 ? "a value" : std::to_string(n) + " values";
    // The values are argv[i + 1] to argv[i + n]: with argc 5 and i 3, one value fits and two do
    // not.
    if (i + n >= argc) return a + " needs " + what;
    for (int k = 1; k <= n; k++) {
        const std::string v = argv[i + k];
        if (v.empty() && !any_text) return a + " needs " + what + ", not an empty one";
        // Only a longer word that starts with two dashes counts as an option, so "-5" and a bare
        // "--" pass as values.
        if (v.size() > 2 && v.rfind("--", 0) == 0 && !any_text) return a + " needs " + what + " before the option " + v;
    }
    return "";
}

bool is_png_name(const std::string &file)
{
    // More than four characters are required, so ".png" alone is no file name.
    std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
    for (char &c : ext) c = char(tolower((unsigned char)c));
    return ext == ".png";
}

// "PB2", "pb2" and "2" all give 1, the button's index from zero. *pb is left alone on failure.
bool parse_button(const std::string &s, int *pb)
{
    std::string n = s;
    for (char &c : n) c = char(tolower((unsigned char)c));
    if (n.rfind("pb", 0) == 0) n = n.substr(2);
    if (n != "1" && n != "2") return false;
    *pb = n[0] - '1';
    return true;
}

namespace {

// The words of one step, from its action on.
struct StepWords {
    const std::vector<std::string> &w;
    size_t k; // the action's index
    const std::string &act() const { return w[k]; }
    size_t count() const { return w.size() - k - 1; }
    const std::string &arg(size_t i) const { return w[k + 1 + i]; }
    bool count_in(size_t lo, size_t hi) const { return count() >= lo && count() <= hi; }
};

bool parse_int(const std::string &s, int lo, int hi, int *out)
{
    char *end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    // A number too large for long comes back from strtol as the largest long, which the range test
    // rejects for any hi below that.
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

// expect-screen FILE [TOLERANCE] [X Y W H]
std::string parse_screen_check(const StepWords &sw, ScriptStep *s)
{
    const size_t n = sw.count();
    // The count is tested first, so that arg(0) is not read when there is none.
    if ((n != 1 && n != 2 && n != 5 && n != 6) || !is_png_name(sw.arg(0)))
        return "expect-screen needs a PNG file (then a tolerance 0-255, then a region X Y W H)";
    s->text = sw.arg(0);
    if ((n == 2 || n == 6) && !parse_int(sw.arg(1), 0, 255, &s->tolerance))
        return "bad tolerance '" + sw.arg(1) + "' (0 to 255 on each colour)";
    if (n < 5) return "";
    // The region is always the last four words: they start at argument 1 without a tolerance and
    // at 2 with one.
    const size_t r = n - 4;
    ScreenRegion &g = s->region;
    // The order matters: the limits of W and H use the X and Y just parsed. With X 300 on a panel
    // 320 wide, W may be at most 20.
    const bool ok = parse_int(sw.arg(r), 0, Ssd2119::kWidth - 1, &g.x) &&
                    parse_int(sw.arg(r + 1), 0, Ssd2119::kHeight - 1, &g.y) &&
                    parse_int(sw.arg(r + 2), 1, Ssd2119::kWidth - g.x, &g.w) &&
                    parse_int(sw.arg(r + 3), 1, Ssd2119::kHeight - g.y, &g.h);
    if (!ok) return "bad region (X Y W H inside the 320x240 screen)";
    return "";
}

// The expectations of the LEDs and the screen; "" when the step is one and well formed.
std::string parse_expectation(const StepWords &sw, ScriptStep *s)
{
    const std::string &act = sw.act();
    if (act == "expect-led") {
        s->kind = ScriptStep::Kind::ExpectLed;
        // With a wrong number of words both stay empty, which fails the test below without reading
        // a missing argument. The LED's name may be in any case; on and off must be lower case.
        std::string led = sw.count_in(2, 2) ? sw.arg(0) : "", state = led.empty() ? "" : sw.arg(1);
        for (char &c : led) c = char(toupper((unsigned char)c));
        if ((led != "LED1" && led != "LED2") || (state != "on" && state != "off"))
            return "expect-led needs LED1 or LED2, then on or off";
        s->led = led[3] - '1';
        s->lit = state == "on";
        return "";
    }
    if (act == "expect-screen") {
        s->kind = ScriptStep::Kind::ExpectScreen;
        return parse_screen_check(sw, s);
    }
    return "unknown action '" + act +
           "' (press, release, tap, wait-for, screenshot, photo, type, stop, expect, fail-on, expect-led, "
           "expect-screen)";
}

// The action and its arguments; "" when well formed.
std::string parse_action(const StepWords &sw, ScriptStep *s)
{
    const std::string &act = sw.act();
    if (act == "press" || act == "release" || act == "tap") {
        s->kind = act == "press"     ? ScriptStep::Kind::Press
                  : act == "release" ? ScriptStep::Kind::Release
                                     : ScriptStep::Kind::Tap;
        if (!sw.count_in(1, s->kind == ScriptStep::Kind::Tap ? 2 : 1) || !parse_button(sw.arg(0), &s->pb))
            return act + " needs a button: PB1 or PB2" + (act == "tap" ? " (and a hold time in ms)" : "");
        if (sw.count() == 2 && !parse_ms(sw.arg(1), &s->hold_ms)) return "bad hold time '" + sw.arg(1) + "'";
    } else if (act == "wait-for" || act == "expect" || act == "fail-on") {
        s->kind = act == "wait-for" ? ScriptStep::Kind::WaitFor
                  : act == "expect" ? ScriptStep::Kind::Expect
                                    : ScriptStep::Kind::FailOn;
        // fail-on takes no limit: it watches until the run ends.
        const bool limit = s->kind != ScriptStep::Kind::FailOn;
        // An empty text is refused because it would be found in every line.
        if (!sw.count_in(1, limit ? 2 : 1) || sw.arg(0).empty())
            return act + " needs a text in quotes" + (limit ? " (and a limit in ms)" : "");
        s->text = sw.arg(0);
        if (sw.count() == 2 && !parse_ms(sw.arg(1), &s->within_ms))
            return "bad time limit '" + sw.arg(1) + "' (milliseconds expected, 0 to 1e9)";
    } else if (act == "screenshot" || act == "photo") {
        s->kind = act == "photo" ? ScriptStep::Kind::Photo : ScriptStep::Kind::Screenshot;
        if (!sw.count_in(1, 1) || sw.arg(0).empty()) return act + " needs a file name";
        s->text = sw.arg(0);
        if (s->kind == ScriptStep::Kind::Screenshot && !is_png_name(s->text))
            return "a screenshot is a PNG file: name it FILE.png";
    } else if (act == "type") {
        s->kind = ScriptStep::Kind::Type;
        if (!sw.count_in(1, 1)) return "type needs a text in quotes";
        s->text = sw.arg(0);
    } else if (act == "stop") {
        s->kind = ScriptStep::Kind::Stop;
        if (!sw.count_in(0, 0)) return "stop takes nothing after it";
    } else {
        return parse_expectation(sw, s);
    }
    return "";
}

} // namespace

// Steps are added to *out as their lines parse, so after a failure it still holds those before the
// bad line. Blank lines and comments add none, but they count in the line numbers.
bool parse_script(const std::string &text, const std::string &name, Script *out, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        no++;
        const std::string where = name + ":" + std::to_string(no);
        std::vector<std::string> w;
        std::string err;
        size_t end = 0;
        if (split_words(line, &w, &end, &err) && !w.empty()) {
            ScriptStep s;
            s.where = where;
            // The step as reports quote it, without indentation or comment: "  +5 stop  # end"
            // becomes "+5 stop".
            s.line = line.substr(0, end);
            s.line.erase(0, s.line.find_first_not_of(" \t"));
            size_t k = 0;
            // An empty first word is no trouble here: its [0] is the null terminator, and it goes
            // on to be refused as an unknown action.
            if (w[0][0] == '@' || w[0][0] == '+') {
                s.when = w[0][0] == '@' ? ScriptStep::When::At : ScriptStep::When::After;
                if (!parse_ms(w[0].substr(1), &s.ms))
                    err = "bad time '" + w[0] + "' (milliseconds expected, 0 to 1e9)";
                else if (w.size() == 1)
                    err = "a time needs an action after it";
                k = 1;
            }
            // Skipped after a bad time or a lone one; for a lone time w[k] would lie past the end
            // of the words.
            if (err.empty()) err = parse_action(StepWords{w, k}, &s);
            if (err.empty()) out->steps.push_back(std::move(s));
        }
        if (!err.empty()) {
            *error = where + ": " + err;
            return false;
        }
    }
    return true;
}

// The Enter key of a terminal sends a carriage return, so that is what a line feed in the script
// becomes.
std::string as_typed(std::string text)
{
    for (char &c : text)
        if (c == '\n') c = '\r';
    return text;
}

Session::Session(Board &board, std::string shots_dir)
    : board_(board), events_(board.scheduler()), shots_dir_(std::move(shots_dir))
{
    auto previous = std::move(board_.on_console);
    // The hook installed earlier still gets each byte, and gets it first. Only UART 0 feeds the
    // session.
    board_.on_console = [this, previous](int uart, uint8_t byte) {
        if (previous) previous(uart, byte);
        if (uart == 0) console(byte);
    };
}

namespace {

std::string in_folder(const std::string &folder, const std::string &file)
{
    if (file.empty() || file[0] == '/' || folder.empty() || folder == ".") return file;
    return folder + "/" + file;
}

} // namespace

// Pictures go to the directory given for them, or else beside the script. Files the script reads
// go through script_path, which ignores that directory.
std::string Session::shot_path(const std::string &file) const
{
    return in_folder(shots_dir_.empty() ? folder_ : shots_dir_, file);
}

std::string Session::script_path(const std::string &file) const { return in_folder(folder_, file); }

void Session::start(Script script)
{
    steps_ = std::move(script.steps);
    // A second copy, because next() changes the timing of steps in steps_ as it runs them;
    // restart() needs them as written.
    script_ = steps_;
    folder_ = std::move(script.folder);
    begin();
}

void Session::restart()
{
    if (script_.empty()) return;
    // Events of the abandoned run must go first: a timeout or a due step left pending would act on
    // the new one.
    events_.cancel_all();
    waiting_ = false;
    wait_timeout_ = 0;
    steps_ = script_;
    // Times written with @ count from here on the new run, not from the board's start.
    origin_ = board_.now();
    begin();
}

// From the script's first step, with its expectations unchecked.
void Session::begin()
{
    pos_ = 0;
    checks_.clear();
    check_of_.clear();
    fail_on_.clear();
    // Must come before next(), which looks up check_of_ for each step it runs.
    add_checks(0);
    last_ = board_.now();
    next();
}

// Only queues the steps. They join script_ as well, so a restart plays them again.
void Session::append(std::vector<ScriptStep> steps)
{
    const size_t from = steps_.size();
    for (ScriptStep &s : steps) {
        script_.push_back(s);
        steps_.push_back(std::move(s));
    }
    add_checks(from);
}

void Session::add_checks(size_t from)
{
    for (size_t i = from; i < steps_.size(); i++) {
        const ScriptStep &s = steps_[i];
        // One entry a step, -1 where there is nothing to check: for tap, expect, tap, expect the
        // entries are -1, 0, -1, 1. next() relies on the two lists having equal length.
        check_of_.push_back(s.is_expectation() ? int(checks_.size()) : -1);
        if (s.is_expectation()) checks_.push_back(Check{.where = s.where, .step = s.line});
    }
}

void Session::done_at(Time t)
{
    events_.at(t, [this] {
        // A + time on the following step counts from this moment.
        last_ = board_.now();
        next();
    });
}

void Session::fail(const ScriptStep &s, const std::string &msg)
{
    board_.stop(kScriptFailed, (s.where.empty() ? std::string() : s.where + ": ") + msg);
}

void Session::pass(int check, double seconds)
{
    checks_[size_t(check)].result = Check::Result::Passed;
    checks_[size_t(check)].seconds = seconds;
}

void Session::fail_check(int check, const std::string &msg)
{
    Check &c = checks_[size_t(check)];
    c.result = Check::Result::Failed;
    c.message = msg;
    c.context = context();
    board_.stop(kExpectFailed, (c.where.empty() ? std::string() : c.where + ": ") + "failed expectation: " + msg +
                                   "\nvboard: " + c.context);
}

std::string Session::context() const
{
    char at[64];
    snprintf(at, sizeof at, "at %.3f ms (virtual); ", time_to_ms(board_.now()));
    // A line still being printed, such as a prompt with no line feed, is preferred to the last
    // finished one.
    const std::string &last = line_.empty() ? last_line_ : line_;
    if (last.empty()) return at + std::string("the console has printed nothing");
    return at + std::string("the console's last line: \"") + last + "\"";
}

// The file is made at once, so that a path that cannot be written fails the
// step; the picture is taken now and encoded (some milliseconds) beside the run.
void Session::screenshot(const ScriptStep &step)
{
    const std::string path = shot_path(step.text);
    if (!std::ofstream(path, std::ios::binary)) fail(step, "cannot write " + path);
    // The pixels are copied in the capture, on this thread, so the encoder never touches the panel
    // while the simulation changes it. The future has to be kept: the destructor of one from
    // std::async waits for the task, so dropping it would hold up the run.
    writing_.emplace_back(path, std::async(std::launch::async, [path, rgb = board_.panel().rgb888()] {
                              return Ssd2119::write_png(path, rgb);
                          }));
    shots_.push_back(path);
}

bool Session::screenshots_written()
{
    // get() waits for the encoder and may be called only once on a future, hence the clear()
    // below. shot_failed_ stays set, so a failure met here during the run still counts in
    // finish().
    for (auto &[path, done] : writing_)
        if (!done.get()) {
            log("vboard: cannot write %s\n", path.c_str());
            shot_failed_ = true;
        }
    writing_.clear();
    return !shot_failed_;
}

int Session::finish(int status)
{
    // First, since a fail-on that was started and never matched has succeeded; the loop below
    // would take it for one not reached. A fail-on whose step never ran is not in this list and
    // does fail there.
    for (const auto &[text, check] : fail_on_)
        if (checks_[size_t(check)].result == Check::Result::NotReached) pass(check);
    if (!screenshots_written() && status == 0) status = kScriptFailed;
    // A failure the run already has is kept; unreached expectations are looked at only after a
    // clean end.
    if (status != 0) return status;
    // Reports the first expectation not reached and returns; later ones keep NotReached.
    for (Check &c : checks_) {
        if (c.result != Check::Result::NotReached) continue;
        char msg[96];
        snprintf(msg, sizeof msg, "the run ended at %.3f ms (virtual) before it was checked", time_to_ms(board_.now()));
        c.result = Check::Result::Failed;
        c.message = msg;
        log("vboard: %s: failed expectation: %s\n", c.where.c_str(), msg);
        return kExpectFailed;
    }
    return status;
}

void Session::next()
{
    while (pos_ < steps_.size()) {
        const ScriptStep &s = steps_[pos_];
        // A step without a time is due at last_, which is never ahead of the clock, so it runs at
        // once.
        Time t = last_;
        if (s.when == ScriptStep::When::At) {
            t = origin_ + ms_to_time(s.ms);
            if (t < board_.now()) {
                char msg[96];
                snprintf(msg, sizeof msg, "@%g is already past (the run is at %.3f ms)", s.ms,
                         time_to_ms(board_.now() - origin_));
                fail(s, msg);
            }
        } else if (s.when == ScriptStep::When::After) {
            // Counted from the end of the previous step, not from the present: with last_ at 510
            // ms, +200 is due at 710 ms.
            t = last_ + ms_to_time(s.ms);
        }
        if (t > board_.now()) {
            // Come back when it is due; the step is then run with no delay.
            steps_[pos_].when = ScriptStep::When::Next;
            // done_at moves last_ to the due time. Were the step still marked After, a +200 due at
            // 710 ms would then be put off to 910 ms, and so on without end.
            done_at(t);
            return;
        }
        const int check = check_of_[pos_];
        const ScriptStep step = steps_[pos_++]; // a Call may append and move the list
        // Set before the step runs; steps that take virtual time set it again when they finish.
        last_ = board_.now();
        if (!run_step(step, check)) return;
    }
    board_.stop(0, "");
}

// False means the step is not over yet: an event it has scheduled, or a console line, calls next()
// later, and the loop in next() must not go on meanwhile.
bool Session::run_step(const ScriptStep &step, int check)
{
    switch (step.kind) {
    case ScriptStep::Kind::Press: board_.press(step.pb); break;
    case ScriptStep::Kind::Release: board_.release(step.pb); break;
    case ScriptStep::Kind::Tap:
        board_.press(step.pb);
        // The button is held in virtual time, and a + time after a tap counts from the release. pb
        // is captured by value because the step belongs to next(), which has returned by then.
        events_.after(ms_to_time(step.hold_ms), [this, pb = step.pb] {
            board_.release(pb);
            last_ = board_.now();
            next();
        });
        return false;
    case ScriptStep::Kind::WaitFor:
    // Both wait for a line in the same way; they differ in the check index, which is negative for
    // a wait-for.
    case ScriptStep::Kind::Expect: start_wait(step, check); return false;
    case ScriptStep::Kind::Screenshot: screenshot(step); break;
    case ScriptStep::Kind::Photo: {
        const std::string path = script_path(step.text);
        std::string why;
        if (!show_photo(board_, path, &why)) fail(step, path + ": " + why);
        break;
    }
    case ScriptStep::Kind::Type: board_.uart(0).type(as_typed(step.text)); break;
    case ScriptStep::Kind::Stop: board_.stop(0, "");
    case ScriptStep::Kind::Call:
        if (step.call) step.call();
        break;
    case ScriptStep::Kind::FailOn:
    case ScriptStep::Kind::ExpectLed:
    case ScriptStep::Kind::ExpectScreen: check_now(step, check); break;
    }
    return true;
}

// Matches only lines that end after this point, though a line begun earlier counts in full. One
// wait is held at a time, as no step runs until it is over.
void Session::start_wait(const ScriptStep &step, int check)
{
    waiting_ = true;
    wait_text_ = step.text;
    wait_check_ = check;
    wait_since_ = board_.now();
    wait_timeout_ = events_.after(ms_to_time(step.within_ms), [this, step, check] {
        // The event has fired, so its id must not be cancelled later.
        wait_timeout_ = 0;
        const std::string msg =
            "no console line with \"" + step.text + "\" within " + std::to_string(long(step.within_ms)) + " ms";
        if (check < 0) fail(step, msg);
        // A failed wait is shown as having taken its whole limit: 5000 ms gives 5 seconds.
        checks_[size_t(check)].seconds = step.within_ms / 1000;
        fail_check(check, msg);
    });
}

// The expectations that are decided at once (fail-on starts watching).
void Session::check_now(const ScriptStep &step, int check)
{
    if (step.kind == ScriptStep::Kind::FailOn) {
        // Left undecided here: console() fails it on a match and finish() passes it otherwise.
        // Lines printed before this step are not searched.
        fail_on_.emplace_back(step.text, check);
    } else if (step.kind == ScriptStep::Kind::ExpectLed) {
        const bool lit = board_.led(step.led);
        const std::string led = "LED" + std::to_string(step.led + 1);
        if (lit != step.lit)
            fail_check(check, led + " is " + (lit ? "on" : "off") + ", not " + (step.lit ? "on" : "off"));
        pass(check);
    } else {
        // For "ref/menu.png" the pictures are menu-actual.png and menu-diff.png, placed where
        // screenshots go.
        const std::string stem = std::filesystem::path(step.text).stem().string();
        std::string why;
        screenshots_written(); // the reference may be one of them
        if (!check_screen(board_.panel(), script_path(step.text), step.region, step.tolerance,
                          shot_path(stem + "-actual.png"), shot_path(stem + "-diff.png"), &why))
            fail_check(check, why);
        pass(check);
    }
}

void Session::console(uint8_t byte)
{
    transcript_.push_back(char(byte));
    // Carriage returns stay in the transcript but not in the line, so texts are matched without
    // them.
    if (byte == '\r') return;
    if (byte != '\n') {
        line_.push_back(char(byte));
        return;
    }
    const std::string line = std::move(line_);
    // A string that has been moved from has no specified content, so it is emptied explicitly.
    line_.clear();
    if (!line.empty()) last_line_ = line;
    if (on_line) on_line(line);
    // Ahead of the wait, so a line that holds both a forbidden text and the awaited one counts as
    // a failure.
    for (const auto &[text, check] : fail_on_)
        if (line.find(text) != std::string::npos) fail_check(check, "the console printed \"" + line + "\"");
    if (waiting_ && line.find(wait_text_) != std::string::npos) {
        waiting_ = false;
        events_.cancel(wait_timeout_); // a run left idle ends now, not at the timeout
        wait_timeout_ = 0;
        if (wait_check_ >= 0) pass(wait_check_, time_to_ms(board_.now() - wait_since_) / 1000);
        // Go on from the scheduler, not from inside the UART's transmission.
        done_at(board_.now());
    }
}

} // namespace sim
