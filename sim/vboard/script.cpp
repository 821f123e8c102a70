#include "sim/vboard/script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sim/vboard/photos.h"

namespace sim {

namespace {

Time ms_to_time(double ms) { return Time(std::llround(ms * double(kPsPerMs))); }
double time_to_ms(Time t) { return double(t) / double(kPsPerMs); }

// Splits a line into words; "quoted text" is one word (with \" and \n escapes).
bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error)
{
    size_t i = 0;
    while (i < line.size()) {
        if (isspace((unsigned char)line[i])) {
            i++;
            continue;
        }
        if (line[i] == '#') break;
        std::string w;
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
                    c = line[i++];
                    if (c == 'n') c = '\n';
                    else if (c == 'r') c = '\r';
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
        words->push_back(w);
    }
    return true;
}

} // namespace

bool parse_ms(const std::string &s, double *out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    *out = strtod(s.c_str(), &end);
    return *end == '\0' && std::isfinite(*out) && *out >= 0;
}

bool is_png_name(const std::string &file)
{
    std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
    for (char &c : ext) c = char(tolower((unsigned char)c));
    return ext == ".png";
}

bool parse_button(const std::string &s, int *pb)
{
    std::string n = s;
    for (char &c : n) c = char(tolower((unsigned char)c));
    if (n.rfind("pb", 0) == 0) n = n.substr(2);
    if (n != "1" && n != "2") return false;
    *pb = n[0] - '1';
    return true;
}

bool parse_script(const std::string &text, const std::string &name, Script *out, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        no++;
        const std::string where = name + ":" + std::to_string(no);
        auto bad = [&](const std::string &msg) {
            *error = where + ": " + msg;
            return false;
        };
        std::vector<std::string> w;
        std::string err;
        if (!split_words(line, &w, &err)) return bad(err);
        if (w.empty()) continue;

        ScriptStep s;
        s.where = where;
        size_t k = 0;
        if (w[0][0] == '@' || w[0][0] == '+') {
            s.when = w[0][0] == '@' ? ScriptStep::When::At : ScriptStep::When::After;
            if (!parse_ms(w[0].substr(1), &s.ms)) return bad("bad time '" + w[0] + "' (milliseconds expected)");
            k = 1;
            if (w.size() == 1) return bad("a time needs an action after it");
        }
        const std::string &act = w[k];
        const size_t nargs = w.size() - k - 1;
        auto arg = [&](size_t i) -> const std::string & { return w[k + 1 + i]; };
        auto args = [&](size_t lo, size_t hi) {
            return nargs >= lo && nargs <= hi;
        };
        if (act == "press" || act == "release" || act == "tap") {
            s.kind = act == "press" ? ScriptStep::Kind::Press
                     : act == "release" ? ScriptStep::Kind::Release
                                        : ScriptStep::Kind::Tap;
            if (!args(1, s.kind == ScriptStep::Kind::Tap ? 2 : 1) || !parse_button(arg(0), &s.pb))
                return bad(act + " needs a button: PB1 or PB2" + (act == "tap" ? " (and a hold time in ms)" : ""));
            if (nargs == 2 && !parse_ms(arg(1), &s.hold_ms)) return bad("bad hold time '" + arg(1) + "'");
        } else if (act == "wait-for") {
            s.kind = ScriptStep::Kind::WaitFor;
            if (!args(1, 2) || arg(0).empty()) return bad("wait-for needs a text in quotes (and a limit in ms)");
            s.text = arg(0);
            if (nargs == 2 && !parse_ms(arg(1), &s.within_ms)) return bad("bad time limit '" + arg(1) + "'");
        } else if (act == "screenshot" || act == "photo") {
            s.kind = act == "photo" ? ScriptStep::Kind::Photo : ScriptStep::Kind::Screenshot;
            if (!args(1, 1) || arg(0).empty()) return bad(act + " needs a file name");
            s.text = arg(0);
            if (s.kind == ScriptStep::Kind::Screenshot && !is_png_name(s.text))
                return bad("a screenshot is a PNG file: name it FILE.png");
        } else if (act == "type") {
            s.kind = ScriptStep::Kind::Type;
            if (!args(1, 1)) return bad("type needs a text in quotes");
            s.text = arg(0);
        } else if (act == "stop") {
            s.kind = ScriptStep::Kind::Stop;
            if (!args(0, 0)) return bad("stop takes nothing after it");
        } else {
            return bad("unknown action '" + act + "' (press, release, tap, wait-for, screenshot, photo, type, stop)");
        }
        out->steps.push_back(std::move(s));
    }
    return true;
}

