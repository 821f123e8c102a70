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
// The terminal exists from start-up to the end of the run and a terminal
// program may come and go. While none has the terminal open, what the UART
// sends is kept here (the last kKeep bytes) and handed over once one has
// opened it and had kSettle to set its line up: terminal programs flush what
// is waiting when they do (picocom, screen), which would lose the banner.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace sim {

class Board;
class RealTime;

class PtyConsole {
  public:
    static constexpr size_t kKeep = 64 * 1024;
    static constexpr std::chrono::milliseconds kSettle{250};

    // settle: how long a terminal program has to set its line up after it
    // opens the terminal, before what was kept is handed over.
    explicit PtyConsole(std::chrono::milliseconds settle = kSettle) : settle_(settle) {}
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

    // Types what the terminal has sent into the UART and hands over what was
    // kept for it; the ticks call it.
    void poll();
    // Sends bytes to the terminal (UART output), or keeps them.
    void send(uint8_t byte);
    uint64_t dropped() const { return dropped_; }

  private:
    // Whether a terminal program has the terminal open and has had its time
    // to settle.
    bool ready();
    void flush();

    std::chrono::milliseconds settle_;
    int master_ = -1;
    std::string path_;
    std::deque<uint8_t> kept_;
    bool attached_ = false;
    std::chrono::steady_clock::time_point attached_at_;
    Board *board_ = nullptr;
    int uart_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace sim
