#include "sim/vboard/classify.h"


#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace sim {

namespace fs = std::filesystem;

namespace {

bool is_image_name(const fs::path &p)
{
    std::string ext = p.extension().string();
    for (char &c : ext) c = char(tolower((unsigned char)c));
    for (const char *e : {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".ppm", ".pgm", ".tga"})
        if (ext == e) return true;
    return false;
}

int label_of(const fs::path &folder)
{
    const std::string n = folder.filename().string();
    if (n == "cat" || n == "cats") return 0;
    if (n == "dog" || n == "dogs") return 1;
    return -1;
}

void add_folder(const fs::path &dir, int label, std::vector<Photo> *out)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec) && is_image_name(e.path())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) out->push_back({f.string(), label});
}

std::string json_string(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

// Standard output of the process (the C library's stdout belongs to the firmware).
void out(const std::string &s) { write_all(1, s); }

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

struct Result {
    Photo photo;
    std::string error;      // empty when classified
    std::string decision;   // "Cat", "Dog" or "Unknown"
    double percent[2] = {0, 0};
    long raw[2] = {0, 0};     // the network's two outputs
    double time_ms = 0;     // the accelerator's time, as the firmware measured it
};

struct State {
    std::vector<Photo> photos;
    std::vector<Result> results;
    size_t next = 0;
    Result current;
    ClassifyOptions opt;
    bool progress_shown = false;
};

void progress(State &st)
{
    if (!st.opt.progress) return;
    const size_t done = st.results.size(), total = st.photos.size();
    const int width = 30, filled = total ? int(done * width / total) : width;
    std::string bar = "\rvboard: [" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "] " +
                      std::to_string(done) + "/" + std::to_string(total);
    write_all(2, bar);
    st.progress_shown = true;
}

void clear_progress(State &st)
{
    if (!st.progress_shown) return;
    write_all(2, "\r" + std::string(60, ' ') + "\r");
    st.progress_shown = false;
}

void print_result(State &st, const Result &r)
{
    if (st.opt.json) return;
    clear_progress(st);
    if (!r.error.empty()) {
        write_all(2, "vboard: " + r.photo.path + ": " + r.error + "\n");
        return;
    }
    out(format("%s  %-7s  Cat %5.1f%%  Dog %5.1f%%  %.3f ms\n", r.photo.path.c_str(), r.decision.c_str(), r.percent[0],
               r.percent[1], r.time_ms));
}

void print_summary(State &st)
{
    clear_progress(st);
    // Confusion of the labelled photos: rows the true class, columns the decision.
    int conf[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int labelled = 0, right = 0, decided = 0, decided_right = 0, errors = 0;
    for (const Result &r : st.results) {
        if (!r.error.empty()) {
            errors++;
            continue;
        }
        if (r.photo.label < 0) continue;
        labelled++;
        const int larger = r.raw[1] > r.raw[0] ? 1 : 0;
        const int col = r.decision == "Cat" ? 0 : r.decision == "Dog" ? 1 : 2;
        conf[r.photo.label][col]++;
        right += larger == r.photo.label;
        if (col < 2) {
            decided++;
            decided_right += col == r.photo.label;
        }
    }
    auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };

    if (st.opt.json) {
        std::string j = "{\"photos\": [";
        bool first = true;
        for (const Result &r : st.results) {
            if (!r.error.empty()) continue;
            j += first ? "\n  " : ",\n  ";
            first = false;
            j += format("{\"file\": %s, \"label\": %s, \"decision\": \"%s\", \"cat\": %.1f, \"dog\": %.1f, \"time_ms\": %.3f}",
                        json_string(r.photo.path).c_str(),
                        r.photo.label < 0 ? "null" : (r.photo.label ? "\"dog\"" : "\"cat\""), r.decision.c_str(),
                        r.percent[0], r.percent[1], r.time_ms);
        }
        j += "],\n\"errors\": [";
        first = true;
        for (const Result &r : st.results) {
            if (r.error.empty()) continue;
            j += first ? "\n  " : ",\n  ";
            first = false;
            j += "{\"file\": " + json_string(r.photo.path) + ", \"error\": " + json_string(r.error) + "}";
        }
        j += "]";
        if (labelled)
            j += format(",\n\"summary\": {\"labelled\": %d, \"accuracy\": %.4f, \"decided\": %.4f, \"decided_accuracy\": %.4f, "
                        "\"confusion\": {\"cat\": [%d, %d, %d], \"dog\": [%d, %d, %d]}}",
                        labelled, pct(right, labelled) / 100, pct(decided, labelled) / 100, pct(decided_right, decided) / 100,
                        conf[0][0], conf[0][1], conf[0][2], conf[1][0], conf[1][1], conf[1][2]);
        out(j + "}\n");
        return;
    }
    if (labelled) {
        out(format("\n%d labelled photos: accuracy %.1f %% (%d right: the larger probability names the class)\n", labelled,
                   pct(right, labelled), right));
        out(format("decided %.1f %% (%d; above the 90 %% threshold), of which %.1f %% right; Unknown %d\n",
                   pct(decided, labelled), decided, pct(decided_right, decided), labelled - decided));
        out("confusion (rows: true class, columns: decision)\n");
        out(format("%8s %7s %7s %7s\n", "", "Cat", "Dog", "Unknown"));
        for (int c = 0; c < 2; c++)
            out(format("%8s %7d %7d %7d\n", c ? "dog" : "cat", conf[c][0], conf[c][1], conf[c][2]));
    }
    if (errors) out(format("%d of %zu photos could not be classified\n", errors, st.results.size()));
}

// Feeds the next readable photo and presses PB1, or ends the run.
void feed(Board &board, Session &session, const std::shared_ptr<State> &st)
{
    while (st->next < st->photos.size()) {
        const Photo &p = st->photos[st->next++];
        if (!board.sensor().load_photo(p.path)) {
            Result r;
            r.photo = p;
            r.error = "cannot read the photo (missing, unreadable or not an image)";
            st->results.push_back(r);
            print_result(*st, r);
            continue;
        }
        st->current = Result{};
        st->current.photo = p;
        ScriptStep tap;
        tap.kind = ScriptStep::Kind::Tap;
        tap.pb = 0;
        ScriptStep wait;
        wait.kind = ScriptStep::Kind::WaitFor;
        wait.text = "Decizie: ";
        wait.where = p.path;
        ScriptStep done;
        done.kind = ScriptStep::Kind::Call;
        done.call = [&board, &session, st] {
            st->results.push_back(st->current);
            print_result(*st, st->current);
            progress(*st);
            feed(board, session, st);
        };
        session.append({tap, wait, done});
        return;
    }
    print_summary(*st);
    bool failed = false;
    for (const Result &r : st->results) failed |= !r.error.empty();
    board.stop(failed ? kScriptFailed : 0, "");
}

} // namespace

