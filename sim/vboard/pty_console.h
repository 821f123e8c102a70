// A UART of the virtual board on a pseudo-terminal, so that a terminal
// program (picocom, screen, minicom) attaches to it as it would to the real
// board's USB serial port.
//
// The terminal is raw: bytes pass both ways unchanged, as on a serial line.
// What the UART sends goes to the terminal as it leaves the transmitter; what
// the terminal sends is typed into the UART's receive side at the next tick of
// the run's real-time link (within a millisecond of virtual time), where the
// firmware reads it through _read.
//
// The console keeps its own handle on the terminal side open, so the terminal
// exists from start-up to the end of the run, a terminal program may come and
// go, and what the firmware prints before one attaches waits in the
// pseudo-terminal (about 4 KB of it; past that, output with no reader is
// dropped rather than holding up the board).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Board;
class RealTime;

class PtyConsole {
  public:
    PtyConsole() = default;
    ~PtyConsole();
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    // Creates the pseudo-terminal; false with a message in *error when the
    // system has none to give.
    bool open(std::string *error);
    // The terminal's device path (/dev/pts/N), for the user's terminal program.
    const std::string &path() const { return path_; }

    // Connects UART `uart` of the board: its output to the terminal (through
    // the board's console hook, after whatever hook is there already), the
    // terminal's input into it at every tick of `rt`.
    void attach(Board &board, RealTime &rt, int uart = 0);

    // Types what the terminal has sent into the UART; the ticks call it.
    void poll();
    // Sends bytes to the terminal (UART output).
    void send(uint8_t byte);
    uint64_t dropped() const { return dropped_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    Board *board_ = nullptr;
    int uart_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace sim
