// The accelerator model checks the whole register program against the network
// it decodes: the firmware's program runs, and one wrong value in any
// register stops the run naming that register, its address and its value.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cnn/input.h"
#include "board/board.h"
#include "cnn/cnn.h"
#include "fixture.h"
#include "inference.h"
#include "periph/sys.h"

namespace {

// Runs the firmware's own driver on the simulated board and checks that the accelerator model
// accepts the register program as written and stops on a changed one. SetUp() leaves the network
// configured, so a test can overwrite registers through set() or layer_reg() before the inference
// begins. Stops are checked as death tests: the change and the run happen in a child process,
// which must exit with code 2 and print the expected message, turned into a pattern by literal().
// The test process itself therefore keeps the driver's register values from one case to the next.
class CnnProgram : public BoardTest {
  protected:
    // The network loaded by the driver (the board's boost pin is no concern
    // of the accelerator model).
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs on a board
        // that did not come up or that refused the clock.
        ASSERT_EQ(Board_Init(), E_NO_ERROR);
        ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
        cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1);
        cnn_init();
        cnn_load_weights();
        cnn_load_bias();
        cnn_configure();
        sample_mod = 2;
    }
};

// `offset` counts bytes from the quadrant's base, not registers: set(2, 0x004, v) writes the
// register that the model reports at 0x50900004.
void set(int q, uint32_t offset, uint32_t value) { *zeb_mmio(CNN_QUADRANT(q) + offset) = value; }
// Layer L's register of a group, in one quadrant or (q = -1) in all four.
void layer_reg(int q, uint32_t group, int layer, uint32_t value)
{
    // A group holds one 32-bit register per layer, hence the factor 4: group 0x310, layer 6 is
    // offset 0x310 + 24 = 0x328. The layer isn't checked. Neighbouring groups such as 0x310 and
    // 0x390 lie 0x80 apart, which is 32 layers, so layer 32 would land on layer 0 of the next
    // group.
    for (int k = 0; k < 4; k++)
        if (q < 0 || q == k) set(k, group + 4u * uint32_t(layer), value);
}