std::vector<Photo> collect_photos(const std::vector<std::string> &paths, std::vector<std::string> *missing)
{
    std::vector<Photo> photos;
    for (const std::string &p : paths) {
        std::error_code ec;
        const fs::path path(p);
        if (fs::is_directory(path, ec)) {
            const bool sorted = fs::is_directory(path / "cat", ec) && fs::is_directory(path / "dog", ec);
            if (sorted) {
                add_folder(path / "cat", 0, &photos);
                add_folder(path / "dog", 1, &photos);
            } else {
                add_folder(path, label_of(path), &photos);
            }
        } else if (fs::exists(path, ec)) {
            photos.push_back({p, label_of(path.parent_path())});
        } else {
            missing->push_back(p);
        }
    }
    return photos;
}

void classify(Board &board, Session &session, std::vector<Photo> photos, std::vector<std::string> missing,
              ClassifyOptions opt)
{
    auto st = std::make_shared<State>();
    st->opt = opt;
    for (const std::string &m : missing) {
        Result r;
        r.photo.path = m;
        r.error = "no such file or folder";
        st->results.push_back(r);
        print_result(*st, r);
    }
    st->photos = std::move(photos);

    session.on_line = [st](const std::string &line) {
        int raw, cls, whole, tenth;
        unsigned us;
        char name[16];
        if (sscanf(line.c_str(), "[%d] -> Clasa %d %15s %d.%d%%", &raw, &cls, name, &whole, &tenth) == 5 && cls >= 0 &&
            cls < 2)
            st->current.percent[cls] = whole + tenth / 10.0, st->current.raw[cls] = raw;
        else if (sscanf(line.c_str(), "Timp de prelucrare CNN: %u us", &us) == 1)
            st->current.time_ms = us / 1000.0;
        else if (line.rfind("Decizie: ", 0) == 0)
            st->current.decision = line.substr(9);
    };

    // Camera mode: PB2 pressed and released, then PB1, once the title screen asks.
    Script s;
    std::string err;
    parse_script("wait-for \"pentru modul camera\"\n"
                 "tap PB2\n"
                 "+20 tap PB1\n"
                 "wait-for \"pentru a captura o imagine noua\"\n",
                 "camera mode", &s, &err);
    ScriptStep go;
    go.kind = ScriptStep::Kind::Call;
    go.call = [&board, &session, st] { feed(board, session, st); };
    s.steps.push_back(go);
    session.start(std::move(s));
}

} // namespace sim
