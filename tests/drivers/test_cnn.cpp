// The accelerator driver against the accelerator model.
#include <unistd.h>

#include "cnn/input.h"
#include "board/board.h"
#include "cnn/cnn.h"
#include "fixture.h"
#include "inference.h"
#include "periph/sys.h"
#include "sim/host/startup.h"

namespace {

// These tests drive the accelerator driver on the virtual board and judge it from two sides: the
// bus log shows which words it wrote and in what order, and the model's decoded network, results
// and LEDs show what those words achieved. SetUp starts the board and picks its clock; bring_up
// then takes the accelerator from power-up to a configured network, which an inference needs
// first. The tests share the global input_c and cnn_time with the driver. The death tests at the
// end put the model into states it refuses and match the message it exits with.
class Cnn : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(Board_Init(), E_NO_ERROR);
        ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
    }
    // Each step is an EXPECT, so a failing one is reported and the later ones still run. With
    // weights false the kernel memories stay unloaded while everything else is set up, the state
    // KernelsNeverLoadedAreReported needs.
    void bring_up(bool weights = true)
    {
        EXPECT_EQ(cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1), CNN_OK);
        EXPECT_EQ(cnn_boost_enable(ZEB_GPIO2, ZEB_GPIO_PIN_5), CNN_OK);
        EXPECT_EQ(cnn_init(), CNN_OK);
        if (weights) {
            EXPECT_EQ(cnn_load_weights(), CNN_OK);
        }
        EXPECT_EQ(cnn_load_bias(), CNN_OK);
        EXPECT_EQ(cnn_configure(), CNN_OK);
    }
    // One inference of the camera buffer.
    void infer()
    {
        sample_mod = 2;
        run_inference();
    }
    static uint32_t quadrant(int q) { return CNN_QUADRANT(q); }
};

TEST_F(Cnn, EnablePowersUpInOrderAndInstallsTheInterrupt)
{
    start_trace();
    cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1);
    // The lists are compared in order: the register at 0x4000580C goes to 0xF first and back to 0
    // last, enclosing the three other writes.
    EXPECT_EQ(lines(writes(0x40005800, 0x10)),
              (std::vector<std::string>{W(0x4000580C, 0xf), W(0x40005804, 0xf), W(0x40005800, 0xf), W(0x40005808, 0),
                                        W(0x4000580C, 0)}));
    EXPECT_EQ(board.gcr().pclkdiv() & 0x3c000, 0x10000u);
    EXPECT_TRUE(board.gcr().clock_on(25));
    EXPECT_TRUE(board.nvic().enabled(CNN_IRQn));
    EXPECT_EQ(board.cnn().clock_hz(), 50000000u);
}

TEST_F(Cnn, BoostPinIsDrivenHigh)
{
    cnn_boost_enable(ZEB_GPIO2, ZEB_GPIO_PIN_5);
    EXPECT_TRUE(board.gpio(2).is_output(5));
    EXPECT_TRUE(board.gpio(2).level(5));
}

TEST_F(Cnn, ConfigurationIs343WritesWithTheFifoControlLast)
{
    // This already configures once; start_trace in the loop then keeps the set-up accesses out of
    // the count of 343.
    bring_up();
    for (int pass = 0; pass < 2; pass++) { // a second run writes the same again
        start_trace();
        cnn_configure();
        const auto &log = board.bus().log();
        ASSERT_EQ(log.size(), 343u); // 342 layer registers and the FIFO control word
        EXPECT_EQ(log.back(), (sim::Access{sim::Access::Write, CNN_FIFO_CTRL, 0x00001908}));
        int per_layer[7] = {};
        for (size_t i = 0; i + 1 < log.size(); i++) {
            EXPECT_EQ(log[i].kind, sim::Access::Write);
            EXPECT_NE(log[i].value, 0u) << "write " << i;
            // The mask drops the quadrant, and the register groups lie 0x80 apart with one word
            // per layer from offset 0x10. Address 0x50100594 gives 0x594 - 0x10 = 0x584, modulo
            // 0x80 is 4, divided by 4 is layer 1. The seven counts expected below add up to 342.
            per_layer[((log[i].addr & 0xFFFFF) - 0x10) % 0x80 / 4]++;
        }
        EXPECT_EQ(std::vector<int>(per_layer, per_layer + 7), (std::vector<int>{49, 66, 50, 52, 50, 34, 41}));
        // First layer 0 / quadrant 0 rows, last layer 6 / quadrant 3.
        EXPECT_EQ(log[0], (sim::Access{sim::Access::Write, 0x50100010, 0x00010081}));
        // The last entry is the FIFO control word, so the last layer register is the one before
        // it.
        EXPECT_EQ(log[log.size() - 2].addr & 0xFFF00000u, quadrant(3));
    }
    // The cells that differ between quadrants.
    auto &c = board.cnn();
    EXPECT_EQ(c.layer_reg(0, 0x590, 1), 0x0000cba0u);
    EXPECT_EQ(c.layer_reg(1, 0x590, 1), 0x00000ba0u);
    EXPECT_EQ(c.layer_reg(0, 0x790, 6), 0x080e5000u);
    EXPECT_EQ(c.layer_reg(2, 0x790, 6), 0x080e4000u);
    // The set bits of one half of a mask count the input channels. Layer 0 has 0x0007 in quadrant
    // 0, three channels for red, green and blue; layer 1 has 0xfff0 in quadrant 2 and 0x000f in
    // quadrant 3, 12 + 4 = 16.
    EXPECT_EQ(c.layer_reg(0, 0x710, 0), 0x00070007u);
    EXPECT_EQ(c.layer_reg(1, 0x710, 0), 0u) << "not written";
    EXPECT_EQ(c.layer_reg(2, 0x710, 1), 0xfff0fff0u);
    EXPECT_EQ(c.layer_reg(3, 0x710, 1), 0x000f000fu);
    EXPECT_EQ(c.layer_reg(0, 0x490, 3), 0u) << "group 0x490 is never written";
}

