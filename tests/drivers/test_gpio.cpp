// GPIO driver against the port models: function selection, pads, supply and
// drive strength, pin levels, flag dispatch, and port 3's pins in the
// misc-control block.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "fixture.h"
#include "periph/gpio.h"

namespace {

// Configures pins through the GPIO driver and compares the result with the port models, partly by
// final register values and partly by the traced order of writes. Tests first preset registers to
// values opposite or foreign to the expected ones, so that both a missing write and a write to a
// neighbouring pin show up. Ports 0 to 2 share one register layout; port 3 is spread over the
// misc-control block, the power sequencer and a small block of its own, and has tests of its own.
// Interrupt tests raise flags in the model and call the port handler directly.
constexpr uint32_t GPIO0 = 0x40008000, GPIO1 = 0x40009000, GPIO2 = 0x40080400;
constexpr uint32_t MCR = 0x40006C00, PWRSEQ = 0x40006800;

// Port register offsets.
constexpr uint32_t EN0 = 0x00, EN0_SET = 0x04, EN0_CLR = 0x08, OUTEN = 0x0C, OUTEN_SET = 0x10, OUTEN_CLR = 0x14,
                   OUT_SET = 0x1C, OUT_CLR = 0x20, INEN = 0x30, INTFL = 0x40, INTFL_CLR = 0x48, PADCTRL0 = 0x60,
                   PADCTRL1 = 0x64, EN1 = 0x68, EN1_SET = 0x6C, EN1_CLR = 0x70, EN2 = 0x74, EN2_SET = 0x78,
                   EN2_CLR = 0x7C, EN3 = 0x80, EN3_SET = 0x84, EN3_CLR = 0x88, DS0 = 0xB0, DS1 = 0xB4, PS = 0xB8,
                   VSSEL = 0xC0;
// MCR gpio3_ctrl / outen, PWRSEQ lpwkst3.
constexpr uint32_t GPIO3_CTRL = MCR + 0x20, MCR_OUTEN = MCR + 0x08, LPWKST3 = PWRSEQ + 0x1C;
// Port 3's two pins share one control register: P3.1 has the same bits as P3.0, moved up by four.
constexpr uint32_t P30_DO = 1u << 0, P30_OE = 1u << 1, P30_PE = 1u << 2, P31_DO = 1u << 4, P31_OE = 1u << 5,
                   P31_PE = 1u << 6;
// These run crosswise to the pin numbers: bit 0 routes P3.1 and bit 1 routes P3.0.
constexpr uint32_t SQWOUT_EN = 1u << 0, PDOWN_OUT_EN = 1u << 1;

// Takes plain ints for the enum fields so that tests can pass values the driver has to refuse,
// such as function 6 or supply 2. The default supply is VDDIO, which port 3 rejects, so its tests
// must name VDDIOH.
zeb_gpio_cfg_t cfg(zeb_gpio_regs_t *port, uint32_t mask, int func, int pad = ZEB_GPIO_PAD_NONE,
                   int vssel = ZEB_GPIO_VSSEL_VDDIO, int drvstr = ZEB_GPIO_DRVSTR_0)
{
    return {port, mask, zeb_gpio_func_t(func), zeb_gpio_pad_t(pad), zeb_gpio_vssel_t(vssel), zeb_gpio_drvstr_t(drvstr)};
}

// Gives the GPIO tests two ways to a register. Presets go over the bus and would appear in the
// trace, so they belong before start_trace(); reg() asks the model directly and leaves no trace
// entry, so it can be used at any point, even inside a callback.
class GpioTest : public BoardTest {
  protected:
    // The contexts the tests register are addresses of their own locals. Left in the table, they
    // would dangle, and a later test that raises the same pin's flag would call through them.
    void TearDown() override
    {
        // The callback table is firmware state and outlives this board.
        for (unsigned p = 0; p < ZEB_CFG_GPIO_INSTANCES; p++)
            for (unsigned pin = 0; pin < ZEB_CFG_GPIO_PINS_PORT; pin++)
                ZEB_GPIO_Common_RegisterCallback(p, pin, nullptr, nullptr);
    }

