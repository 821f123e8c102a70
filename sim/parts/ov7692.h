// The OV7692 camera sensor: SCCB on two pins, its clock (XCLK) from a
// pulse-train channel, pixels to the camera interface.
//
// The sensor is three pieces: its SCCB target at pin level (sccb_target.h),
// at 7-bit address 0x3C, which acknowledges nothing until the clock has run
// for kStartupClocks cycles, nor while the clock is stopped; its register
// file (ov7692_regs.h); and the scene it looks at (scene.h). The input
// window (registers 0xC8-0xCB) is the array's centre; the output size is
// 0xCC-0xCF (OH, OV). Mirror (0x0C bit 6) and flip (0x0C bit 7) undo the
// module's upside-down mounting: the firmware sets both and gets the scene
// as it is. Register 0x82 bits 2-3 show the test pattern instead of the
// photo; 0x0E bit 3 (sleep) stops the output.
//
// Timing: pixel clock = XCLK / (0x11[5:0] + 1) (0x11 bit 6: XCLK itself). A
// frame is 510 rows of 784 pixel periods, each pixel two pixel clocks (two
// bytes on the 8-bit bus); 30 rows of vertical blanking come first, then the
// output lines, spread evenly over the 480 active rows: line k starts at
// k x 480 rows / OV and its OH pixels follow at once. Frames follow one
// another from power-on for as long as the sensor has its clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/engine/jitter.h"
#include "sim/engine/time.h"
#include "sim/models/gpio.h"
#include "sim/models/pcif.h"
#include "sim/models/pulse_train.h"
#include "sim/parts/ov7692_regs.h"
#include "sim/parts/sccb_target.h"
#include "sim/parts/scene.h"

namespace sim {

class Ov7692 : public SccbDevice, public CameraSource {
  public:
    // With a seed, each frame's timing moves within the sensor's tolerance:
    // its first line up to half a row later (frame blanking), its pixel
    // clock up to 1 % and its line spacing up to 0.2 % slower (line
    // blanking), all within the frame.
    void set_jitter(const Jitter &j) { jitter_ = j; }
    static constexpr uint8_t kAddress = 0x3C;
    static constexpr uint64_t kStartupClocks = 8192;
    using SccbEvent = SccbTarget::Event;
    using RegWrite = Ov7692Regs::Write;
    using Frame = CameraFrame;

    // The SCCB lines on `port` (SCL, SDA); XCLK from channel `xclk` of `pt`.
    Ov7692(Scheduler &sched, GpioPort &port, unsigned scl, unsigned sda, const PulseTrain &pt, int xclk);

    // ---- the scene ----
    bool load_photo(const std::string &path, std::string *why = nullptr) { return scene_.load_photo(path, why); }
    void use_test_pattern() { scene_.use_test_pattern(); }
    bool has_photo() const { return scene_.has_photo(); }

    // ---- fault switches for tests ----
    void set_absent(bool absent) { absent_ = absent; }       // nothing answers on the bus
    void set_reset_time(Time t) { regs_.set_reset_time(t); } // kNever: the reset never ends
    // Power-on: its registers at their reset values.
    void reset() { regs_.reset(); }

    // ---- what a test can look at ----
    uint8_t reg(uint8_t r) const { return regs_.read(r); }
    int out_width() const { return regs_.wide(Ov7692Regs::kOutW); }
    int out_height() const { return regs_.wide(Ov7692Regs::kOutH); }
    // The picture the sensor puts out with its registers as they are:
    // out_width x out_height pixels of red, green, blue, row by row.
    std::vector<uint8_t> picture() const;
    const std::vector<SccbEvent> &sccb_log() const { return sccb_.log(); }
    void clear_sccb_log() { sccb_.clear_log(); }
    const std::vector<RegWrite> &writes() const { return regs_.writes(); }
    void clear_writes() { regs_.clear_writes(); }
    // XCLK cycles seen when the first SCCB start condition came (0: none yet).
    uint64_t clocks_at_first_start() const { return clocks_at_first_start_; }

    // ---- the pixel bus ----
    // The first frame that starts at or after `after`; false when the sensor
    // puts out nothing (no clock, in reset, asleep, absent).
    bool next_frame(Time after, Frame *f) const override;
    double pixel_clock_hz() const;

    // ---- the SCCB device ----
    void sccb_start() override;
    bool sccb_present() const override;
    uint8_t sccb_read(uint8_t r) override { return regs_.read(r); }
    void sccb_write(uint8_t r, uint8_t value) override { regs_.write(r, value); }

  private:
    mutable Jitter jitter_;
    const PulseTrain &pt_;
    int xclk_;
    Ov7692Regs regs_;
    Scene scene_;
    SccbTarget sccb_;
    bool absent_ = false;
    uint64_t clocks_at_first_start_ = 0;
};

} // namespace sim
