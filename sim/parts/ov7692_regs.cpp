#include "sim/parts/ov7692_regs.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr uint8_t kReadOnly[] = {0x0A, 0x0B, 0x1C, 0x1D};
constexpr uint8_t kSoftReset = 0x80; // in COM12
} // namespace

Ov7692Regs::Ov7692Regs(Scheduler &sched) : sched_(sched) { set_defaults(); }

void Ov7692Regs::set_defaults()
{
    regs_.fill(0);
    regs_[0x0A] = 0x76; // product id 0x7692
    regs_[0x0B] = 0x92;
    regs_[0x1C] = 0x7F; // manufacturer id 0x7FA2
    regs_[0x1D] = 0xA2;
    // Input window and output size: the whole 640 x 480 array.
    regs_[kWindowW] = 0x02, regs_[kWindowW + 1] = 0x80, regs_[kWindowH] = 0x01, regs_[kWindowH + 1] = 0xE0;
    regs_[kOutW] = 0x02, regs_[kOutW + 1] = 0x80, regs_[kOutH] = 0x01, regs_[kOutH + 1] = 0xE0;
}

uint8_t Ov7692Regs::read(uint8_t r) const
{
    if (r == kCom12) return uint8_t(regs_[kCom12] | (resetting_ ? kSoftReset : 0));
    return regs_[r];
}

void Ov7692Regs::write(uint8_t r, uint8_t v)
{
    writes_.push_back({r, v});
    if (std::find(std::begin(kReadOnly), std::end(kReadOnly), r) != std::end(kReadOnly)) return;
    if (r == kCom12 && (v & kSoftReset)) {
        set_defaults();
        regs_[kCom12] = v & ~kSoftReset;
        resetting_ = true;
        events_.cancel_all(); // a soft reset during one starts the time again
        if (reset_time_ != kNever) events_.after(reset_time_, [this] { resetting_ = false; });
        return;
    }
    regs_[r] = v;
}

} // namespace sim
