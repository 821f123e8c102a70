// Fuzz target: the virtual board's photo reader on arbitrary files, as the
// camera model reads them (to cover its 640 x 480 array). A photo comes back
// whole (width x height RGB pixels) or is refused with a reason and nothing
// else; anything else, or a sanitizer's report, is a finding.
//
// libjpeg-turbo and libpng are Debian's builds: the sanitizers watch our
// code and what reaches the C library's memory functions, and coverage
// guides the fuzzer through our code only. Built and run by
// tests/fuzz/run.sh photo.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/parts/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::PhotoPixels p;
    std::string why;
    const bool ok = sim::decode_photo(data, size, &p, &why, {640, 480});
    if (ok && (p.width <= 0 || p.height <= 0 || p.rgb.size() != size_t(p.width) * size_t(p.height) * 3))
        __builtin_trap();
    if (!ok && (why.empty() || !p.rgb.empty() || p.width || p.height)) __builtin_trap();
    return 0;
}
