// Drawing against the panel model: stored pictures (raw and RLE8, clipped),
// RGB565 camera lines, text in the stored fonts, and screenshots of the
// panel compared with what the store holds.
#include <cstdio>
#include <functional>

#include "sim/parts/photo.h"
#include "tft_fixture.h"
#include "tft_store_builder.h"

namespace {

using namespace tft_test;

// Fixture for drawing on a panel that has been brought up, with two helpers that reach the
// expected pixels without the driver: a screenshot read back from its file and a separate RLE8
// decoder.
class TftDraw : public TftTest {
  protected:
    void SetUp() override
    {
        TftTest::SetUp();
        init();
        record();
    }
    // A screenshot through the PNG file, as 320 x 240 RGB565 values.
    std::vector<uint16_t> screenshot(const std::string &name)
    {
        const std::string path = testing::TempDir() + name;
        EXPECT_TRUE(panel().save_png(path));
        sim::PhotoPixels png;
        // The size is looked at only if the file could be read. EXPECT is used because gtest's
        // ASSERT macros cannot return from a function that has a result.
        EXPECT_TRUE(sim::read_photo(path, &png) && png.width == 320 && png.height == 240);
        std::remove(path.c_str());
        std::vector<uint16_t> out;
        const uint8_t *rgb = png.rgb.data();
        // Each 8-bit channel is cut to its top 5, 6 or 5 bits, which makes the file comparable
        // with the panel's own RGB565 values.
        for (size_t i = 0; i < png.rgb.size() / 3; i++)
            out.push_back(uint16_t((rgb[3 * i] >> 3) << 11 | (rgb[3 * i + 1] >> 2) << 5 | rgb[3 * i + 2] >> 3));
        return out;
    }
    // Bitmap 1 (RLE8) decoded here, rows from the top.
    std::vector<std::vector<uint8_t>> decode_rle(int id)
    {
        const uint8_t *p = store.pixels(id);
        // The encoded length comes from the bitmap's header, because the size of RLE data does not
        // follow from width and height.
        const uint32_t n = le32(store.bitmap(id) + 10), w = store.bw(id), h = store.bh(id);
        std::vector<std::vector<uint8_t>> rows;
        std::vector<uint8_t> row;
        // Codes come in pairs, and the condition keeps the second byte of each pair inside the
        // data.
        for (uint32_t i = 0; i + 1 < n;) {
            // A first byte other than zero is a run: 3 followed by 7 adds three pixels of index 7.
            if (p[i]) {
                row.insert(row.end(), p[i], p[i + 1]);
                i += 2;
            } else if (p[i + 1] == 0 || (p[i + 1] == 1 && !row.empty())) {
                // An end code may come before the row is full; the remaining pixels get index 0.
                // Rows are stored from the bottom up, so each finished one goes in front of the
                // earlier ones.
                row.resize(w, 0);
                rows.insert(rows.begin(), row);
                row.clear();
                if (p[i + 1] == 1) break;
                i += 2;
            } else if (p[i + 1] == 1) {
                // The end code arrived right after a finished row, so there is nothing left to
                // store.
                break;
            } else {
                // After a zero, a second byte of 2 or more counts literal pixels. They are padded
                // to an even length: three literals take 2 + 3 + 1 = 6 bytes.
                row.insert(row.end(), p + i + 2, p + i + 2 + p[i + 1]);
                i += 2 + p[i + 1] + (p[i + 1] & 1);
            }
        }
        // The callers index the rows directly, so a short result is reported here.
        EXPECT_EQ(rows.size(), h);
        return rows;
    }
};

TEST_F(TftDraw, StartUpPictureFillsTheScreenWithItsBottomRows)
{
    ZEB_TFT_ShowImage(0, 0, 2);
    const auto t = transactions();
    Frames win;
    // Every window frame is a transaction of its own, so its first character is all of it.
    for (size_t i = 0; i < 16; i++) win.push_back(t[i][0]);
    EXPECT_EQ(win, window(0, 0, 320, 240));
    // Each of the 240 rows takes 320 / 4 = 80 transactions, the row length being a multiple of
    // four.
    EXPECT_EQ(t.size(), 16u + 240u * 80u);
    // The first transaction: stored row 239 (324-byte stride), pixels 0..3.
    Frames first;
    for (int x = 0; x < 4; x++) {
        // Rows are 324 bytes apart although 320 pixels are shown; using the visible width as the
        // stride would shear the picture.
        const Frames f = color_frames(store.rgb565(0, store.pixels(2)[239 * 324 + x]));
        first.insert(first.end(), f.begin(), f.end());
    }
    EXPECT_EQ(t[16], first);

    // The screen shows stored rows 239 .. 0, each from its left 320 columns.
    const std::vector<uint16_t> png = screenshot("display_startup.png");
    ASSERT_EQ(png.size(), 320u * 240u);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            // Screen row 0 shows stored row 239 and screen row 239 shows stored row 0.
            const uint16_t expect = store.rgb565(0, store.pixels(2)[(239 - y) * 324 + x]);
            ASSERT_EQ(panel().pixel(x, y), expect) << x << "," << y;
            ASSERT_EQ(png[size_t(y) * 320 + x], expect) << x << "," << y;
        }
}

