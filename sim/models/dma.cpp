#include "sim/models/dma.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr uint32_t kEn = 1u << 0, kRlden = 1u << 1, kCtzIe = 1u << 31;
constexpr uint32_t kStatus = 1u << 0, kIpend = 1u << 1, kCtzIf = 1u << 2, kRldIf = 1u << 3;
constexpr uint32_t kFlagBits = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6); // write-1-to-clear
constexpr Field kRequest{4, 6}, kSrcWidth{16, 2}, kDstWidth{20, 2};
constexpr uint32_t kDstInc = 1u << 22, kCntRldEn = 1u << 31;
constexpr uint32_t kWord = 2;

uint32_t request_of(uint32_t ctrl) { return kRequest.get(ctrl); }

constexpr std::array<RegDef, 2> kDmaRegs{{{"INTEN", 0x000}, {"INTFL", 0x004}}};
const RegisterFile<Dma::Reg> kDmaMap(kDmaRegs);
// Each channel's registers, from 0x100 + 0x20 n.
constexpr uint32_t kChannelBase = 0x100, kChannelStride = 0x20;
constexpr std::array<RegDef, 8> kChannelRegs{{
    {"CTRL", 0x00},
    {"STATUS", 0x04},
    {"SRC", 0x08},
    {"DST", 0x0C},
    {"CNT", 0x10},
    {"SRCRLD", 0x14},
    {"DSTRLD", 0x18},
    {"CNTRLD", 0x1C},
}};
const ChannelRegs<Dma::ChReg> kChannelMap(kChannelRegs, kChannelBase, kChannelStride, Dma::kChannels);
} // namespace

Dma::Dma(Bus &bus, std::array<IrqLine, kChannels> irqs) : bus_(bus), irqs_(irqs) { reset(); }
std::string Dma::name() const { return "DMA"; }

const char *Dma::reg_name(uint32_t addr) const
{
    const uint32_t off = addr - base();
    if (const char *n = kDmaMap.name_at(off)) return n;
    return kChannelMap.name_at(off);
}

void Dma::reset()
{
    ch_ = {};
    inten_ = 0;
    for (int i = 0; i < kChannels; i++) update_irq(i);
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

void Dma::update_irq(int ch) { irqs_[ch].set((status(ch) & kIpend) && (inten_ >> ch & 1)); }

uint32_t Dma::read32(uint32_t addr)
{
    const uint32_t off = addr - base();
    if (const auto r = kDmaMap.at(off)) return *r == Reg::Inten ? inten_ : intfl();
    int ch = 0;
    const auto r = kChannelMap.at(off, &ch);
    if (!r) unknown(addr, "read");
    const Channel &c = ch_[ch];
    switch (*r) {
    case ChReg::Ctrl: return c.ctrl;
    case ChReg::Status: return status(ch);
    case ChReg::Src: return c.src;
    case ChReg::Dst: return c.dst;
    case ChReg::Cnt: return c.cnt;
    case ChReg::Srcrld: return c.srcrld;
    case ChReg::Dstrld: return c.dstrld;
    case ChReg::Cntrld: return c.cntrld;
    }
    unknown(addr, "read");
}

void Dma::write32(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - base();
    if (const auto r = kDmaMap.at(off)) {
        if (*r == Reg::Intfl) unknown(addr, "write");
        inten_ = value & 0xF;
        for (int i = 0; i < kChannels; i++) update_irq(i);
        return;
    }
    int ch = 0;
    const auto r = kChannelMap.at(off, &ch);
    if (!r) unknown(addr, "write");
    Channel &c = ch_[ch];
    switch (*r) {
    case ChReg::Ctrl: write_ctrl(ch, value); return;
    case ChReg::Status:
        c.flags &= ~(value & kFlagBits);
        update_irq(ch);
        return;
    case ChReg::Src: c.src = value; return;
    case ChReg::Dst: c.dst = value; return;
    case ChReg::Cnt: c.cnt = value & 0xFFFFFF; return;
    case ChReg::Srcrld: c.srcrld = value & 0x7FFFFFFF; return;
    case ChReg::Dstrld: c.dstrld = value & 0x7FFFFFFF; return;
    case ChReg::Cntrld: c.cntrld = value & 0x80FFFFFF; return;
    }
}

void Dma::write_ctrl(int ch, uint32_t value)
{
    Channel &c = ch_[ch];
    const bool starting = (value & kEn) && !(c.ctrl & kEn);
    c.ctrl = value;
    if (starting) {
        if (request_of(value) != kRequestPcif)
            fault("DMA: channel %d enabled on request source 0x%02X, which this board does not model", ch,
                  request_of(value));
        if (kSrcWidth.get(value) != kWord || kDstWidth.get(value) != kWord)
            fault("DMA: channel %d: only word-to-word transfers are modelled (ctrl 0x%08X)", ch, value);
        service(ch);
    }
    update_irq(ch);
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
        if (!source_ || !source_->dma_pop(&word)) return;
        const uint32_t n = c.cnt < 4 ? c.cnt : 4;
        bus_.mem_write(c.dst, &word, n);
        words_++;
        if (c.ctrl & kDstInc) c.dst += n;
        c.cnt -= n;
        if (c.cnt == 0) terminal_count(ch);
    }
}

void Dma::terminal_count(int ch)
{
    Channel &c = ch_[ch];
    if ((c.ctrl & kRlden) && (c.cntrld & kCntRldEn)) {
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
