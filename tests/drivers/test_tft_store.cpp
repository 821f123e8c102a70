// Image and font store readers: the generated store's content, table reads at
// odd addresses, palette loading, and the RLE8 decoder on the panel model,
// with well-formed and hostile code streams.
#include "tft_fixture.h"
#include "tft_store_builder.h"

namespace {

using namespace tft_test;

class TftStore : public TftTest {
  protected:
    void SetUp() override
    {
        TftTest::SetUp();
        init();
    }
    std::vector<uint8_t> bytes; // a store of the test's own
    void attach(const StoreBuilder &b)
    {
        bytes = b.build();
        store_attach(bytes.data(), unsigned(bytes.size()));
    }
    // Decode `codes` into a window of w x h at (0, 0) of the real palette 0;
    // the panel's rows as palette-0 colours.
    std::vector<std::vector<uint16_t>> decode(std::vector<uint8_t> codes, int w, int h)
    {
        displaySub(0, 0, w, h);
        before_ = panel().pixels_written();
        RLE_decode(codes.data(), unsigned(codes.size()), h, w);
        std::vector<std::vector<uint16_t>> rows(static_cast<size_t>(h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) rows[size_t(y)].push_back(panel().pixel(x, y));
        return rows;
    }
    uint64_t sent() const { return const_cast<TftStore *>(this)->panel().pixels_written() - before_; }
    std::vector<uint16_t> colours(std::vector<int> indices)
    {
        std::vector<uint16_t> out;
        for (int i : indices) out.push_back(store.rgb565(0, i));
        return out;
    }
    uint64_t before_ = 0;
};

TEST_F(TftStore, GeneratedStoreHasTheApplicationsIdsAndSizes)
{
    EXPECT_EQ(store.header(0), 24u);
    EXPECT_EQ(store.header(1), 2081u);
    EXPECT_EQ(store.header(2), 3610u);
    EXPECT_EQ(store.header(3), 2u);
    EXPECT_EQ(store.header(4), 4u);
    EXPECT_EQ(store.header(5), 7u);

    struct Case {
        uint32_t w, h;
        uint8_t palette, rle;
        uint32_t data_size; // 0: run-length encoded, any length
    } cases[] = {{85, 24, 0, 0, 2112},    {85, 24, 1, 1, 0},       {324, 246, 0, 0, 79704}, {1035, 26, 1, 0, 26938},
                 {1035, 26, 1, 0, 26938}, {1097, 27, 1, 0, 29702}, {1097, 27, 1, 0, 29702}};
    for (int id = 0; id < 7; id++) {
        SCOPED_TRACE(id);
        bitmap_info_t info;
        unsigned char *pixel;
        ASSERT_EQ(get_bitmap_info(id, &info, &pixel), E_NO_ERROR);
        EXPECT_EQ(info.w, cases[id].w);
        EXPECT_EQ(info.h, cases[id].h);
        EXPECT_EQ(info.id_palette, cases[id].palette);
        EXPECT_EQ(info.rle, cases[id].rle);
        if (cases[id].data_size) {
            EXPECT_EQ(info.data_size, cases[id].data_size);
        }
        EXPECT_EQ(pixel, store.pixels(id));
    }

    for (int id = 0; id < 4; id++) {
        SCOPED_TRACE(id);
        font_info_t font;
        font_char_t *glyphs;
        ASSERT_EQ(get_font_info(id, &font, &glyphs), E_NO_ERROR);
        EXPECT_EQ(font.nb_char, 94);
        EXPECT_EQ(font.bitmap_id, 3 + id);
        for (int g = 0; g < 94; g++) {
            EXPECT_EQ(glyphs[g].hex_code, 33 + g);
            EXPECT_GE(glyphs[g].w, 1);
            EXPECT_LE(glyphs[g].x + glyphs[g].w, store.bw(3 + id));
        }
    }
    // Palette 1: white, black, and the dark grey at 4.
    const uint8_t *p1 = store.palette(1);
    EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 3), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(p1 + 4, p1 + 7), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(p1 + 16, p1 + 19), (std::vector<uint8_t>{51, 53, 59}));
    EXPECT_NE(store.rgb565(0, 0), store.rgb565(1, 0)) << "the two palettes differ at index 0";
}

