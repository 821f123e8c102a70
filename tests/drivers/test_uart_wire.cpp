// What the UART puts on its lines, as a trace of the wires sees it: the
// character's bits in the frame the driver programs, and when it starts.
#include "board/board.h"
#include "fixture.h"

namespace {

struct Seen {
    bool rx;
    sim::Uart::WireChar c;
};

// The line's levels, bit 0 (the start bit) first.
std::string levels(const sim::Uart::WireChar &c)
{
    std::string s;
    for (unsigned i = 0; i < c.count; i++) s += (c.levels >> i & 1) ? '1' : '0';
    return s;
}

class UartLineTrace : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(ZEB_UART_Init(ConsoleUart, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR);
        ZEB_GPIO_SetVSSEL(ZEB_GPIO0, ZEB_GPIO_VSSEL_VDDIOH, 0x3); // the terminal's levels, as Board_Init sets them
        board.uart(0).on_wire = [this](bool rx, const sim::Uart::WireChar &c) { seen.push_back({rx, c}); };
    }
    std::vector<Seen> seen;
};

TEST_F(UartLineTrace, FrameFollowsTheDriversSettings)
{
    struct Case {
        int data_bits;
        zeb_uart_stop_t stop;
        zeb_uart_parity_t parity;
        uint8_t c;
        const char *wire; // start, data LSB first, parity, stop
    };
    const Case cases[] = {
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_DISABLE, 0x41, "0100000101"},
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_EVEN_0, 0x41, "01000001001"}, // two ones: even already
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_ODD_0, 0x41, "01000001011"},
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_EVEN_0, 0x43, "01100001011"}, // three ones
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_EVEN_1, 0x41, "01000001011"}, // six zeros, the parity bit no seventh
        {8, ZEB_UART_STOP_1, ZEB_UART_PARITY_ODD_1, 0x41, "01000001001"},
        {7, ZEB_UART_STOP_2, ZEB_UART_PARITY_DISABLE, 0xC1, "0100000111"}, // bit 7 is not sent
        {5, ZEB_UART_STOP_1, ZEB_UART_PARITY_ODD_0, 0x15, "01010101"},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(ZEB_UART_SetDataSize(ConsoleUart, k.data_bits), E_NO_ERROR);
        ASSERT_EQ(ZEB_UART_SetStopBits(ConsoleUart, k.stop), E_NO_ERROR);
        ASSERT_EQ(ZEB_UART_SetParity(ConsoleUart, k.parity), E_NO_ERROR);
        seen.clear();
        ASSERT_EQ(ZEB_UART_WriteCharacter(ConsoleUart, k.c), E_NO_ERROR);
        ASSERT_EQ(seen.size(), 1u) << k.wire;
        EXPECT_FALSE(seen[0].rx);
        EXPECT_EQ(levels(seen[0].c), k.wire);
        EXPECT_EQ(seen[0].c.baud, board.uart(0).baud());
        board.run_cycles(board.core_hz() / 1000); // the character leaves
    }
}

TEST_F(UartLineTrace, CharactersFollowEachOtherAtTheBaudRate)
{
    const sim::Time written = board.now();
    ASSERT_EQ(ZEB_UART_WriteCharacter(ConsoleUart, 'a'), E_NO_ERROR);
    ASSERT_EQ(ZEB_UART_WriteCharacter(ConsoleUart, 'b'), E_NO_ERROR);
    board.uart(0).type("z");
    board.run_cycles(board.core_hz() / 1000);

    ASSERT_EQ(seen.size(), 3u);
    const uint64_t baud = board.uart(0).baud();
    const Seen &rx = seen[0].rx ? seen[0] : seen[1];
    EXPECT_EQ(levels(rx.c), "0010111101") << "z = 0x7A";
    std::vector<Seen> tx;
    for (const Seen &s : seen)
        if (!s.rx) tx.push_back(s);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_GE(tx[0].c.start, written);
    EXPECT_LT(tx[0].c.start - written, sim::cycles_to_ps(1, baud)) << "the first starts as it is written";
    EXPECT_EQ(tx[1].c.start - tx[0].c.start, sim::cycles_to_ps(10, baud)) << "the second right after the first";
    EXPECT_EQ(levels(tx[1].c), "0010001101");
}

} // namespace
