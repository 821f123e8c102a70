// The parallel camera interface.
//
// Writing READ_MODE 1 (single image) or 2 (continuous) arms a capture: the
// interface waits for the sensor's next frame and takes its pixels as they
// come off the pixel bus, in virtual time. Packing into 32-bit FIFO words:
// with THREE_CH_EN one word per pixel, red in bits 0-7, green 8-15, blue
// 16-23; without it the sensor's bytes as sent (RGB565: high byte first),
// four to a word, the first byte in bits 0-7. The FIFO holds kFifoDepth
// words; a word that finds it full is lost (FIFO_FULL). With RX_DMA the
// words go to the DMA controller's request 0x0D as soon as there are
// RX_DMA_THRSH of them. IMG_DONE rises after the frame's last word; a single
// capture then ends on its own.
//
// On the board the pixel bus (data, VSYNC, HSYNC, PCLK) comes in through
// pins: a capture sees the sensor's frame only when every one of them is
// routed to the interface as it is armed; else no pixel comes (a warning
// names the pin) and the capture waits for ever.
//
// Flags: IMG_DONE and FIFO_FULL are latched (write 1 to clear); FIFO_THRESH
// (at least FIFO_THRSH words queued) and FIFO_NOT_EMPTY follow the FIFO. The
// interrupt line is high while any flag is set and enabled.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"
#include "sim/models/dma.h"
#include "sim/models/gpio.h"

namespace sim {

// One frame on the camera's pixel bus, as the sensor sends it.
struct CameraFrame {
    Time start = 0;        // the frame begins (VSYNC), blanking rows first
    Time first_line = 0;   // start of line 0
    Time line_period = 0;  // from one line's start to the next
    Time pixel_period = 0; // one pixel (two bus bytes)
    int width = 0, height = 0;
    uint8_t format = 0; // output format (bits 0-3: YUV422 0, raw Bayer 1, RGB565 6, RGB444 0xE)
    std::vector<uint8_t> rgb;
};

// What drives the pixel bus (the camera sensor).
class CameraSource {
  public:
    virtual ~CameraSource() = default;
    // The first frame that starts at or after `after`; false when none comes.
    virtual bool next_frame(Time after, CameraFrame *f) const = 0;
};

enum class PcifReg { Ver, FifoSize, Ctrl, IntEn, IntFl, Ds, FifoData };

class Pcif : public RegisterBlock<PcifReg>, public DmaSource {
  public:
    using Reg = PcifReg;
    static constexpr size_t kFifoDepth = 8;

    // `camera`: what drives the pixel bus, through the pins `bus` (none: the
    // bus reaches the interface directly); `dma`: the controller its
    // receive request goes to.
    Pcif(Scheduler &sched, const CameraSource &camera, Dma &dma, IrqLine irq, std::vector<SignalPin> bus = {});
    void reset() override;
    bool read_changes(uint32_t addr) const override { return addr == address(Reg::FifoData); } // pops a word

    // The DMA controller takes one word; false when the FIFO is empty.
    bool dma_pop(uint32_t *word) override;

    uint32_t ctrl() const { return regs_[Reg::Ctrl]; }
    uint32_t int_en() const { return regs_[Reg::IntEn]; }
    uint32_t int_fl() const;
    bool capturing() const { return capturing_; }
    uint64_t words_lost() const { return lost_; }
    unsigned frames_done() const { return frames_; }
    // Every frame the interface takes, as it is armed for it (a trace of
    // the pixel bus); unset, it costs nothing.
    std::function<void(const CameraFrame &)> on_frame;
    // Virtual times of the last frame's line ends (the last word of each line).
    const std::vector<Time> &line_ends() const { return line_ends_; }

  protected:
    uint32_t read(Reg r) override;
    uint32_t peek(Reg r) override;
    void write(Reg r, uint32_t value) override;

  private:
    struct Word {
        Time t;
        uint32_t value;
    };
    void arm();
    void disarm();
    void next_word();
    void push(uint32_t w);
    void frame_done();
    void update_irq() { irq_.set(int_fl() & int_en()); }
    uint32_t pop();
    unsigned fifo_threshold() const;

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const CameraSource &camera_;
    Dma &dma_;
    IrqLine irq_;
    RegisterFile<Reg> regs_;
    uint32_t latched_ = 0; // IMG_DONE, FIFO_FULL
    std::deque<uint32_t> fifo_;
    bool capturing_ = false;
    std::vector<Word> words_;
    size_t next_ = 0;
    Scheduler::EventId event_ = 0;
    std::vector<Time> line_ends_;
    uint64_t lost_ = 0;
    unsigned frames_ = 0;
    std::vector<SignalPin> bus_;
};

} // namespace sim
