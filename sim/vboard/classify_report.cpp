/*
 * Turns the results of a classification run into text: one padded line per photo, a closing
 * summary, and the same figures as a JSON document. Both summaries take their counts from tally(),
 * so they agree, and add what the Report says about skipped files and an early stop. The functions
 * return strings, print nothing and keep no state between calls.
 */
#include "sim/vboard/classify_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace sim {

namespace {

std::string json_string(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            o += format("\\u%04x", c);
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

std::string json_strings(const std::vector<std::string> &v)
{
    std::string j = "[";
    for (size_t i = 0; i < v.size(); i++) j += (i ? ", " : "") + json_string(v[i]);
    return j + "]";
}

// The figures of the photos done.
struct Tally {
    // Confusion of the labelled photos: rows the true class, columns the decision.
    int conf[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int unlabelled[3] = {0, 0, 0};
    int labelled = 0, right = 0, decided = 0, decided_right = 0, errors = 0;
    int others() const { return unlabelled[0] + unlabelled[1] + unlabelled[2]; }
};

// right compares the larger raw output with the label, whatever the decision; decided and
// decided_right go by the decision. With label 1, raw {3, 5} and decision "Unknown", labelled,
// right and conf[1][2] go up and decided does not.
Tally tally(const std::vector<Result> &results)
{
    Tally t;
    for (const Result &r : results) {
        if (!r.error.empty()) {
            // A folder without photos is an error entry but not a photo, so it is not counted.
            t.errors += !r.folder;
            continue;
        }
        const int col = r.decision == "Cat" ? 0 : r.decision == "Dog" ? 1 : 2;
        if (r.photo.label < 0) {
            t.unlabelled[col]++;
            continue;
        }
        t.labelled++;
        // Equal outputs count as class 0, the cat.
        const int larger = r.raw[1] > r.raw[0] ? 1 : 0;
        t.conf[r.photo.label][col]++;
        t.right += larger == r.photo.label;
        if (col < 2) {
            t.decided++;
            t.decided_right += col == r.photo.label;
        }
    }
    return t;
}

// With b zero this gives 0.0, so the text reads 0.0 % right when nothing was decided, where the
// JSON, through ratio(), says null.
double pct(int a, int b) { return b ? 100.0 * a / b : 0.0; }

// A share as JSON: null when there is nothing to share.
std::string ratio(int a, int b) { return b ? format("%.4f", double(a) / b) : "null"; }

// Up to ten names, then how many more.
std::string some_names(const std::vector<std::string> &names)
{
    constexpr size_t kListed = 10;
    std::string s;
    for (size_t i = 0; i < std::min(kListed, names.size()); i++) s += (i ? ", " : "") + names[i];
    if (names.size() > kListed) s += format(" and %zu more", names.size() - kListed);
    return s;
}

} // namespace

// Formats twice: the first vsnprintf measures, the second writes. The first uses up ap, hence the
// copy made before it. The extra byte holds the terminating zero, which pop_back removes. A
// formatting error (negative n) gives an empty string.
std::string format(const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(size_t(std::max(n, 0)) + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, again);
    va_end(again);
    s.pop_back();
    return s;
}

std::string count_of(size_t n, const char *thing) { return format("%zu %s%s", n, thing, n == 1 ? "" : "s"); }

// UTF-8 continuation bytes have the form 10xxxxxx and are left out, so a two-byte letter counts
// once.
size_t columns(const std::string &s)
{
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string result_line(const Result &r, size_t name_cols)
{
    // The padding is made by hand because a printf width counts bytes and would misalign names
    // with multi-byte letters. A name wider than name_cols gets none; without the test the
    // unsigned subtraction would wrap.
    const std::string pad(name_cols > columns(r.photo.path) ? name_cols - columns(r.photo.path) : 0, ' ');
    return r.photo.path + pad +
           format("  %-7s  Cat %5.1f%%  Dog %5.1f%%  %.3f ms\n", r.decision.c_str(), r.percent[0], r.percent[1],
                  r.time_ms);
}

// Counts results per path, not mere presence: a path listed twice with one result is returned
// once, because the first copy uses up the count. A result with an error counts as a result too.
std::vector<std::string> without_result(const PhotoList &list, const std::vector<Result> &results)
{
    std::map<std::string, int> done;
    for (const Result &r : results) done[r.photo.path]++;
    std::vector<std::string> left;
    for (const Photo &p : list.photos)
        if (done[p.path]-- <= 0) left.push_back(p.path);
    return left;
}

std::string summary_text(const Report &r)
{
    const Tally t = tally(r.results);
    std::string s;
    if (t.labelled) {
        s += format("\n%s: accuracy %.1f %% (%d right: the larger probability names the class)\n",
                    count_of(size_t(t.labelled), "labelled photo").c_str(), pct(t.right, t.labelled), t.right);
        // The two shares have different bases: with 10 labelled, 8 decided and 6 of those right,
        // the line says 80.0 %, 75.0 % and Unknown 2.
        s += format("decided %.1f %% (%d; above the 90 %% threshold), of which %.1f %% right; Unknown %d\n",
                    pct(t.decided, t.labelled), t.decided, pct(t.decided_right, t.decided), t.labelled - t.decided);
        s += "confusion (rows: true class, columns: decision)\n";
        s += format("%8s %7s %7s %7s\n", "", "Cat", "Dog", "Unknown");
        for (int c = 0; c < 2; c++)
            s += format("%8s %7d %7d %7d\n", c ? "dog" : "cat", t.conf[c][0], t.conf[c][1], t.conf[c][2]);
    }
    // A single unlabelled photo with no labelled ones gets no totals line, which would just repeat
    // its decision.
    if (t.others() > 1 || (t.others() && t.labelled))
        s += format("%s%s: Cat %d, Dog %d, Unknown %d\n", t.labelled ? "" : "\n",
                    count_of(size_t(t.others()), "unlabelled photo").c_str(), t.unlabelled[0], t.unlabelled[1],
                    t.unlabelled[2]);
    if (!r.list.skipped.empty())
        s += format("%s skipped (not photos by their names): %s\n", count_of(r.list.skipped.size(), "file").c_str(),
                    some_names(r.list.skipped).c_str());
    if (t.errors) s += format("%s could not be classified\n", count_of(size_t(t.errors), "photo").c_str());
    if (!r.stopped.empty())
        s += format("%s not classified: %s: %s\n", count_of(r.not_classified.size(), "photo").c_str(),
                    r.stopped.c_str(), some_names(r.not_classified).c_str());
    return s;
}

std::string summary_json(const Report &r)
{
    const Tally t = tally(r.results);
    std::string j = "{\"photos\": [";
    bool first = true;
    for (const Result &res : r.results) {
        if (!res.error.empty()) continue;
        j += first ? "\n  " : ",\n  ";
        first = false;
        j += format(
            "{\"file\": %s, \"label\": %s, \"decision\": \"%s\", \"cat\": %.1f, \"dog\": %.1f, \"time_ms\": %.3f}",
            json_string(res.photo.path).c_str(),
            res.photo.label < 0 ? "null" : (res.photo.label ? "\"dog\"" : "\"cat\""), res.decision.c_str(),
            res.percent[0], res.percent[1], res.time_ms);
    }
    j += "],\n\"errors\": [";
    first = true;
    // Folder errors are listed here too, though the text summary's count of failed photos leaves
    // them out.
    for (const Result &res : r.results) {
        if (res.error.empty()) continue;
        j += first ? "\n  " : ",\n  ";
        first = false;
        j += "{\"file\": " + json_string(res.photo.path) + ", \"error\": " + json_string(res.error) + "}";
    }
    j += "],\n\"skipped\": " + json_strings(r.list.skipped);
    j += format(
        ",\n\"summary\": {\"labelled\": %d, \"accuracy\": %s, \"decided\": %s, \"decided_accuracy\": %s, "
        "\"confusion\": {\"columns\": [\"Cat\", \"Dog\", \"Unknown\"], \"cat\": [%d, %d, %d], \"dog\": [%d, %d, %d]}}",
        t.labelled, ratio(t.right, t.labelled).c_str(), ratio(t.decided, t.labelled).c_str(),
        ratio(t.decided_right, t.decided).c_str(), t.conf[0][0], t.conf[0][1], t.conf[0][2], t.conf[1][0], t.conf[1][1],
        t.conf[1][2]);
    j += format(",\n\"unlabelled\": {\"photos\": %d, \"Cat\": %d, \"Dog\": %d, \"Unknown\": %d}", t.others(),
                t.unlabelled[0], t.unlabelled[1], t.unlabelled[2]);
    j += ",\n\"stopped\": " + (r.stopped.empty() ? std::string("null")
                                                 : "{\"why\": " + json_string(r.stopped) +
                                                       ", \"not_classified\": " + json_strings(r.not_classified) + "}");
    return j + "}\n";
}

} // namespace sim
