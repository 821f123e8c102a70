// The virtual board's bus: chip addresses -> the model that owns them, and
// the memory interface through which models reach the firmware's memory.
//
// Models see addresses as 32-bit chip addresses only, and reach the
// firmware's memory through the bus's memory interface, never through host
// pointers. What stands behind that interface depends on how the firmware
// runs: built for the host, its RAM is ordinary host memory, made visible on
// the bus by host_memory (which gives every host address the firmware hands
// to the hardware, such as VTOR, DMA addresses and vector entries, a 32-bit
// bus address); run as the chip image on the instruction-level core, it is
// that core's own flash and SRAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Device {
  public:
    virtual ~Device() = default;
    virtual std::string name() const = 0;
    virtual uint32_t read32(uint32_t addr) = 0;
    virtual void write32(uint32_t addr, uint32_t value) = 0;
    virtual void write8(uint32_t addr, uint8_t value);
    virtual uint8_t read8(uint32_t addr);
    virtual void write16(uint32_t addr, uint16_t value);
    virtual uint16_t read16(uint32_t addr);
    // False for registers whose value changes with time alone (a counter):
    // repeated reads of them are not taken as an idle poll.
    virtual bool steady(uint32_t) const { return true; }

    // The peripheral clock gate this block sits behind (null: always
    // clocked). While the gate is off the block ignores writes and reads as 0.
    const bool *clock = nullptr;

  protected:
    // Stop the run: the firmware asked for something this model does not have.
    [[noreturn]] void unknown(uint32_t addr, const char *what) const;
};

struct Access {
    enum Kind : uint8_t { Read, Write, Write8, Write16, Read8, Read16 } kind;
    uint32_t addr;
    uint32_t value;
    bool operator==(const Access &) const = default;
};

// The firmware's memory as the bus masters (DMA, the core's vector fetch) see
// it. Each call moves n bytes at a bus address and returns false when the
// range is not all memory (or, for a write, not all writable memory).
class Memory {
  public:
    virtual ~Memory() = default;
    virtual bool read(uint32_t addr, void *dst, size_t n) = 0;
    virtual bool write(uint32_t addr, const void *src, size_t n) = 0;
};

class Bus {
  public:
    void map(uint32_t base, uint32_t size, Device *dev);
    Bus();
    Device *find(uint32_t addr) const;
    // Reads also say whether the register only changes at events (see Device::steady).
    uint32_t read32(uint32_t addr, bool *steady = nullptr);
    void write32(uint32_t addr, uint32_t value);
    void write8(uint32_t addr, uint8_t value);
    uint8_t read8(uint32_t addr, bool *steady = nullptr);
    void write16(uint32_t addr, uint16_t value);
    uint16_t read16(uint32_t addr, bool *steady = nullptr);

    // Access trace for tests: every register access in order, when enabled.
    void trace(bool on) { tracing_ = on; if (on) log_.clear(); }
    const std::vector<Access> &log() const { return log_; }
    std::vector<Access> writes_in(uint32_t base, uint32_t size) const;

    // Memory interface for the models (DMA, vector fetch). An access outside
    // memory stops the run naming the address.
    uint32_t mem_read32(uint32_t addr) const;
    void mem_read(uint32_t addr, void *dst, size_t n) const;
    void mem_write(uint32_t addr, const void *src, size_t n) const;
    // What stands behind the memory interface: host memory (the default) or
    // another core's memory; null goes back to host memory.
    void set_memory(Memory *m);
    Memory &memory() const { return *memory_; }

  private:
    static constexpr uint32_t kPageBits = 8; // 256-byte pages
    struct Window {
        uint32_t base, size;
        std::vector<Device *> pages;
    };
    Device *lookup(uint32_t addr) const;

    std::vector<Window> windows_;
    Memory *memory_;
    bool tracing_ = false;
    std::vector<Access> log_;
};

// Host memory <-> 32-bit bus addresses, for the whole process (firmware RAM
// holds bus addresses across virtual boards, e.g. the RAM vector table).
namespace host_memory {
constexpr uint32_t kRamBase = 0x20000000; // host data is mapped from here
constexpr uint32_t kRamEnd = 0x40000000;
constexpr uint32_t kCodeBase = 0x1F000000; // host functions
constexpr uint32_t kCodeEnd = 0x20000000;

uint32_t bus_addr(const volatile void *p);
// Host pointer of a bus address with n bytes behind it; null when unmapped.
void *host_ptr(uint32_t addr, size_t n);
// A region of host memory at a fixed bus address (the flash vector table).
void map_fixed(uint32_t bus, const void *host, size_t size);
uint32_t fn_addr(void (*fn)(void));
void (*fn_at(uint32_t addr))(void);
// host_memory behind the bus's memory interface (flash below kRamBase is
// read-only).
Memory &as_bus_memory();
} // namespace host_memory

} // namespace sim
