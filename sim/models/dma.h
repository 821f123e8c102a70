// The DMA controller: four channels, each with a request line.
//
// A channel moves data while its EN bit is set and its count is not zero.
// Request 0x0D is the camera interface's receive FIFO: whenever the interface
// has words queued (and its receive DMA is on) an enabled channel on that
// request takes them at once, word by word, into memory at `dst` (through the
// bus's memory interface), counting `cnt` down by 4. At count-to-zero the
// channel reloads if RLDEN and cntrld.EN say so; otherwise it clears EN and
// sets CTZ_IF. IPEND (and bit n of `intfl`) is CTZ_IF with CTZ_IE; channel n's
// interrupt line is high while IPEND and bit n of `inten` are both set.
// Other request sources, and widths other than word to word, are not modelled.
#pragma once

#include <array>

#include "sim/engine/bus.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"

namespace sim {

// A block that gives words to a DMA request line.
class DmaSource {
  public:
    virtual ~DmaSource() = default;
    // One word; false when there is none.
    virtual bool dma_pop(uint32_t *word) = 0;
};

enum class DmaReg { Inten, Intfl };
enum class DmaChReg { Ctrl, Status, Src, Dst, Cnt, Srcrld, Dstrld, Cntrld };

class Dma : public ChannelBlock<DmaReg, DmaChReg> {
  public:
    using Reg = DmaReg;
    using ChReg = DmaChReg;
    static constexpr int kChannels = 4;
    static constexpr uint32_t kRequestPcif = 0x0D;

    Dma(Bus &bus, std::array<IrqLine, kChannels> irqs);
    uint32_t size() const override { return 0x200; }
    void reset() override;
    // What stands behind the request line this model serves (the camera
    // interface's receive FIFO).
    void connect(DmaSource *source) { source_ = source; }

    // A peripheral has data for request line `source`.
    void request(uint32_t source);
    // Test hook: channel ch reaches count-to-zero now, as if its data had come.
    void count_to_zero(int ch);

    uint32_t ctrl(int ch) const { return ch_[ch].ctrl; }
    uint32_t cnt(int ch) const { return ch_[ch].cnt; }
    uint32_t dst(int ch) const { return ch_[ch].dst; }
    uint32_t inten() const { return inten_; }
    // Words moved since power-on, over all channels.
    uint64_t words_moved() const { return words_; }

  protected:
    uint32_t read(Reg r) override;
    void write(Reg r, uint32_t value) override;
    uint32_t read(int ch, ChReg r) override;
    void write(int ch, ChReg r, uint32_t value) override;

  private:
    struct Channel {
        uint32_t ctrl = 0, flags = 0, src = 0, dst = 0, cnt = 0, srcrld = 0, dstrld = 0, cntrld = 0;
    };
    uint32_t status(int ch) const;
    uint32_t intfl() const;
    void service(int ch);
    void terminal_count(int ch);
    void update_irq(int ch);

    void write_ctrl(int ch, uint32_t value);

    Bus &bus_;
    std::array<IrqLine, kChannels> irqs_;
    DmaSource *source_ = nullptr;
    std::array<Channel, kChannels> ch_;
    uint32_t inten_ = 0;
    uint64_t words_ = 0;
};

} // namespace sim
