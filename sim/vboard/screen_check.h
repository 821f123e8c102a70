// What the screen shows against a reference picture, for scripts that check
// it (expect-screen): a per-channel tolerance, a region of the panel, and on
// a difference the panel as it was and a picture of where it differs.
#pragma once

#include <string>

#include "sim/parts/ssd2119.h"

namespace sim {

// A rectangle of the panel, in pixels from its top left corner.
struct ScreenRegion {
    int x = 0, y = 0, w = Ssd2119::kWidth, h = Ssd2119::kHeight;
    bool whole() const { return x == 0 && y == 0 && w == Ssd2119::kWidth && h == Ssd2119::kHeight; }
};

// Compares the panel with the PNG `reference` inside region `r`. The
// reference is either the whole screen or just the region. True when they
// match; otherwise *why says how, and the panel (cut as the reference is)
// is written to `actual_path` and, when the reference could be compared,
// the differences to `diff_path`.
bool check_screen(const Ssd2119 &panel, const std::string &reference, ScreenRegion r, int tolerance,
                  const std::string &actual_path, const std::string &diff_path, std::string *why);

} // namespace sim