TEST_F(TftDraw, UnknownIdsDrawNothingAndKeepThePalette)
{
    ASSERT_EQ(ZEB_TFT_SetPalette(1), E_NO_ERROR);
    // Drops whatever came before, so that the empty list further down speaks for the refused calls
    // alone.
    spi0().clear_transactions();
    ZEB_TFT_ShowImage(0, 0, 7);
    ZEB_TFT_ShowImage(0, 0, -1);
    EXPECT_EQ(ZEB_TFT_SetPalette(7), E_BAD_PARAM);
    EXPECT_EQ(ZEB_TFT_SetPalette(-1), E_BAD_PARAM);
    text_t text = {"A", 1};
    area_t area = {1, 2, 3, 4};
    ZEB_TFT_PrintFont(0, 0, 4, &text, &area);
    ZEB_TFT_PrintFont(0, 0, -1, &text, &area);
    EXPECT_TRUE(transactions().empty());
    // The four fields started as 1, 2, 3 and 4.
    EXPECT_EQ(area.x + area.y + area.w + area.h, 10) << "area untouched";
    area_t px = {0, 0, 1, 1};
    ZEB_TFT_ClearArea(&px, 0);
    EXPECT_EQ(panel().pixel(0, 0), 0xFFFF) << "palette 1 still loaded";
}

TEST_F(TftDraw, LogosRawAndRunLengthEncoded)
{
    // This picture is drawn with palette 0 and the next one with palette 1, so drawing a picture
    // also selects its palette.
    ZEB_TFT_ShowImage(10, 20, 0);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 85; x++)
            ASSERT_EQ(panel().pixel(10 + x, 20 + y), store.rgb565(0, store.raw_index(0, x, y)));

    // Decoded by the test itself, so a mistake in the driver's decoder cannot hide in the expected
    // values.
    const auto rows = decode_rle(1);
    ZEB_TFT_ShowImage(100, 20, 1);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 85; x++)
            ASSERT_EQ(panel().pixel(100 + x, 20 + y), store.rgb565(1, rows[y][x])) << x << "," << y;

    // Cut by both edges: a 70 x 10 window showing the bottom rows.
    const uint64_t before = panel().pixels_written();
    // Of 85 columns 320 - 250 = 70 fit, and of 24 rows 240 - 230 = 10, which makes 700 pixels. The
    // first visible row is decoded row 24 - 10 = 14: the cut at the lower edge costs the picture
    // its top rows.
    ZEB_TFT_ShowImage(250, 230, 1);
    EXPECT_EQ(panel().pixels_written() - before, 700u);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 70; x++) ASSERT_EQ(panel().pixel(250 + x, 230 + y), store.rgb565(1, rows[14 + y][x]));
}