    uint32_t reg(int port, uint32_t off)
    {
        uint32_t v = 0;
        // An offset the model does not know fails the test here, and the caller goes on with 0.
        EXPECT_TRUE(board.gpio(port).reg(off, &v)) << "offset " << off;
        return v;
    }
    // Set a register as an earlier configuration would have left it.
    void preset(uint32_t addr, uint32_t value) { board.bus().write32(addr, value); }

    // Offsets of the writes to one port since start_trace(), keeping only those in `keep`.
    std::vector<std::pair<uint32_t, uint32_t>> port_writes(uint32_t base, std::initializer_list<uint32_t> keep)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The result follows the order of the trace, not that of `keep`, which is what lets
        // callers compare sequences. An offset listed twice in `keep` would have its writes
        // counted twice.
        for (const sim::Access &a : writes(base))
            for (uint32_t k : keep)
                if (a.addr - base == k) out.push_back({a.addr - base, a.value});
        return out;
    }
};

using GpioConfig = GpioTest;
using GpioPins = GpioTest;
using GpioIrq = GpioTest;
using GpioPort3 = GpioTest;
using GpioDeathTest = GpioTest;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// ---- function selection ----------------------------------------------------------

TEST_F(GpioConfig, FunctionIsSelectedByEnableWritesInAFixedOrder)
{
    constexpr uint32_t m = 0x30;
    // Input and output end with en0 set, alternate functions with it clear. Since en0 is set at
    // the start and cleared last, the pins remain GPIO while en1 to en3 change, and no other
    // alternate function is selected on the way.
    struct Case {
        int func;
        std::vector<uint32_t> order; // after inen and the first en0_set
        unsigned en;                 // en3..en0 of the pins afterwards
        uint32_t outen;              // outen afterwards (0x30 before)
    } cases[] = {
        {ZEB_GPIO_FUNC_IN, {OUTEN_CLR, EN0_SET, EN1_CLR, EN2_CLR, EN3_CLR}, 0b0001, 0},
        {ZEB_GPIO_FUNC_OUT, {OUTEN_SET, EN0_SET, EN1_CLR, EN2_CLR, EN3_CLR}, 0b0001, m},
        {ZEB_GPIO_FUNC_ALT1, {EN3_CLR, EN2_CLR, EN1_CLR, EN0_CLR}, 0b0000, m},
        {ZEB_GPIO_FUNC_ALT2, {EN3_CLR, EN2_CLR, EN1_SET, EN0_CLR}, 0b0010, m},
        {ZEB_GPIO_FUNC_ALT3, {EN3_CLR, EN2_SET, EN1_CLR, EN0_CLR}, 0b0100, m},
        {ZEB_GPIO_FUNC_ALT4, {EN3_CLR, EN2_SET, EN1_SET, EN0_CLR}, 0b0110, m},
    };
    // The argument is a mask of ports: 0x1 is port 0, 0x4 port 2. It comes before the presets
    // because a port with its clock gated ignores writes.
    ZEB_GPIO_Init(0x1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.func);
        preset(GPIO0 + INEN, 0x1); // another pin's input buffer stays on
        preset(GPIO0 + OUTEN, m);
        start_trace();
        const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO0, m, c.func);
        EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);

        // The input enable has no set register in this sequence, so the whole value is written
        // back: the preset 0x1 with pins 4 and 5 added gives 0x31.
        Writes expect = {{INEN, 0x31}, {EN0_SET, m}};
        for (uint32_t off : c.order) expect.push_back({off, m});
        EXPECT_EQ(port_writes(GPIO0, {INEN, EN0_SET, EN0_CLR, OUTEN_SET, OUTEN_CLR, EN1_SET, EN1_CLR, EN2_SET, EN2_CLR,
                                      EN3_SET, EN3_CLR}),
                  expect);

        const uint32_t en[4] = {reg(0, EN0), reg(0, EN1), reg(0, EN2), reg(0, EN3)};
        // Bit i of c.en stands for register en<i>. For ALT4, 0b0110, en1 and en2 must read 0x30
        // under the mask, and en0 and en3 must read 0.
        for (unsigned i = 0; i < 4; i++) EXPECT_EQ(en[i] & m, (c.en >> i & 1) ? m : 0) << "en" << i;
        EXPECT_EQ(reg(0, OUTEN), c.outen);
        // Alternate functions leave outen at its preset 0x30, yet the pin must not count as a GPIO
        // output: outen matters only while en0 is set.
        EXPECT_EQ(board.gpio(0).is_output(4), c.func == ZEB_GPIO_FUNC_OUT);
    }
}