TEST_F(TftStore, TableEntriesAtOddAddresses)
{
    StoreBuilder b;
    b.palettes = {{{10, 20, 30}}};
    b.bitmaps = {{3, 1, 0, 0, StoreBuilder::raw({{1, 2, 3}})}, {1, 1, 0, 0, StoreBuilder::raw({{7}})}};
    attach(b);
    ASSERT_EQ(bytes[24], 1) << "the palette table starts at 24: its entry sits at 25";
    bitmap_info_t info;
    unsigned char *pixel;
    ASSERT_EQ(get_bitmap_info(1, &info, &pixel), E_NO_ERROR);
    EXPECT_EQ(info.w, 1u);
    EXPECT_EQ(pixel[0], 7);
    EXPECT_EQ(ZEB_TFT_SetPalette(0), E_NO_ERROR);
    area_t a = {0, 0, 1, 1};
    ZEB_TFT_ClearArea(&a, 0);
    EXPECT_EQ(panel().pixel(0, 0), (10 & 0xF8) << 8 | (20 & 0xFC) << 3 | 30 >> 3);
}

TEST_F(TftStore, PalettesSharingTheirFirstSixteenColoursCountAsOne)
{
    std::vector<StoreBuilder::Rgb> a(256, StoreBuilder::Rgb{100, 100, 100}), b = a, c = a;
    b[20] = {255, 0, 0}; // differs only after the first 16
    c[3] = {0, 0, 255};
    c[20] = {0, 255, 0};
    StoreBuilder s;
    s.palettes = {a, b, c};
    attach(s);
    area_t px = {0, 0, 1, 1};
    auto colour20 = [&] {
        ZEB_TFT_ClearArea(&px, 20);
        return panel().pixel(0, 0);
    };
    setPalette(0);
    setPalette(1);
    EXPECT_EQ(colour20(), 0x632C) << "palette 1 taken as loaded: colour 20 of palette 0 stays";
    setPalette(2);
    EXPECT_EQ(colour20(), 0x07E0) << "palette 2 differs at 3: everything from 3 on is rewritten";
    setPalette(3); // no such palette: ignored
    EXPECT_EQ(colour20(), 0x07E0);
}

TEST_F(TftStore, RleRowsAsDocumented)
{
    const std::vector<uint8_t> row = {3, 7, 0, 3, 10, 11, 12, 0, 0, 0};
    EXPECT_EQ(decode(row, 8, 1)[0], colours({7, 7, 7, 10, 11, 12, 0, 0}));
    EXPECT_EQ(sent(), 8u);
    EXPECT_EQ(decode(row, 4, 1)[0], colours({7, 7, 7, 10}));
    EXPECT_EQ(sent(), 4u);
}

TEST_F(TftStore, RleRowsBottomUpEndOfBitmapOnce)
{
    // Bottom row 5 5, then the top row 6 6 ending with the end-of-bitmap code,
    // and bytes after it that mean nothing.
    const std::vector<uint8_t> codes = {2, 5, 0, 0, 2, 6, 0, 1, 9, 9, 9};
    auto rows = decode(codes, 2, 2);
    EXPECT_EQ(rows[0], colours({6, 6}));
    EXPECT_EQ(rows[1], colours({5, 5}));
    EXPECT_EQ(sent(), 4u);
    // The usual ending, end of row then end of bitmap: the same picture.
    rows = decode({2, 5, 0, 0, 2, 6, 0, 0, 0, 1}, 2, 2);
    EXPECT_EQ(rows[0], colours({6, 6}));
    EXPECT_EQ(sent(), 4u);
    // A window of one row shows the bottom row.
    EXPECT_EQ(decode(codes, 2, 1)[0], colours({5, 5}));
    EXPECT_EQ(sent(), 2u);
}

