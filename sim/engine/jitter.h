// Timing exploration (vboard --jitter SEED). With a seed, each block that
// owns a Jitter moves its event times within what the hardware allows (a
// camera frame's blanking, a serial character's idle time, the accelerator's
// completion), and the core the point where it takes a pending interrupt:
// the firmware's outputs must not depend on any of it. Each stream is named
// (a block and its instance), so one block's draws never shift another's,
// and a run with the same seed and inputs is the same run, byte for byte.
// Without a seed every draw is 0: the board's nominal timing.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

class Jitter {
  public:
    Jitter() = default;
    Jitter(uint64_t seed, std::string_view stream)
    {
        uint64_t h = 0xCBF29CE484222325ull; // FNV-1a of the stream's name
        for (const char c : stream) h = (h ^ uint8_t(c)) * 0x100000001B3ull;
        state_ = seed ^ h;
        on_ = true;
    }
    bool on() const { return on_; }
    // A whole number in [0, max], each as likely; 0 without a seed.
    uint64_t upto(uint64_t max)
    {
        if (!on_ || max == 0) return 0;
        return next() % (max + 1);
    }

  private:
    uint64_t next() // splitmix64
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_ = 0;
    bool on_ = false;
};

// With a seed, an interrupt that is ready waits a drawn number (0 to max)
// of the points where the core could take it. Each such point asks wait(),
// true while the interrupt still waits; clear() once it is taken, or when
// none is ready. Without a seed nothing waits.
class Deferral {
  public:
    Deferral(Jitter jitter, unsigned max) : jitter_(jitter), max_(max) {}
    bool wait()
    {
        if (!jitter_.on()) return false;
        if (left_ < 0) left_ = int(jitter_.upto(max_));
        if (left_ == 0) return false;
        left_--;
        return true;
    }
    void clear() { left_ = -1; }
    bool waiting() const { return left_ >= 0; }

  private:
    Jitter jitter_;
    unsigned max_;
    int left_ = -1;
};

} // namespace sim
