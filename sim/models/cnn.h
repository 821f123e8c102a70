// The CNN accelerator and its power control (GCFR).
//
// The model stores everything the driver writes: power and reset bits, the
// quadrant controls, the per-layer register groups of the four quadrants,
// the bias memory, the 64 kernel memories and the input FIFO. When quadrant 0
// is enabled and a whole input image has gone through the FIFO, it decodes the
// network from that state (docs/accelerator-model.md), runs it, and after the
// modelled duration writes the two result words and raises CNN_IRQn.
// Anything it cannot make sense of stops the run with a message naming the
// register, layer and quadrant.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/models/cnn_net.h"
#include "sim/engine/time.h"

namespace sim {

class Board;

class Gcfr : public Device {
  public:
    static constexpr uint32_t kBase = 0x40005800;
    std::string name() const override { return "GCFR"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    // Quadrant q powered, memories on, not isolated, out of reset.
    bool quadrant_up(int q) const;
    std::array<uint32_t, 4> reg{}; // reg0 power, reg1 memories, reg2 isolation, reg3 reset
};

class Cnn : public Device {
  public:
    static constexpr uint32_t kQuadrantBase = 0x50100000, kQuadrantStride = 0x400000;
    static constexpr uint32_t kFifoCtrl = 0x50000000, kFifoStatus = 0x50000004, kFifoData = 0x50000008;
    static constexpr uint32_t kGlobalCtrl = 0x50001000;
    static constexpr uint32_t kResult = 0x50401000;
    static constexpr int kGroups = 21;     // register groups 0x010 + 0x80 n
    static constexpr int kMaxLayers = 32;  // words per group
    static constexpr int kSlots = 4096;    // 72-bit kernel words per processor
    static constexpr int kFifoDepth = 8;
    static constexpr int kClocksPerWord = 5;
    static constexpr int kIrq = 101;

    explicit Cnn(Board &b);
    std::string name() const override { return "CNN"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void write8(uint32_t addr, uint8_t value) override;
    bool steady(uint32_t addr) const override { return addr != kFifoStatus; }
    void map(Bus &bus);
    void reset();

    Gcfr &gcfr() { return gcfr_; }
    // The network the registers and memories define now (stops the run if
    // they define none).
    const CnnNetwork &decode() const;
    uint64_t clock_hz() const;
    unsigned runs() const { return runs_; }
    Time last_duration() const { return last_duration_; }
    uint32_t layer_reg(int q, uint32_t group, int layer) const;

  private:
    struct Quadrant {
        uint32_t ctrl = 0, reg4 = 0, reg8 = 0;
        std::array<std::array<uint32_t, kMaxLayers>, kGroups> layer{};
        std::array<uint32_t, 1024> bias{};
    };
    struct KernelMemory {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kSlots * 9);
        std::vector<uint8_t> loaded = std::vector<uint8_t>(kSlots * 9);
        bool streaming = false;
        uint32_t next_addr = 0;
        uint32_t pos = 0;
    };

    [[noreturn]] void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    void check_quadrant(int q, uint32_t addr) const;
    void push(uint32_t word);
    void finish();
    int fifo_level() const;

    Board &board_;
    Gcfr gcfr_;
    std::array<Quadrant, 4> quad_{};
    std::array<KernelMemory, 64> kmem_{};
    uint32_t fifo_ctrl_ = 0, global_ctrl_ = 0;
    std::vector<uint32_t> input_;
    Time busy_until_ = 0;
    bool running_ = false;
    std::array<int32_t, 16> results_{};
    std::vector<int32_t> pending_;
    unsigned runs_ = 0;
    Time last_duration_ = 0;
    mutable uint64_t version_ = 1, decoded_version_ = 0;
    mutable std::optional<CnnNetwork> decoded_;
};

} // namespace sim