TEST_F(TftStore, RleDeltaSendsTheLineAndContinuesTheRow)
{
    // 3, skip 2 (zeros) and send the line once, then 4, end of row.
    const auto rows = decode({1, 3, 0, 2, 2, 1, 1, 4, 0, 0}, 4, 2);
    EXPECT_EQ(rows[0], colours({3, 0, 0, 0}));
    EXPECT_EQ(rows[1], colours({3, 0, 0, 4}));
    EXPECT_EQ(sent(), 8u);
}

TEST_F(TftStore, RleHostileStreamsStayInTheirBuffersAndTheWindow)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> codes;
        int w, h;
        uint64_t pixels; // sent to the window
    } cases[] = {
        {"runs far past the line buffer", std::vector<uint8_t>(2000, 255), 320, 1, 0},
        {"long run then end of row",
         [] {
             std::vector<uint8_t> v(40, 200);
             v.insert(v.end(), {0, 0});
             return v;
         }(),
         320, 1, 320},
        {"literal run past the stream's end", {0, 200, 1, 2, 3}, 8, 1, 0},
        {"literal run past the line buffer",
         [] {
             std::vector<uint8_t> v;
             for (int k = 0; k < 3; k++) {
                 v.push_back(0);
                 v.push_back(255);
                 v.resize(v.size() + 256, 4);
             }
             v.insert(v.end(), {0, 0});
             return v;
         }(),
         320, 1, 320},
        {"deltas asking for many rows",
         [] {
             std::vector<uint8_t> v;
             for (int k = 0; k < 50; k++) v.insert(v.end(), {0, 2, 255, 255});
             return v;
         }(),
         16, 3, 48},
        {"a delta that fills the window, then an end of row", {0, 2, 0, 3, 0, 0}, 4, 3, 12},
        {"a delta cut short", {0, 2, 5}, 8, 1, 0},
        {"a lone byte", {5}, 8, 1, 0},
        {"more end-of-row codes than rows", std::vector<uint8_t>(1000, 0), 4, 500, 4 * 320},
        {"a window taller than the row table",
         [] {
             std::vector<uint8_t> v;
             for (int k = 0; k < 400; k++) v.insert(v.end(), {1, 1, 0, 0});
             return v;
         }(),
         2, 400, 2 * 320},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        before_ = panel().pixels_written();
        RLE_decode(c.codes.data(), unsigned(c.codes.size()), c.h, c.w);
        EXPECT_EQ(sent(), c.pixels);
    }
}

TEST_F(TftStore, BrokenRecordsDrawNothing)
{
    StoreBuilder b;
    b.palettes = {{{1, 2, 3}}};
    b.fonts = {{1, {{0, 2, 'A'}}}, {1, {{1, 5, 'A'}}}};
    b.bitmaps = {{4, 2, 0, 0, {1, 2, 3, 4}}, // raw rows short of 4 x 2
                 {4, 1, 0, 0, StoreBuilder::raw({{1, 2, 3, 4}})}};
    attach(b);
    // Bitmap 0's table entry pointing outside the store.
    std::vector<uint8_t> broken = bytes;
    const uint32_t bmp_table = broken[8] | broken[9] << 8;
    broken[bmp_table + 1] = 0xF0; // bitmap 0's record far beyond the end
    broken[bmp_table + 2] = 0xFF;
    store_attach(broken.data(), unsigned(broken.size()));
    record();
    ZEB_TFT_ShowImage(0, 0, 0);
    EXPECT_EQ(ZEB_TFT_SetPalette(0), E_BAD_PARAM);
    store_attach(bytes.data(), unsigned(bytes.size()));
    ZEB_TFT_ShowImage(0, 0, 0); // too few pixel bytes for its rows
    EXPECT_TRUE(transactions().empty());

    // A glyph reaching past its strip draws the columns inside it.
    text_t text = {"A", 1};
    area_t area;
    ZEB_TFT_PrintFont(10, 10, 1, &text, &area);
    EXPECT_EQ(area.w, 6);
    EXPECT_EQ(frames().size(), 16u + 3 * 2) << "a window, then columns 1..3 of the 4-wide strip";
}

} // namespace
