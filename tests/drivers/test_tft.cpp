// TFT controller driver against SPI0 and the SSD2119 panel model: frames and
// transactions, the bring-up sequence, windows, fills and their clipping.
#include "tft_fixture.h"

namespace {

using namespace tft_test;

using TftWire = TftTest;
using TftInit = TftTest;
using TftFill = TftTest;

// Runs the bring-up first and starts recording afterwards, so that its tests see their own frames
// and none of the start-up traffic.
class TftReady : public TftTest {
  protected:
    void SetUp() override
    {
        TftTest::SetUp();
        init();
        record();
    }
};

TEST_F(TftReady, RegisterWriteIsThreeTransactions)
{
    write_command(0x11);
    write_data(0x6870);
    // Frames are nine bits wide with bit 8 set for data: the register number goes out as 0x011,
    // the value 0x6870 as 0x168 and then 0x170.
    EXPECT_EQ(transactions(), (std::vector<Frames>{{0x011}, {0x168}, {0x170}}));
    EXPECT_EQ(panel().reg(0x11), 0x6870);
}

TEST_F(TftReady, ColourEntryGoesOutLowHalfFirst)
{
    write_color(0x01A60139);
    // A palette entry holds two ready-made data frames. The low half, 0x139, carries the high byte
    // of the colour 0x39A6, so sending it first keeps the panel's byte order.
    EXPECT_EQ(transactions(), (std::vector<Frames>{{0x139}, {0x1A6}}));
}

TEST_F(TftReady, LinesGoFourPixelsPerTransactionThenOneByOne)
{
    // Palette 1: 0 white, 1 black, 4 the dark grey.
    setPalette(1);
    const Frames white = color_frames(0xFFFF), black = color_frames(0x0000), grey = {0x139, 0x1A6};
    // Six pixels make one transaction of eight frames for the first four, then four transactions
    // of one frame for the other two. Three pixels never fill a group and go out as six single
    // frames; an empty line sends nothing.
    struct Case {
        std::vector<unsigned char> line;
        std::vector<Frames> expect;
    } cases[] = {
        {{0, 1, 4, 0, 1, 4},
         {{white[0], white[1], black[0], black[1], grey[0], grey[1], white[0], white[1]},
          {black[0]},
          {black[1]},
          {grey[0]},
          {grey[1]}}},
        {{4, 4, 1}, {{grey[0]}, {grey[1]}, {grey[0]}, {grey[1]}, {black[0]}, {black[1]}}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.size());
        spi0().clear_transactions();
        print_line(c.line.data(), int(c.line.size()));
        EXPECT_EQ(transactions(), c.expect);
    }
}

TEST_F(TftInit, BringUpSequence)
{
    std::vector<std::pair<double, bool>> reset_edges; // time, level of P0.19
    // Notes a level only while P0.19 is an output and only when it differs from the last one
    // noted, so repeated notifications add no false edges.
    board.gpio(0).watchers.push_back([&] {
        const bool level = board.gpio(0).level(19);
        if (board.gpio(0).is_output(19) && (reset_edges.empty() || reset_edges.back().second != level))
            reset_edges.push_back({now_us(), level});
    });
    record();
    init();
    const auto &t = spi0().transactions();

    // Reset pulse: low, 20 us, high, then 1 ms before the first frame.
    ASSERT_EQ(reset_edges.size(), 2u);
    EXPECT_FALSE(reset_edges[0].second);
    EXPECT_TRUE(reset_edges[1].second);
    EXPECT_GE(reset_edges[1].first - reset_edges[0].first, 20.0);
    ASSERT_FALSE(t.empty());
    // Model times are in picoseconds, while the edges were noted in microseconds, hence the
    // division.
    EXPECT_GE(double(t[0].start) / sim::kPsPerUs - reset_edges[1].first, 1000.0);
    EXPECT_EQ(panel().resets(), 1u);

    // The register table, three transactions per register, then 150 ms, then 0x22.
    static const uint16_t table[32][2] = {
        {0x28, 0x0006}, {0x00, 0x0001}, {0x10, 0x0000}, {0x01, 0x72EF}, {0x02, 0x0600}, {0x03, 0x6A38}, {0x11, 0x6870},
        {0x0F, 0x0000}, {0x0B, 0x5308}, {0x0C, 0x0003}, {0x0D, 0x000A}, {0x0E, 0x2E00}, {0x1E, 0x00B7}, {0x25, 0x8000},
        {0x26, 0x3800}, {0x27, 0x0078}, {0x48, 0x0000}, {0x49, 0x00EF}, {0x4E, 0x0000}, {0x4F, 0x0000}, {0x12, 0x0D99},
        {0x30, 0x0000}, {0x31, 0x0104}, {0x32, 0x0100}, {0x33, 0x0305}, {0x34, 0x0505}, {0x35, 0x0305}, {0x36, 0x0707},
        {0x37, 0x0300}, {0x3A, 0x1200}, {0x3B, 0x0800}, {0x07, 0x0033},
    };
    // 97 is 32 registers of three frames each plus the 0x22 command; 16 is the window set-up. The
    // check also guards the fixed indexes used below.
    ASSERT_GT(t.size(), 97u + 16u);
    Frames expect, got;
    for (const auto &r : table) {
        const Frames f = reg(uint8_t(r[0]), r[1]);
        expect.insert(expect.end(), f.begin(), f.end());
    }
    // Requiring one frame in each transaction shows that the select line is released between
    // frames, which a comparison of the values alone would miss.
    for (size_t i = 0; i < 96; i++) {
        ASSERT_EQ(t[i].chars.size(), 1u) << i;
        got.push_back(t[i].chars[0]);
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(t[96].chars, Frames{0x22});
    EXPECT_GE(t[96].start - t[95].end, 150000 * sim::kPsPerUs);
    // At 25 MHz a nine-bit frame takes 0.36 us, so the 95 frames before the last need about 34 us;
    // the limit leaves room for overhead but not for a millisecond delay.
    EXPECT_LT(t[95].start - t[0].start, 200 * sim::kPsPerUs) << "no pauses inside the table";

    // Then the whole-screen window and 240 x 80 transactions of four pixels of
    // colour 0 of palette 0.
    got.clear();
    for (size_t i = 97; i < 97 + 16; i++) got.push_back(t[i].chars[0]);
    EXPECT_EQ(got, window(0, 0, 320, 240));
    // The exact count rules out stray frames after the fill: 240 rows of 320 / 4 = 80 transactions
    // are 19200.
    EXPECT_EQ(t.size(), 97u + 16u + 19200u);
    const Frames c0 = color_frames(store.rgb565(0, 0));
    const Frames four = {c0[0], c0[1], c0[0], c0[1], c0[0], c0[1], c0[0], c0[1]};
    for (size_t i = 97 + 16; i < t.size(); i++) ASSERT_EQ(t[i].chars, four) << i;

    // Only the controller's select line takes part.
    EXPECT_EQ((spi0().ctrl0() >> 16) & 0xF, 0x2u);
    EXPECT_EQ(panel().reg(0x07), 0x0033);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 5) ASSERT_EQ(panel().pixel(x, y), store.rgb565(0, 0));
}

TEST_F(TftInit, WithoutResetOrBacklightLines)
{
    // The mask 0x8E0 selects pins 5, 6, 7 and 11 of port 0.
    zeb_tft_spi_config config = {
        ZEB_SPI0,
        {ZEB_GPIO0, 0x8E0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
        25000000,
        1};
    // Only the SPI configuration is required; the next call passes null for both of the other
    // arguments and succeeds.
    EXPECT_EQ(ZEB_TFT_PreInit(nullptr, nullptr, nullptr), E_NULL_PTR);
    ASSERT_EQ(ZEB_TFT_PreInit(&config, nullptr, nullptr), E_NO_ERROR);
    init();
    EXPECT_EQ(panel().resets(), 0u);
    EXPECT_FALSE(board.gpio(0).is_output(19));
    // The picture memory is still filled once, 320 * 240 = 76800 pixels, although no reset pulse
    // was given.
    EXPECT_EQ(panel().pixels_written(), 76800u);

    zeb_ts_spi_config ts = {ZEB_SPI0, config.gpio, 1000000, 2};
    zeb_gpio_cfg_t int_pin = {ZEB_GPIO0,        1u << 17, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH,
                              ZEB_GPIO_DRVSTR_0};
    // The touch set-up differs from the display's: its interrupt pin is required too, and only the
    // last argument may be null.
    EXPECT_EQ(ZEB_TS_PreInit(nullptr, &int_pin, nullptr), E_NULL_PTR);
    EXPECT_EQ(ZEB_TS_PreInit(&ts, nullptr, nullptr), E_NULL_PTR);
    EXPECT_EQ(ZEB_TS_PreInit(&ts, &int_pin, nullptr), E_NO_ERROR);
}

TEST_F(TftFill, BackgroundMasksInterruptsAndClearScreenRepaintsTheIndex)
{
    init();
    // Sample the core's interrupt mask while the fill runs.
    std::vector<bool> masked;
    // The samples are queued ahead and fire as the fill advances simulated time. At 25 MHz 19200
    // transactions of 2.88 us last about 55 ms, so all fifty fall inside it.
    for (int k = 1; k <= 50; k++)
        board.scheduler().after(k * sim::kPsPerMs, [&] { masked.push_back(board.cpu().primask()); });
    ZEB_TFT_SetBackGroundColor(4);
    // Without this check the loop below would pass even if no sample had been taken.
    ASSERT_FALSE(masked.empty());
    for (bool m : masked) EXPECT_TRUE(m);
    EXPECT_FALSE(board.cpu().primask());
    EXPECT_EQ(panel().pixel(319, 239), store.rgb565(0, 4));

    // A later palette change: ClearScreen paints index 4 of the new palette.
    ASSERT_EQ(ZEB_TFT_SetPalette(1), E_NO_ERROR);
    ZEB_TFT_ClearScreen();
    EXPECT_EQ(panel().pixel(0, 0), 0x39A6); // red 59, green 53, blue 51 in RGB565
    EXPECT_EQ(panel().pixel(319, 239), 0x39A6);
}

// Clipping shortens the size and leaves the origin alone: at 316,238 a 10 x 10 area keeps 320 -
// 316 = 4 columns and 240 - 238 = 2 rows. An area with no width or height still sends its window,
// but no pixels.
TEST_F(TftFill, ClearAreaClipsAtTheEdges)
{
    init();
    setPalette(1);
    struct Case {
        area_t area;
        int w, h; // the window after clipping
    } cases[] = {
        {{10, 20, 6, 2}, 6, 2},
        {{316, 238, 10, 10}, 4, 2},
        {{100, 100, 0, 5}, 0, 5},
        {{100, 100, 5, 0}, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.x << "," << c.area.y << " " << c.area.w << "x" << c.area.h);
        record();
        // The panel's pixel counter runs on from the bring-up fill, so each case measures a
        // difference.
        const uint64_t before = panel().pixels_written();
        area_t a = c.area;
        std::vector<bool> masked;
        // One microsecond falls within the window set-up, whose 16 frames take nearly 6 us at 25
        // MHz. Unlike the whole-screen fill, this call has to leave interrupts enabled.
        board.scheduler().after(1 * sim::kPsPerUs, [&] { masked.push_back(board.cpu().primask()); });
        ZEB_TFT_ClearArea(&a, 0);
        const Frames all = frames();
        ASSERT_GE(all.size(), 16u);
        EXPECT_EQ(Frames(all.begin(), all.begin() + 16), window(c.area.x, c.area.y, c.w, c.h));
        EXPECT_EQ(panel().pixels_written() - before, uint64_t(c.w * c.h));
        // Per row: w / 4 transactions of 8, then two single frames per pixel left.
        const auto t = transactions();
        size_t eights = 0, singles = 0;
        // Starts after the window's 16 transactions. For the 6 x 2 area this finds 2 * (6 / 4) = 2
        // groups and 2 * 2 * 2 = 8 single frames.
        for (size_t i = 16; i < t.size(); i++) (t[i].size() == 8 ? eights : singles)++;
        EXPECT_EQ(eights, size_t(c.h * (c.w / 4)));
        EXPECT_EQ(singles, size_t(c.h * (c.w % 4) * 2));
        for (bool m : masked) EXPECT_FALSE(m);
    }
    EXPECT_EQ(panel().pixel(319, 239), 0xFFFF);             // white, index 0 of palette 1
    // Column 315 is the one just left of the clipped window that began at 316, so a fill starting
    // too early would show here.
    EXPECT_EQ(panel().pixel(315, 239), store.rgb565(0, 0)); // outside: as Init left it
}

} // namespace
