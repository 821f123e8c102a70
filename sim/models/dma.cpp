/*
 * Moves words from the connected source into memory for enabled channels and works out each
 * channel's interrupt level from its registers. A transfer starts when a CTRL write raises EN or
 * when request() names the channel's source; both paths lead to service(), which pulls words until
 * the source runs dry or the channel stops. STATUS and INTFL are computed from ctrl and flags
 * rather than stored. Code that changes ctrl, flags or inten_ therefore has to call update_irq()
 * afterwards, or the interrupt line goes stale.
 */
#include "sim/models/dma.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
using Reg = DmaReg;
using ChReg = DmaChReg;

// A channel's CTRL and STATUS.
constexpr Field kEn = bit(0), kRlden = bit(1), kRequest{4, 6}, kSrcWidth{16, 2}, kSrcInc = bit(18), kDstWidth{20, 2},
                kDstInc = bit(22), kCtzIe = bit(31);
constexpr Field kStatus = bit(0), kIpend = bit(1), kCtzIf = bit(2), kRldIf = bit(3), kBusErr = bit(4), kToIf = bit(6);
constexpr Field kCount{0, 24}, kAddrRld{0, 31}, kCntRldEn = bit(31);
constexpr uint32_t kWord = 2;

constexpr FieldDef kCtrlFields[] = {{"EN", kEn},          {"RLDEN", kRlden},   {"REQUEST", kRequest},
                                    {"SRCWD", kSrcWidth}, {"SRCINC", kSrcInc}, {"DSTWD", kDstWidth},
                                    {"DSTINC", kDstInc},  {"CTZ_IE", kCtzIe}};
constexpr FieldDef kStatusFields[] = {{"STATUS", kStatus}, {"IPEND", kIpend},    {"CTZ_IF", kCtzIf},
                                      {"RLD_IF", kRldIf},  {"BUS_ERR", kBusErr}, {"TO_IF", kToIf}};
constexpr FieldDef kCntFields[] = {{"CNT", kCount}};
constexpr FieldDef kCntRldFields[] = {{"CNTRLD", kCount}, {"RLDEN", kCntRldEn}};
constexpr FieldDef kChannelBits[] = {{"CH0", bit(0)}, {"CH1", bit(1)}, {"CH2", bit(2)}, {"CH3", bit(3)}};

uint32_t request_of(uint32_t ctrl) { return kRequest.get(ctrl); }

// INTFL is each channel's IPEND; a channel's STATUS flags clear by writing 1.
constexpr std::array<RegDef, 2> kDmaRegs{{
    {"INTEN", 0x000, 0, 0xF, 0, RegAccess::ReadWrite, kChannelBits},
    {"INTFL", 0x004, 0, 0, 0, RegAccess::ReadOnly, kChannelBits},
}};
const RegisterFile<Reg> kDmaMap(kDmaRegs);
// Each channel's registers, from 0x100 + 0x20 n.
constexpr uint32_t kChannelBase = 0x100, kChannelStride = 0x20;
// The entries stand in the order of DmaChReg, because write() indexes this table with the enum
// value.
constexpr std::array<RegDef, 8> kChannelRegs{{
    {"CTRL", 0x00, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrlFields},
    {"STATUS", 0x04, 0, 0, kCtzIf.mask() | kRldIf.mask() | kBusErr.mask() | kToIf.mask(), RegAccess::ReadWrite,
     kStatusFields},
    {"SRC", 0x08},
    {"DST", 0x0C},
    {"CNT", 0x10, 0, kCount.mask(), 0, RegAccess::ReadWrite, kCntFields},
    {"SRCRLD", 0x14, 0, kAddrRld.mask()},
    {"DSTRLD", 0x18, 0, kAddrRld.mask()},
    {"CNTRLD", 0x1C, 0, kCount.mask() | kCntRldEn.mask(), 0, RegAccess::ReadWrite, kCntRldFields},
}};
const ChannelRegs<ChReg> kChannelMap(kChannelRegs, kChannelBase, kChannelStride, Dma::kChannels);
} // namespace

Dma::Dma(Bus &bus, std::array<IrqLine, kChannels> irqs)
    : ChannelBlock("DMA", kDmaMap, kChannelMap), bus_(bus), irqs_(irqs)
{
    reset();
}

void Dma::reset()
{
    ch_ = {};
    inten_ = 0;
    // With flags and inten_ already zero, this drives the lines low. words_ and source_ are left
    // alone: the total runs since power-on, and the connection is wiring, not register state.
    for (int i = 0; i < kChannels; i++) update_irq(i);
}

uint32_t Dma::status(int ch) const
{
    const Channel &c = ch_[ch];
    // Example: after a final count-to-zero with CTZ_IE set, EN is 0 and flags is 0x4, so this
    // returns 0x6 (CTZ_IF and IPEND). With CTZ_IE clear it returns 0x4.
    return c.flags | kStatus.of(kEn.get(c.ctrl)) | kIpend.of(kCtzIf.get(c.flags) && kCtzIe.get(c.ctrl));
}

uint32_t Dma::intfl() const
{
    uint32_t v = 0;
    for (int i = 0; i < kChannels; i++) v |= bit(unsigned(i)).of(kIpend.get(status(i)));
    return v;
}

