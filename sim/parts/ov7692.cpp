#include "sim/parts/ov7692.h"

#include <algorithm>
#include <cmath>

#include "sim/machine/board.h"
#include "sim/parts/photo.h"

namespace sim {

namespace {
constexpr int kArrayW = 640, kArrayH = 480;
constexpr int kRowPixels = 784, kFrameRows = 510, kActiveRows = 480, kTopRows = 30;
constexpr uint8_t kReadOnly[] = {0x0A, 0x0B, 0x1C, 0x1D};
} // namespace

Ov7692::Ov7692(Board &b) : board_(b) { set_defaults(); }

void Ov7692::set_defaults()
{
    regs_.fill(0);
    regs_[0x0A] = 0x76; // product id 0x7692
    regs_[0x0B] = 0x92;
    regs_[0x1C] = 0x7F; // manufacturer id 0x7FA2
    regs_[0x1D] = 0xA2;
    // Input window and output size: the whole 640 x 480 array.
    regs_[0xC8] = 0x02, regs_[0xC9] = 0x80, regs_[0xCA] = 0x01, regs_[0xCB] = 0xE0;
    regs_[0xCC] = 0x02, regs_[0xCD] = 0x80, regs_[0xCE] = 0x01, regs_[0xCF] = 0xE0;
}

void Ov7692::attach()
{
    GpioPort &p = board_.gpio(0);
    p.board_pull_up(kSclPin, true);
    p.board_pull_up(kSdaPin, true);
    p.watchers.push_back([this] { on_pins(); });
    scl_ = p.level(kSclPin);
    sda_ = p.level(kSdaPin);
}

// ---- the scene ----------------------------------------------------------------

bool Ov7692::load_photo(const std::string &path, std::string *why)
{
    // Photos much larger than the array are decoded at a reduced scale.
    Photo p;
    if (!read_photo(path, &p, why, {kArrayW, kArrayH})) return false;
    photo_ = std::move(p.rgb);
    photo_w_ = p.width;
    photo_h_ = p.height;
    return true;
}

void Ov7692::use_test_pattern()
{
    photo_.clear();
    photo_w_ = photo_h_ = 0;
}

std::vector<uint8_t> Ov7692::picture() const
{
    const int W = std::clamp(out_width(), 1, 2048), H = std::clamp(out_height(), 1, 2048);
    const int win_w = std::clamp(regs_[0xC8] << 8 | regs_[0xC9], 1, kArrayW);
    const int win_h = std::clamp(regs_[0xCA] << 8 | regs_[0xCB], 1, kArrayH);
    const bool mirror = regs_[0x0C] & 0x40, flip = regs_[0x0C] & 0x80;
    const bool pattern = photo_.empty() || (regs_[0x82] & 0x0C);

    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    // The photo covers the array, centred.
    const double s = std::max(double(kArrayW) / photo_w_, double(kArrayH) / photo_h_);
    for (int y = 0; y < H; y++) {
        const int sy = flip ? y : H - 1 - y;
        for (int x = 0; x < W; x++) {
            const int sx = mirror ? x : W - 1 - x;
            uint8_t *px = &out[(size_t(y) * W + x) * 3];
            if (pattern) {
                // Eight colour bars, the lower half in inverse colours.
                static constexpr uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
                const uint8_t *c = bars[sx * 8 / W];
                const bool inverse = sy * 2 >= H;
                for (int k = 0; k < 3; k++) px[k] = inverse ? uint8_t(255 - c[k]) : c[k];
                continue;
            }
            // The output pixel's footprint on the array, then on the photo.
            const double ax0 = (kArrayW - win_w) / 2.0 + double(sx) * win_w / W, ax1 = ax0 + double(win_w) / W;
            const double ay0 = (kArrayH - win_h) / 2.0 + double(sy) * win_h / H, ay1 = ay0 + double(win_h) / H;
            const double px0 = (ax0 - kArrayW / 2.0) / s + photo_w_ / 2.0, px1 = (ax1 - kArrayW / 2.0) / s + photo_w_ / 2.0;
            const double py0 = (ay0 - kArrayH / 2.0) / s + photo_h_ / 2.0, py1 = (ay1 - kArrayH / 2.0) / s + photo_h_ / 2.0;
            // Photo pixels whose centres lie in the footprint; at least the nearest one.
            int i0 = int(std::ceil(px0 - 0.5)), i1 = int(std::ceil(px1 - 0.5));
            int j0 = int(std::ceil(py0 - 0.5)), j1 = int(std::ceil(py1 - 0.5));
            if (i1 <= i0) i0 = int(std::floor((px0 + px1) / 2)), i1 = i0 + 1;
            if (j1 <= j0) j0 = int(std::floor((py0 + py1) / 2)), j1 = j0 + 1;
            i0 = std::clamp(i0, 0, photo_w_ - 1), i1 = std::clamp(i1, i0 + 1, photo_w_);
            j0 = std::clamp(j0, 0, photo_h_ - 1), j1 = std::clamp(j1, j0 + 1, photo_h_);
            uint64_t sum[3] = {0, 0, 0};
            for (int j = j0; j < j1; j++)
                for (int i = i0; i < i1; i++)
                    for (int k = 0; k < 3; k++) sum[k] += photo_[(size_t(j) * photo_w_ + i) * 3 + k];
            const uint64_t n = uint64_t(i1 - i0) * uint64_t(j1 - j0);
            for (int k = 0; k < 3; k++) px[k] = uint8_t((sum[k] + n / 2) / n);
        }
    }
    return out;
}

// ---- registers ------------------------------------------------------------------

uint8_t Ov7692::reg(uint8_t r) const
{
    if (r == 0x12) return uint8_t(regs_[0x12] | (resetting_ ? 0x80 : 0));
    return regs_[r];
}

void Ov7692::write_reg(uint8_t r, uint8_t v)
{
    writes_.push_back({r, v});
    if (std::find(std::begin(kReadOnly), std::end(kReadOnly), r) != std::end(kReadOnly)) return;
    if (r == 0x12 && (v & 0x80)) {
        set_defaults();
        regs_[0x12] = v & 0x7F;
        resetting_ = true;
        const uint64_t gen = ++reset_gen_;
        if (reset_time_ != kNever)
            board_.scheduler().after(reset_time_, [this, gen] {
                if (gen == reset_gen_) resetting_ = false;
            });
        return;
    }
    regs_[r] = v;
}

// ---- SCCB -------------------------------------------------------------------------

bool Ov7692::clocked() const
{
    return board_.pt().clock_hz(0) > 0 && board_.pt().edges(0) >= kStartupClocks;
}

void Ov7692::sda(bool high)
{
    GpioPort &p = board_.gpio(0);
    if (high) p.release(kSdaPin);
    else p.drive(kSdaPin, false);
    pulling_ = !high;
    sda_ = p.level(kSdaPin);
}

void Ov7692::on_pins()
{
    GpioPort &p = board_.gpio(0);
    const bool scl = p.level(kSclPin), sda_now = p.level(kSdaPin);
    const bool old_scl = scl_, old_sda = sda_;
    scl_ = scl;
    sda_ = sda_now;
    if (old_scl && scl && old_sda != sda_now) {
        if (!sda_now) {
            // Start condition.
            if (!clocks_at_first_start_) clocks_at_first_start_ = std::max<uint64_t>(board_.pt().edges(0), 1);
            log_.push_back({SccbEvent::Start, 0, false, false, board_.now()});
            if (pulling_) sda(true);
            state_ = Bus::Receive;
            bits_ = 0;
            shift_ = 0;
            phase_ = 0;
        } else {
            log_.push_back({SccbEvent::Stop, 0, false, false, board_.now()});
            if (pulling_) sda(true);
            state_ = Bus::Idle;
        }
        return;
    }
    if (!old_scl && scl) rising();
    else if (old_scl && !scl) falling();
}

void Ov7692::rising()
{
    switch (state_) {
    case Bus::Receive:
        shift_ = uint8_t(shift_ << 1 | (sda_ ? 1 : 0));
        bits_++;
        return;
    case Bus::MasterAck:
        log_.push_back({SccbEvent::Byte, out_, !sda_, true, board_.now()});
        bits_ = sda_ ? -1 : 0; // -1: the master wants no more
        return;
    default:
        return;
    }
}

void Ov7692::falling()
{
    switch (state_) {
    case Bus::Receive:
        if (bits_ < 8) return;
        received(shift_);
        return;
    case Bus::Ack:
        sda(true);
        if (phase_ == 0 && read_) {
            state_ = Bus::Send;
            out_ = reg(pointer_);
            bits_ = 0;
            sda(out_ & 0x80);
        } else {
            phase_++;
            state_ = Bus::Receive;
            bits_ = 0;
            shift_ = 0;
        }
        return;
    case Bus::Send:
        bits_++;
        if (bits_ < 8) {
            sda(out_ >> (7 - bits_) & 1);
        } else {
            sda(true);
            state_ = Bus::MasterAck;
        }
        return;
    case Bus::MasterAck:
        if (bits_ < 0) {
            state_ = Bus::Ignore;
            return;
        }
        pointer_++;
        out_ = reg(pointer_);
        bits_ = 0;
        state_ = Bus::Send;
        sda(out_ & 0x80);
        return;
    default:
        return;
    }
}

void Ov7692::received(uint8_t byte)
{
    bool ack = true;
    if (phase_ == 0) {
        read_ = byte & 1;
        ack = !absent_ && (byte >> 1) == kAddress && clocked();
    } else if (phase_ == 1) {
        pointer_ = byte;
    } else {
        write_reg(pointer_, byte);
        pointer_++;
    }
    log_.push_back({SccbEvent::Byte, byte, ack, false, board_.now()});
    if (ack) {
        sda(false);
        state_ = Bus::Ack;
    } else {
        state_ = Bus::Ignore;
    }
}

// ---- the pixel bus -------------------------------------------------------------

double Ov7692::pixel_clock_hz() const
{
    const double xclk = board_.pt().clock_hz(0);
    const uint8_t clkrc = regs_[0x11];
    return (clkrc & 0x40) ? xclk : xclk / ((clkrc & 0x3F) + 1);
}

bool Ov7692::next_frame(Time after, Frame *f) const
{
    if (absent_ || resetting_ || (regs_[0x0E] & 0x08)) return false;
    const double pclk = pixel_clock_hz();
    if (pclk <= 0) return false;
    const int W = out_width(), H = out_height();
    if (W <= 0 || H <= 0) return false;

    const double row_s = 2.0 * kRowPixels / pclk;
    const Time frame = Time(std::llround(row_s * kFrameRows * 1e12));
    const Time start = (after + frame - 1) / frame * frame;
    f->pixel_period = Time(std::llround(2.0 / pclk * 1e12));
    f->first_line = start + Time(std::llround(row_s * kTopRows * 1e12));
    f->line_period = std::max(Time(std::llround(row_s * kActiveRows / H * 1e12)), f->pixel_period * Time(W + 1));
    f->width = W;
    f->height = H;
    f->format = regs_[0x12];
    f->rgb = picture();
    return true;
}

} // namespace sim
