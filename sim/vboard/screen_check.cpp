/*
 * Compares the panel's picture with a reference file and, on a mismatch, explains it in words and
 * in PNG files. check_screen reads the reference, decides from its size whether it shows the whole
 * screen or just the region, and brings the panel's picture to the same size. compare then counts
 * the pixels beyond the tolerance and paints the difference picture as it goes. A reference that
 * cannot be read or has another size ends the check earlier, with only the panel written out.
 */
#include "sim/vboard/screen_check.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/parts/photo.h"

namespace sim {

namespace {

// An RGB picture, 3 bytes a pixel, row by row.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

struct Difference {
    uint64_t pixels = 0; // pixels with a channel off by more than the tolerance
    int largest = 0;     // the largest difference on a channel
    int x = 0, y = 0;    // the first pixel with it
    Rgb picture;         // the actual picture dimmed, differing pixels red
};

// The region must lie inside the picture: rows are copied with no clamping.
Rgb cut(const Rgb &from, ScreenRegion r)
{
    Rgb out{r.w, r.h, std::vector<uint8_t>(size_t(r.w) * size_t(r.h) * 3)};
    for (int y = 0; y < r.h; y++) {
        const uint8_t *src = &from.px[(size_t(r.y + y) * size_t(from.w) + size_t(r.x)) * 3];
        std::copy(src, src + size_t(r.w) * 3, &out.px[size_t(y) * size_t(r.w) * 3]);
    }
    return out;
}

// `actual` against `expected` (the same size) inside `r`.
Difference compare(const Rgb &actual, const Rgb &expected, ScreenRegion r, int tolerance)
{
    Difference d;
    d.picture = {actual.w, actual.h, std::vector<uint8_t>(actual.px.size())};
    for (int y = 0; y < actual.h; y++) {
        for (int x = 0; x < actual.w; x++) {
            const size_t i = (size_t(y) * size_t(actual.w) + size_t(x)) * 3;
            const uint8_t *a = &actual.px[i], *e = &expected.px[i];
            int off = 0;
            // A pixel is judged by its worst channel, not by the sum: differences of 3, 0 and 5
            // make 5.
            for (int c = 0; c < 3; c++) off = std::max(off, std::abs(int(a[c]) - int(e[c])));
            const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            uint8_t *p = &d.picture.px[i];
            if (inside && off > tolerance) {
                p[0] = 255, p[1] = 0, p[2] = 0;
                d.pixels++;
            } else {
                // A third of the pixel's mean brightness, so white (255, 255, 255) becomes 85 and
                // the red stands out. Pixels outside the region are drawn this way too, however
                // much they differ.
                p[0] = p[1] = p[2] = uint8_t((a[0] + a[1] + a[2]) / 9);
            }
            // The strict comparison keeps the first of several equal maxima, in row order.
            if (inside && off > d.largest) d.largest = off, d.x = x, d.y = y;
        }
    }
    return d;
}

bool write_png(const std::string &path, const Rgb &p)
{
    return stbi_write_png(path.c_str(), p.w, p.h, 3, p.px.data(), p.w * 3) != 0;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

} // namespace

bool check_screen(const Ssd2119 &panel, const std::string &reference, ScreenRegion r, int tolerance,
                  const std::string &actual_path, const std::string &diff_path, std::string *why)
{
    const Rgb screen{Ssd2119::kWidth, Ssd2119::kHeight, panel.rgb888()};
    PhotoPixels ref;
    std::string reason;
    const bool read = read_photo(reference, &ref, &reason);
    // A reference of the whole screen is compared inside the region; one of
    // the region's size with the region.
    const bool whole = read && ref.width == Ssd2119::kWidth && ref.height == Ssd2119::kHeight;
    const Rgb actual = whole ? screen : cut(screen, r);
    // A cut picture starts at its own corner, so the region to compare starts at 0,0 there.
    const ScreenRegion inside = whole ? r : ScreenRegion{0, 0, r.w, r.h};
    if (read && !whole && (ref.width != r.w || ref.height != r.h))
        reason = "it is " + size_text(ref.width, ref.height) + ", neither the screen (" +
                 size_text(Ssd2119::kWidth, Ssd2119::kHeight) + ") nor the region (" + size_text(r.w, r.h) + ")";
    if (!reason.empty()) {
        *why = reference + ": " + reason;
        *why += write_png(actual_path, actual) ? "; the panel is in " + actual_path : "; cannot write " + actual_path;
        return false;
    }
    const Difference d = compare(actual, Rgb{ref.width, ref.height, std::move(ref.rgb)}, inside, tolerance);
    if (d.pixels == 0) return true;
    // With a reference of a region at 40,20, a worst pixel at 3,5 in the cut is reported as 43,25.
    // With a whole-screen reference the position is already the panel's.
    const int x0 = whole ? 0 : r.x, y0 = whole ? 0 : r.y; // back to panel coordinates
    *why = std::to_string(d.pixels) + (d.pixels == 1 ? " pixel differs from " : " pixels differ from ") + reference +
           " by more than " + std::to_string(tolerance) + " (the most, " + std::to_string(d.largest) + ", at " +
           std::to_string(x0 + d.x) + "," + std::to_string(y0 + d.y) + ")";
    if (!write_png(actual_path, actual) || !write_png(diff_path, d.picture))
        *why += "; cannot write " + actual_path + " and " + diff_path;
    else
        *why += "; the panel is in " + actual_path + ", the differences in red in " + diff_path;
    return false;
}

} // namespace sim
