// Registers by name. A block declares its registers once, in a table of
// RegDef in the order of an enum of its own: name, offset, reset value, the
// bits a write stores and the bits a write of 1 clears (a flag register).
// RegisterFile keeps their values, finds a register from an offset, and
// applies the plain write rules in one place; the block handles what is
// special about a register (side effects, values computed on read) by name.
// Fields are declared with Field and read or replaced through it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/engine/bus.h"

namespace sim {

struct Field {
    unsigned shift, width;
    constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift; }
    constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> shift; }
    constexpr uint32_t put(uint32_t reg, uint32_t value) const { return (reg & ~mask()) | ((value << shift) & mask()); }
    constexpr uint32_t of(uint32_t value) const { return (value << shift) & mask(); }
};

constexpr Field bit(unsigned n) { return Field{n, 1}; }

// A field by name, for a register's table of fields (what a debugger's
// register view shows).
struct FieldDef {
    const char *name;
    Field field;
};

// What the bus may do with a register: the other access stops the run as
// an access to no register does.
enum class RegAccess : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct RegDef {
    const char *name;
    uint32_t offset;
    uint32_t reset = 0;
    uint32_t writable = 0xFFFFFFFF; // bits a plain write stores
    uint32_t w1c = 0;               // bits a write of 1 clears (and a write of 0 keeps)
    RegAccess access = RegAccess::ReadWrite;
    std::span<const FieldDef> fields = {};
    // A bank of this many words from the offset on, one value each (an
    // interrupt bank, a register per layer), all by this name.
    uint16_t words = 1;
};

// A block's registers as a debugger's register view shows them: a table,
// from `first` on; with a `group` name, the table repeated `count` times
// `stride` bytes apart (a channel's set: CH0, CH1...).
struct RegisterSet {
    std::span<const RegDef> regs;
    const char *group = nullptr;
    uint32_t first = 0, stride = 0;
    int count = 1;
};

// Whether the register takes a read (or a write): the other access stops
// the run as an access to no register does.
constexpr bool takes(const RegDef &d, bool write)
{
    return d.access != (write ? RegAccess::ReadOnly : RegAccess::WriteOnly);
}

// A register's value after a write by its declaration's rules.
constexpr uint32_t written(const RegDef &d, uint32_t old, uint32_t value)
{
    return ((old & ~d.writable) | (value & d.writable)) & ~(value & d.w1c);
}

template <typename Id> class RegisterFile {
  public:
    template <size_t N> explicit RegisterFile(const std::array<RegDef, N> &defs) : defs_(defs.data()), n_(N)
    {
        uint32_t slots = 0;
        for (const RegDef &s : defs) slots = std::max(slots, (s.offset + 4 * (s.words - 1u)) / 2 + 1);
        by_slot_.assign(slots, -1);
        for (size_t i = 0; i < N; i++)
            for (uint32_t w = 0; w < defs[i].words; w++) by_slot_[(defs[i].offset + 4 * w) / 2] = int16_t(i);
        values_.resize(N);
        reset();
    }

    // The register at a byte offset, if there is one (registers start on
    // even offsets; most on multiples of 4).
    std::optional<Id> at(uint32_t offset) const
    {
        if (offset & 1 || offset / 2 >= by_slot_.size() || by_slot_[offset / 2] < 0) return std::nullopt;
        return Id(by_slot_[offset / 2]);
    }
    const RegDef &def(Id id) const { return defs_[size_t(id)]; }
    size_t count() const { return n_; }
    std::span<const RegDef> defs() const { return {defs_, n_}; }
    const char *name_at(uint32_t offset) const
    {
        const auto id = at(offset);
        return id ? def(*id).name : nullptr;
    }

    uint32_t &operator[](Id id) { return values_[size_t(id)]; }
    uint32_t operator[](Id id) const { return values_[size_t(id)]; }
    uint32_t get(Id id, Field f) const { return f.get(values_[size_t(id)]); }
    void put(Id id, Field f, uint32_t value) { values_[size_t(id)] = f.put(values_[size_t(id)], value); }

    // A write by the rules of the register's declaration; returns the value
    // it had before.
    uint32_t store(Id id, uint32_t value)
    {
        uint32_t &v = values_[size_t(id)];
        const uint32_t old = v;
        v = written(def(id), old, value);
        return old;
    }
    void reset()
    {
        for (size_t i = 0; i < n_; i++) values_[i] = defs_[i].reset;
    }

  private:
    const RegDef *defs_;
    size_t n_;
    std::vector<uint32_t> values_;
    std::vector<int16_t> by_slot_; // offset / 2 -> register
};

// The same register set repeated for several channels: channel n's set
// starts at first + n * stride.
template <typename Id> class ChannelRegs {
  public:
    template <size_t N>
    ChannelRegs(const std::array<RegDef, N> &defs, uint32_t first, uint32_t stride, int count)
        : map_(defs), first_(first), stride_(stride), count_(count)
    {}
    std::optional<Id> at(uint32_t offset, int *channel) const
    {
        if (offset < first_ || offset - first_ >= stride_ * uint32_t(count_)) return std::nullopt;
        *channel = int((offset - first_) / stride_);
        return map_.at((offset - first_) % stride_);
    }
    const char *name_at(uint32_t offset) const
    {
        int ch;
        const auto id = at(offset, &ch);
        return id ? map_.def(*id).name : nullptr;
    }
    const RegDef &def(Id id) const { return map_.def(id); }
    size_t count() const { return map_.count(); }
    int channels() const { return count_; }
    uint32_t offset(int channel, Id id) const { return first_ + uint32_t(channel) * stride_ + def(id).offset; }
    RegisterSet set(const char *group) const { return {map_.defs(), group, first_, stride_, count_}; }

  private:
    RegisterFile<Id> map_;
    uint32_t first_, stride_;
    int count_;
};