void Dma::update_irq(int ch) { irqs_[ch].set(kIpend.get(status(ch)) && (inten_ >> ch & 1)); }

uint32_t Dma::read(Reg r) { return r == Reg::Inten ? inten_ : intfl(); }

void Dma::write(Reg r, uint32_t value)
{
    inten_ = written(kDmaRegs[size_t(r)], inten_, value);
    // Enabling a bit whose channel already has IPEND set raises that line at once, and clearing
    // the bit lowers it.
    for (int i = 0; i < kChannels; i++) update_irq(i);
}

uint32_t Dma::read(int ch, ChReg r)
{
    const Channel &c = ch_[ch];
    switch (r) {
    case ChReg::Ctrl: return c.ctrl;
    case ChReg::Status: return status(ch);
    case ChReg::Src: return c.src;
    case ChReg::Dst: return c.dst;
    case ChReg::Cnt: return c.cnt;
    case ChReg::Srcrld: return c.srcrld;
    case ChReg::Dstrld: return c.dstrld;
    case ChReg::Cntrld: return c.cntrld;
    }
    return 0;
}

void Dma::write(int ch, ChReg r, uint32_t value)
{
    Channel &c = ch_[ch];
    const RegDef &d = kChannelRegs[size_t(r)];
    switch (r) {
    case ChReg::Ctrl: write_ctrl(ch, value); return;
    case ChReg::Status:
        c.flags = written(d, c.flags, value);
        // Clearing CTZ_IF also takes IPEND away, so the line has to follow here.
        update_irq(ch);
        return;
    case ChReg::Src: c.src = written(d, c.src, value); return;
    case ChReg::Dst: c.dst = written(d, c.dst, value); return;
    case ChReg::Cnt: c.cnt = written(d, c.cnt, value); return;
    case ChReg::Srcrld: c.srcrld = written(d, c.srcrld, value); return;
    case ChReg::Dstrld: c.dstrld = written(d, c.dstrld, value); return;
    case ChReg::Cntrld: c.cntrld = written(d, c.cntrld, value); return;
    }
}

void Dma::write_ctrl(int ch, uint32_t value)
{
    Channel &c = ch_[ch];
    // Has to be worked out before ctrl is overwritten. Only a 0 to 1 change of EN runs the checks
    // and the first service() below.
    const bool starting = kEn.get(value) && !kEn.get(c.ctrl);
    c.ctrl = value;
    if (starting) {
        if (request_of(value) != kRequestPcif)
            fault("DMA: channel %d enabled on request source 0x%02X, which this board does not model", ch,
                  request_of(value));
        if (kSrcWidth.get(value) != kWord || kDstWidth.get(value) != kWord)
            fault("DMA: channel %d: only word-to-word transfers are modelled (ctrl 0x%08X)", ch, value);
        // Takes words that were queued before the channel was enabled; no new request may come for
        // them.
        service(ch);
    }
    // Needed even when nothing starts, since the write may have changed CTZ_IE while CTZ_IF is
    // set.
    update_irq(ch);
}

void Dma::request(uint32_t source)
{
    // A null pointer means no clock gate is attached. A request that arrives while the clock is
    // off is dropped, not remembered; the words wait in the source for the next request or enable.
    if (clock && !*clock) return;
    // When several channels listen to the same source, the lowest number drains it first.
    for (int ch = 0; ch < kChannels; ch++)
        if (kEn.get(ch_[ch].ctrl) && request_of(ch_[ch].ctrl) == source) service(ch);
}

void Dma::service(int ch)
{
    Channel &c = ch_[ch];
    if (request_of(c.ctrl) != kRequestPcif) return;
    // Both conditions are tested again after each word because terminal_count() may clear EN or
    // load a new count. A reloaded channel carries on in this same loop, and a reload count of 0
    // ends it.
    while (kEn.get(c.ctrl) && c.cnt > 0) {
        uint32_t word;
        // The pop comes after the count test, so a word is taken only when the channel still wants
        // one.
        if (!source_ || !source_->dma_pop(&word)) return;
        // The last word may be partial: a count of 6 writes 4 bytes, then 2, and the rest of the
        // second word is discarded. words_ still grows by 2.
        const uint32_t n = c.cnt < 4 ? c.cnt : 4;
        bus_.mem_write(c.dst, &word, n);
        words_++;
        if (kDstInc.get(c.ctrl)) c.dst += n;
        c.cnt -= n;
        if (c.cnt == 0) terminal_count(ch);
    }
}

void Dma::terminal_count(int ch)
{
    Channel &c = ch_[ch];
    // Both enables are needed to reload. A cntrld of 0x80000100 gives a count of 0x100, as the
    // mask strips the enable bit. This path sets RLD_IF but not CTZ_IF, so a reload by itself does
    // not raise IPEND.
    if (kRlden.get(c.ctrl) && kCntRldEn.get(c.cntrld)) {
        c.src = c.srcrld;
        c.dst = c.dstrld;
        c.cnt = kCount.get(c.cntrld);
        c.flags |= kRldIf.mask();
    } else {
        c.ctrl &= ~kEn.mask();
        c.flags |= kCtzIf.mask();
    }
    update_irq(ch);
}

void Dma::count_to_zero(int ch)
{
    ch_[ch].cnt = 0;
    terminal_count(ch);
}

} // namespace sim
