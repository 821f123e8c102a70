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
// left, y the row from the top. What the panel makes of the other registers
// (gate scan direction, power, gamma, display on) is not modelled: the
// screenshot is the graphics RAM. Pixels addressed outside 320x240 are not
// stored (counted in pixels_outside()). Frames of another size than 9 bits,
// or frames while the reset line is held low, stop the run with a message.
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

    // The outside world: what the panel shows.
    uint16_t pixel(int x, int y) const { return gram_[size_t(y) * kWidth + size_t(x)]; }
    const std::vector<uint16_t> &gram() const { return gram_; }
    // The screen as 8-bit RGB, row by row (each 5- or 6-bit component
    // widened by repeating its top bits).
    std::vector<uint8_t> rgb888() const;
    // Write the screen as a PNG file; false when the file cannot be written.
    bool save_png(const std::string &path) const;

    // The controller's state, for tests.
    uint16_t reg(uint8_t index) const { return regs_[index]; }
    unsigned address_x() const { return x_; }
    unsigned address_y() const { return y_; }
    uint64_t pixels_written() const { return pixels_; }
    uint64_t pixels_outside() const { return outside_; }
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

    GpioPort &reset_port_;
    unsigned reset_pin_;
    std::array<uint16_t, 256> regs_{};
    std::vector<uint16_t> gram_;
    uint8_t index_ = 0;
    bool have_high_ = false;
    uint8_t high_ = 0;
    unsigned x_ = 0, y_ = 0;
    bool in_reset_ = false;
    uint64_t pixels_ = 0, outside_ = 0, resets_ = 0;
};

} // namespace sim