// A plain message as the regular expression that matches it.
std::string literal(const std::string &message)
{
    // The messages are full of parentheses and full stops. Unescaped, "(group 0x310)" would be a
    // regular expression group that matches the words without their parentheses, and the
    // comparison with the real message would fail.
    std::string re;
    for (char c : message) {
        // The backslash belongs in this list too, as its last character; left out, one in a
        // message would act as an escape for the character after it.
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re;
}

TEST_F(CnnProgram, TheFirmwaresProgramRuns)
{
    // No death test here: the run has to happen in this process, because the count read on the
    // next line would otherwise change only in a child's copy of the board.
    run_inference();
    EXPECT_EQ(board.cnn().runs(), 1u);
}

// Where a case spoils all four quadrants alike, the message names quadrant 0. Spoiling one
// quadrant alone also reaches the rules that compare a quadrant with quadrant 0, as in the
// CONTROL, LINE_BUFFER and LAYER_COUNT cases.
TEST_F(CnnProgram, AWrongValueStopsTheRunNamingItsRegister)
{
    // The change is held as a function and not applied while the table is built; it must happen
    // inside the child process, or the cases would add up. `message` leaves out the "CNN: " prefix
    // and may stop before the end of the real text, since the pattern only has to occur somewhere
    // in the output.
    struct Case {
        std::function<void()> spoil;
        const char *message;
    } cases[] = {
        {[] { layer_reg(-1, 0x310, 1, 0x00002800); },
         "quadrant 0, layer 1: register WRITE_PTR (group 0x310) at 0x50100314 = 0x00002800: sends the outputs to "
         "processors 4 and on, "
         "but layer 2 reads processors 0 to 31"},
        {[] { layer_reg(-1, 0x310, 6, 0x00000800); },
         "quadrant 0, layer 6: register WRITE_PTR (group 0x310) at 0x50100328 = 0x00000800: the last layer writes the "
         "result words"},
        {[] { layer_reg(-1, 0x510, 2, 0x00000400); },
         "quadrant 0, layer 2: register READ_PTR (group 0x510) at 0x50100518 = 0x00000400: layer 1 wrote its outputs "
         "at word 0x0800"},
        {[] { layer_reg(-1, 0x510, 0, 0x00000400); },
         "quadrant 0, layer 0: register READ_PTR (group 0x510) at 0x50100510 = 0x00000400: layer 0 reads the input "
         "FIFO"},
        {[] { layer_reg(-1, 0x390, 6, 0); },
         "quadrant 0, layer 6: register WRITE_WORD_STEP (group 0x390) at 0x501003A8 = 0x00000000: 32-bit outputs take "
         "a word each"},
        {[] { layer_reg(-1, 0x390, 2, 1); },
         "quadrant 0, layer 2: register WRITE_WORD_STEP (group 0x390) at 0x50100398 = 0x00000001: 8-bit outputs: must "
         "be 0"},
        {[] { layer_reg(-1, 0x410, 3, 0); },
         "quadrant 0, layer 3: register WRITE_GROUP_STEP (group 0x410) at 0x5010041C = 0x00000000: output channels go "
         "four by four"},
        {[] { layer_reg(2, 0x490, 0, 1); },
         "quadrant 2, layer 0: register SPARE (group 0x490) at 0x50900490 = 0x00000001: bits 0x00000001 are not "
         "supported"},
        {[] { layer_reg(-1, 0x590, 0, 0x00000320); },
         "quadrant 0, layer 0: register CONTROL (group 0x590) at 0x50100590 = 0x00000320: bits 0x00000920 must be set"},
        {[] { layer_reg(1, 0x590, 2, 0x00002ba0); },
         "quadrant 1, layer 2: register CONTROL (group 0x590) at 0x50500598 = 0x00002BA0: must be quadrant 0's "
         "(0x00002BA0) without"},
        {[] { layer_reg(-1, 0x590, 3, 0x0000fba0); },
         "quadrant 0, layer 3: register CONTROL (group 0x590) at 0x5010059C = 0x0000FBA0: bits 0x00001000 are not "
         "supported"},
        {[] { layer_reg(-1, 0x610, 4, 0x03800479); },
         "quadrant 0, layer 4: register KERNELS (group 0x610) at 0x50100620 = 0x03800479: bits 0x00000001 are not "
         "supported"},
        {[] { layer_reg(-1, 0x690, 2, 0x0000003f); },
         "quadrant 0, layer 2: register LINE_BUFFER (group 0x690) at 0x50100698 = 0x0000003F: holds columns 0 to 63 "
         "but the layer's "
         "pooled input is 32 wide"},
        {[] { layer_reg(-1, 0x690, 6, 0x003f003f); },
         "quadrant 0, layer 6: register LINE_BUFFER (group 0x690) at 0x501006A8 = 0x003F003F: a fully connected layer "
         "over 64 pixels "
         "needs 0x003F007F"},
        {[] { layer_reg(3, 0x690, 2, 0x0000003f); },
         "quadrant 3, layer 2: register LINE_BUFFER (group 0x690) at 0x50D00698 = 0x0000003F: quadrant 0 holds "
         "0x0000001F; this "
         "register is the same in every quadrant"},
        {[] {
             // Layer 5 on processors 28 to 59 with one out of line: the layer
             // before sends its outputs there, quadrant 1 is summed.
             layer_reg(-1, 0x310, 4, 0x0000e000);
             layer_reg(0, 0x590, 5, 0x0000eb20);
             // The messages show 16 processors to a quadrant and the same mask in both halves of
             // the register. 0xf000 sets bits 12 to 15, so quadrant 1 gives processors 28 to 31,
             // the first 4 of the 32 channels.
             layer_reg(1, 0x710, 5, 0xf000f000);
             // Of the remaining 28 channels quadrant 2 takes 16, which leaves 12 here: 0x0fff,
             // processors 48 to 59. 0x17ff also has 12 bits, but bit 12 stands in for bit 11, so
             // processor 60 replaces 59. The number of channels is right and only the gap gives
             // the error away.
             layer_reg(3, 0x710, 5, 0x17ff17ff);
         },
         "quadrant 3, layer 5: register PROCESSORS (group 0x710) at 0x50D00724 = 0x17FF17FF: the layer's 32 channels "
         "must be "
         "consecutive processors from 28: 0x0FFF0FFF here"},
        {[] {
             layer_reg(-1, 0x310, 4, 0x0000e000);
             layer_reg(0, 0x590, 5, 0x0000eb20);
             // Bits 14 and 15 are processors 30 and 31. With 16 in quadrant 2 and the 14 of 0x3fff
             // in quadrant 3 that makes 32 consecutive processors, 30 to 61, so the start alone is
             // wrong: 30 is not a multiple of 4.
             layer_reg(1, 0x710, 5, 0xc000c000);
             layer_reg(3, 0x710, 5, 0x3fff3fff);
         },
         "quadrant 1, layer 5: register PROCESSORS (group 0x710) at 0x50500724 = 0xC000C000: the layer's first "
         "processor, 30, must be "
         "a multiple of 4"},
        {[] { layer_reg(0, 0x790, 6, 0x080e4000); },
         "quadrant 0, layer 6: register OUTPUT_STAGE (group 0x790) at 0x501007A8 = 0x080E4000: bit 12 (add the bias) "
         "must match BIAS "
         "bit 8 (set)"},
        {[] { layer_reg(2, 0x790, 6, 0x080e5000); },
         "quadrant 2, layer 6: register OUTPUT_STAGE (group 0x790) at 0x509007A8 = 0x080E5000: bit 12 (add the bias) "
         "is quadrant 0's"},
        {[] { layer_reg(-1, 0x790, 4, 0x00002000); },
         "quadrant 0, layer 4: register OUTPUT_STAGE (group 0x790) at 0x501007A0 = 0x00002000: 8-bit outputs need 0 or "
         "0x00022000"},
        {[] { layer_reg(-1, 0x810, 1, 0x0000018d); },
         "quadrant 0, layer 1: register STREAM_START (group 0x810) at 0x50100814 = 0x0000018D: layer 1 streams with "
         "0x0000018C here"},
        {[] { layer_reg(-1, 0x890, 2, 0x00840021); },
         "quadrant 0, layer 2: register STREAM_STEP (group 0x890) at 0x50100898 = 0x00840021: only layers 0 and 1 "
         "stream"},
        {[] { layer_reg(-1, 0x910, 0, 0x00000003); },
         "quadrant 0, layer 0: register STREAM_END (group 0x910) at 0x50100910 = 0x00000003: layer 0 streams with "
         "0x00000002 here"},
        {[] { layer_reg(-1, 0x990, 0, 0x00002000); },
         "quadrant 0, layer 0: register STREAM_FRAME (group 0x990) at 0x50100990 = 0x00002000: layer 0 streams with "
         "0x00004000 here"},
        {[] { layer_reg(-1, 0xA10, 6, 0x00000807); },
         "quadrant 0, layer 6: register OUTPUTS (group 0xA10) at 0x50100A28 = 0x00000807: bits 10..0 must be 15 (input "
         "channels - 1)"},
        {[] { layer_reg(-1, 0x110, 3, 0x00000005); },
         "quadrant 0, layer 3: register BIAS (group 0x110) at 0x5010011C = 0x00000005: a bias index with the bias off"},
        {[] { layer_reg(-1, 0x290, 0, 0x00000001); },
         "quadrant 0, layer 0: register POOL_STRIDE (group 0x290) at 0x50100290 = 0x00000001: pooling is off"},
        {[] { layer_reg(-1, 0x290, 1, 0x00000010); },
         "quadrant 0, layer 1: register POOL_STRIDE (group 0x290) at 0x50100294 = 0x00000010: bits 0x00000010 are not "
         "supported"},
        {[] { layer_reg(-1, 0x010, 0, 0x00110081); },
         "quadrant 0, layer 0: register ROWS (group 0x010) at 0x50100010 = 0x00110081: bits 0x00100000 are not "
         "supported"},
        {[] { layer_reg(1, 0x010, 7, 0x00010081); },
         "quadrant 1, layer 7: register ROWS (group 0x010) at 0x5050002C = 0x00010081: past the last layer (7 layers)"},
        {[] { set(2, 0x004, 0x0000040f); },
         "quadrant 2: register REG4 at 0x50900004 = 0x0000040F: the model supports only 0x0000040E"},
        {[] { set(1, 0x008, 5); },
         "quadrant 1: register LAYER_COUNT at 0x50500008 = 0x00000005 but quadrant 0's is 0x00000006"},
        {[] { set(0, 0x008, 0xffffffff); },
         "quadrant 0: register LAYER_COUNT at 0x50100008 = 0xFFFFFFFF: more layers than the 32 the registers hold"},
        {[] { *zeb_mmio(0x50000000) = 0x00001909; },
         "register FIFO_CTRL at 0x50000000 = 0x00001909: the model supports only 0x00001908"},
        {[] { *zeb_mmio(0x50001000) = 1; },
         "register GLOBAL_CTRL at 0x50001000 = 0x00000001: the model supports only 0"},
    };
    for (const Case &c : cases) {
        // The statement runs in a child process, so neither the spoiled register nor the exit
        // reaches the next case. EXPECT rather than ASSERT lets the remaining cases run after a
        // mismatch, and the streamed message tells which one failed.
        EXPECT_EXIT(
            {
                c.spoil();
                run_inference();
            },
            ::testing::ExitedWithCode(2), literal(std::string("CNN: ") + c.message))
            << c.message;
    }
}

TEST_F(CnnProgram, EveryQuadrantMustBeRunningWhenTheInputStarts)
{
    // The steps are spelled out instead of calling run_inference() because the write has to fall
    // between the start and the input, which is when the model looks at CTRL. The value differs
    // from the accepted 0x0018C809 in bit 0 alone.
    EXPECT_EXIT(
        {
            cnn_start();
            set(2, 0x000, 0x0018c808);
            cnn_load_input();
        },
        ::testing::ExitedWithCode(2),
        literal("CNN: quadrant 2: register CTRL at 0x50900000 = 0x0018C808 when the input starts: the model supports "
                "only 0x0018C809"));
}

} // namespace