TEST_F(TftDraw, CameraLinesGoOutLastPixelFirst)
{
    uint8_t line[10];
    for (int i = 0; i < 5; i++) {
        line[2 * i] = uint8_t(0xF8 - i); // pixel i: 0xF8-i, 0x10+i
        line[2 * i + 1] = uint8_t(0x10 + i);
    }
    line[0] = 0xF8, line[1] = 0x00; // pixel 0 pure red
    print_line_rgb565(line, 5);
    // A pixel is sent as two data frames, high byte first, each with bit 8 set.
    auto px = [&](int i) { return Frames{uint16_t(0x100 | line[2 * i]), uint16_t(0x100 | line[2 * i + 1])}; };
    Frames four;
    for (int i : {4, 3, 2, 1}) {
        const Frames f = px(i);
        four.insert(four.end(), f.begin(), f.end());
    }
    // The pixel left over after the group of four goes out as one transaction of two frames,
    // whereas print_line sends such frames singly.
    EXPECT_EQ(transactions(), (std::vector<Frames>{four, {0x1F8, 0x100}}));

    // 128 pixels: 32 transactions of 8, starting with pixels 127 .. 124.
    std::vector<uint8_t> cam(128 * 2);
    for (size_t i = 0; i < cam.size(); i++) cam[i] = uint8_t(i * 7);
    spi0().clear_transactions();
    print_line_rgb565(cam.data(), 128);
    const auto t = transactions();
    ASSERT_EQ(t.size(), 32u);
    for (const Frames &f : t) EXPECT_EQ(f.size(), 8u);
    // Pixel 127 occupies bytes 254 and 255, so the line starts with byte 254; the group's last
    // frame is the low byte of pixel 124, byte 249.
    EXPECT_EQ(t[0][0], 0x100 | cam[254]);
    EXPECT_EQ(t[0][7], 0x100 | cam[2 * 124 + 1]);

    // Cut at the right edge: a 20 x 2 window, line 1 read a full width later.
    std::vector<uint8_t> buf(40 * 2 * 2);
    // The high byte is the pixel's own number, 0 to 79, so a pixel taken from the wrong place or
    // line cannot match by chance.
    for (size_t i = 0; i < buf.size(); i += 2) buf[i] = uint8_t(i / 2), buf[i + 1] = uint8_t(0x80 | i / 2);
    spi0().clear_transactions();
    ZEB_TFT_ShowImageCameraRGB565(300, 0, buf.data(), 40, 2);
    const Frames all = frames();
    ASSERT_GE(all.size(), 16u);
    EXPECT_EQ(Frames(all.begin(), all.begin() + 16), window(300, 0, 20, 2));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 20; x++) {
            // On the first line column 300 shows pixel 19 and column 319 pixel 0; on the second,
            // column 300 shows pixel 40 + 19 = 59.
            const int i = y * 40 + (19 - x); // the first 20 pixels of each line, reversed
            ASSERT_EQ(panel().pixel(300 + x, y), uint16_t(buf[2 * i] << 8 | buf[2 * i + 1])) << x << "," << y;
        }
}

TEST_F(TftDraw, TextAdvancesAndReportsItsArea)
{
    font_info_t font;
    font_char_t *g;
    ASSERT_EQ(get_font_info(1, &font, &g), E_NO_ERROR);
    // The glyph table starts at code 33, so 'A', code 65, is entry 32.
    const int wA = g['A' - 33].w, wB = g['B' - 33].w;

    text_t text = {"A B", 3};
    area_t area = {};
    ZEB_TFT_PrintFont(20, 30, 1, &text, &area);
    EXPECT_EQ(area.x, 20);
    EXPECT_EQ(area.y, 30);
    // Each glyph adds its width and one column of gap, the last one included; a space adds 8 and
    // no gap.
    EXPECT_EQ(area.w, wA + 1 + 8 + wB + 1);
    EXPECT_EQ(area.h, 26);
    const Frames with_area = frames();
    // Two glyph windows: A at 20, B after A, its space pixel and the 8 of the space.
    const Frames wa = window(20, 30, wA, 26), wb = window(20 + wA + 1 + 8, 30, wB, 26);
    EXPECT_EQ(Frames(with_area.begin(), with_area.begin() + 16), wa);
    // The first glyph takes 16 window frames and then two frames for each of its wA * 26 pixels,
    // so the second glyph's window starts here.
    const size_t b_at = 16 + size_t(wA) * 26 * 2;
    ASSERT_GT(with_area.size(), b_at + 16);
    EXPECT_EQ(Frames(with_area.begin() + b_at, with_area.begin() + b_at + 16), wb);

    spi0().clear_transactions();
    // The area is optional, and leaving it out must not change what is drawn.
    ZEB_TFT_PrintFont(20, 30, 1, &text, nullptr);
    EXPECT_EQ(frames(), with_area);

    // The length decides how much is printed, not the characters; with none the width is set to 0
    // and does not keep its old value.
    text_t empty = {"A", 0};
    ZEB_TFT_PrintFont(20, 30, 1, &empty, &area);
    EXPECT_EQ(area.w, 0);
}

