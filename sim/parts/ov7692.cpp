/*
 * Models a camera sensor whose registers decide both the timing and the content of its frames.
 * Rates derive from the clock on xclk_: pixel_clock_hz() divides it and next_frame() turns the
 * result into frame, line and pixel times. picture() renders the scene through the window and
 * output size the registers hold when it is called.
 */
#include "sim/parts/ov7692.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
// The 30 top rows and 480 active rows together fill the 510 of a frame.
constexpr int kRowPixels = 784, kFrameRows = 510, kActiveRows = 480, kTopRows = 30;
constexpr uint8_t kMirror = 0x40, kFlip = 0x80; // register 0x0C
constexpr uint8_t kSleep = 0x08;                // register 0x0E
constexpr uint8_t kTestPattern = 0x0C;          // register 0x82
constexpr uint8_t kClkrcDirect = 0x40, kClkrcDiv = 0x3F;
} // namespace

Ov7692::Ov7692(Scheduler &sched, GpioPort &port, unsigned scl, unsigned sda, const PulseTrain &pt, int xclk)
    : pt_(pt), xclk_(xclk), regs_(sched), sccb_(sched, port, scl, sda, kAddress, *this)
{}

std::vector<uint8_t> Ov7692::picture() const
{
    Scene::View v;
    v.out_w = std::clamp(out_width(), 1, 2048);
    v.out_h = std::clamp(out_height(), 1, 2048);
    v.win_w = std::clamp(regs_.wide(Ov7692Regs::kWindowW), 1, Scene::kArrayW);
    v.win_h = std::clamp(regs_.wide(Ov7692Regs::kWindowH), 1, Scene::kArrayH);
    v.mirror = regs_.read(Ov7692Regs::kReg0C) & kMirror;
    v.flip = regs_.read(Ov7692Regs::kReg0C) & kFlip;
    v.pattern = regs_.read(Ov7692Regs::kReg82) & kTestPattern;
    return scene_.render(v);
}

// ---- SCCB -------------------------------------------------------------------------

void Ov7692::sccb_start()
{
    // Zero means no start seen yet, so a start before the first clock edge is stored as 1.
    if (!clocks_at_first_start_) clocks_at_first_start_ = std::max<uint64_t>(pt_.edges(xclk_), 1);
}

// It answers once its clock has run long enough, and while the clock runs.
bool Ov7692::sccb_present() const { return !absent_ && pt_.clock_hz(xclk_) > 0 && pt_.edges(xclk_) >= kStartupClocks; }

// ---- the pixel bus -------------------------------------------------------------

double Ov7692::pixel_clock_hz() const
{
    const double xclk = pt_.clock_hz(xclk_);
    const uint8_t clkrc = regs_.read(Ov7692Regs::kClkrc);
    // The divider field counts from 0: a field of 1 halves the clock.
    return (clkrc & kClkrcDirect) ? xclk : xclk / ((clkrc & kClkrcDiv) + 1);
}

bool Ov7692::next_frame(Time after, Frame *f) const
{
    // On a false return *f is left untouched.
    if (absent_ || regs_.resetting() || (regs_.read(Ov7692Regs::kReg0E) & kSleep)) return false;
    const double pclk = pixel_clock_hz();
    if (pclk <= 0) return false;
    const int W = out_width(), H = out_height();
    if (W <= 0 || H <= 0) return false;

    // Two clocks per pixel: at 24 MHz a row takes 1568 clocks, about 65.3 us, and a frame about
    // 33.3 ms.
    const double row_s = 2.0 * kRowPixels / pclk;
    const Time frame = Time(std::llround(row_s * kFrameRows * 1e12));
    // Rounds up to a multiple of the frame time; an `after` exactly on a multiple returns that
    // same frame.
    const Time start = (after + frame - 1) / frame * frame;
    f->start = start;
    const Time row = Time(std::llround(row_s * 1e12));
    f->pixel_period = Time(std::llround(2.0 / pclk * 1e12));
    f->pixel_period += jitter_.upto(f->pixel_period / 100);
    f->first_line = start + Time(std::llround(row_s * kTopRows * 1e12)) + jitter_.upto(row / 2);
    // The active rows' time is shared among H lines: 240 lines get two row times each.
    f->line_period = Time(std::llround(row_s * kActiveRows / H * 1e12));
    f->line_period += jitter_.upto(f->line_period / 500);
    // A line must outlast its W pixels, even after jitter, or the next would begin before it ends.
    f->line_period = std::max(f->line_period, f->pixel_period * Time(W + 1));
    f->width = W;
    f->height = H;
    f->format = regs_.read(Ov7692Regs::kCom12);
    f->rgb = picture();
    return true;
}

} // namespace sim