TEST_F(GpioConfig, Alt2ChangesExactlyTheMaskedPinsAndEnablesTheirInputs)
{
    // Neighbours in other functions: P1.0-P1.1 ALT4, P1.8 ALT3, the rest GPIO.
    const zeb_gpio_cfg_t alt4 = cfg(ZEB_GPIO1, 0x3, ZEB_GPIO_FUNC_ALT4),
                         alt3 = cfg(ZEB_GPIO1, 0x100, ZEB_GPIO_FUNC_ALT3);
    ASSERT_EQ(ZEB_GPIO_Config(&alt4), E_NO_ERROR);
    ASSERT_EQ(ZEB_GPIO_Config(&alt3), E_NO_ERROR);
    // A snapshot of the whole registers, so that the comparisons below also cover the neighbours.
    // ALT4 set bits 0 and 1 of en1, for example, and these must still be there when bits 6 and 7
    // join them.
    const uint32_t en0 = reg(1, EN0), en1 = reg(1, EN1), en2 = reg(1, EN2), en3 = reg(1, EN3), inen = reg(1, INEN);

    ASSERT_EQ(ZEB_GPIO_Config(&gpio_cfg_pcif_P1_BITS_10_11), E_NO_ERROR); // P1.6-P1.7, ALT2
    EXPECT_EQ(reg(1, EN0), en0 & ~0xC0u);
    EXPECT_EQ(reg(1, EN1), en1 | 0xC0u);
    EXPECT_EQ(reg(1, EN2), en2 & ~0xC0u);
    EXPECT_EQ(reg(1, EN3), en3 & ~0xC0u);
    EXPECT_EQ(reg(1, INEN), inen | 0xC0u);
    // The neighbours were configured with VDDIO, so only pins 6 and 7 may be set.
    EXPECT_EQ(reg(1, VSSEL), 0xC0u); // that table runs from VDDIOH
}

// A refused function is not without effect: by the time the driver looks at it, supply, input
// enable and en0 have changed. A caller that gets E_BAD_PARAM cannot assume the pins are as
// before.
TEST_F(GpioConfig, UnknownFunctionFailsAfterInputAndEnable0WereWritten)
{
    const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO0, 0x4, 6);
    ZEB_GPIO_Init(0x1);
    start_trace();
    EXPECT_EQ(ZEB_GPIO_Config(&pin), E_BAD_PARAM);
    // Supply first, then the input buffer and en0_set; nothing after them.
    EXPECT_EQ(lines(writes(GPIO0)),
              (std::vector<std::string>{W(GPIO0 + VSSEL, 0), W(GPIO0 + INEN, 0x4), W(GPIO0 + EN0_SET, 0x4)}));
}

// ---- pads, drive strength, supply --------------------------------------------------

