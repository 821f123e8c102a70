#include "sim/models/dma.h"

#include "sim/machine/board.h"

namespace sim {

namespace {
constexpr uint32_t kEn = 1u << 0, kRlden = 1u << 1, kCtzIe = 1u << 31;
constexpr uint32_t kStatus = 1u << 0, kIpend = 1u << 1, kCtzIf = 1u << 2, kRldIf = 1u << 3;
constexpr uint32_t kFlagBits = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6); // write-1-to-clear
constexpr int kIrqBase = 28;

uint32_t request_of(uint32_t ctrl) { return (ctrl >> 4) & 0x3F; }
} // namespace

Dma::Dma(Board &b) : board_(b) { reset(); }
std::string Dma::name() const { return "DMA"; }

void Dma::reset()
{
    ch_ = {};
    inten_ = 0;
}

uint32_t Dma::status(int ch) const
{
    const Channel &c = ch_[ch];
    uint32_t s = c.flags;
    if (c.ctrl & kEn) s |= kStatus;
    if ((c.flags & kCtzIf) && (c.ctrl & kCtzIe)) s |= kIpend;
    return s;
}

uint32_t Dma::intfl() const
{
    uint32_t v = 0;
    for (int i = 0; i < kChannels; i++)
        if (status(i) & kIpend) v |= 1u << i;
    return v;
}

void Dma::update_irq(int ch)
{
    if ((status(ch) & kIpend) && (inten_ >> ch & 1)) board_.nvic().set_pending(kIrqBase + ch);
}

uint32_t Dma::read32(uint32_t addr)
{
    const uint32_t off = addr - kBase;
    if (off == 0x000) return inten_;
    if (off == 0x004) return intfl();
    if (off >= 0x100 && off < 0x100 + 0x20 * kChannels) {
        const int ch = int(off - 0x100) / 0x20;
        const Channel &c = ch_[ch];
        switch (off % 0x20) {
        case 0x00: return c.ctrl;
        case 0x04: return status(ch);
        case 0x08: return c.src;
        case 0x0C: return c.dst;
        case 0x10: return c.cnt;
        case 0x14: return c.srcrld;
        case 0x18: return c.dstrld;
        case 0x1C: return c.cntrld;
        }
    }
    unknown(addr, "read");
}

void Dma::write32(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - kBase;
    if (off == 0x000) {
        inten_ = value & 0xF;
        for (int i = 0; i < kChannels; i++) update_irq(i);
        return;
    }
    if (off >= 0x100 && off < 0x100 + 0x20 * kChannels) {
        const int ch = int(off - 0x100) / 0x20;
        Channel &c = ch_[ch];
        switch (off % 0x20) {
        case 0x00: {
            const bool starting = (value & kEn) && !(c.ctrl & kEn);
            c.ctrl = value;
            if (starting) {
                if (request_of(value) != kRequestPcif)
                    fault("DMA: channel %d enabled on request source 0x%02X, which this board does not model", ch,
                          request_of(value));
                if (((value >> 16) & 3) != 2 || ((value >> 20) & 3) != 2)
                    fault("DMA: channel %d: only word-to-word transfers are modelled (ctrl 0x%08X)", ch, value);
                service(ch);
            }
            update_irq(ch);
            return;
        }
        case 0x04: c.flags &= ~(value & kFlagBits); return;
        case 0x08: c.src = value; return;
        case 0x0C: c.dst = value; return;
        case 0x10: c.cnt = value & 0xFFFFFF; return;
        case 0x14: c.srcrld = value & 0x7FFFFFFF; return;
        case 0x18: c.dstrld = value & 0x7FFFFFFF; return;
        case 0x1C: c.cntrld = value & 0x80FFFFFF; return;
        }
    }
    unknown(addr, "write");
}

void Dma::request(uint32_t source)
{
    if (clock && !*clock) return;
    for (int ch = 0; ch < kChannels; ch++)
        if ((ch_[ch].ctrl & kEn) && request_of(ch_[ch].ctrl) == source) service(ch);
}

void Dma::service(int ch)
{
    Channel &c = ch_[ch];
    if (request_of(c.ctrl) != kRequestPcif) return;
    while ((c.ctrl & kEn) && c.cnt > 0) {
        uint32_t word;
        if (!board_.pcif().dma_pop(&word)) return;
        const uint32_t n = c.cnt < 4 ? c.cnt : 4;
        board_.bus().mem_write(c.dst, &word, n);
        words_++;
        if (c.ctrl & (1u << 22)) c.dst += n;
        c.cnt -= n;
        if (c.cnt == 0) terminal_count(ch);
    }
}

void Dma::terminal_count(int ch)
{
    Channel &c = ch_[ch];
    if ((c.ctrl & kRlden) && (c.cntrld & (1u << 31))) {
        c.src = c.srcrld;
        c.dst = c.dstrld;
        c.cnt = c.cntrld & 0xFFFFFF;
        c.flags |= kRldIf;
    } else {
        c.ctrl &= ~kEn;
        c.flags |= kCtzIf;
    }
    update_irq(ch);
}

void Dma::count_to_zero(int ch)
{
    ch_[ch].cnt = 0;
    terminal_count(ch);
}

} // namespace sim
