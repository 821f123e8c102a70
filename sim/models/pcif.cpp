#include "sim/models/pcif.h"

#include <algorithm>


namespace sim {

namespace {
constexpr uint32_t kImgDone = 1u << 0, kFifoFull = 1u << 1, kFifoThresh = 1u << 2, kFifoNotEmpty = 1u << 3;
constexpr uint32_t kReadMode = 3u, kRxDma = 1u << 16, kThreeCh = 1u << 30;
constexpr Field kFifoThrsh{5, 5}, kRxDmaThrsh{17, 4};

constexpr std::array<RegDef, 7> kPcifRegs{{
    {"VER", 0x00, 0x0002, 0}, // version 0.2
    {"FIFO_SIZE", 0x04, 8, 0},
    {"CTRL", 0x08},
    {"INT_EN", 0x0C, 0, 0xF},
    {"INT_FL", 0x10},
    {"DS_TIMING_CODES", 0x14, 0, 0xFFFF},
    {"FIFO_DATA", 0x30},
}};

// The sensor's output formats (its register 0x12, bits 0-3); any other is YUV422.
constexpr uint8_t kFormatBayer = 0x01, kFormatRgb565 = 0x06, kFormatRgb444 = 0x0E;

// The bytes a pixel puts on the 8-bit bus in the sensor's output format
// (register 0x12 bits 0-3), first byte first.
int pixel_bytes(uint8_t format, const uint8_t *rgb, int x, int y, uint8_t out[2])
{
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    switch (format & 0x0F) {
    case kFormatRgb565: {
        const unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        out[0] = uint8_t(v >> 8);
        out[1] = uint8_t(v);
        return 2;
    }
    case kFormatRgb444: // xxxxRRRR GGGGBBBB
        out[0] = uint8_t(r >> 4);
        out[1] = uint8_t((g >> 4) << 4 | (b >> 4));
        return 2;
    case kFormatBayer: // raw, BGGR
        out[0] = uint8_t((y & 1) ? ((x & 1) ? r : g) : ((x & 1) ? g : b));
        return 1;
    default: { // YUV422: Y U Y V ...
        const int Y = (77 * int(r) + 150 * int(g) + 29 * int(b) + 128) >> 8;
        const int U = std::clamp(((-43 * int(r) - 85 * int(g) + 128 * int(b) + 128) >> 8) + 128, 0, 255);
        const int V = std::clamp(((128 * int(r) - 107 * int(g) - 21 * int(b) + 128) >> 8) + 128, 0, 255);
        out[0] = uint8_t(Y);
        out[1] = uint8_t((x & 1) ? V : U);
        return 2;
    }
    }
}
} // namespace

Pcif::Pcif(Scheduler &sched, const CameraSource &camera, Dma &dma, IrqLine irq, std::vector<SignalPin> bus)
    : sched_(sched), camera_(camera), dma_(dma), irq_(irq), regs_(kPcifRegs), bus_(std::move(bus))
{
    dma.connect(this);
    reset();
}

std::string Pcif::name() const { return "PCIF"; }

const char *Pcif::reg_name(uint32_t addr) const { return regs_.name_at(addr - base()); }

void Pcif::reset()
{
    disarm();
    events_.cancel_all();
    regs_.reset();
    latched_ = 0;
    fifo_.clear();
    update_irq();
}

unsigned Pcif::fifo_threshold() const { return kFifoThrsh.get(ctrl()); }

uint32_t Pcif::int_fl() const
{
    uint32_t v = latched_;
    if (!fifo_.empty()) v |= kFifoNotEmpty;
    if (!fifo_.empty() && fifo_.size() >= fifo_threshold()) v |= kFifoThresh;
    return v;
}

uint32_t Pcif::pop()
{
    const uint32_t w = fifo_.front();
    fifo_.pop_front();
    update_irq();
    return w;
}

uint32_t Pcif::read32(uint32_t addr)
{
    const auto r = regs_.at(addr - base());
    if (!r) unknown(addr, "read");
    switch (*r) {
    case Reg::IntFl: return int_fl();
    case Reg::FifoData: return fifo_.empty() ? 0 : pop();
    default: return regs_[*r];
    }
}

void Pcif::write32(uint32_t addr, uint32_t value)
{
    const auto r = regs_.at(addr - base());
    if (!r || *r == Reg::Ver || *r == Reg::FifoSize || *r == Reg::FifoData) unknown(addr, "write");
    switch (*r) {
    case Reg::Ctrl: {
        const uint32_t old = regs_.store(*r, value);
        const uint32_t mode = value & kReadMode;
        if (mode == 0) disarm();
        else if (mode != (old & kReadMode) || !capturing_) arm();
        if ((value & kRxDma) && !(old & kRxDma) && !fifo_.empty()) dma_.request(Dma::kRequestPcif);
        update_irq();
        return;
    }
    case Reg::IntFl: latched_ &= ~value; break;
    default: regs_.store(*r, value); break;
    }
    update_irq();
}

bool Pcif::dma_pop(uint32_t *word)
{
    if (!(ctrl() & kRxDma) || fifo_.empty()) return false;
    *word = pop();
    return true;
}

void Pcif::disarm()
{
    if (event_) events_.cancel(event_);
    event_ = 0;
    capturing_ = false;
    words_.clear();
    next_ = 0;
}

// Wait for the sensor's next frame and lay out its words in time.
void Pcif::arm()
{
    disarm();
    capturing_ = true;
    bool bus = true;
    for (SignalPin &p : bus_) bus = p.check("the camera interface sees no pixels") && bus;
    CameraFrame f;
    if (!bus || !camera_.next_frame(sched_.now(), &f)) return; // no frame comes: the capture waits for ever
    if (on_frame) on_frame(f);

    const bool three = ctrl() & kThreeCh;
    words_.clear();
    line_ends_.clear();
    uint32_t acc = 0;
    int nbytes = 0;
    Time t = 0;
    for (int y = 0; y < f.height; y++) {
        const Time line = f.first_line + Time(y) * f.line_period;
        for (int x = 0; x < f.width; x++) {
            const uint8_t *px = &f.rgb[(size_t(y) * f.width + x) * 3];
            t = line + Time(x + 1) * f.pixel_period;
            if (three) {
                words_.push_back({t, uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16});
                continue;
            }
            uint8_t bytes[2];
            const int n = pixel_bytes(f.format, px, x, y, bytes);
            for (int k = 0; k < n; k++) {
                acc |= uint32_t(bytes[k]) << (8 * nbytes);
                if (++nbytes == 4) {
                    words_.push_back({t, acc});
                    acc = 0;
                    nbytes = 0;
                }
            }
        }
        line_ends_.push_back(t);
    }
    if (nbytes) words_.push_back({t, acc});
    next_ = 0;
    if (words_.empty()) return;
    event_ = events_.at(words_[0].t, [this] { next_word(); });
}

void Pcif::next_word()
{
    event_ = 0;
    push(words_[next_].value);
    next_++;
    if (next_ < words_.size()) {
        event_ = events_.at(words_[next_].t, [this] { next_word(); });
        return;
    }
    frame_done();
}

void Pcif::push(uint32_t w)
{
    if (clock && !*clock) return;
    if (fifo_.size() >= kFifoDepth) {
        lost_++;
        latched_ |= kFifoFull;
    } else {
        fifo_.push_back(w);
    }
    if ((ctrl() & kRxDma) && fifo_.size() >= std::max(1u, kRxDmaThrsh.get(ctrl()))) dma_.request(Dma::kRequestPcif);
    update_irq();
}

void Pcif::frame_done()
{
    frames_++;
    latched_ |= kImgDone;
    const bool continuous = (ctrl() & kReadMode) == 2;
    capturing_ = false;
    words_.clear();
    update_irq();
    if (continuous) arm();
}

} // namespace sim