TEST_F(GpioConfig, OutputWithoutPullClearsThePadAndSetsDriveStrength)
{
    constexpr uint32_t m = 0x0C;
    // The strength is a two-bit number with ds0 as its low bit, so 2 sets ds1 alone. A value out
    // of range, here 7, is not an error but clears both bits like strength 0.
    struct Case {
        int drvstr;
        bool ds0, ds1;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}, {7, false, false}};
    ZEB_GPIO_Init(0x1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drvstr);
        preset(GPIO0 + PADCTRL0, 0xFFFFFFFF);
        preset(GPIO0 + PADCTRL1, 0xFFFFFFFF);
        // Each bit starts opposite to where it has to end.
        preset(GPIO0 + DS0, c.ds0 ? 0 : 0xFFFFFFFF);
        preset(GPIO0 + DS1, c.ds1 ? 0 : 0xFFFFFFFF);
        const zeb_gpio_cfg_t pin =
            cfg(ZEB_GPIO0, m, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO, c.drvstr);
        EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);
        // Pins 2 and 3 cleared from all ones leave 0xFFFFFFF3; a cleared neighbour would show as a
        // further zero.
        EXPECT_EQ(reg(0, PADCTRL0), ~m);
        EXPECT_EQ(reg(0, PADCTRL1), ~m);
        // A bit that has to be set starts from 0 and ends as 0x0C; one that has to be cleared
        // starts from all ones and ends as 0xFFFFFFF3. Either way the other 30 pins must keep
        // their preset.
        EXPECT_EQ(reg(0, DS0), c.ds0 ? m : ~m);
        EXPECT_EQ(reg(0, DS1), c.ds1 ? m : ~m);
    }
}

TEST_F(GpioConfig, InputKeepsItsDriveStrength)
{
    ZEB_GPIO_Init(0x4);
    // Strength 3 is asked for below. Were it applied, the low byte of both patterns, 0xA5 and
    // 0x5A, would become 0xFF.
    preset(GPIO2 + DS0, 0xA5A5A5A5);
    preset(GPIO2 + DS1, 0x5A5A5A5A);
    start_trace();
    const zeb_gpio_cfg_t pin =
        cfg(ZEB_GPIO2, 0xFF, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO, ZEB_GPIO_DRVSTR_3);
    EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);
    EXPECT_TRUE(port_writes(GPIO2, {DS0, DS1}).empty());
    EXPECT_EQ(reg(2, DS0), 0xA5A5A5A5u);
    EXPECT_EQ(reg(2, DS1), 0x5A5A5A5Au);
}

TEST_F(GpioConfig, PullsProgramPadControlAndStrengthSelect)
{
    constexpr uint32_t m = 0x600; // P1.9, P1.10, undriven from outside
    // What a configuration has to do to the masked bits of a register. Keep means the register
    // stays as it was: without a pull the strength select has no meaning and is left alone.
    enum Bit { Clear, Set, Keep };
    struct Case {
        int pad;
        Bit pc0, pc1, ps;
        bool high; // level of the undriven input
    } cases[] = {
        {ZEB_GPIO_PAD_NONE, Clear, Clear, Keep, false},        {ZEB_GPIO_PAD_PULL_UP, Set, Clear, Clear, true},
        {ZEB_GPIO_PAD_PULL_DOWN, Clear, Set, Clear, false},    {ZEB_GPIO_PAD_WEAK_PULL_UP, Set, Clear, Set, true},
        {ZEB_GPIO_PAD_WEAK_PULL_DOWN, Clear, Set, Set, false},
    };
    // Set starts from 0 and Clear from all ones, so a write that never happens is noticed; Keep
    // starts from an arbitrary pattern.
    auto start = [](Bit b) { return b == Set ? 0u : b == Clear ? 0xFFFFFFFFu : 0x12345678u; };
    // With pins 9 and 10, Set ends as 0x600, Clear as 0xFFFFF9FF and Keep as the untouched
    // 0x12345678.
    auto end = [&](Bit b) { return b == Set ? m : b == Clear ? ~m : start(Keep); };
    ZEB_GPIO_Init(0x2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad);
        preset(GPIO1 + PADCTRL0, start(c.pc0));
        preset(GPIO1 + PADCTRL1, start(c.pc1));
        preset(GPIO1 + PS, start(c.ps));
        const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO1, m, ZEB_GPIO_FUNC_IN, c.pad);
        EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);
        EXPECT_EQ(reg(1, PADCTRL0), end(c.pc0));
        EXPECT_EQ(reg(1, PADCTRL1), end(c.pc1));
        EXPECT_EQ(reg(1, PS), end(c.ps));
        // Nothing drives these pins, so the level read is the pull's own effect in the model,
        // strong or weak alike.
        EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO1, m), c.high ? m : 0u);
    }
    const zeb_gpio_cfg_t bad = cfg(ZEB_GPIO1, m, ZEB_GPIO_FUNC_IN, 5);
    EXPECT_EQ(ZEB_GPIO_Config(&bad), E_BAD_PARAM);
}