// A block whose registers are all declared in one table: the bus's accesses
// are found by name here, an offset with no register stops the run, and the
// block handles each register by its name.
template <typename Reg> class RegisterBlock : public Device {
  public:
    RegisterBlock(std::string name, const RegisterFile<Reg> &map) : name_(std::move(name)), map_(map) {}
    std::string name() const override { return name_; }
    const char *reg_name(uint32_t addr) const override { return map_.name_at(addr - base()); }
    uint32_t read32(uint32_t addr) override
    {
        const auto r = map_.at(addr - base());
        if (!r || !takes(map_.def(*r), false)) unknown(addr, "read");
        return read(*r);
    }
    void write32(uint32_t addr, uint32_t value) override
    {
        const auto r = map_.at(addr - base());
        if (!r || !takes(map_.def(*r), true)) unknown(addr, "write");
        write(*r, value);
    }
    bool has_register(uint32_t addr, bool write) const override
    {
        const auto r = map_.at(addr - base());
        return r && takes(map_.def(*r), write);
    }
    uint32_t peek32(uint32_t addr) override { return peek(*map_.at(addr - base())); }
    const RegisterFile<Reg> &registers() const { return map_; }
    std::vector<RegisterSet> register_sets() const override { return {{map_.defs()}}; }
    uint32_t address(Reg r) const { return base() + map_.def(r).offset; }

  protected:
    virtual uint32_t read(Reg r) = 0;
    virtual void write(Reg r, uint32_t value) = 0;
    // The debugger's read (Device::peek32): a block whose read of r acts overrides it.
    virtual uint32_t peek(Reg r) { return read(r); }

  private:
    std::string name_;
    const RegisterFile<Reg> &map_;
};

// A block whose registers are all plain: a read gives the value stored, a
// write stores by the register's declaration.
template <typename Reg> class PlainRegisterBlock : public RegisterBlock<Reg> {
  public:
    PlainRegisterBlock(std::string name, const RegisterFile<Reg> &map)
        : RegisterBlock<Reg>(std::move(name), map), regs_(map)
    {}
    void reset() override { regs_.reset(); }
    uint32_t value(Reg r) const { return regs_[r]; }

  protected:
    uint32_t read(Reg r) override { return regs_[r]; }
    void write(Reg r, uint32_t value) override { regs_.store(r, value); }
    RegisterFile<Reg> regs_;
};

// A block with registers of its own and a set repeated for each channel:
// as RegisterBlock, with the channel's registers handled by channel and name.
template <typename Reg, typename ChReg> class ChannelBlock : public Device {
  public:
    ChannelBlock(std::string name, const RegisterFile<Reg> &map, const ChannelRegs<ChReg> &channels)
        : name_(std::move(name)), map_(map), channels_(channels)
    {}
    std::string name() const override { return name_; }
    const char *reg_name(uint32_t addr) const override
    {
        if (const char *n = map_.name_at(addr - base())) return n;
        return channels_.name_at(addr - base());
    }
    uint32_t read32(uint32_t addr) override
    {
        if (const auto r = map_.at(addr - base())) {
            if (!takes(map_.def(*r), false)) unknown(addr, "read");
            return read(*r);
        }
        int ch = 0;
        const auto r = channels_.at(addr - base(), &ch);
        if (!r || !takes(channels_.def(*r), false)) unknown(addr, "read");
        return read(ch, *r);
    }
    void write32(uint32_t addr, uint32_t value) override
    {
        if (const auto r = map_.at(addr - base())) {
            if (!takes(map_.def(*r), true)) unknown(addr, "write");
            return write(*r, value);
        }
        int ch = 0;
        const auto r = channels_.at(addr - base(), &ch);
        if (!r || !takes(channels_.def(*r), true)) unknown(addr, "write");
        write(ch, *r, value);
    }
    bool has_register(uint32_t addr, bool write) const override
    {
        if (const auto r = map_.at(addr - base())) return takes(map_.def(*r), write);
        int ch = 0;
        const auto r = channels_.at(addr - base(), &ch);
        return r && takes(channels_.def(*r), write);
    }
    const RegisterFile<Reg> &registers() const { return map_; }
    const ChannelRegs<ChReg> &channel_registers() const { return channels_; }
    std::vector<RegisterSet> register_sets() const override { return {{map_.defs()}, channels_.set("CH")}; }
    uint32_t address(int ch, ChReg r) const { return base() + channels_.offset(ch, r); }

  protected:
    virtual uint32_t read(Reg r) = 0;
    virtual void write(Reg r, uint32_t value) = 0;
    virtual uint32_t read(int ch, ChReg r) = 0;
    virtual void write(int ch, ChReg r, uint32_t value) = 0;

  private:
    std::string name_;
    const RegisterFile<Reg> &map_;
    const ChannelRegs<ChReg> &channels_;
};

} // namespace sim