TEST_F(Cnn, InitAndBiasWriteTheirWords)
{
    cnn_enable(0, 0x10000);
    // Tracing starts after cnn_enable because the whole log is compared: any further access, even
    // a read, would fail the test.
    start_trace();
    cnn_init();
    cnn_load_bias();
    std::vector<std::string> want{W(0x50001000, 0)};
    for (int q = 0; q < 4; q++) {
        want.push_back(W(quadrant(q), 0x00108008));
        want.push_back(W(quadrant(q) + 4, 0x0000040e));
        want.push_back(W(quadrant(q) + 8, 6));
    }
    // The two bias bytes are signed: 0x0a is 10 and 0xf2 is 242 - 256 = -14, the values the
    // decoded last layer must show.
    want.push_back(W(0x50108000, 0x0a));
    want.push_back(W(0x50108004, 0xf2));
    EXPECT_EQ(lines(board.bus().log()), want);
}

TEST_F(Cnn, WeightRecordsArePreparedByAByteWriteThenCopied)
{
    cnn_enable(0, 0x10000);
    cnn_init();
    // A record is an address, a word count and that many words; address 0 ends the list. The
    // set-up byte goes to address + 1 before the words, and is written even for a count of 0.
    const uint32_t blob[] = {0x50180000, 2,     0x11223344, 0x55667788, // quadrant 0 processor 0, slot 0
                             0x505BC140, 0,                             // quadrant 1 processor 15, nothing
                             0x50D80080, 1,     0x99AABBCC,             // quadrant 3 processor 0, slot 32
                             0,          0xDEAD};                       // the end; what follows is not read
    start_trace();
    cnn_load_weight_blob(blob);
    EXPECT_EQ(
        lines(board.bus().log()),
        (std::vector<std::string>{"B 0x50180001=0x00000001", W(0x50180000, 0x11223344), W(0x50180004, 0x55667788),
                                  "B 0x505BC141=0x00000001", "B 0x50D80081=0x00000001", W(0x50D80080, 0x99AABBCC)}));
    // The end mark comes first, so the valid-looking record behind it must cause no access at all.
    const uint32_t empty[] = {0, 0x50180000, 1, 5};
    start_trace();
    cnn_load_weight_blob(empty);
    EXPECT_TRUE(board.bus().log().empty());
}

TEST_F(Cnn, InputWaitsForRoomBeforeEveryWord)
{
    bring_up();
    // The product wraps at 32 bits and its low 24 bits are kept, so i = 1 gives 0x3779B1. The
    // multiplier is odd, so no two words are equal and a skipped, repeated or swapped word shows
    // up.
    for (int i = 0; i < CNN_IMAGE_WORDS; i++) input_c[i] = uint32_t(i) * 2654435761u & 0xFFFFFF;
    sample_mod = 2;
    // The start must come before the input: the model stops the run when a word is pushed while
    // quadrant 0 is not enabled.
    cnn_start();
    start_trace();
    cnn_load_input();
    const auto &log = board.bus().log();
    int words = 0, waits = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].kind == sim::Access::Write && log[i].addr == CNN_FIFO_DATA) {
            ASSERT_GT(i, 0u);
            // The access right before each push must be a status read that returned 0; a status of
            // 1 means the FIFO is full and is counted as a wait.
            EXPECT_EQ(log[i - 1], (sim::Access{sim::Access::Read, CNN_FIFO_STAT, 0})) << "word " << words;
            EXPECT_EQ(log[i].value, input_c[words]);
            words++;
        }
        if (log[i].kind == sim::Access::Read && log[i].value == 1) waits++;
    }
    EXPECT_EQ(words, CNN_IMAGE_WORDS);
    EXPECT_GT(waits, 0) << "the FIFO pushed back at least once";
}

