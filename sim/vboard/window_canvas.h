// Drawing on the window's canvas: fills, frames, discs, text in the
// window's font, images; and the pictures the camera pane shows.
#pragma once

#include "sim/vboard/sdl_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/parts/ov7692.h"
#include "sim/vboard/window_layout.h"

namespace sim::win {

// UTF-8 text (file names) as the font's characters: one per character, the
// accented Latin letters as their plain ones, anything else the font lacks
// as its box.
std::string drawable(const std::string &s);

class Canvas {
  public:
    explicit Canvas(SDL_Surface *s) : s_(s), sdl_(sdl()) {}
    uint32_t map(Rgb c) const { return sdl_.MapRGB(s_->format, c.r, c.g, c.b); }
    void fill(const SDL_Rect &r, Rgb c) { sdl_.FillRect(s_, &r, map(c)); }
    void frame(const SDL_Rect &r, Rgb c)
    {
        fill({r.x, r.y, r.w, 1}, c);
        fill({r.x, r.y + r.h - 1, r.w, 1}, c);
        fill({r.x, r.y, 1, r.h}, c);
        fill({r.x + r.w - 1, r.y, 1, r.h}, c);
    }
    void disc(int cx, int cy, int r, Rgb c)
    {
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++)
                if (dx * dx + dy * dy <= r * r) put(cx + dx, cy + dy, c);
    }
    // Text from (x, y), at most max_cols characters; returns the x after it.
    int text(int x, int y, const std::string &s, Rgb c, int scale = 1, size_t max_cols = SIZE_MAX)
    {
        const uint32_t px = map(c);
        size_t n = 0;
        for (unsigned char ch : drawable(s)) {
            if (n++ >= max_cols) break;
            const font::Glyph &g = font::glyph(ch);
            for (int row = 0; row < font::kGlyphH; row++)
                for (int col = 0; col < font::kGlyphW; col++)
                    if (g[size_t(row)] >> (font::kGlyphW - 1 - col) & 1) {
                        SDL_Rect r{x + col * scale, y + row * scale, scale, scale};
                        sdl_.FillRect(s_, &r, px);
                    }
            x += font::kCellW * scale;
        }
        return x;
    }
    // An 8-bit RGB image of w x h, each pixel as a scale x scale block. The
    // canvas is 32-bit XRGB (SDL_PIXELFORMAT_RGB888).
    void image(int x0, int y0, const uint8_t *rgb, int w, int h, int scale)
    {
        if (SDL_MUSTLOCK(s_)) sdl_.LockSurface(s_);
        for (int y = 0; y < h * scale; y++) {
            const int sy = y0 + y;
            if (sy < 0 || sy >= s_->h) continue;
            auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(s_->pixels) + sy * s_->pitch);
            const uint8_t *src = rgb + size_t(y / scale) * size_t(w) * 3;
            for (int x = 0; x < w * scale; x++) {
                const int sx = x0 + x;
                if (sx < 0 || sx >= s_->w) continue;
                const uint8_t *p = src + size_t(x / scale) * 3;
                row[sx] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
        if (SDL_MUSTLOCK(s_)) sdl_.UnlockSurface(s_);
    }

  private:
    void put(int x, int y, Rgb c)
    {
        SDL_Rect r{x, y, 1, 1};
        sdl_.FillRect(s_, &r, map(c));
    }
    SDL_Surface *s_;
    const SdlApi &sdl_;
};

// The photo as the sensor frames it: scaled to cover 4:3 and centred. Empty,
// with the reason in *why, when it cannot be read.
std::vector<uint8_t> thumbnail(const std::string &path, int w, int h, std::string *why);

// What the sensor puts out, w x h 8-bit RGB, scaled to fill w x h: with no
// photo, its colour bars. Only on the simulation's thread (or before the
// firmware's thread starts): it reads the sensor's registers.
std::vector<uint8_t> sensor_view(const Ov7692 &sensor, int w, int h);

} // namespace sim::win
