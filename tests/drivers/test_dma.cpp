// DMA driver against the DMA controller model: resource table, channel
// hand-out, flag clearing and the order of interrupt dispatch.
#include <vector>

#include "camera_fixture.h"

namespace {

// Runs the DMA driver against the controller model and compares the register writes it makes, the
// flags left behind and the callbacks it calls. Channels must be initialised, then acquired,
// before callbacks or flags can be used on them. The driver's table survives from test to test
// while the board does not, so the tests cope with channels already taken and set their callbacks
// and control registers anew.
constexpr uint32_t DMA = 0x40028000, INTEN = DMA, CH0 = DMA + 0x100;
// Channels lie 0x20 bytes apart: channel 2, offset 0x1C gives 0x40028100 + 0x40 + 0x1C =
// 0x4002815C.
constexpr uint32_t ch_reg(int ch, uint32_t off) { return CH0 + 0x20 * uint32_t(ch) + off; }

using Dma = CameraTest;

// The driver's table outlives a board; this runs first in its own process.
TEST_F(Dma, ChannelsAreHandedOutLowestFirstAfterOneInitialisation)
{
    // Acquiring before initialisation gives E_BAD_STATE, which makes the call a probe. In an
    // initialised driver it may take a channel instead, and nothing here gives that back.
    if (ZEB_DMA_AcquireChannel() != E_BAD_STATE) GTEST_SKIP() << "the DMA driver was initialised by an earlier test";

    start_trace();
    ASSERT_EQ(ZEB_DMA_Init(), E_NO_ERROR);
    std::vector<std::string> expect = {W(INTEN, 0)};
    for (int ch = 0; ch < 4; ch++) {
        expect.push_back(W(ch_reg(ch, 0x00), 0)); // ctrl
        expect.push_back(W(ch_reg(ch, 0x04), 0)); // status written back: no flag set
    }
    // The four channels end at offset 0x180, so the 0x200-byte window would also show writes to
    // slots beyond them.
    EXPECT_EQ(lines(writes(DMA, 0x200)), expect) << "only the four channels that exist are touched";
    EXPECT_TRUE(board.gcr().clock_on(5)) << "DMA clock";

    EXPECT_EQ(ZEB_DMA_Init(), E_BAD_STATE);
    for (int ch = 0; ch < 4; ch++) {
        start_trace();
        EXPECT_EQ(ZEB_DMA_AcquireChannel(), ch);
        EXPECT_EQ(lines(writes(DMA, 0x200)),
                  (std::vector<std::string>{W(ch_reg(ch, 0x00), 0), W(ch_reg(ch, 0x1C), 0)}));
    }
    EXPECT_EQ(ZEB_DMA_AcquireChannel(), E_NONE_AVAIL);
    EXPECT_EQ(ZEB_DMA_AcquireChannel(), E_NONE_AVAIL) << "the lock was left free";
}

TEST_F(Dma, CallbacksAndFlagsOnlyOnTakenChannels)
{
    dma_up();
    for (int ch : {-1, 4, 15, 16}) {
        EXPECT_EQ(ZEB_DMA_SetCallback(ch, nullptr), E_BAD_PARAM) << ch;
        EXPECT_EQ(ZEB_DMA_ChannelClearFlags(ch, 0xFF), E_BAD_PARAM) << ch;
    }
    EXPECT_EQ(ZEB_DMA_SetCallback(0, nullptr), E_NO_ERROR);
}

TEST_F(Dma, ClearFlagsWritesOnlyTheStatusBitsAndThoseAlreadySet)
{
    dma_up();
    start_trace();
    EXPECT_EQ(ZEB_DMA_ChannelClearFlags(0, 0xFF), E_NO_ERROR);
    // The mask 0xFF reaches the register as 0x5F: bits 5 and 7 are dropped.
    EXPECT_EQ(lines(writes(DMA, 0x200)), (std::vector<std::string>{W(ch_reg(0, 0x04), 0x5F)}));

    // A count-to-zero flag already set is written back (and so cleared) with the rest.
    ZEB_DMA->ch[0].ctrl = ZEB_F_DMA_CTRL_CTZ_IE;
    board.dma().count_to_zero(0);
    start_trace();
    EXPECT_EQ(ZEB_DMA_ChannelClearFlags(0, 0), E_NO_ERROR);
    EXPECT_EQ(lines(writes(DMA, 0x200)),
              (std::vector<std::string>{W(ch_reg(0, 0x04), ZEB_F_DMA_STATUS_CTZ_IF | ZEB_F_DMA_STATUS_IPEND)}));
    EXPECT_EQ(uint32_t(ZEB_DMA->intfl), 0u);
}

std::vector<int> g_called;
// The callbacks are plain functions and cannot reach the fixture, so SetUp copies the second
// channel's number here.
int g_other = -1;
void record(int ch, int err)
{
    EXPECT_EQ(err, E_NO_ERROR);
    g_called.push_back(ch);
}
// Channel 0's callback also clears the other channel's flag.
void record_and_clear_other(int ch, int err)
{
    record(ch, err);
    ZEB_DMA->ch[g_other].status = ZEB_F_DMA_STATUS_CTZ_IF;
}

class DmaHandler : public CameraTest {
  protected:
    int other = -1;
    void SetUp() override
    {
        dma_up();
        // A second taken channel: any one the driver still has, else one taken before.
        other = ZEB_DMA_AcquireChannel();
        // Channels go out lowest first, so once none is left, channel 3 is certainly taken.
        if (other < 0) other = 3;
        g_other = other;
        g_called.clear();
        // Without the count-to-zero interrupt enabled, the models' events would not show in intfl,
        // which the handler tests rely on.
        for (int ch : {0, other}) ZEB_DMA->ch[ch].ctrl = ZEB_F_DMA_CTRL_CTZ_IE;
    }
};

TEST_F(DmaHandler, ServesPendingChannelsInAscendingOrderAndClearsThem)
{
    ASSERT_EQ(ZEB_DMA_SetCallback(0, record), E_NO_ERROR);
    ASSERT_EQ(ZEB_DMA_SetCallback(other, record), E_NO_ERROR);
    // Raised in the reverse of the expected order, so service by arrival would give {other, 0} and
    // fail.
    board.dma().count_to_zero(other);
    board.dma().count_to_zero(0);
    ASSERT_EQ(uint32_t(ZEB_DMA->intfl), 1u | 1u << other);

    ZEB_DMA_Handler();
    EXPECT_EQ(g_called, (std::vector<int>{0, other}));
    EXPECT_EQ(uint32_t(ZEB_DMA->intfl), 0u);
}

// Both channels are pending on entry, but channel 0's callback clears the other's flag. The
// handler must therefore look at the pending flags again after a callback and not work from its
// first reading.
TEST_F(DmaHandler, StopsScanningOnceNothingIsPending)
{
    ASSERT_EQ(ZEB_DMA_SetCallback(0, record_and_clear_other), E_NO_ERROR);
    ASSERT_EQ(ZEB_DMA_SetCallback(other, record), E_NO_ERROR);
    board.dma().count_to_zero(0);
    board.dma().count_to_zero(other);

    ZEB_DMA_Handler();
    EXPECT_EQ(g_called, (std::vector<int>{0}));
}

TEST_F(DmaHandler, ChannelWithoutCallbackHasItsFlagsCleared)
{
    // Set explicitly, because a callback from an earlier test would still be in the driver's
    // table.
    ASSERT_EQ(ZEB_DMA_SetCallback(0, nullptr), E_NO_ERROR);
    board.dma().count_to_zero(0);
    ZEB_DMA_Handler();
    EXPECT_EQ(uint32_t(ZEB_DMA->ch[0].status) & ZEB_F_DMA_STATUS_CTZ_IF, 0u);
}

} // namespace
