// Pulse-train driver against the generator model: register values from a
// configuration, the start-up burst running out in virtual time, the camera
// clock on PT0.
#include "camera_fixture.h"
#include "periph/pt.h"

namespace {

constexpr uint32_t PT0 = 0x4003C020;

class Pt : public CameraTest {
  protected:
    void SetUp() override
    {
        fast_core();
        ZEB_PT_Init(ZEB_PT_CLK_DIV1);
    }
    uint32_t en(int pin, int n)
    {
        uint32_t v = 0;
        board.gpio(0).reg(n == 0 ? 0x00 : n == 1 ? 0x68 : n == 2 ? 0x74 : 0x80, &v);
        return v >> pin & 1;
    }
};

TEST_F(Pt, CameraClockWorkedValues)
{
    // The start-up burst of the camera at 5 MHz, and then its square wave.
    zeb_pt_cfg_t burst = {0, 10000000, 0x55555555, 0, uint16_t((5000 * 300 + 15) / 16), 0};
    start_trace();
    EXPECT_EQ(ZEB_PT_Config(&burst), E_NO_ERROR);
    EXPECT_EQ(lines(writes(PT0, 0x10)),
              (std::vector<std::string>{W(PT0, 0x00000007), W(PT0 + 4, 0x55555555), W(PT0 + 8, 0x00006E36)}));

    start_trace();
    EXPECT_EQ(ZEB_PT_SqrWaveConfig(0, 5000000), E_NO_ERROR);
    EXPECT_EQ(lines(writes(PT0, 0x10)), (std::vector<std::string>{W(PT0, 0x08000007), W(PT0 + 4, 0), W(PT0 + 8, 0)}));
    // P0.18 in its first alternate function.
    EXPECT_EQ(en(18, 0), 0u);
    EXPECT_EQ(en(18, 1), 0u);

    ZEB_PT_Start(1);
    EXPECT_EQ(ZEB_PT_IsActive(1), 1u);
    EXPECT_DOUBLE_EQ(board.pulse_train().clock_hz(0), 5e6)
        << "RATE_CONTROL 7 of the 50 MHz peripheral clock: 10 Mbit/s, a 5 MHz square wave";
}

TEST_F(Pt, RateAndItsCorrectionAboveOneMegabit)
{
    struct Case {
        uint32_t bps;
        int result;
        uint32_t rate_length;
    } cases[] = {
        {1000000, E_NO_ERROR, 50},                                    // no correction at exactly 1 Mbit/s
        {1000001, E_NO_ERROR, 49 + 2}, {50000000, E_NO_ERROR, 1 + 2}, // the peripheral clock itself
        {50000001, E_BAD_STATE, 0}, // faster than the peripheral clock: refused, nothing written
        {0, E_BAD_PARAM, 0},
    };
    for (const Case &c : cases) {
        zeb_pt_cfg_t cfg = {1, c.bps, 0xF0F0F0F0, 0, 3, 0};
        start_trace();
        EXPECT_EQ(ZEB_PT_Config(&cfg), c.result) << c.bps;
        const auto w = writes(PT0 + 0x20, 0x10);
        if (c.result == E_NO_ERROR) {
            ASSERT_EQ(w.size(), 3u) << c.bps;
            EXPECT_EQ(w[0].value, c.rate_length) << c.bps;
        } else {
            EXPECT_TRUE(w.empty()) << c.bps;
        }
    }
    EXPECT_EQ(ZEB_PT_Config(nullptr), E_BAD_PARAM);
}

TEST_F(Pt, LoopDelayIsMaskedToTwelveBits)
{
    zeb_pt_cfg_t cfg = {2, 1000, 1, 4, 5, 0x1000};
    ZEB_PT_Config(&cfg);
    EXPECT_EQ(board.pulse_train().loop(2), 5u);
    cfg.loopDelay = 0xFFF;
    ZEB_PT_Config(&cfg);
    EXPECT_EQ(board.pulse_train().loop(2), 0x0FFF0005u);
}

TEST_F(Pt, FiniteBurstStopsItselfInVirtualTime)
{
    // 10 repetitions of 32 bits at 10 Mbit/s (RATE_CONTROL 7: 5 clocks a bit): 32 us, 16 rising edges each.
    zeb_pt_cfg_t cfg = {0, 10000000, 0x55555555, 0, 10, 0};
    ZEB_PT_Config(&cfg);
    const double t0 = now_us();
    ZEB_PT_Start(1);
    EXPECT_EQ(ZEB_PT_IsActive(1), 1u);
    while (ZEB_PT_IsActive(1)) {}
    EXPECT_NEAR(now_us() - t0, 10 * 32 / 10.0, 0.5);
    EXPECT_EQ(board.pulse_train().edges(0), 160u);
    EXPECT_DOUBLE_EQ(board.pulse_train().clock_hz(0), 0.0);
}

TEST_F(Pt, ClockScaleAboveTheLastStepFailsItsAssertion)
{
    ASSERT_EQ(Board_Init(), E_NO_ERROR);
    EXPECT_EXIT(
        {
            console_to_stderr();
            ZEB_PT_Init(zeb_clk_scale_t(129));
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT pt.cpp #[0-9]+: \\(clk_scale <= 128\\)\r\n");
}

} // namespace
