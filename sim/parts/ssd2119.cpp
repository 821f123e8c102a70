#include "sim/parts/ssd2119.h"

#include <cstdio>

#include "sim/engine/fault.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace sim {

namespace {
constexpr uint8_t kOscillator = 0x00, kDisplayControl = 0x07, kSleepMode = 0x10, kEntryMode = 0x11, kGramWrite = 0x22;
constexpr uint16_t kOscOn = 0x0001;     // R00h OSCEN
constexpr uint16_t kSleep = 0x0001;     // R10h SLP
constexpr uint16_t kDisplayOn = 0x0033; // R07h GON, DTE, D1, D0
} // namespace

Ssd2119::Ssd2119(Spi &spi, unsigned select, GpioPort &reset_port, unsigned reset_pin)
    : reset_port_(reset_port), reset_pin_(reset_pin), gram_(size_t(kWidth) * kHeight, 0)
{
    hw_reset();
    spi.attach(select, this);
    reset_port.watchers.push_back([this] { reset_line_changed(); });
}

// Register values after a reset, where the model needs them: oscillator
// stopped, in sleep mode, display off, the whole screen as window, the address
// counter at (0, 0), entry mode with x and y increasing. The graphics RAM
// keeps what it held, and is not shown until the power-on steps are taken
// again.
void Ssd2119::hw_reset()
{
    regs_.fill(0);
    regs_[kOscillator] = 0x0000;
    regs_[kDisplayControl] = 0x0000;
    regs_[kSleepMode] = kSleep;
    regs_[kEntryMode] = 0x6830;
    regs_[0x44] = 0xEF00;
    regs_[0x45] = 0x0000;
    regs_[0x46] = 0x013F;
    index_ = 0;
    have_high_ = false;
    x_ = y_ = 0;
    osc_ = awake_ = on_ = false;
    warned_sleep_ = warned_display_ = warned_pixels_ = false;
}

// The power-on steps before display on still to take, in their order, for the
// warnings ("" when there are none).
std::string Ssd2119::missing_steps() const
{
    if (!osc_) return "oscillator on (R00h = 0x0001), then sleep mode off (R10h = 0x0000)";
    if (!awake_) return "sleep mode off (R10h = 0x0000)";
    return "";
}

void Ssd2119::warn(bool *once, const std::string &text)
{
    if (*once) return;
    *once = true;
    warnings_.push_back("SSD2119: " + text);
    log("vboard: %s\n", warnings_.back().c_str());
}

// The oscillator, sleep mode and display on/off: each step takes only when
// the one before it has. Stopping the oscillator or entering sleep mode
// darkens the panel.
void Ssd2119::power_step(uint8_t index, uint16_t word)
{
    char what[96];
    switch (index) {
    case kOscillator:
        osc_ = word & kOscOn;
        if (!osc_) awake_ = on_ = false;
        return;
    case kSleepMode:
        if (word & kSleep) {
            awake_ = on_ = false;
            return;
        }
        if (osc_) {
            awake_ = true;
            return;
        }
        snprintf(what, sizeof what,
                 "sleep mode off (R10h = 0x%04X) with the oscillator stopped: the controller stays asleep", word);
        warn(&warned_sleep_, std::string(what) + "; missing before it: oscillator on (R00h = 0x0001)");
        return;
    case kDisplayControl:
        if ((word & kDisplayOn) != kDisplayOn) {
            on_ = false;
            return;
        }
        if (awake_) {
            on_ = true;
            return;
        }
        snprintf(what, sizeof what, "display on (R07h = 0x%04X) while the controller sleeps: the panel stays dark",
                 word);
        warn(&warned_display_, std::string(what) + "; missing before it: " + missing_steps());
        return;
    default: return;
    }
}

// Held in reset while the port drives the line low; the controller starts
// afresh when it is released.
void Ssd2119::reset_line_changed()
{
    const bool held = reset_port_.is_output(reset_pin_) && !reset_port_.level(reset_pin_);
    if (held && !in_reset_) {
        resets_++;
        hw_reset();
    }
    in_reset_ = held;
}

// Every frame is complete in its 9-bit character, and the two bytes of a
// data word may come in separate selections (the driver sends each frame as
// its own transaction): a select edge changes nothing.
void Ssd2119::spi_select(bool) {}

void Ssd2119::spi_char(uint16_t value, unsigned bits)
{
    if (bits != 9)
        fault("SSD2119: %u-bit character 0x%04X; the panel's serial interface takes 9-bit frames", bits, value);
    if (in_reset_)
        fault("SSD2119: frame 0x%03X while the reset line P%u.%u is held low", value, unsigned(reset_port_.index()),
              reset_pin_);
    if (!(value & 0x100)) {
        index_ = uint8_t(value);
        have_high_ = false;
        return;
    }
    if (!have_high_) {
        high_ = uint8_t(value);
        have_high_ = true;
        return;
    }
    have_high_ = false;
    write_word(uint16_t(high_ << 8 | (value & 0xFF)));
}

void Ssd2119::write_word(uint16_t word)
{
    if (index_ == kGramWrite) {
        write_pixel(word);
        return;
    }
    regs_[index_] = word;
    power_step(index_, word);
    if (index_ == 0x4E) x_ = word & 0x1FF;
    if (index_ == 0x4F) y_ = word & 0xFF;
}

void Ssd2119::write_pixel(uint16_t rgb565)
{
    pixels_++;
    if (!on_) {
        dropped_++;
        const std::string before = missing_steps();
        warn(&warned_pixels_, "pixel data while the display is not on: not stored; missing: " + before +
                                  (before.empty() ? "" : ", then ") + "display on (R07h = 0x0033)");
        return;
    }
    if (x_ < unsigned(kWidth) && y_ < unsigned(kHeight))
        gram_[size_t(y_) * kWidth + x_] = rgb565;
    else
        outside_++;

    const uint16_t mode = regs_[kEntryMode];
    const bool x_up = mode & (1u << 4), y_up = mode & (1u << 5), vertical = mode & (1u << 3);
    const unsigned hsa = regs_[0x45] & 0x1FF, hea = regs_[0x46] & 0x1FF;
    const unsigned vsa = regs_[0x44] & 0xFF, vea = regs_[0x44] >> 8;

    // One step along an axis within [start, end]; true when it wrapped.
    auto step = [](unsigned &a, bool up, unsigned start, unsigned end, unsigned mask) {
        if (up) {
            if (a == end) {
                a = start;
                return true;
            }
            a = (a + 1) & mask;
        } else {
            if (a == start) {
                a = end;
                return true;
            }
            a = (a - 1) & mask;
        }
        return false;
    };
    if (!vertical) {
        if (step(x_, x_up, hsa, hea, 0x1FF)) step(y_, y_up, vsa, vea, 0xFF);
    } else {
        if (step(y_, y_up, vsa, vea, 0xFF)) step(x_, x_up, hsa, hea, 0x1FF);
    }
}

std::vector<uint8_t> Ssd2119::rgb888() const
{
    std::vector<uint8_t> out(gram_.size() * 3);
    for (size_t i = 0; i < gram_.size(); i++) {
        const unsigned p = on_ ? gram_[i] : 0, r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        out[3 * i + 0] = uint8_t(r << 3 | r >> 2);
        out[3 * i + 1] = uint8_t(g << 2 | g >> 4);
        out[3 * i + 2] = uint8_t(b << 3 | b >> 2);
    }
    return out;
}

bool Ssd2119::write_png(const std::string &path, const std::vector<uint8_t> &rgb)
{
    return stbi_write_png(path.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3) != 0;
}

} // namespace sim
