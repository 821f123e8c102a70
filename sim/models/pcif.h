// The parallel camera interface (0x4000E000).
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
// Flags: IMG_DONE and FIFO_FULL are latched (write 1 to clear); FIFO_THRESH
// (at least FIFO_THRSH words queued) and FIFO_NOT_EMPTY follow the FIFO. The
// interrupt (PCIF_IRQn 91) is raised whenever an enabled flag is set by an
// event.
#pragma once

#include <deque>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/time.h"

namespace sim {

class Board;

class Pcif : public Device {
  public:
    static constexpr uint32_t kBase = 0x4000E000;
    static constexpr size_t kFifoDepth = 8;
    static constexpr int kIrq = 91;

    explicit Pcif(Board &b);
    std::string name() const override;
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

    // The DMA controller takes one word; false when the FIFO is empty.
    bool dma_pop(uint32_t *word);

    uint32_t ctrl() const { return ctrl_; }
    uint32_t int_en() const { return int_en_; }
    uint32_t int_fl() const;
    bool capturing() const { return capturing_; }
    uint64_t words_lost() const { return lost_; }
    unsigned frames_done() const { return frames_; }
    // Virtual times of the last frame's line ends (the last word of each line).
    const std::vector<Time> &line_ends() const { return line_ends_; }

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
    void raise_irq();
    unsigned fifo_threshold() const;

    Board &board_;
    uint32_t ctrl_ = 0, int_en_ = 0, latched_ = 0, ds_ = 0;
    std::deque<uint32_t> fifo_;
    bool capturing_ = false;
    std::vector<Word> words_;
    size_t next_ = 0;
    Scheduler::EventId event_ = 0;
    std::vector<Time> line_ends_;
    uint64_t lost_ = 0;
    unsigned frames_ = 0;
};

} // namespace sim
