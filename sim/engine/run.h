// How a run of the virtual board ends, and what it does when the firmware
// waits for something nothing can bring. One run is current at a time
// (fault() ends it).
#pragma once

#include <functional>
#include <string>

#include "sim/engine/time.h"

namespace sim {

class Run {
  public:
    explicit Run(Scheduler &sched);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    static Run *current();

    // Called when the firmware idles and no event is scheduled: return true
    // after scheduling something (input), false to let the run end.
    std::function<bool()> on_idle;
    // Called before the process exits because the run stopped.
    std::function<void(int status)> on_stop;
    // Where the firmware is, for fault messages ("" if unknown).
    std::function<std::string()> where;

    // End the run: status 0 for a normal end (time limit, end of input),
    // non-zero for a failure. Does not return.
    [[noreturn]] void stop(int status, const std::string &why);
    // Inside on_stop: why the run ends (what stop() prints after it).
    const std::string &stopping_why() const { return why_; }
    // The core stops for good (spins): the blocks go on for a while, so what
    // a UART still holds reaches the wire, then the run stops.
    [[noreturn]] void halt(int status, const std::string &why);
    void set_time_limit(Time t);

  private:
    Scheduler &sched_;
    Run *previous_ = nullptr;
    std::string why_;
};

} // namespace sim
