// The SSD2119 TFT controller and its 320x240 panel, on an SPI select line,
// with a reset line (active low).
//
// The serial interface takes 9-bit frames: bit 8 clear, a register index;
// bit 8 set, a data byte. Data bytes pair up, high byte first, into 16-bit
// words written to the register last indexed. Words written while index 0x22
// is selected are pixels (RGB565) for the graphics RAM at the address counter
// (x in 0x4E, y in 0x4F), which then moves through the window (x from 0x45 to
// 0x46, y from the low to the high byte of 0x44) as the entry mode (0x11)
// says: ID0 (bit 4) x increases, ID1 (bit 5) y increases, AM (bit 3) y moves
// first. With 0x6870 the window fills top row first, each row left to right,
// and starts over at its first pixel after its last.
//
// The graphics RAM maps to the screen as addressed: x is the column from the
// left, y the row from the top. Pixels addressed outside 320x240 are not
// stored (counted in pixels_outside()). Frames of another size than 9 bits,
// or frames while the reset line is held low, stop the run with a message.
//
// Power-on: the controller starts (at power-up and after each pulse on the
// reset line) with the registers at their reset values: oscillator stopped
// (R00h = 0x0000), in sleep mode (R10h = 0x0001), display off (R07h =
// 0x0000). It shows a picture only after, in this order, the oscillator is
// started (R00h bit 0 set), sleep mode is left while it runs (R10h bit 0
// clear) and the display is switched on while awake (R07h bits 0, 1, 4, 5:
// 0x0033). A step written out of order does not take (the register holds
// the value, the controller stays where it was). Until the last step the
// screen is black, and pixel data is dropped rather than stored: the model
// is stricter here than a controller that keeps RAM written with the display
// off, so that a start-up table that ends too late cannot go unnoticed.
// Each such event is reported once per power-on as a warning naming the
// missing steps (printed, and kept in warnings()). What the panel makes of
// the other registers (gate scan direction, power, gamma) is not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/models/gpio.h"
#include "sim/models/spi.h"

namespace sim {

class Ssd2119 : public SpiSlave {
  public:
    static constexpr int kWidth = 320, kHeight = 240;
    // On `spi`'s select line `select`, its reset line on a port's pin.
    Ssd2119(Spi &spi, unsigned select, GpioPort &reset_port, unsigned reset_pin);

    std::string spi_name() const override { return "SSD2119"; }
    void spi_select(bool active) override;
    void spi_char(uint16_t value, unsigned bits) override;

    // The outside world: what the panel shows (black until it is on).
    uint16_t pixel(int x, int y) const { return on_ ? gram_[size_t(y) * kWidth + size_t(x)] : 0; }
    // The graphics RAM as stored, shown or not.
    const std::vector<uint16_t> &gram() const { return gram_; }
    // Whether the start-up sequence has switched the display on.
    bool displaying() const { return on_; }
    // Warnings about the start-up sequence, in order, since the model was made.
    const std::vector<std::string> &warnings() const { return warnings_; }
    // The screen as 8-bit RGB, row by row (each 5- or 6-bit component
    // widened by repeating its top bits).
    std::vector<uint8_t> rgb888() const;
    // Write the screen as a PNG file; false when the file cannot be written.
    bool save_png(const std::string &path) const { return write_png(path, rgb888()); }
    // A picture of the screen (as rgb888() gives it) as a PNG file.
    static bool write_png(const std::string &path, const std::vector<uint8_t> &rgb);

    // The controller's state, for tests.
    uint16_t reg(uint8_t index) const { return regs_[index]; }
    unsigned address_x() const { return x_; }
    unsigned address_y() const { return y_; }
    uint64_t pixels_written() const { return pixels_; }
    uint64_t pixels_outside() const { return outside_; }
    // Pixels that arrived before the display was on (not stored).
    uint64_t pixels_dropped() const { return dropped_; }
    uint64_t resets() const { return resets_; }
    // Power-on: the registers as after a reset pulse, out of reset.
    void reset()
    {
        hw_reset();
        in_reset_ = false;
    }

  private:
    void hw_reset();
    void write_word(uint16_t word);
    void write_pixel(uint16_t rgb565);
    void reset_line_changed();
    void power_step(uint8_t index, uint16_t word);
    std::string missing_steps() const;
    void warn(bool *once, const std::string &text);

    GpioPort &reset_port_;
    unsigned reset_pin_;
    std::array<uint16_t, 256> regs_{};
    std::vector<uint16_t> gram_;
    uint8_t index_ = 0;
    bool have_high_ = false;
    uint8_t high_ = 0;
    unsigned x_ = 0, y_ = 0;
    bool in_reset_ = false;
    // The power-on steps taken since the last reset.
    bool osc_ = false, awake_ = false, on_ = false;
    // One warning of each kind per power-on.
    bool warned_sleep_ = false, warned_display_ = false, warned_pixels_ = false;
    std::vector<std::string> warnings_;
    uint64_t pixels_ = 0, outside_ = 0, resets_ = 0, dropped_ = 0;
};

} // namespace sim
