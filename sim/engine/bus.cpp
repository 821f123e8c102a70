/*
 * Builds the page table through which register accesses find their block, and ends the run with a
 * named fault when an access has no valid target. The constructor reserves pages for each register
 * range, and attach() and map() then enter blocks into them. Blocks and memory are held by plain
 * pointer and not deleted here, so they must outlive their use by the bus.
 */
#include "sim/engine/bus.h"

#include <cstring>
#include <cstdio>

#include "sim/engine/fault.h"
#include "sim/engine/regs.h"

namespace sim {

// A block that overrides only the 32-bit accesses stops the run on narrower ones; unknown() does
// not return, so no value is needed.
void Device::write8(uint32_t addr, uint8_t) { unknown(addr, "byte write"); }
uint8_t Device::read8(uint32_t addr) { unknown(addr, "byte read"); }
void Device::write16(uint32_t addr, uint16_t) { unknown(addr, "16-bit write"); }
uint16_t Device::read16(uint32_t addr) { unknown(addr, "16-bit read"); }
std::vector<RegisterSet> Device::register_sets() const { return {}; }

void Device::unknown(uint32_t addr, const char *what) const
{
    fault("%s: %s at 0x%08X is not implemented by the model", name().c_str(), what, addr);
}

namespace {
// Stands in while no memory is set, so memory_ is not null and the accessors need no test.
class NoMemory : public Memory {
  public:
    bool read(uint32_t, void *, size_t) override { return false; }
    bool write(uint32_t, const void *, size_t) override { return false; }
};
NoMemory g_no_memory;
} // namespace

Bus::Bus(std::initializer_list<RegisterRange> ranges) : memory_(&g_no_memory)
{
    for (const RegisterRange &r : ranges) {
        if (ranges_[r.base >> 28].size || (r.base & 0xF0000000) != ((r.base + r.size - 1) & 0xF0000000))
            fault("bus: register range 0x%08X (%u bytes) shares its top nibble or crosses one", r.base, r.size);
        // The index is taken before the table grows: if the first range has 0x1000 bytes it gets
        // pages 0 to 15, and the next range starts at 16.
        ranges_[r.base >> 28] = {r.base, r.size, uint32_t(pages_.size())};
        pages_.resize(pages_.size() + (r.size >> kPageBits));
    }
}

void Bus::attach(uint32_t base, Device *dev)
{
    dev->base_ = base;
    dev->mapped_ = true;
    for (const Device::Window &w : dev->windows()) map(base + w.offset, w.size, dev);
}

void Bus::map(uint32_t base, uint32_t size, Device *dev)
{
    const Range &r = ranges_[base >> 28];
    // An address below the range wraps to a large offset and is refused; the 64-bit sum keeps
    // offset plus size from wrapping.
    if (!r.size || base - r.base >= r.size || base - r.base + uint64_t(size) > r.size)
        fault("bus: cannot map a model at 0x%08X", base);
    for (uint32_t off = base - r.base; off < base - r.base + size; off += 1u << kPageBits) {
        Device *&page = pages_[r.first + (off >> kPageBits)];
        if (page) fault("bus: 0x%08X mapped twice", r.base + off);
        page = dev;
    }
    // attach() has already set the base, so a window at an offset does not move it.
    if (!dev->mapped_) dev->base_ = base;
    dev->mapped_ = true;
    last_page_ = 0;
}

void Bus::bad_access(uint32_t addr, unsigned bytes, bool write, uint32_t value) const
{
    const char *word = bytes == 4 ? "" : bytes == 2 ? "16-bit " : "byte ";
    // An address with an owner can only have come here misaligned.
    if (lookup(addr))
        fault("bus fault: unaligned %s%s at 0x%08X", bytes == 4 ? "register " : word, write ? "write" : "read", addr);
    if (!write) fault("bus fault: %sread of 0x%08X, where no hardware is", word, addr);
    fault("bus fault: %swrite of 0x%0*X to 0x%08X, where no hardware is", word, int(bytes * 2), value, addr);
}

std::vector<Access> Bus::writes_in(uint32_t base, uint32_t size) const
{
    std::vector<Access> out;
    // Addresses below base wrap past size, so one comparison checks both ends. Writes ignored by
    // an unclocked block are included, as they are logged first.
    for (const Access &a : log_)
        if ((a.kind == Access::Write || a.kind == Access::Write8 || a.kind == Access::Write16) && a.addr - base < size)
            out.push_back(a);
    return out;
}

uint32_t Bus::mem_read32(uint32_t addr) const
{
    uint32_t v;
    mem_read(addr, &v, sizeof v);
    return v;
}

void Bus::set_memory(Memory *m) { memory_ = m ? m : &g_no_memory; }

void Bus::mem_read(uint32_t addr, void *dst, size_t n) const
{
    if (!memory_->read(addr, dst, n))
        fault("bus fault: memory read of %zu bytes at 0x%08X, where no memory is", n, addr);
}

void Bus::mem_write(uint32_t addr, const void *src, size_t n) const
{
    if (!memory_->write(addr, src, n))
        fault("bus fault: memory write of %zu bytes at 0x%08X, where no writable memory is", n, addr);
}

} // namespace sim