TEST_F(GpioConfig, SupplySelectSetsOrClearsTheMaskedPins)
{
    ZEB_GPIO_Init(0x4);
    preset(GPIO2 + VSSEL, 0x1);
    // 0x1 with 0x30 added gives 0x31; taking 0x11 away afterwards leaves 0x20, so pin 5 shows that
    // clearing respects the mask too.
    EXPECT_EQ(ZEB_GPIO_SetVSSEL(ZEB_GPIO2, ZEB_GPIO_VSSEL_VDDIOH, 0x30), E_NO_ERROR);
    EXPECT_EQ(reg(2, VSSEL), 0x31u);
    EXPECT_EQ(ZEB_GPIO_SetVSSEL(ZEB_GPIO2, ZEB_GPIO_VSSEL_VDDIO, 0x11), E_NO_ERROR);
    EXPECT_EQ(reg(2, VSSEL), 0x20u);

    // An unknown supply is refused before any pin is touched.
    start_trace();
    EXPECT_EQ(ZEB_GPIO_SetVSSEL(ZEB_GPIO2, zeb_gpio_vssel_t(2), 0xFF), E_BAD_PARAM);
    // The same refusal through ZEB_GPIO_Config: the supply is applied first, so a bad one stops
    // the call before function, pad or strength are written.
    const zeb_gpio_cfg_t bad = cfg(ZEB_GPIO2, 0xFF, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, 2);
    EXPECT_EQ(ZEB_GPIO_Config(&bad), E_BAD_PARAM);
    EXPECT_TRUE(writes(GPIO2).empty());
    EXPECT_EQ(reg(2, VSSEL), 0x20u);
}

// ---- levels ------------------------------------------------------------------

TEST_F(GpioPins, InGetReturnsTheMaskedBitsOfTheExternalLevel)
{
    const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO2, 0xC0, ZEB_GPIO_FUNC_IN);
    ASSERT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);
    board.gpio(2).drive(7, true); // a neighbour high: not part of the answer
    board.gpio(2).drive(6, true);
    // The answer keeps the bit's position: pin 6 high reads as 0x40, not as 1. Callers should
    // compare with 0 or with the mask.
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO2, 0x40), 0x40u);
    board.gpio(2).drive(6, false);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO2, 0x40), 0u);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO2, 0xC0), 0x80u);
}

TEST_F(GpioPins, OutSetAndOutClrDriveOnlyTheirPins)
{
    const zeb_gpio_cfg_t pins = cfg(ZEB_GPIO0, 0x0C, ZEB_GPIO_FUNC_OUT);
    ASSERT_EQ(ZEB_GPIO_Config(&pins), E_NO_ERROR);
    start_trace();
    ZEB_GPIO_OutSet(ZEB_GPIO0, 0x0C);
    EXPECT_TRUE(board.gpio(0).level(2));
    EXPECT_TRUE(board.gpio(0).level(3));
    // Clearing 0x08 after setting 0x0C must leave pin 2 high.
    ZEB_GPIO_OutClr(ZEB_GPIO0, 0x08);
    EXPECT_TRUE(board.gpio(0).level(2));
    EXPECT_FALSE(board.gpio(0).level(3));
    // Single stores to the set/clear registers: safe against interrupts.
    EXPECT_EQ(lines(board.bus().log()), (std::vector<std::string>{W(GPIO0 + OUT_SET, 0x0C), W(GPIO0 + OUT_CLR, 0x08)}));
}

// ---- interrupt dispatch ---------------------------------------------------------

struct CallRecord {
    // The callbacks receive only a void pointer, so whatever they need travels in this record.
    // Records of one test share a single `calls` vector, which gives the order across pins.
    sim::Board *board;
    std::vector<int> *calls;
    int id;
    uint32_t flags_seen; // the port's flags when the callback ran
};

