#include "sim/vboard/realtime.h"

#include <thread>

#include "sim/machine/board.h"

namespace sim {

RealTime::RealTime(Board &board, Time period, bool paced)
    : board_(board), period_(period ? period : kDefaultPeriod), paced_(paced)
{}

RealTime::~RealTime() { board_.scheduler().cancel(event_); }

void RealTime::start()
{
    if (event_) return;
    event_ = board_.scheduler().after(period_, [this] { tick(); });
}

void RealTime::post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
}

void RealTime::tick()
{
    ticks_++;
    // The next tick is due before anything posted runs: a posted action may
    // end the run or wait, and the board must never be left without events.
    event_ = board_.scheduler().after(period_, [this] { tick(); });
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo.swap(posted_);
    }
    for (auto &fn : todo) fn();
    for (auto &hook : hooks_) hook();
    if (paced_) pace();
}

void RealTime::pace()
{
    using namespace std::chrono;
    const auto wall = steady_clock::now();
    const Time now = board_.now();
    if (!anchored_) {
        anchored_ = true;
        wall0_ = wall;
        virtual0_ = now;
        return;
    }
    const auto due = wall0_ + duration_cast<steady_clock::duration>(nanoseconds((now - virtual0_) / 1000));
    if (wall > due + kMaxLag) {
        // Behind the wall clock: go on from here rather than rush to catch up.
        wall0_ = wall;
        virtual0_ = now;
        return;
    }
    if (due > wall) std::this_thread::sleep_until(due);
}

} // namespace sim
