// Ending a run of the virtual board.
#pragma once

#include <cstdarg>
#include <string>

namespace sim {

// The firmware did something the hardware would not accept, or a model was
// asked for something it does not have: print the message and stop the run
// with a non-zero status.
[[noreturn]] void fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Print to the process's real standard error (the firmware owns stdout/stderr
// of the C library on the virtual board).
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// All of `text` to a file descriptor of the process (1: the real standard
// output, which the runner's own reports use).
void write_all(int fd, const std::string &text);

// While muted, what a run streams out (log lines, write_all, the console on
// standard output, the register-access trace) is dropped: a run executed
// again up to a point it has shown already (the chip image's history) does
// not show it twice.
void mute_outputs(bool on);
bool outputs_muted();

} // namespace sim
