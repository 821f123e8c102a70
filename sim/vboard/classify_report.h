// What `vboard classify` prints: a line per photo, the summary of the
// photos done, and the same as one JSON document. Formatting only: the run
// (classify.cpp) decides what is done and why it stopped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/vboard/photos.h"

namespace sim {

struct Result {
    Photo photo;
    std::string error;    // empty when classified
    bool folder = false;  // the error is a folder's (no photos in it), not a photo's
    std::string decision; // "Cat", "Dog" or "Unknown"
    double percent[2] = {0, 0};
    long raw[2] = {0, 0}; // the network's two outputs
    double time_ms = 0;   // the accelerator's time, as the firmware measured it
};

// Everything the summary says.
struct Report {
    const PhotoList &list;
    const std::vector<Result> &results;
    std::string stopped;                     // why the run ended before its last photo ("" if it did not)
    std::vector<std::string> not_classified; // the photos with no result when it stopped
};

// printf into a string of any length.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "1 photo", "2 photos".
std::string count_of(size_t n, const char *thing);

// Characters of a UTF-8 string, as a terminal gives them columns.
size_t columns(const std::string &s);

// A classified photo's line, its name padded to `name_cols` columns.
std::string result_line(const Result &r, size_t name_cols);

// The photos in the list that have no result among `results`.
std::vector<std::string> without_result(const PhotoList &list, const std::vector<Result> &results);

std::string summary_text(const Report &r);

// One JSON document, always with the same keys: photos, errors, skipped,
// summary (the labelled photos; ratios null when nothing is labelled or
// decided), unlabelled, stopped (null, or why and the photos not classified).
std::string summary_json(const Report &r);

} // namespace sim