std::string as_typed(std::string text)
{
    for (char &c : text)
        if (c == '\n') c = '\r';
    return text;
}

Session::Session(Board &board, std::string shots_dir) : board_(board), shots_dir_(std::move(shots_dir))
{
    auto previous = std::move(board_.on_console);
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

std::string Session::shot_path(const std::string &file) const
{
    return in_folder(shots_dir_.empty() ? folder_ : shots_dir_, file);
}

std::string Session::script_path(const std::string &file) const { return in_folder(folder_, file); }

void Session::start(Script script)
{
    steps_ = std::move(script.steps);
    folder_ = std::move(script.folder);
    pos_ = 0;
    last_ = board_.now();
    next();
}

void Session::append(std::vector<ScriptStep> steps)
{
    for (ScriptStep &s : steps) steps_.push_back(std::move(s));
}

void Session::done_at(Time t)
{
    board_.scheduler().at(t, [this] {
        last_ = board_.now();
        next();
    });
}

void Session::fail(const ScriptStep &s, const std::string &msg)
{
    board_.stop(kScriptFailed, (s.where.empty() ? std::string() : s.where + ": ") + msg);
}

void Session::next()
{
    while (pos_ < steps_.size()) {
        const ScriptStep &s = steps_[pos_];
        Time t = last_;
        if (s.when == ScriptStep::When::At) {
            t = ms_to_time(s.ms);
            if (t < board_.now()) {
                char msg[96];
                snprintf(msg, sizeof msg, "@%g is already past (the run is at %.3f ms)", s.ms, time_to_ms(board_.now()));
                fail(s, msg);
            }
        } else if (s.when == ScriptStep::When::After) {
            t = last_ + ms_to_time(s.ms);
        }
        if (t > board_.now()) {
            // Come back when it is due; the step is then run with no delay.
            steps_[pos_].when = ScriptStep::When::Next;
            done_at(t);
            return;
        }
        const ScriptStep step = steps_[pos_++]; // a Call may append and move the list
        last_ = board_.now();
        switch (step.kind) {
        case ScriptStep::Kind::Press:
            board_.press(step.pb);
            break;
        case ScriptStep::Kind::Release:
            board_.release(step.pb);
            break;
        case ScriptStep::Kind::Tap:
            board_.press(step.pb);
            board_.scheduler().after(ms_to_time(step.hold_ms), [this, pb = step.pb] {
                board_.release(pb);
                last_ = board_.now();
                next();
            });
            return;
        case ScriptStep::Kind::WaitFor: {
            waiting_ = true;
            wait_text_ = step.text;
            const uint64_t gen = ++wait_gen_;
            board_.scheduler().after(ms_to_time(step.within_ms), [this, gen, step] {
                if (waiting_ && gen == wait_gen_)
                    fail(step, "no console line with \"" + step.text + "\" within " + std::to_string(long(step.within_ms)) + " ms");
            });
            return;
        }
        case ScriptStep::Kind::Screenshot: {
            const std::string path = shot_path(step.text);
            if (!board_.panel().save_png(path)) fail(step, "cannot write " + path);
            shots_.push_back(path);
            break;
        }
        case ScriptStep::Kind::Photo: {
            const std::string path = script_path(step.text);
            std::string why;
            if (!show_photo(board_, path, &why)) fail(step, path + ": " + why);
            break;
        }
        case ScriptStep::Kind::Type:
            board_.uart(0).type(as_typed(step.text));
            break;
        case ScriptStep::Kind::Stop:
            board_.stop(0, "");
        case ScriptStep::Kind::Call:
            if (step.call) step.call();
            break;
        }
    }
    board_.stop(0, "");
}

void Session::console(uint8_t byte)
{
    transcript_.push_back(char(byte));
    if (byte == '\r') return;
    if (byte != '\n') {
        line_.push_back(char(byte));
        return;
    }
    const std::string line = std::move(line_);
    line_.clear();
    if (on_line) on_line(line);
    if (waiting_ && line.find(wait_text_) != std::string::npos) {
        waiting_ = false;
        // Go on from the scheduler, not from inside the UART's transmission.
        done_at(board_.now());
    }
}

} // namespace sim
