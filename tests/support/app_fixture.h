// The whole application on a virtual board, driven by a button script.
//
// With ZEB_CHIP_IMAGE set to a firmware.elf, the same runs happen on the
// chip image on the emulated core instead of the host build.
//
// Each run happens in a child process: the firmware's globals start from
// their initial values as after a reset, and the run may end the way the
// board ends it (the process exits). What the run left behind (exit status,
// console bytes, the panel's last frame, notes taken by the test's own steps)
// comes back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/system.h"
#include "sim/machine/board.h"
#include "sim/vboard/script.h"

struct AppRun {
    int status = -1;
    std::string transcript;
    std::vector<uint16_t> frame; // 320 x 240, row-major
    std::string notes;
    uint16_t pixel(int x, int y) const { return frame[size_t(y) * 320 + size_t(x)]; }
};

// The panel's frame, row-major, and a checksum of a frame.
std::vector<uint16_t> frame_of(const sim::Ssd2119 &panel);
uint64_t frame_hash(const std::vector<uint16_t> &frame);

// While on, the firmware's malloc returns null (the test program links
// malloc through a wrapper).
void refuse_allocations(bool on);

// The chip image the runs use instead of the host build (environment
// variable ZEB_CHIP_IMAGE), or null.
const char *chip_image();

// Steps a test adds in code (probes); they may write to notes().
std::string &notes();

using AppSetup = std::function<void(sim::Board &, sim::Script &)>;

// Runs the application with `script` (button script text). `setup` runs in
// the child before the firmware starts: it may change the models and add
// steps to the script. `board` sets the board up (a jitter seed).
AppRun run_app(const std::string &script, const AppSetup &setup = {}, const sim::BoardOptions &board = {});
