// The OV7692 camera sensor: SCCB on P0.30 (SCL) / P0.31 (SDA), its clock from
// the pulse-train channel 0 (P0.18), pixels to the camera interface.
//
// SCCB: the sensor watches both pins (every write to port 0) and answers at
// 7-bit address 0x3C like an open-drain device: it pulls SDA low to
// acknowledge and to send 0 bits, and otherwise lets the board's pull-up
// resistors hold the lines high. It acknowledges nothing until its clock has
// run for kStartupClocks cycles, nor while the clock is stopped. Writes store
// into a 256-byte register file (the product and manufacturer id registers
// are read-only); the register number of a write without data is kept for
// the next read. Writing bit 7 of register 0x12 is a soft reset: every
// register returns to its reset value at once and the bit reads back 1 for
// reset_time (2 ms), then 0.
//
// Picture: a photo file (any size, read by sim/parts/photo.h) or a built-in
// test pattern is the scene. The 640 x 480 pixel array sees the scene scaled
// to cover it and centred; the input window (registers 0xC8-0xCB) is the
// array's centre; the output size is 0xCC-0xCF (OH, OV); each output pixel is
// the average of the scene pixels under it. The module sits upside down on
// the board: with neither mirror (0x0C bit 6) nor flip (0x0C bit 7) the
// picture is the scene turned by 180 degrees; the firmware sets both and gets
// the scene as it is. Register 0x82 bits 2-3 show the test pattern instead of
// the photo; 0x0E bit 3 (sleep) stops the output.
//
// Timing: pixel clock = XCLK / (0x11[5:0] + 1) (0x11 bit 6: XCLK itself). A
// frame is 510 rows of 784 pixel periods, each pixel two pixel clocks (two
// bytes on the 8-bit bus); 30 rows of vertical blanking come first, then the
// output lines, spread evenly over the 480 active rows: line k starts at
// k x 480 rows / OV and its OH pixels follow at once. Frames follow one
// another from power-on for as long as the sensor has its clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/engine/time.h"

namespace sim {

class Board;

class Ov7692 {
  public:
    static constexpr uint8_t kAddress = 0x3C;
    static constexpr unsigned kSclPin = 30, kSdaPin = 31;
    static constexpr uint64_t kStartupClocks = 8192;

    explicit Ov7692(Board &b);
    // Connect to the pins; called once the GPIO ports exist.
    void attach();

    // ---- the scene ----
    // Use a photo (JPEG, PNG, PNM) as the scene, upright as its EXIF
    // orientation says; false when it cannot be read, with the reason in *why.
    bool load_photo(const std::string &path, std::string *why = nullptr);
    void use_test_pattern();
    bool has_photo() const { return !photo_.empty(); }

    // ---- fault switches for tests ----
    void set_absent(bool absent) { absent_ = absent; }    // nothing answers on the bus
    void set_reset_time(Time t) { reset_time_ = t; }       // kNever: the reset never ends

    // ---- what a test can look at ----
    uint8_t reg(uint8_t r) const;
    int out_width() const { return regs_[0xCC] << 8 | regs_[0xCD]; }
    int out_height() const { return regs_[0xCE] << 8 | regs_[0xCF]; }
    // The picture the sensor puts out with its registers as they are:
    // out_width x out_height pixels of red, green, blue, row by row.
    std::vector<uint8_t> picture() const;

    // The bus as the sensor saw it.
    struct SccbEvent {
        enum Kind : uint8_t { Start, Stop, Byte } kind;
        uint8_t value = 0; // Byte: the byte on the wire
        bool ack = false;  // Byte: acknowledged (by the sensor for bytes it received, by the master for bytes it sent)
        bool to_master = false; // Byte: sent by the sensor
        Time t = 0;        // Start/Stop: when; Byte: the rising edge of its ninth clock
        bool operator==(const SccbEvent &o) const { return kind == o.kind && value == o.value && ack == o.ack && to_master == o.to_master; }
    };
    const std::vector<SccbEvent> &sccb_log() const { return log_; }
    void clear_sccb_log() { log_.clear(); }
    struct RegWrite {
        uint8_t reg, value;
        bool operator==(const RegWrite &) const = default;
    };
    const std::vector<RegWrite> &writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }
    // XCLK cycles seen when the first SCCB start condition came (0: none yet).
    uint64_t clocks_at_first_start() const { return clocks_at_first_start_; }

    // ---- the pixel bus, for the camera interface ----
    struct Frame {
        Time first_line = 0;    // start of line 0
        Time line_period = 0;   // from one line's start to the next
        Time pixel_period = 0;  // two pixel clocks
        int width = 0, height = 0;
        uint8_t format = 0;     // register 0x12 (bits 0-3: output format)
        std::vector<uint8_t> rgb;
    };
    // The first frame that starts at or after `after`; false when the sensor
    // puts out nothing (no clock, in reset, asleep, absent).
    bool next_frame(Time after, Frame *f) const;
    double pixel_clock_hz() const;

  private:
    enum class Bus : uint8_t { Idle, Receive, Ack, Send, MasterAck, Ignore };
    void on_pins();
    void rising();
    void falling();
    void received(uint8_t byte);
    void write_reg(uint8_t r, uint8_t v);
    void sda(bool high);
    bool clocked() const;
    void set_defaults();
    void scene_at(double u, double v, double out[3]) const;

    Board &board_;
    std::array<uint8_t, 256> regs_{};
    bool absent_ = false;
    Time reset_time_ = 2 * kPsPerMs;
    bool resetting_ = false;
    uint64_t reset_gen_ = 0;

    std::vector<uint8_t> photo_;
    int photo_w_ = 0, photo_h_ = 0;

    bool scl_ = true, sda_ = true;
    Bus state_ = Bus::Idle;
    int bits_ = 0;
    uint8_t shift_ = 0;
    int phase_ = 0; // 0 address, 1 register number, 2 and up data
    bool read_ = false;
    uint8_t pointer_ = 0, out_ = 0;
    bool pulling_ = false;
    std::vector<SccbEvent> log_;
    std::vector<RegWrite> writes_;
    uint64_t clocks_at_first_start_ = 0;
};

} // namespace sim