// Clearing before calling matters: an event that arrives while a callback runs sets its flag again
// and is served next time, whereas a clear afterwards would wipe it out.
TEST_F(GpioIrq, HandlerClearsTheFlagsFirstThenCallsPinsInOrder)
{
    ZEB_GPIO_Init(0x1);
    std::vector<int> calls;
    // flags_seen starts as all ones, so a callback that never ran cannot pass for one that saw
    // cleared flags.
    CallRecord pin0{&board, &calls, 0, ~0u}, pin7{&board, &calls, 7, ~0u}, pin3{&board, &calls, 3, ~0u};
    auto cb = [](void *p) {
        auto *r = static_cast<CallRecord *>(p);
        r->calls->push_back(r->id);
        r->board->gpio(0).reg(INTFL, &r->flags_seen);
    };
    // Registered as 7, 0, 3 so that the order of registration cannot pass for the ascending pin
    // order expected.
    ZEB_GPIO_Common_RegisterCallback(0, 7, cb, &pin7);
    ZEB_GPIO_Common_RegisterCallback(0, 0, cb, &pin0);
    ZEB_GPIO_Common_RegisterCallback(0, 3, cb, &pin3); // no flag: not called

    board.gpio(0).raise_flags(0x81);
    start_trace();
    ZEB_GPIO_Handler(0);

    EXPECT_EQ(calls, (std::vector<int>{0, 7}));
    EXPECT_EQ(pin0.flags_seen, 0u) << "flags still set when the first callback ran";
    EXPECT_EQ(pin7.flags_seen, 0u);
    // One read of the flags, one clear of exactly those.
    EXPECT_EQ(lines(board.bus().log()),
              (std::vector<std::string>{"R 0x40008040=0x00000081", W(GPIO0 + INTFL_CLR, 0x81)}));
}

TEST_F(GpioIrq, FlagsWithoutCallbackAreOnlyCleared)
{
    ZEB_GPIO_Init(0x4);
    // Pins 6 and 31, the latter being the highest bit of the flag register. A flag left set would
    // keep the interrupt pending.
    board.gpio(2).raise_flags(0x80000040);
    ZEB_GPIO_Handler(2);
    EXPECT_EQ(reg(2, INTFL), 0u);
}

// Port numbers run from 0 to 3, so 4 is the first one out of range. The assertion ends the process
// with code 1, unlike the board's own faults, which use 2. The expected text holds the file name,
// the number 78 and the condition, and has to follow any change to them.
TEST_F(GpioDeathTest, HandlerOfPortFourAsserts)
{
    // The assertion prints on the console, which in this test program is the
    // process's stdout, buffered and lost when the board ends the process.
    // In the child, stdout goes unbuffered to stderr, where the check looks.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            setvbuf(stdout, nullptr, _IONBF, 0);
            ZEB_GPIO_Handler(4);
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT gpio_common\\.cpp #78: \\(port < ZEB_CFG_GPIO_INSTANCES\\)");
}

// ---- port 3 ------------------------------------------------------------------------

TEST_F(GpioPort3, FunctionsSetOutputEnableAndRouting)
{
    // Output enable and routing are separate: OUT and ALT1 both set the OE bit, but ALT1 also sets
    // the pin's routing bit, while IN and OUT clear it. For P3.0 as input, control goes from 0x22
    // to 0x20 and outen from 0x3 to 0x1; P3.1's bits stay.
    struct Case {
        uint32_t mask;
        int func;
        uint32_t ctrl_before, outen_before, ctrl_after, outen_after;
    } cases[] = {
        // P3.0: OE bit 1, routed by PDOWN_OUT_EN. P3.1: OE bit 5, routed by SQWOUT_EN.
        {0x1, ZEB_GPIO_FUNC_IN, P30_OE | P31_OE, 0x3, P31_OE, SQWOUT_EN},
        {0x1, ZEB_GPIO_FUNC_OUT, 0, 0x3, P30_OE, SQWOUT_EN},
        {0x1, ZEB_GPIO_FUNC_ALT1, 0, 0, P30_OE, PDOWN_OUT_EN},
        {0x2, ZEB_GPIO_FUNC_IN, P30_OE | P31_OE, 0x3, P30_OE, PDOWN_OUT_EN},
        {0x2, ZEB_GPIO_FUNC_OUT, 0, 0x3, P31_OE, PDOWN_OUT_EN},
        {0x2, ZEB_GPIO_FUNC_ALT1, 0, 0, P31_OE, SQWOUT_EN},
        {0x3, ZEB_GPIO_FUNC_ALT1, 0, 0, P30_OE | P31_OE, 0x3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " func " << c.func);
        preset(GPIO3_CTRL, c.ctrl_before);
        preset(MCR_OUTEN, c.outen_before);
        // Pull-down leaves DO and PE clear, so only the OE bits remain.
        const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO3, c.mask, c.func, ZEB_GPIO_PAD_PULL_DOWN, ZEB_GPIO_VSSEL_VDDIOH);
        EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NO_ERROR);
        EXPECT_EQ(board.mcr().gpio3_ctrl(), c.ctrl_after);
        EXPECT_EQ(board.mcr().outen(), c.outen_after);
    }
}