TEST_F(Cnn, InferenceTimeIsMeasuredFromStartToInterrupt)
{
    bring_up();
    // This is the word the capture stores for a black pixel, as it flips the top bit of each
    // colour byte.
    for (int i = 0; i < CNN_IMAGE_WORDS; i++) input_c[i] = 0x808080;
    sample_mod = 2;
    cnn_start();
    EXPECT_EQ(cnn_time, 0u);
    EXPECT_TRUE(board.led(0) && board.led(1)) << "both LEDs on while it runs";
    const sim::Time t0 = board.now();
    cnn_load_input();
    wait_for_inference();
    const double us = double(board.now() - t0) / double(sim::kPsPerUs);
    // The tolerance of 3 us is a little over two stopwatch counts.
    EXPECT_NEAR(double(cnn_time), us, 3.0) << "the stopwatch, 1.28 us a count";
    // Without this bound, a run that ended at once would agree with a stopwatch near zero.
    EXPECT_GT(cnn_time, 10000u);
    EXPECT_FALSE(board.led(0) || board.led(1)) << "both LEDs off in the interrupt";
    EXPECT_EQ(board.cnn().runs(), 1u);
}

TEST_F(Cnn, InterruptClearsAllQuadrantsAndStopOnlyQuadrantZero)
{
    bring_up();
    infer();
    for (int q = 0; q < 4; q++) EXPECT_EQ(*zeb_mmio(quadrant(q)) & 0x5001u, 0u) << "quadrant " << q;
    // The interrupt has cleared bit 0 everywhere, so it is set again in all four quadrants to give
    // cnn_stop something to clear. The expected write is the same word less bit 0, and the range
    // searched spans all quadrants, so a write to another one would appear too.
    for (int q = 1; q < 4; q++) *zeb_mmio(quadrant(q)) = 0x0018c809;
    *zeb_mmio(quadrant(0)) = 0x0018c809;
    start_trace();
    cnn_stop();
    EXPECT_EQ(lines(writes(0x50000000, 0x01000000)), std::vector<std::string>{W(quadrant(0), 0x0018c808)});
    for (int q = 1; q < 4; q++) EXPECT_EQ(*zeb_mmio(quadrant(q)) & 1u, 1u) << "quadrant " << q << " untouched";
}

TEST_F(Cnn, UnloadReadsTheTwoResultWords)
{
    bring_up();
    for (int i = 0; i < CNN_IMAGE_WORDS; i++) input_c[i] = uint32_t(i * 7919) & 0xFFFFFF;
    infer();
    const sim::CnnNetwork net = board.cnn().decode();
    // The expected words are computed from the registers as the model decodes them and the same
    // input_c, so new weights need no change here.
    const std::vector<int32_t> want = sim::cnn_run(net, input_c);
    uint32_t out[2] = {};
    EXPECT_EQ(cnn_unload(out), CNN_OK);
    EXPECT_EQ(int32_t(out[0]), want[0]);
    EXPECT_EQ(int32_t(out[1]), want[1]);
    // Equal results would hide an unload that reads the same word twice.
    EXPECT_NE(out[0], out[1]);
}

TEST_F(Cnn, DecodesTheNetworkOfTheRegisterProgram)
{
    bring_up();
    const sim::CnnNetwork net = board.cnn().decode();
    // This must be an ASSERT, as the loop below indexes seven layers.
    ASSERT_EQ(net.layers.size(), 7u);
    struct Want {
        int in_hw, in_c, pool, out_hw, out_c;
        bool relu, flatten, wide;
    } want[] = {
        {128, 3, 1, 128, 16, true, false, false}, {128, 16, 2, 64, 32, true, false, false},
        {64, 32, 2, 32, 64, true, false, false},  {32, 64, 2, 16, 32, true, false, false},
        {16, 32, 2, 8, 32, true, false, false},   {8, 32, 1, 8, 16, true, false, false},
        {8, 16, 1, 1, 2, false, true, true},
    };
    for (size_t l = 0; l < 7; l++) {
        const sim::CnnLayer &L = net.layers[l];
        EXPECT_EQ(L.in_h, want[l].in_hw) << l;
        EXPECT_EQ(L.in_c, want[l].in_c) << l;
        EXPECT_EQ(L.pool_h, want[l].pool) << l;
        EXPECT_EQ(L.out_h(), want[l].out_hw) << l;
        EXPECT_EQ(L.out_c, want[l].out_c) << l;
        EXPECT_EQ(L.relu, want[l].relu) << l;
        EXPECT_EQ(L.flatten, want[l].flatten) << l;
        EXPECT_EQ(L.wide, want[l].wide) << l;
    }
    EXPECT_TRUE(net.layers[6].has_bias);
    EXPECT_EQ(net.layers[6].bias, (std::vector<int8_t>{10, -14}));
}

