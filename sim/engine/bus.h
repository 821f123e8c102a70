// The virtual board's bus: chip addresses -> the block that owns them, and
// the memory interface through which blocks reach the firmware's memory.
//
// Blocks see addresses as 32-bit chip addresses only, and reach the
// firmware's memory through the bus's memory interface, never through host
// pointers. What stands behind that interface depends on how the firmware
// runs (the host port's memory, or the emulated core's flash and SRAM); until
// one is set, every memory access is a bus fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim {

struct RegisterSet; // engine/regs.h

class Device {
  public:
    virtual ~Device() = default;
    virtual std::string name() const = 0;
    // Bytes of address space from the block's base.
    virtual uint32_t size() const { return 0x100; }
    // The ranges in it that the block answers (the bus maps these).
    struct Window {
        uint32_t offset, size;
    };
    virtual std::vector<Window> windows() const { return {{0, size()}}; }
    // Back to the state after a reset of the block.
    virtual void reset() {}
    virtual uint32_t read32(uint32_t addr) = 0;
    virtual void write32(uint32_t addr, uint32_t value) = 0;
    virtual void write8(uint32_t addr, uint8_t value);
    virtual uint8_t read8(uint32_t addr);
    virtual void write16(uint32_t addr, uint16_t value);
    virtual uint16_t read16(uint32_t addr);
    // False for registers whose value changes with time alone (a counter):
    // repeated reads of them are not taken as an idle poll.
    virtual bool steady(uint32_t) const { return true; }
    // True for registers whose read changes the block (a FIFO's data
    // register pops a character): a run of reads giving one value is not
    // the same read made again.
    virtual bool read_changes(uint32_t) const { return false; }
    // The name of the register at an address (null if it has none).
    virtual const char *reg_name(uint32_t) const { return nullptr; }
    // The block's register tables, as a debugger's register view shows them
    // (none: a block without one).
    virtual std::vector<RegisterSet> register_sets() const;
    // A debugger's accesses, which must never stop the run. has_register:
    // whether a 32-bit read (write: a write) at addr reaches a register of
    // the block (a block that does not say answers none). peek32: a read of
    // such a register as a debug probe makes it, giving what the firmware's
    // read would give without what that read does (a FIFO keeps its data, a
    // flag cleared by reading stays set); blocks whose reads act override it.
    virtual bool has_register(uint32_t, bool) const { return false; }
    virtual uint32_t peek32(uint32_t addr) { return read32(addr); }

    // Where the bus maps the block (its first mapping).
    uint32_t base() const { return base_; }

    // The peripheral clock gate this block sits behind (null: always
    // clocked). While the gate is off the block ignores writes and reads as 0.
    const bool *clock = nullptr;

  protected:
    // Stop the run: the firmware asked for something this model does not have.
    [[noreturn]] void unknown(uint32_t addr, const char *what) const;

  private:
    friend class Bus;
    uint32_t base_ = 0;
    bool mapped_ = false;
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
    // Address ranges that hold registers (at most one per top nibble of the
    // address); anything else is not a register.
    struct RegisterRange {
        uint32_t base, size;
    };
    explicit Bus(std::initializer_list<RegisterRange> ranges);
    // A block at `base`: each of its windows is mapped.
    void attach(uint32_t base, Device *dev);
    void map(uint32_t base, uint32_t size, Device *dev);
    Device *find(uint32_t addr) const { return lookup(addr); }
    // Register accesses of 8, 16 and 32 bits. Reads also give the block
    // that answered (for Device::steady). Inline: the CPU's every access
    // comes through here.
    template <typename T> T read(uint32_t addr, const Device **from = nullptr)
    {
        Device *d = lookup(addr);
        if (!d || (sizeof(T) > 1 && (addr & (sizeof(T) - 1)))) [[unlikely]]
            bad_access(addr, sizeof(T), false, 0);
        // A block whose clock is gated off does not answer: reads give 0.
        const T v = (d->clock && !*d->clock) ? T(0) : read_from<T>(*d, addr);
        if (tracing_) [[unlikely]]
            log_.push_back({read_kind<T>(), addr, v});
        if (from) *from = d;
        return v;
    }
    template <typename T> void write(uint32_t addr, T value)
    {
        Device *d = lookup(addr);
        if (!d || (sizeof(T) > 1 && (addr & (sizeof(T) - 1)))) [[unlikely]]
            bad_access(addr, sizeof(T), true, value);
        if (tracing_) [[unlikely]]
            log_.push_back({write_kind<T>(), addr, value});
        if (d->clock && !*d->clock) return; // a block without its clock ignores writes
        write_to<T>(*d, addr, value);
    }
    uint32_t read32(uint32_t addr) { return read<uint32_t>(addr); }
    void write32(uint32_t addr, uint32_t value) { write<uint32_t>(addr, value); }

