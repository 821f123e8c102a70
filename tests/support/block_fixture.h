// A machine of one block: the block under test on a bus of its own, a
// scheduler for exact time steps, and probes on its interrupt lines. Tests
// drive it with raw register accesses, the way a qtest drives a device.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/irq.h"
#include "sim/engine/time.h"

// Records every level an interrupt line takes, with its time.
class IrqProbe : public sim::IrqSink {
  public:
    explicit IrqProbe(const sim::Scheduler &sched) : sched_(sched) {}
    void set_level(int, bool level) override
    {
        level_ = level;
        changes.push_back({sched_.now(), level});
    }
    bool high() const { return level_; }
    sim::IrqLine line() { return sim::IrqLine(this, 0); }
    struct Change {
        sim::Time t;
        bool level;
        bool operator==(const Change &) const = default;
    };
    std::vector<Change> changes;

  private:
    const sim::Scheduler &sched_;
    bool level_ = false;
};

struct OneBlock : testing::Test {
    static constexpr uint32_t kBase = 0x40010000;
    sim::Scheduler sched;
    sim::Bus bus{{0x40000000, 0x00100000}};
    IrqProbe irq{sched};

    void attach(sim::Device &dev) { bus.attach(kBase, &dev); }
    uint32_t rd(uint32_t off) { return bus.read32(kBase + off); }
    void wr(uint32_t off, uint32_t v) { bus.write32(kBase + off, v); }
    void at_us(double us) { sched.advance_to(sim::Time(us * double(sim::kPsPerUs))); }
};
