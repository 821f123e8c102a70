// The CNN accelerator and its power control (GCFR).
//
// The model stores everything the driver writes: power and reset bits, the
// quadrant controls, the per-layer register groups of the four quadrants,
// the bias memory, the 64 kernel memories and the input FIFO. When quadrant 0
// is enabled and a whole input image has gone through the FIFO, it decodes the
// network from that state (docs/accelerator-model.md), runs it, and after the
// modelled duration writes the two result words and sets the done bit (12)
// of every quadrant's control; the interrupt line is high while any quadrant
// has it set.
// Anything it cannot make sense of stops the run with a message naming the
// register, layer and quadrant: every layer register of every quadrant is
// checked against the decoded network when a run starts (the data routing
// between the layers, the streaming settings and the output stage included,
// which the model does not otherwise use), and so are the control words.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"
#include "sim/engine/jitter.h"
#include "sim/engine/time.h"
#include "sim/models/cnn_net.h"

namespace sim {

// The accelerator's power control: a bit per quadrant in each register.
enum class GcfrReg { Power, Memories, Isolation, Reset };

class Gcfr : public PlainRegisterBlock<GcfrReg> {
  public:
    using Reg = GcfrReg;
    Gcfr();
    // Quadrant q powered, memories on, not isolated, out of reset.
    bool quadrant_up(int q) const;
};

class Cnn : public Device {
  public:
    // With a seed, a run may take up to 0.5 % longer (the accelerator's
    // memory arbitration).
    void set_jitter(const Jitter &j) { jitter_ = j; }
    static constexpr int kGroups = 21;    // register groups 0x010 + 0x80 n
    static constexpr int kMaxLayers = 32; // words per group
    static constexpr int kSlots = 4096;   // 72-bit kernel words per processor
    static constexpr int kFifoDepth = 8;
    static constexpr int kClocksPerWord = 5;

    // Each quadrant's control registers.
    enum class QReg { Ctrl, Reg4, LayerCount };

    // `clock`: the accelerator's clock; `gcfr`: its power control.
    Cnn(Scheduler &sched, const Clock &clock, const Gcfr &gcfr, IrqLine irq);
    std::string name() const override { return "CNN"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void write8(uint32_t addr, uint8_t value) override;
    bool steady(uint32_t addr) const override;
    uint32_t size() const override { return 0x01000000; }
    std::vector<Window> windows() const override;
    const char *reg_name(uint32_t addr) const override;
    // The top-level registers, and each quadrant's control registers and
    // layer register groups (the memories are not registers).
    std::vector<RegisterSet> register_sets() const override;
    bool has_register(uint32_t addr, bool write) const override;
    void reset() override;

    // The network the registers and memories define now (stops the run if
    // they define none).
    const CnnNetwork &decode() const;
    uint64_t clock_hz() const;
    unsigned runs() const { return runs_; }
    Time last_duration() const { return last_duration_; }
    uint32_t layer_reg(int q, uint32_t group, int layer) const;
    // The accelerator starts a run (quadrant 0 enabled: it takes an image)
    // or is done with it (the result is in, or a reset), for a trace of the
    // wires; unset, it costs nothing.
    std::function<void(bool busy)> on_busy;

  private:
    Jitter jitter_;
    struct Quadrant {
        uint32_t ctrl = 0, reg4 = 0, layer_count = 0;
        std::array<std::array<uint32_t, kMaxLayers>, kGroups> layer{};
        std::array<uint32_t, 1024> bias{};
    };
    static constexpr size_t kKernelBytes = size_t(kSlots) * 9; // bytes of one processor's kernel memory
    struct KernelMemory {
        uint8_t *bytes = nullptr;  // kKernelBytes, in kernel_store_
        uint8_t *loaded = nullptr; // 1 where a byte was written
        bool streaming = false;
        uint32_t next_addr = 0;
        uint32_t pos = 0;
    };
    // The 64 kernel memories and their loaded flags (4.7 MB, mostly unused):
    // fresh zero pages of their own mapping, so that making and resetting
    // the block costs no clearing, and pages are touched only as written.
    class KernelStore {
      public:
        static constexpr size_t kSize = 64 * 2 * kKernelBytes;
        KernelStore();
        ~KernelStore();
        KernelStore(const KernelStore &) = delete;
        KernelStore &operator=(const KernelStore &) = delete;
        uint8_t *data() const { return data_; }

      private:
        uint8_t *data_;
    };
    void clear_kernels();

    [[noreturn]] void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    struct Processor {
        int quadrant, index;
    };
    std::vector<Processor> decode_inputs(int L, int prev_c, CnnLayer *layer) const;
    void decode_geometry(int L, int layers, int prev_h, int prev_w, CnnLayer *layer) const;
    void decode_kernels(int L, const std::vector<Processor> &procs, CnnLayer *layer) const;
    void decode_bias(int L, CnnLayer *layer) const;
    [[noreturn]] void bad_register(int q, int L, uint32_t group, const std::string &why) const;
    void check_formats(int layers) const;
    void check_program(const CnnNetwork &net, const std::vector<std::vector<Processor>> &procs) const;
    std::string layer_rule(uint32_t group, int q, int L, const CnnNetwork &net,
                           const std::vector<std::vector<Processor>> &procs) const;
    std::string stream_rule(uint32_t group, int L, const CnnLayer &layer) const;
    void check_start() const;
    void check_quadrant(int q, uint32_t addr) const;
    int quadrant_of(uint32_t addr, uint32_t *off) const;
    void write_quadrant(int q, QReg r, uint32_t value);
    void write_kernel(int q, int p, uint32_t addr, uint32_t value);
    void update_irq();
    void push(uint32_t word);
    void finish();
    int fifo_level() const;

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const Clock &clock_;
    const Gcfr &gcfr_;
    IrqLine irq_;
    std::array<Quadrant, 4> quad_{};
    std::unique_ptr<KernelStore> kernel_store_;
    std::array<KernelMemory, 64> kmem_{};
    uint32_t fifo_ctrl_ = 0, global_ctrl_ = 0;
    std::vector<uint32_t> input_;
    Time busy_until_ = 0;
    bool running_ = false;
    Scheduler::EventId finish_event_ = 0;
    std::array<int32_t, 16> results_{};
    std::vector<int32_t> pending_;
    unsigned runs_ = 0;
    Time last_duration_ = 0;
    mutable uint64_t version_ = 1, decoded_version_ = 0;
    mutable std::optional<CnnNetwork> decoded_;
};

} // namespace sim
