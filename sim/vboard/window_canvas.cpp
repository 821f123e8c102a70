/*
 * Turns UTF-8 text into one-byte font characters and builds the camera pane's pictures. Both
 * picture functions return packed RGB rows of w x h, the form Canvas::image draws, or an empty
 * vector on failure. They copy one source pixel per output pixel, without blending, and keep no
 * state between calls.
 */
#include "sim/vboard/window_canvas.h"

#include <algorithm>
#include <cstring>

#include "sim/parts/photo.h"

namespace sim::win {

std::string drawable(const std::string &s)
{
    // U+00C0-U+00FF; '~' marks a letter without a plain form.
    static constexpr char kLatin1[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUY~saaaaaaaceeeeiiiidnooooo/ouuuuy~y";
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = (unsigned char)s[i];
        // A byte that cannot lead a sequence counts as one character, so the loop still advances.
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // The mask drops the length bits: for bytes C3 A9, C3 gives 3, then 3 << 6 | 0x29 = 0xE9,
        // entry 41, 'e'.
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len && i + size_t(k) < s.size(); k++)
            cp = cp << 6 | ((unsigned char)s[i + size_t(k)] & 0x3F);
        i += size_t(len);
        char c = '\x7f'; // the box
        if (cp < 0x80)
            c = char(cp);
        else if (cp >= 0xC0 && cp <= 0xFF && kLatin1[cp - 0xC0] != '~')
            c = kLatin1[cp - 0xC0];
        else if (cp >= 0x100 && cp <= 0x17F)
            c = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"
                "JjJjKkkLlLlLlLlLlNnNnNn~~~OoOoOo~~RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs"[cp - 0x100];
        else if (cp >= 0x218 && cp <= 0x21B)
            c = "SsTt"[cp - 0x218]; // Romanian comma-below letters
        if (c == '~') c = '\x7f';
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> thumbnail(const std::string &path, int w, int h, std::string *why)
{
    PhotoPixels photo;
    if (!read_photo(path, &photo, why, {w, h})) return {};
    const int pw = photo.width, ph = photo.height;
    const uint8_t *data = photo.rgb.data();
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    // The larger ratio leaves no gap; the surplus is cropped equally: 400 x 200 into 200 x 150
    // gives s = 0.75 and ox = 50.
    const double s = std::max(double(w) / pw, double(h) / ph);
    const double ox = (pw * s - w) / 2, oy = (ph * s - h) / 2;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int sx = std::clamp(int((x + ox + 0.5) / s), 0, pw - 1);
            const int sy = std::clamp(int((y + oy + 0.5) / s), 0, ph - 1);
            memcpy(&out[(size_t(y) * size_t(w) + size_t(x)) * 3], data + (size_t(sy) * size_t(pw) + size_t(sx)) * 3, 3);
        }
    return out;
}

std::vector<uint8_t> sensor_view(const Ov7692 &sensor, int w, int h)
{
    const std::vector<uint8_t> pic = sensor.picture();
    // At least 1 each, so an empty picture fails the size check instead of being indexed.
    const int pw = std::max(sensor.out_width(), 1), ph = std::max(sensor.out_height(), 1);
    if (pic.size() < size_t(pw) * size_t(ph) * 3) return {};
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    // Each axis scales by itself, uncropped; x * pw / w stays below pw, so no clamp is needed.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memcpy(&out[(size_t(y) * size_t(w) + size_t(x)) * 3],
                   &pic[(size_t(y * ph / h) * size_t(pw) + size_t(x * pw / w)) * 3], 3);
    return out;
}

} // namespace sim::win