    // Access trace for tests: every register access in order, when enabled.
    void trace(bool on)
    {
        tracing_ = on;
        if (on) log_.clear();
    }
    bool tracing() const { return tracing_; }
    const std::vector<Access> &log() const { return log_; }
    std::vector<Access> writes_in(uint32_t base, uint32_t size) const;

    // Memory interface for the blocks (DMA, vector fetch). An access outside
    // memory stops the run naming the address.
    uint32_t mem_read32(uint32_t addr) const;
    void mem_read(uint32_t addr, void *dst, size_t n) const;
    void mem_write(uint32_t addr, const void *src, size_t n) const;
    // What stands behind the memory interface; null: no memory.
    void set_memory(Memory *m);
    Memory &memory() const { return *memory_; }

  private:
    // An access to no block, or a misaligned one: stops the run naming it.
    [[noreturn]] void bad_access(uint32_t addr, unsigned bytes, bool write, uint32_t value) const;
    template <typename T> static T read_from(Device &d, uint32_t a)
    {
        if constexpr (sizeof(T) == 4)
            return d.read32(a);
        else if constexpr (sizeof(T) == 2)
            return d.read16(a);
        else
            return d.read8(a);
    }
    template <typename T> static void write_to(Device &d, uint32_t a, T v)
    {
        if constexpr (sizeof(T) == 4)
            d.write32(a, v);
        else if constexpr (sizeof(T) == 2)
            d.write16(a, v);
        else
            d.write8(a, v);
    }
    template <typename T> static constexpr Access::Kind read_kind()
    {
        return sizeof(T) == 4 ? Access::Read : sizeof(T) == 2 ? Access::Read16 : Access::Read8;
    }
    template <typename T> static constexpr Access::Kind write_kind()
    {
        return sizeof(T) == 4 ? Access::Write : sizeof(T) == 2 ? Access::Write16 : Access::Write8;
    }

    static constexpr uint32_t kPageBits = 8; // 256-byte pages
    // The register ranges, one per top nibble of the address: the pages of
    // each lie in one flat table of blocks from `first` on.
    struct Range {
        uint32_t base = 0, size = 0, first = 0;
    };
    // Runs of accesses go to one block: its page is remembered.
    Device *lookup(uint32_t addr) const
    {
        const uint32_t page = addr >> kPageBits;
        if (page == last_page_) return last_device_;
        const Range &r = ranges_[addr >> 28];
        const uint32_t off = addr - r.base;
        Device *d = off < r.size ? pages_[r.first + (off >> kPageBits)] : nullptr;
        if (d) last_page_ = page, last_device_ = d;
        return d;
    }

    Range ranges_[16];
    std::vector<Device *> pages_;
    mutable uint32_t last_page_ = 0; // page 0 holds no registers
    mutable Device *last_device_ = nullptr;
    Memory *memory_ = nullptr;
    bool tracing_ = false;
    std::vector<Access> log_;
};

} // namespace sim