TEST_F(TftDraw, GlyphsAreFoundByCodeAndCutAtTheRightEdge)
{
    // Glyphs stored out of order: B (columns 0..1), A (2..4), then a second A
    // that must never be used.
    StoreBuilder b;
    // Index 0 is black, 1 white and 2 red.
    b.palettes = {{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}}};
    // Each glyph gives its first column in the strip, its width and its code. All of them lie in
    // bitmap 0.
    b.fonts = {{0, {{0, 2, 'B'}, {2, 3, 'A'}, {5, 1, 'A'}}}};
    b.bitmaps = {{6, 2, 0, 0, StoreBuilder::raw({{0, 0, 1, 2, 1, 2}, {0, 0, 2, 1, 2, 1}})}};
    const std::vector<uint8_t> bytes = b.build();
    store_attach(bytes.data(), unsigned(bytes.size()));

    text_t text = {"A\x01~", 3}; // no glyphs for 1 and '~': skipped without advance
    area_t area;
    ZEB_TFT_PrintFont(317, 0, 0, &text, &area);
    // Three columns and the gap. The glyph just fits, since 317 + 3 = 320.
    EXPECT_EQ(area.w, 4);
    const uint16_t white = 0xFFFF, red = 0xF800;
    EXPECT_EQ(panel().pixel(317, 0), white);
    EXPECT_EQ(panel().pixel(318, 0), red);
    EXPECT_EQ(panel().pixel(319, 0), white);
    EXPECT_EQ(panel().pixel(317, 1), red);

    // Starting at the edge: cut to 2 columns; starting beyond it: no pixel.
    const uint64_t before = panel().pixels_written();
    text_t ab = {"AAB", 3};
    ZEB_TFT_PrintFont(318, 0, 0, &ab, &area);
    // The first A keeps columns 318 and 319 in both rows. The second would start at 322 and the B
    // at 326, so neither draws anything.
    EXPECT_EQ(panel().pixels_written() - before, 2u * 2u);
    // The reported width ignores the cut: two A's of 3 + 1 and a B of 2 + 1 make 11.
    EXPECT_EQ(area.w, 4 + 4 + 3);
}

TEST_F(TftDraw, GlyphsAreDrawnWithInterruptsMasked)
{
    std::vector<std::pair<bool, uint64_t>> samples; // masked, pixels so far
    // Captured by reference so that the function can schedule itself again each microsecond; the
    // limit of 2000 samples lets the chain end.
    std::function<void()> sample = [&] {
        samples.push_back({board.cpu().primask(), panel().pixels_written()});
        if (samples.size() < 2000) board.scheduler().after(sim::kPsPerUs, sample);
    };
    board.scheduler().after(sim::kPsPerUs, sample);
    text_t text = {"Pisica", 6};
    ZEB_TFT_PrintFont(0, 0, 1, &text, nullptr);
    size_t masked = 0;
    // Starts at 1 because each sample is compared with the one before it.
    for (size_t i = 1; i < samples.size(); i++)
        if (samples[i].second != samples[i - 1].second) {
            // Pixels arrived since the last sample: a glyph was being drawn.
            EXPECT_TRUE(samples[i].first) << i;
            masked++;
        }
    // Makes sure that the loop really caught glyphs being drawn; with no change in the pixel count
    // it would have checked nothing.
    EXPECT_GT(masked, 10u);
    EXPECT_FALSE(board.cpu().primask());
}

TEST_F(TftDraw, TextScreenshotMatchesTheGlyphStrip)
{
    ASSERT_EQ(ZEB_TFT_SetPalette(1), E_NO_ERROR);
    // The palette has to be chosen first, because the background is painted with index 4 of the
    // current one.
    ZEB_TFT_SetBackGroundColor(4);
    const std::string s = "Pisica 97% Caine";
    // The text only points at the characters, so the string has to outlive the print call.
    text_t text = {s.data(), int32_t(s.size())};
    area_t area;
    ZEB_TFT_PrintFont(10, 100, 1, &text, &area);
    const std::vector<uint16_t> png = screenshot("display_text.png");
    ASSERT_EQ(png.size(), 320u * 240u);

    // Expected screen: the dark grey everywhere, glyph columns from strip 4.
    std::vector<uint16_t> expect(320 * 240, store.rgb565(1, 4));
    const uint8_t *font = store.font(1);
    int x = 10;
    for (char c : s) {
        if (c == ' ') {
            x += 8;
            continue;
        }
        // A two-byte header is followed by records of four bytes, ordered by code from 33: 'P',
        // code 80, has record 47 at offset 2 + 188 = 190. A record holds the first column, low
        // byte first, then the width and the code.
        const uint8_t *g = font + 2 + 4 * (c - 33);
        ASSERT_EQ(g[3], uint8_t(c));
        const int gx = g[0] | g[1] << 8, gw = g[2];
        for (int y = 0; y < 26; y++)
            for (int k = 0; k < gw; k++)
                expect[size_t(100 + y) * 320 + size_t(x + k)] = store.rgb565(1, store.raw_index(4, gx + k, y));
        // The gap column is not drawn, so the background stays visible there.
        x += gw + 1;
    }
    EXPECT_EQ(area.w, x - 10);
    size_t differ = 0;
    // Counts a pixel as wrong if either the file or the panel memory differs, and reports one
    // total where a check for each pixel could print 76800 failures.
    for (size_t i = 0; i < expect.size(); i++) differ += expect[i] != png[i] || expect[i] != panel().gram()[i];
    EXPECT_EQ(differ, 0u);
}

} // namespace
