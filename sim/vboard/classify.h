// `vboard classify`: photos through the real firmware path. The firmware
// boots, camera mode is chosen with the buttons, and for each photo the
// camera model is given the photo and PB1 is pressed and released: the
// firmware captures a frame, runs the accelerator and reports on its console,
// which is read back here.
#pragma once

#include <string>
#include <vector>

#include "sim/machine/board.h"
#include "sim/vboard/photos.h"
#include "sim/vboard/script.h"

namespace sim {

struct ClassifyOptions {
    bool json = false;
    bool progress = false; // a progress bar on standard error
    double limit_ms = -1;  // virtual time limit: the photos not done by then are errors
    // Processes that classify the photos, each from its own copy of the
    // booted board (forked at camera-ready); results come out in input order.
    unsigned workers = 1;
    int console_fd = -1; // where the console transcript goes (-1: nowhere)
};

// One worker per core of this machine.
unsigned default_workers();

// Schedules the whole classification on the board (call before the firmware
// starts); the run ends after the last photo with the summary printed on
// standard output. Status 0 when every photo was classified, 3 otherwise.
// With catch_interrupts(true), Ctrl-C or SIGTERM ends it after the photo in
// progress, with the summary of the photos done (status 130, 143).
void classify(Board &board, Session &session, PhotoList photos, ClassifyOptions opt);

} // namespace sim