TEST_F(GpioPort3, OnlyVddiohAndTheFirstThreeFunctionsAreSupported)
{
    start_trace();
    // The supply is checked before anything else: the refused call makes no bus access at all.
    const zeb_gpio_cfg_t vddio = cfg(ZEB_GPIO3, 0x3, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO);
    EXPECT_EQ(ZEB_GPIO_Config(&vddio), E_NOT_SUPPORTED);
    EXPECT_TRUE(board.bus().log().empty());
    EXPECT_EQ(ZEB_GPIO_SetVSSEL(ZEB_GPIO3, ZEB_GPIO_VSSEL_VDDIO, 0x1), E_NOT_SUPPORTED);
    EXPECT_EQ(ZEB_GPIO_SetVSSEL(ZEB_GPIO3, ZEB_GPIO_VSSEL_VDDIOH, 0x1), E_NO_ERROR);

    for (int func : {ZEB_GPIO_FUNC_ALT2, ZEB_GPIO_FUNC_ALT3, ZEB_GPIO_FUNC_ALT4}) {
        const zeb_gpio_cfg_t pin = cfg(ZEB_GPIO3, 0x3, func, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH);
        EXPECT_EQ(ZEB_GPIO_Config(&pin), E_NOT_SUPPORTED) << func;
    }
    // Port 3 answers an unknown pad with E_NOT_SUPPORTED, where ports 0 to 2 give E_BAD_PARAM.
    const zeb_gpio_cfg_t bad_pad = cfg(ZEB_GPIO3, 0x3, ZEB_GPIO_FUNC_IN, 5, ZEB_GPIO_VSSEL_VDDIOH);
    EXPECT_EQ(ZEB_GPIO_Config(&bad_pad), E_NOT_SUPPORTED);
    EXPECT_EQ(board.mcr().gpio3_ctrl(), 0u);
    EXPECT_EQ(board.mcr().outen(), 0u);
}

TEST_F(GpioPort3, PadsUseTheDataAndPullEnableBits)
{
    // PE set means no pull. With it clear, DO picks the direction: 1 pulls up, 0 pulls down. Hence
    // PAD_NONE only adds PE and keeps DO, 0x11 becoming 0x55, and the weak pulls program the same
    // bits as the strong ones, as there is no strength bit here.
    constexpr uint32_t DO = P30_DO | P31_DO, PE = P30_PE | P31_PE;
    struct Case {
        int pad;
        uint32_t before, after;
    } cases[] = {
        {ZEB_GPIO_PAD_NONE, DO, DO | PE},     {ZEB_GPIO_PAD_NONE, 0, PE},
        {ZEB_GPIO_PAD_PULL_UP, PE, DO},       {ZEB_GPIO_PAD_WEAK_PULL_UP, PE, DO},
        {ZEB_GPIO_PAD_PULL_DOWN, DO | PE, 0}, {ZEB_GPIO_PAD_WEAK_PULL_DOWN, DO | PE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad);
        preset(GPIO3_CTRL, c.before);
        const zeb_gpio_cfg_t pins = cfg(ZEB_GPIO3, 0x3, ZEB_GPIO_FUNC_IN, c.pad, ZEB_GPIO_VSSEL_VDDIOH);
        EXPECT_EQ(ZEB_GPIO_Config(&pins), E_NO_ERROR);
        EXPECT_EQ(board.mcr().gpio3_ctrl(), c.after);
    }
    // One pin at a time: P3.1's bits only.
    preset(GPIO3_CTRL, 0);
    const zeb_gpio_cfg_t p31 = cfg(ZEB_GPIO3, 0x2, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_PULL_UP, ZEB_GPIO_VSSEL_VDDIOH);
    EXPECT_EQ(ZEB_GPIO_Config(&p31), E_NO_ERROR);
    EXPECT_EQ(board.mcr().gpio3_ctrl(), P31_DO);
}

