// Camera interface driver: pins and register fields.
#include "camera_fixture.h"
#include "periph/pcif.h"

namespace {

constexpr uint32_t PCIF = 0x4000E000, CTRL = PCIF + 0x08, INT_EN = PCIF + 0x0C;
constexpr uint32_t GPIO0 = 0x40008000, GPIO1 = 0x40009000;

using Pcif = CameraTest;

// The width is checked before the peripheral clock is turned on, so a refused call leaves clock,
// pins and registers as they were.
TEST_F(Pcif, PinWidthAboveTwelveBitsIsRefusedUntouched)
{
    start_trace();
    EXPECT_EQ(ZEB_PCIF_Init(zeb_pcif_gpio_datawidth_t(3)), E_BAD_PARAM);
    EXPECT_TRUE(board.bus().log().empty());
    EXPECT_FALSE(board.gcr().clock_on(50));
}

TEST_F(Pcif, EightBitInitConnectsDataSyncAndClockPins)
{
    start_trace();
    EXPECT_EQ(ZEB_PCIF_Init(ZEB_PCIF_GPIO_DATAWIDTH_8_BIT), E_NO_ERROR);
    EXPECT_TRUE(board.gcr().clock_on(50));
    EXPECT_TRUE(writes(PCIF).empty()) << "no interface register is written";
    // Each table ends its configuration with its drive-strength writes: one
    // pair per table, with the table's mask.
    std::vector<std::pair<uint32_t, uint32_t>> ds0;
    for (const sim::Access &a : board.bus().log())
        if (a.kind == sim::Access::Write && (a.addr == GPIO0 + 0xB0 || a.addr == GPIO1 + 0xB0))
            ds0.push_back({a.addr, a.value});
    EXPECT_EQ(ds0.size(), 4u) << "data bits 0-7, vsync, hsync, xclk";
    uint32_t en1 = 0;
    board.gpio(0).reg(0x68, &en1);
    // The mask is bits 20 to 27 (0x0FF00000) plus bit 15 (0x8000).
    EXPECT_EQ(en1 & 0x0FF08000u, 0x0FF08000u) << "P0.20-27 and P0.15 in ALT2";
    EXPECT_EQ(en1 & 0xC0000000u, 0u) << "P0.30/31 stay with SCCB";
}

TEST_F(Pcif, SettersMaskTheirFields)
{
    // ZEB_PCIF_Init(), which would turn this clock on, is not called here, so the test does it
    // itself.
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_PCIF);
    // 33 is binary 100001. Five bits keep 1, and the field starts at bit 5.
    ZEB_PCIF_SetThreshold(33);
    EXPECT_EQ(board.pcif().ctrl(), 1u << 5) << "FIFO_THRSH keeps five bits";
    ZEB_PCIF_EnableInt(0xFF);
    EXPECT_EQ(board.pcif().int_en(), 0xFu);
    // The flag is bit 2, so 0xF becomes 0xB. The extra 0xF0 finds no bits to clear.
    ZEB_PCIF_DisableInt(ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH | 0xF0);
    EXPECT_EQ(board.pcif().int_en(), 0xBu);

    start_trace();
    // The first write clears bits 2 and 3, the second puts in 2. The field is briefly 0 in
    // between, while the threshold at bit 5 survives both.
    ZEB_PCIF_SetDataWidth(ZEB_PCIF_DATAWIDTH_12_BIT);
    EXPECT_EQ(lines(writes(PCIF)), (std::vector<std::string>{W(CTRL, 1u << 5), W(CTRL, (1u << 5) | (2u << 2))}))
        << "cleared, then set";
    ZEB_PCIF_SetTimingSel(ZEB_PCIF_TIMINGSEL_SAV_and_EAV);
    // The mask covers width and timing together: 0x08 is the width set above, still in place, and
    // 0x10 the timing selection.
    EXPECT_EQ(board.pcif().ctrl() & 0x1Cu, 0x18u);
    (void)INT_EN;
}

} // namespace
