/*
 * Turns a camera frame into 32-bit words with arrival times and feeds them to a small FIFO as
 * virtual time passes. Arming fetches the whole frame and lays out its words at once; a chain of
 * single events then pushes them one by one, and the last one finishes the frame. CPU reads and
 * the DMA controller both take words through pop(). The interrupt line is computed from the
 * latched bits and the FIFO's fill, so code that changes either must call update_irq() afterwards.
 */
#include "sim/models/pcif.h"

#include <algorithm>

namespace sim {

namespace {
using Reg = PcifReg;

constexpr Field kImgDone = bit(0), kFifoFull = bit(1), kFifoThresh = bit(2), kFifoNotEmpty = bit(3); // INT_EN, INT_FL
constexpr Field kReadMode{0, 2}, kFifoThrsh{5, 5}, kRxDma = bit(16), kRxDmaThrsh{17, 4}, kThreeCh = bit(30); // CTRL

constexpr FieldDef kCtrlFields[] = {{"READ_MODE", kReadMode},
                                    {"FIFO_THRSH", kFifoThrsh},
                                    {"RX_DMA", kRxDma},
                                    {"RX_DMA_THRSH", kRxDmaThrsh},
                                    {"THREE_CH_EN", kThreeCh}};
constexpr FieldDef kIntFields[] = {
    {"IMG_DONE", kImgDone}, {"FIFO_FULL", kFifoFull}, {"FIFO_THRESH", kFifoThresh}, {"FIFO_NOT_EMPTY", kFifoNotEmpty}};

// INT_FL's bits clear by writing 1 (IMG_DONE and FIFO_FULL are latched;
// the FIFO's two follow its level).
constexpr std::array<RegDef, 7> kPcifRegs{{
    {"VER", 0x00, 0x0002, 0, 0, RegAccess::ReadOnly}, // version 0.2
    {"FIFO_SIZE", 0x04, 8, 0, 0, RegAccess::ReadOnly},
    {"CTRL", 0x08, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrlFields},
    {"INT_EN", 0x0C, 0, 0xF, 0, RegAccess::ReadWrite, kIntFields},
    {"INT_FL", 0x10, 0, 0, 0, RegAccess::ReadWrite, kIntFields},
    {"DS_TIMING_CODES", 0x14, 0, 0xFFFF},
    {"FIFO_DATA", 0x30, 0, 0, 0, RegAccess::ReadOnly},
}};
// Gives the base class its register layout; the values are in each Pcif's own regs_, built from
// the same table.
const RegisterFile<Reg> kPcifMap(kPcifRegs);

// The sensor's output formats (its register 0x12, bits 0-3); any other is YUV422.
constexpr uint8_t kFormatBayer = 0x01, kFormatRgb565 = 0x06, kFormatRgb444 = 0x0E;

// The bytes a pixel puts on the 8-bit bus in the sensor's output format
// (register 0x12 bits 0-3), first byte first.
int pixel_bytes(uint8_t format, const uint8_t *rgb, int x, int y, uint8_t out[2])
{
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    switch (format & 0x0F) {
    case kFormatRgb565: {
        // Pure red, 255,0,0, gives 0xF800 and goes out as 0xF8, then 0x00.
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
        // Even rows alternate blue and green, odd rows green and red. One byte per pixel means
        // four pixels fill a FIFO word, against two in the other formats.
        out[0] = uint8_t((y & 1) ? ((x & 1) ? r : g) : ((x & 1) ? g : b));
        return 1;
    default: { // YUV422: Y U Y V ...
        // The weights add up to 256, so white gives 255 and Y needs no clamp. The U and V weights
        // add up to 0, so greys give 128; pure blue would give a U of 256, which the clamp brings
        // to 255.
        const int Y = (77 * int(r) + 150 * int(g) + 29 * int(b) + 128) >> 8;
        const int U = std::clamp(((-43 * int(r) - 85 * int(g) + 128 * int(b) + 128) >> 8) + 128, 0, 255);
        const int V = std::clamp(((128 * int(r) - 107 * int(g) - 21 * int(b) + 128) >> 8) + 128, 0, 255);
        out[0] = uint8_t(Y);
        // Even pixels send their own U and odd pixels their own V; chroma is not averaged over the
        // pair.
        out[1] = uint8_t((x & 1) ? V : U);
        return 2;
    }
    }
}
} // namespace

Pcif::Pcif(Scheduler &sched, const CameraSource &camera, Dma &dma, IrqLine irq, std::vector<SignalPin> bus)
    : RegisterBlock("PCIF", kPcifMap), sched_(sched), camera_(camera), dma_(dma), irq_(irq), regs_(kPcifRegs),
      bus_(std::move(bus))
{
    dma.connect(this);
    reset();
}

void Pcif::reset()
{
    // Also zeroes event_, so that no id of a cancelled event is left for a later disarm(). The
    // frame and lost-word counts and the line ends survive a reset.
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
    // The test for an empty FIFO matters when FIFO_THRSH is 0: the flag would otherwise be set
    // with nothing queued. With a threshold of 4, three words set only FIFO_NOT_EMPTY and the
    // fourth sets both.
    return latched_ | kFifoNotEmpty.of(!fifo_.empty()) |
           kFifoThresh.of(!fifo_.empty() && fifo_.size() >= fifo_threshold());
}

uint32_t Pcif::pop()
{
    // The FIFO must not be empty here; both callers test that first.
    const uint32_t w = fifo_.front();
    fifo_.pop_front();
    update_irq();
    return w;
}

// The debugger sees the word at the head of the FIFO; it stays there.
uint32_t Pcif::peek(Reg r) { return r == Reg::FifoData ? (fifo_.empty() ? 0 : fifo_.front()) : read(r); }

uint32_t Pcif::read(Reg r)
{
    switch (r) {
    case Reg::IntFl: return int_fl();
    case Reg::FifoData: return fifo_.empty() ? 0 : pop();
    default: return regs_[r];
    }
}

void Pcif::write(Reg r, uint32_t value)
{
    switch (r) {
    case Reg::Ctrl: {
        // Stored before arm() runs, because arm() reads THREE_CH_EN back from the register.
        const uint32_t old = regs_.store(r, value);
        const uint32_t mode = kReadMode.get(value);
        // Rewriting the same mode during a capture leaves it running, so other CTRL bits can
        // change midway. After a single capture has ended, writing 1 again arms the next, and a
        // change from 1 to 2 midway drops the rest of the frame and starts over.
        if (mode == 0)
            disarm();
        else if (mode != kReadMode.get(old) || !capturing_)
            arm();
        // Words queued before RX_DMA was switched on would otherwise wait for the next push to
        // raise a request.
        if (kRxDma.get(value) && !kRxDma.get(old) && !fifo_.empty()) dma_.request(Dma::kRequestPcif);
        update_irq();
        return;
    }
    // Only IMG_DONE and FIFO_FULL are ever in latched_, so writing 1 to the two level flags
    // changes nothing.
    case Reg::IntFl: latched_ &= ~value; break;
    default: regs_.store(r, value); break;
    }
    update_irq();
}

bool Pcif::dma_pop(uint32_t *word)
{
    // Also refuses while RX_DMA is off, leaving the words for CPU reads.
    if (!kRxDma.get(ctrl()) || fifo_.empty()) return false;
    *word = pop();
    return true;
}

void Pcif::disarm()
{
    // At most one event is pending, since each word schedules the next, so cancelling it stops the
    // capture. Words already in the FIFO stay readable.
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
    // check() stands first so that every badly set pin gets its warning; with the operands swapped
    // the first failure would skip the rest.
    for (SignalPin &p : bus_) bus = p.check("the camera interface sees no pixels") && bus;
    CameraFrame f;
    // capturing_ stays true here, so writing the same mode again does not retry; the mode has to
    // change first, for example through 0.
    if (!bus || !camera_.next_frame(sched_.now(), &f)) return; // no frame comes: the capture waits for ever
    if (on_frame) on_frame(f);

    // Read once per frame: changing THREE_CH_EN during a capture takes effect at the next arming.
    const bool three = kThreeCh.get(ctrl());
    words_.clear();
    line_ends_.clear();
    uint32_t acc = 0;
    int nbytes = 0;
    Time t = 0;
    for (int y = 0; y < f.height; y++) {
        const Time line = f.first_line + Time(y) * f.line_period;
        for (int x = 0; x < f.width; x++) {
            const uint8_t *px = &f.rgb[(size_t(y) * f.width + x) * 3];
            // The time at which the pixel ends, hence x + 1. A packed word gets the time of the
            // pixel that completes it, so the first RGB565 word arrives with pixel 1.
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
    // A last word of fewer than four bytes is sent with its upper bytes zero.
    if (nbytes) words_.push_back({t, acc});
    next_ = 0;
    if (words_.empty()) return;
    event_ = events_.at(words_[0].t, [this] { next_word(); });
}

void Pcif::next_word()
{
    // This event has fired, so its id must not stay behind for disarm() to cancel.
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
    // With the clock off the word vanishes without counting as lost, but the frame runs on and
    // still ends in IMG_DONE.
    if (clock && !*clock) return;
    // The new word is the one dropped; the eight already queued keep their order.
    if (fifo_.size() >= kFifoDepth) {
        lost_++;
        latched_ |= kFifoFull.mask();
    } else {
        fifo_.push_back(w);
    }
    // A threshold of 0 acts as 1. The request is repeated at each push while enough words are
    // queued.
    if (kRxDma.get(ctrl()) && fifo_.size() >= std::max(1u, kRxDmaThrsh.get(ctrl()))) dma_.request(Dma::kRequestPcif);
    update_irq();
}

void Pcif::frame_done()
{
    frames_++;
    latched_ |= kImgDone.mask();
    // Taken from CTRL as it stands at the end of the frame. arm() then asks for a frame starting
    // no earlier than now, and unread FIFO words carry over into it.
    const bool continuous = kReadMode.get(ctrl()) == 2;
    capturing_ = false;
    words_.clear();
    update_irq();
    if (continuous) arm();
}

} // namespace sim