TEST_F(GpioPort3, OutputDriveStrengthGoesToThePort3Block)
{
    const zeb_gpio_cfg_t pins =
        cfg(ZEB_GPIO3, 0x1, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_2);
    // Strength 2 is ds0 clear and ds1 set for P3.0. Starting ds0 at 0x3 shows that P3.1's bit
    // survives, leaving 0x2.
    board.gpio3().ds0 = 0x3;
    EXPECT_EQ(ZEB_GPIO_Config(&pins), E_NO_ERROR);
    EXPECT_EQ(board.gpio3().ds0, 0x2u);
    EXPECT_EQ(board.gpio3().ds1, 0x1u);
}

TEST_F(GpioPort3, InputsOutputsAndFlags)
{
    const zeb_gpio_cfg_t in = cfg(ZEB_GPIO3, 0x3, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH);
    ASSERT_EQ(ZEB_GPIO_Config(&in), E_NO_ERROR);
    board.mcr().drive_p3(1, true);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x3), 0x2u);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x1), 0x0u);
    board.mcr().drive_p3(0, true);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x1), 0x1u);

    // As outputs the pins read back what they drive.
    const zeb_gpio_cfg_t out = cfg(ZEB_GPIO3, 0x3, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_PULL_DOWN, ZEB_GPIO_VSSEL_VDDIOH);
    ASSERT_EQ(ZEB_GPIO_Config(&out), E_NO_ERROR);
    // Both pins are still driven high from outside, so reading 0 shows that an output's own data
    // bit decides, not the external level. The pull-down configuration had left the data bits at
    // 0.
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x3), 0x0u);
    ZEB_GPIO_OutSet(ZEB_GPIO3, 0x2);
    // 0x02 + 0x20 for the two output enables and 0x10 for P3.1's data make 0x32. After the swap
    // below, P3.0's data bit replaces it: 0x23.
    EXPECT_EQ(board.mcr().gpio3_ctrl(), P30_OE | P31_OE | P31_DO);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x3), 0x2u);
    ZEB_GPIO_OutSet(ZEB_GPIO3, 0x1);
    ZEB_GPIO_OutClr(ZEB_GPIO3, 0x2);
    EXPECT_EQ(board.mcr().gpio3_ctrl(), P30_OE | P31_OE | P30_DO);
    EXPECT_EQ(ZEB_GPIO_InGet(ZEB_GPIO3, 0x3), 0x1u);

    // Flags live in the power sequencer; the handler clears them and dispatches.
    int called = 0;
    ZEB_GPIO_Common_RegisterCallback(
        3, 1, [](void *p) { ++*static_cast<int *>(p); }, &called);
    board.pwrseq().lpwkst3 = 0x3;
    EXPECT_EQ(ZEB_GPIO_GetFlags(ZEB_GPIO3), 0x3u);
    start_trace();
    // Writing a 1 clears that flag, so 0x3 becomes 0x2. Only pin 1 is then left for the handler,
    // which calls its callback once and clears the rest.
    ZEB_GPIO_ClearFlags(ZEB_GPIO3, 0x1);
    EXPECT_EQ(lines(board.bus().log()), std::vector<std::string>{W(LPWKST3, 0x1)});
    EXPECT_EQ(board.pwrseq().lpwkst3, 0x2u);
    ZEB_GPIO_Handler(3);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(board.pwrseq().lpwkst3, 0u);
}

} // namespace
