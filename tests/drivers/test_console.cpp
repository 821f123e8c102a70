// The C library's console hooks: bytes on UART0's wire.
#include <errno.h>

#include "board/board.h"
#include "fixture.h"
#include "sim/host/startup.h"

// Calls the C library's _write and _read hooks, directly or through stdio streams, and compares
// the bytes with what the simulated UART0 sent and received. Output first sits in the transmit
// FIFO, so drain() has to let board time pass before wire() is compared. Input is queued with
// type() before _read is called.
extern "C" int _write(int file, char *ptr, int len);
extern "C" int _read(int file, char *ptr, int len);

namespace {

class Console : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(ZEB_UART_Init(ConsoleUart, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR); }
    // Let the transmitter empty its FIFO (10 characters' time).
    void drain() { board.run_cycles(board.core_hz() / 1000); }
    // Holds what was sent since the test began, so a later comparison includes the earlier output.
    const std::string &wire() { return board.uart(0).transmitted(); }
};

TEST_F(Console, LineFeedGoesOutAsCarriageReturnLineFeed)
{
    char text[] = "a\nb\n\n";
    // The result counts the caller's 5 bytes, not the 8 that go out.
    EXPECT_EQ(_write(1, text, 5), 5);
    drain();
    EXPECT_EQ(wire(), "a\r\nb\r\n\r\n");
}

TEST_F(Console, StandardOutputIsSentLineByLine)
{
    FILE *out = sim::open_console_stream(1);
    fprintf(out, "a\nb");
    drain();
    EXPECT_EQ(wire(), "a\r\n") << "b waits for its line to end";
    fflush(out);
    drain();
    EXPECT_EQ(wire(), "a\r\nb");
    fclose(out);
}

TEST_F(Console, StandardErrorIsUnbuffered)
{
    FILE *err = sim::open_console_stream(2);
    fprintf(err, "x");
    drain();
    EXPECT_EQ(wire(), "x");
    fclose(err);
}

TEST_F(Console, OnlyTheOutputDescriptorsWrite)
{
    char c[] = "z";
    for (int fd : {0, 3, -1}) {
        // Cleared on each round so that an EBADF left by the previous descriptor cannot pass the
        // check.
        errno = 0;
        EXPECT_EQ(_write(fd, c, 1), -1) << fd;
        EXPECT_EQ(errno, EBADF) << fd;
    }
    drain();
    EXPECT_EQ(wire(), "");
}

TEST_F(Console, ReadEchoesAndEndsAtCarriageReturn)
{
    // The read stops at the carriage return, which is stored as a line feed and counted: 3 bytes,
    // with c and d not returned.
    board.uart(0).type("ab\rcd");
    char buf[10] = {};
    EXPECT_EQ(_read(0, buf, 10), 3);
    EXPECT_EQ(std::string(buf, 3), "ab\n");
    drain();
    EXPECT_EQ(wire(), "ab\r") << "the carriage return is echoed alone";
}

TEST_F(Console, ReadStopsWhenTheBufferIsFull)
{
    board.uart(0).type("abc");
    char buf[2];
    // A full buffer ends the read without a line end and without taking a further byte from the
    // FIFO.
    EXPECT_EQ(_read(0, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    drain();
    EXPECT_EQ(board.uart(0).rx_level(), 1u) << "c waits in the receive FIFO";
}

TEST_F(Console, ReadOfNothingDoesNotTouchTheUart)
{
    char buf[1];
    start_trace();
    EXPECT_EQ(_read(0, buf, 0), 0);
    EXPECT_TRUE(board.bus().log().empty());
    errno = 0;
    EXPECT_EQ(_read(1, buf, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Console, ControlBytesAreStoredAndEchoedAsTheyCome)
{
    board.uart(0).type("x\b\x1b\r");
    char buf[8];
    // Backspace and escape do no line editing: they count like x, and the final carriage return
    // makes 4.
    EXPECT_EQ(_read(0, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "x\b\x1b\n");
    drain();
    EXPECT_EQ(wire(), "x\b\x1b\r");
}

} // namespace
