// The console on a pseudo-terminal: what a terminal program sends reaches the
// firmware's _read, and what the firmware writes reaches the terminal as sent.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "board/board.h"
#include "fixture.h"
#include "sim/vboard/pty_console.h"
#include "sim/vboard/realtime.h"

extern "C" int _write(int file, char *ptr, int len);
extern "C" int _read(int file, char *ptr, int len);

namespace {

class PtyConsoleTest : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(ZEB_UART_Init(ConsoleUart, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR);
        ZEB_GPIO_SetVSSEL(ZEB_GPIO0, ZEB_GPIO_VSSEL_VDDIOH, 0x3); // the terminal's levels, as Board_Init sets them
        std::string error;
        ASSERT_TRUE(pty.open(&error)) << error;
        pty.attach(board, link, 0);
        link.start();
        terminal = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0) << pty.path();
    }
    void TearDown() override
    {
        if (terminal >= 0) ::close(terminal);
    }

    // What the terminal receives, until `n` bytes came (the pseudo-terminal
    // passes them on asynchronously) or nothing more comes.
    std::string terminal_reads(size_t n)
    {
        std::string got;
        while (got.size() < n) {
            pollfd p{terminal, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            char buf[64];
            const ssize_t r = ::read(terminal, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
        return got;
    }

    sim::RealTime link{board, sim::kPsPerMs, /*paced=*/false};
    sim::PtyConsole pty{std::chrono::milliseconds(0)};
    int terminal = -1;
};

TEST_F(PtyConsoleTest, TheTerminalIsADevicePath)
{
    EXPECT_EQ(pty.path().rfind("/dev/", 0), 0u) << pty.path();
    EXPECT_TRUE(isatty(terminal));
}

TEST_F(PtyConsoleTest, TypedBytesReachTheFirmwaresRead)
{
    ASSERT_EQ(::write(terminal, "ab\r", 3), 3);
    // The pseudo-terminal passes the bytes on in its own time: let the board
    // run (its ticks collect them) until they are in the receive FIFO.
    for (int i = 0; i < 2000 && board.uart(0).rx_level() < 3; i++) {
        board.run_cycles(board.core_hz() / 1000);
        if (board.uart(0).rx_level() < 3) usleep(1000);
    }
    ASSERT_EQ(board.uart(0).rx_level(), 3u);
    char buf[3] = {};
    EXPECT_EQ(_read(0, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ab\n");
    board.run_cycles(board.core_hz() / 1000);
    EXPECT_EQ(terminal_reads(3), "ab\r") << "the firmware's echo: Enter came as the terminal sent it";
}

TEST_F(PtyConsoleTest, FirmwareOutputReachesTheTerminalAsSent)
{
    char text[] = "hi\n";
    EXPECT_EQ(_write(1, text, 3), 3);
    board.run_cycles(board.core_hz() / 1000);
    EXPECT_EQ(terminal_reads(4), "hi\r\n");
    EXPECT_EQ(pty.dropped(), 0u);
}

TEST_F(PtyConsoleTest, OutputBeforeATerminalAttachesIsKeptForIt)
{
    // A terminal program flushes what waits on the line as it sets it up
    // (picocom, screen): the banner must still reach it.
    ::close(terminal);
    terminal = -1;
    char text[] = "banner\n";
    EXPECT_EQ(_write(1, text, 7), 7);
    board.run_cycles(board.core_hz() / 1000);
    terminal = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(tcflush(terminal, TCIOFLUSH), 0);
    board.run_cycles(2 * board.core_hz() / 1000); // a tick hands it over
    EXPECT_EQ(terminal_reads(8), "banner\r\n");
}

} // namespace
