// `vboard classify`: photos through the real firmware path. The firmware
// boots, camera mode is chosen with the buttons, and for each photo the
// camera model is given the photo and PB1 is pressed and released: the
// firmware captures a frame, runs the accelerator and reports on its console,
// which is read back here.
#pragma once

#include <string>
#include <vector>

#include "sim/machine/board.h"
#include "sim/vboard/script.h"

namespace sim {

struct Photo {
    std::string path;
    int label = -1; // 0 cat, 1 dog (from a cat/ or dog/ folder), -1 unknown
};

// Photos named on the command line: files as they are, folders for their
// image files (sorted; a folder with cat/ and dog/ subfolders gives labelled
// photos). Paths that do not exist are added to *missing.
std::vector<Photo> collect_photos(const std::vector<std::string> &paths, std::vector<std::string> *missing);

struct ClassifyOptions {
    bool json = false;
    bool progress = false; // a progress bar on standard error
};

// Schedules the whole classification on the board (call before the firmware
// starts); the run ends after the last photo with the summary printed on
// standard output. Status 0 when every photo was classified, 3 otherwise.
void classify(Board &board, Session &session, std::vector<Photo> photos, std::vector<std::string> missing,
              ClassifyOptions opt);

} // namespace sim
