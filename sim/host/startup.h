#pragma once

#include <cstdio>

namespace sim {
// A C stream on the firmware's console hooks: 0 reads through _read,
// 1 (line-buffered, 1024 bytes) and 2 (unbuffered) write through _write.
FILE *open_console_stream(int fd);

// Run the host-built firmware from its reset handler (returns only if the
// run ends by returning, as a test's may).
void run_firmware();
} // namespace sim