using CnnDeath = Cnn;

// A layer register set to the same value in all four quadrants.
void everywhere(uint32_t group, int layer, uint32_t value)
{
    // The word lies at group + 4 * layer, so group 0x610 of layer 5 is at offset 0x624. Writing
    // all quadrants alike keeps the check that they agree from firing first: 0x01000180 there is
    // reported as a kernel range error when set everywhere, but as a disagreement when set in
    // quadrant 0 alone.
    for (int q = 0; q < 4; q++) *zeb_mmio(CNN_QUADRANT(q) + group + 4u * uint32_t(layer)) = value;
}

TEST_F(CnnDeath, InconsistentStateStopsTheRunNamingTheRegister)
{
    // Each case spoils one register of a good configuration. For the channel count, 0x7fff has 15
    // bits set instead of 16, so layer 2 reads 31 channels where layer 1 writes 32. The messages
    // are regular expressions, hence the escaped brackets.
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *message;
    } cases[] = {
        {"mask halves", [] { *zeb_mmio(CNN_QUADRANT(2) + 0x710 + 4 * 1) = 0xfff0fff1; },
         "layer 1, quadrant 2: PROCESSORS \\(group 0x710\\) = 0xFFF0FFF1 has different processor masks"},
        {"channel count", [] { *zeb_mmio(CNN_QUADRANT(1) + 0x710 + 4 * 2) = 0x7fff7fff; },
         "layer 2 reads 31 channels \\(PROCESSORS \\(group 0x710\\)\\) but layer 1 writes 32"},
        {"kernel range", [] { everywhere(0x610, 5, 0x01000180); },
         "layer 5: OUTPUTS \\(group 0xA10\\) = 0x00007800 gives 16 outputs but the kernels in KERNELS \\(group "
         "0x610\\)"},
        {"quadrants disagree", [] { *zeb_mmio(CNN_QUADRANT(0) + 0x610 + 4 * 5) = 0x01000180; },
         "layer 5: KERNELS \\(group 0x610\\) is 0x01000178 in quadrant 2 but 0x01000180 in quadrant 0"},
        {"quadrant sums", [] { *zeb_mmio(CNN_QUADRANT(0) + 0x590 + 4 * 1) = 0x00004ba0; },
         "layer 1: quadrant 3 holds inputs but bit 15 of quadrant 0's CONTROL \\(group 0x590\\)"},
        {"sizes", [] { everywhere(0x010, 3, 0x00010031); },
         "layer 3: ROWS \\(group 0x010\\) and COLS \\(group 0x090\\) \\(0x00010031, 0x00010021\\) give a 48x32 input "
         "but it receives 32x32"},
    };
    for (const Case &c : cases) {
        // The statement runs in a child process, so the spoiled register dies with it and the next
        // case starts from the untouched board of SetUp.
        EXPECT_EXIT(
            {
                bring_up();
                c.spoil();
                (void)board.cnn().decode();
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.what;
    }
}

TEST_F(CnnDeath, KernelsNeverLoadedAreReported)
{
    EXPECT_EXIT(
        {
            bring_up(false);
            (void)board.cnn().decode();
        },
        ::testing::ExitedWithCode(2),
        "layer 0, quadrant 0: processor 0 reads kernel memory \\(KERNELS \\(group 0x610\\) = 0x00000078\\) that was "
        "never loaded");
}

TEST_F(CnnDeath, MisuseOfTheMemoriesAndFifoIsReported)
{
    // This is the rule behind the byte write that starts each weight record.
    EXPECT_EXIT(
        {
            cnn_enable(0, 0x10000);
            *zeb_mmio(0x50180000) = 1;
        },
        ::testing::ExitedWithCode(2),
        "kernel memory of quadrant 0 processor 0 written at 0x50180000 without the 0x01 set-up byte");
    // The network is fully configured here, but cnn_start was not called.
    EXPECT_EXIT(
        {
            bring_up();
            *zeb_mmio(CNN_FIFO_DATA) = 1;
        },
        ::testing::ExitedWithCode(2), "input word pushed into FIFO 0 while quadrant 0 is not enabled");
    // The address is 0x50500000 + 0xB00 - 4 = 0x50500AFC, the one in the second alternative of the
    // pattern.
    EXPECT_EXIT(
        {
            cnn_enable(0, 0x10000);
            *zeb_mmio(CNN_QUADRANT(1) + 0xB00 - 4) = 1;
        },
        ::testing::ExitedWithCode(2), "CNN: write at 0x505FFFFC|CNN: write at 0x50500AFC is not implemented");
}

} // namespace
