// Small image and font stores made by the tests, in the store's format, for
// the cases the real store does not have (glyphs out of order, palettes that
// share their first colours, broken records).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tft_test {

// Ids are positions in the three vectors. build() writes a 24-byte header, then the palette, font
// and bitmap tables, each a count byte, its 4-byte offsets and its records.
struct StoreBuilder {
    using Rgb = std::array<uint8_t, 3>;
    struct Glyph {
        uint16_t x;
        uint8_t w, code;
    };
    struct Bitmap {
        uint32_t w, h;
        uint8_t palette, rle;
        // Copied as it stands: build() neither encodes it nor checks its size against w and h, so
        // a test can make a record that does not add up.
        std::vector<uint8_t> data;
    };
    std::vector<std::vector<Rgb>> palettes;
    std::vector<std::pair<uint8_t, std::vector<Glyph>>> fonts; // bitmap id, glyphs
    std::vector<Bitmap> bitmaps;

    static void put32(std::vector<uint8_t> &v, uint32_t x)
    {
        for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
    }
    // Raw rows given top row first; stored bottom-up, padded to 4 bytes.
    static std::vector<uint8_t> raw(const std::vector<std::vector<uint8_t>> &rows)
    {
        std::vector<uint8_t> out;
        for (size_t r = rows.size(); r-- > 0;) {
            // Each row starts at a multiple of 4, so padding the whole buffer pads just this row:
            // 5 pixels take 8 bytes.
            out.insert(out.end(), rows[r].begin(), rows[r].end());
            while (out.size() % 4) out.push_back(0);
        }
        return out;
    }

    std::vector<uint8_t> build() const
    {
        std::vector<std::vector<uint8_t>> pal_recs, font_recs, bmp_recs;
        for (const auto &p : palettes) {
            std::vector<uint8_t> r;
            for (size_t i = 0; i < 256; i++) {
                // A short palette is filled with black and entries past 256 are dropped, so each
                // record is 1024 bytes.
                const Rgb c = i < p.size() ? p[i] : Rgb{0, 0, 0};
                r.insert(r.end(), {c[2], c[1], c[0], 0});
            }
            pal_recs.push_back(r);
        }
        for (const auto &f : fonts) {
            // The count is one byte, so a font can hold at most 255 glyphs.
            std::vector<uint8_t> r = {uint8_t(f.second.size()), f.first};
            for (const Glyph &g : f.second) r.insert(r.end(), {uint8_t(g.x), uint8_t(g.x >> 8), g.w, g.code});
            font_recs.push_back(r);
        }
        for (const Bitmap &b : bitmaps) {
            std::vector<uint8_t> r;
            put32(r, b.w);
            put32(r, b.h);
            r.push_back(b.palette);
            r.push_back(b.rle);
            put32(r, uint32_t(b.data.size()));
            r.insert(r.end(), b.data.begin(), b.data.end());
            bmp_recs.push_back(r);
        }
        // The header's room is reserved first so that offsets count from the start of the store.
        std::vector<uint8_t> out(24);
        uint32_t offsets[3];
        const std::vector<std::vector<uint8_t>> *tables[3] = {&pal_recs, &font_recs, &bmp_recs};
        for (int t = 0; t < 3; t++) {
            offsets[t] = uint32_t(out.size());
            out.push_back(uint8_t(tables[t]->size()));
            // Records begin after the offset list. With one palette, the count is at 24, its
            // offset at 25 and the record at 29, so the font table starts at 1053.
            uint32_t at = uint32_t(out.size() + 4 * tables[t]->size());
            for (const auto &r : *tables[t]) {
                put32(out, at);
                at += uint32_t(r.size());
            }
            for (const auto &r : *tables[t]) out.insert(out.end(), r.begin(), r.end());
        }
        std::vector<uint8_t> header;
        for (uint32_t v : {offsets[0], offsets[1], offsets[2], uint32_t(pal_recs.size()), uint32_t(font_recs.size()),
                           uint32_t(bmp_recs.size())})
            put32(header, v);
        std::copy(header.begin(), header.end(), out.begin());
        return out;
    }
};

} // namespace tft_test
