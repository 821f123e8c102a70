// Interactive runs: virtual time paced to the wall clock, and a way for other
// threads (a window, a terminal) to reach the simulation.
//
// A periodic event on the board's scheduler, every `period` of virtual time,
// runs what other threads have posted, then the tick hooks, then sleeps until
// the wall clock has caught up with virtual time. One virtual millisecond
// then takes about one real millisecond, so a button held for a moment is
// held for that moment on the board and the console scrolls at the board's
// pace. The simulation alone runs much faster than that; when it falls behind
// instead (a stretch that is slower to model than to run), the lost time is
// not chased: pacing starts anew from there, so what comes later keeps its
// length.
//
// Everything here runs on the simulation's thread except post(), which any
// thread may call. The tick keeps an event pending at all times, so the board
// never finds itself with nothing left to do: the run goes on until something
// stops it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/engine/time.h"

namespace sim {

class Board;

class RealTime {
  public:
    static constexpr Time kDefaultPeriod = kPsPerMs;
    // How far the simulation may fall behind the wall clock before pacing
    // starts anew.
    static constexpr std::chrono::milliseconds kMaxLag{100};

    // paced = false: ticks without sleeping (tests).
    explicit RealTime(Board &board, Time period = kDefaultPeriod, bool paced = true);
    ~RealTime();
    RealTime(const RealTime &) = delete;
    RealTime &operator=(const RealTime &) = delete;

    // Runs at every tick, in the order added. Add before start().
    void on_tick(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    // Schedules the first tick (on the simulation's thread, before the
    // firmware starts or while it runs).
    void start();
    // Any thread: fn runs on the simulation's thread at the next tick.
    void post(std::function<void()> fn);

    Board &board() { return board_; }
    Time period() const { return period_; }
    uint64_t ticks() const { return ticks_; }

  private:
    void tick();
    void pace();

    Board &board_;
    Time period_;
    bool paced_;
    uint64_t event_ = 0;
    uint64_t ticks_ = 0;
    std::vector<std::function<void()>> hooks_;

    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;

    bool anchored_ = false;
    std::chrono::steady_clock::time_point wall0_;
    Time virtual0_ = 0;
};

} // namespace sim
