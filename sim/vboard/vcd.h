// Logic-analyser traces: a VCD (value change dump) of the board's wires over
// virtual time, for GTKWave, PulseView or sigrok-cli's protocol decoders.
//
// The models do not simulate bits: they tell what they put on a wire (a UART
// character, a run of SPI characters, a camera frame) when it begins, and the
// trace turns that into level changes lazily, in time order, as virtual time
// passes. Pin levels (LEDs, buttons, the SCCB lines) and the accelerator's
// busy interval are written as they change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/engine/time.h"
#include "sim/vboard/trace_io.h"

namespace sim {

class Board;

// Every signal a trace can hold, in the order of the file.
extern const std::vector<std::string_view> kVcdSignals;

// A comma-separated subset of kVcdSignals ("" or "all": every one); a
// block's name before the underscore (uart0, spi0, sccb, pcif) stands for
// all its signals.
bool parse_vcd_signals(const std::string &list, std::vector<std::string> *signals, std::string *error);

// A run of level changes made on demand, in time order.
class VcdWave {
  public:
    virtual ~VcdWave() = default;
    // The change due next: at `t`, signal `signal` (an index into the
    // writer's signals, -1 for one not traced) takes `level`.
    Time t = 0;
    int signal = -1;
    bool level = false;
    // Move to the following change; false when there is none.
    virtual bool advance() = 0;
};

// The file: a header naming the signals, then their changes with time
// stamps in nanoseconds. Changes are given in time order; waves may reach
// into the future and are written as time catches up with them.
class VcdWriter {
  public:
    // Writes to `file` (closed by the writer); `initial` gives each signal's
    // level at time 0. Only the changes within `window` are written, after
    // the levels at its start.
    VcdWriter(FILE *file, const std::vector<std::string> &signals, const std::vector<bool> &initial,
              TraceWindow window = {});
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Signal `signal` takes `level` at `now` (after every wave change due by then).
    void change(Time now, int signal, bool level);
    void add(Time now, std::unique_ptr<VcdWave> wave);
    // Write every change due by `now`, end the file with that time and close it.
    void finish(Time now);
    uint64_t bytes() const { return bytes_; }

  private:
    void catch_up(Time now);
    void emit(Time t, int signal, bool level);
    void put(std::string_view s);
    void dump_levels(uint64_t ns);

    FILE *file_;
    std::vector<bool> level_;
    TraceWindow window_;
    bool dumped_ = false;                         // the levels at the window's start are written
    std::vector<std::unique_ptr<VcdWave>> waves_; // a heap on the time of each wave's next change
    uint64_t stamp_ = 0;                          // the last time stamp written (ns)
    uint64_t bytes_ = 0;
    std::string buf_;
};

// Traces `signals` of `board` into the file at `path` until the run stops,
// the changes within `window`. False (and why) when the file cannot be
// written.
bool trace_vcd(Board &board, const std::string &path, const std::vector<std::string> &signals, std::string *error,
               TraceWindow window = {});

} // namespace sim
