#include "sim/engine/bus.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "sim/engine/fault.h"

namespace sim {

void Device::write8(uint32_t addr, uint8_t) { unknown(addr, "byte write"); }
uint8_t Device::read8(uint32_t addr) { unknown(addr, "byte read"); }
void Device::write16(uint32_t addr, uint16_t) { unknown(addr, "16-bit write"); }
uint16_t Device::read16(uint32_t addr) { unknown(addr, "16-bit read"); }

void Device::unknown(uint32_t addr, const char *what) const
{
    fault("%s: %s at 0x%08X is not implemented by the model", name().c_str(), what, addr);
}

namespace {
// Address ranges that hold registers; anything else is not a register.
struct Range {
    uint32_t base, size;
};
constexpr Range kRegisterRanges[] = {
    {0x40000000, 0x00100000}, // peripherals
    {0x50000000, 0x01000000}, // CNN accelerator
    {0xE000E000, 0x00001000}, // core: SysTick, NVIC, SCB
};
} // namespace

void Bus::map(uint32_t base, uint32_t size, Device *dev)
{
    if (windows_.empty()) {
        for (const Range &r : kRegisterRanges) windows_.push_back({r.base, r.size, std::vector<Device *>(r.size >> kPageBits)});
    }
    for (Window &w : windows_) {
        if (base >= w.base && base - w.base + uint64_t(size) <= w.size) {
            for (uint32_t off = base - w.base; off < base - w.base + size; off += 1u << kPageBits) {
                if (w.pages[off >> kPageBits]) fault("bus: 0x%08X mapped twice", w.base + off);
                w.pages[off >> kPageBits] = dev;
            }
            return;
        }
    }
    fault("bus: cannot map a model at 0x%08X", base);
}

Device *Bus::lookup(uint32_t addr) const
{
    for (const Window &w : windows_) {
        if (addr - w.base < w.size) return w.pages[(addr - w.base) >> kPageBits];
    }
    return nullptr;
}

Device *Bus::find(uint32_t addr) const { return lookup(addr); }

uint32_t Bus::read32(uint32_t addr, bool *steady)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: read of 0x%08X, where no hardware is", addr);
    if (addr & 3) fault("bus fault: unaligned register read at 0x%08X", addr);
    // A block whose clock is gated off does not answer: reads give 0.
    const uint32_t v = (d->clock && !*d->clock) ? 0 : d->read32(addr);
    if (tracing_) log_.push_back({Access::Read, addr, v});
    if (steady) *steady = d->steady(addr);
    return v;
}

void Bus::write32(uint32_t addr, uint32_t value)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: write of 0x%08X to 0x%08X, where no hardware is", value, addr);
    if (addr & 3) fault("bus fault: unaligned register write at 0x%08X", addr);
    if (tracing_) log_.push_back({Access::Write, addr, value});
    if (d->clock && !*d->clock) return; // a block without its clock ignores writes
    d->write32(addr, value);
}

void Bus::write8(uint32_t addr, uint8_t value)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: byte write of 0x%02X to 0x%08X, where no hardware is", value, addr);
    if (tracing_) log_.push_back({Access::Write8, addr, value});
    if (d->clock && !*d->clock) return;
    d->write8(addr, value);
}

uint8_t Bus::read8(uint32_t addr, bool *steady)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: byte read of 0x%08X, where no hardware is", addr);
    const uint8_t v = (d->clock && !*d->clock) ? 0 : d->read8(addr);
    if (tracing_) log_.push_back({Access::Read8, addr, v});
    if (steady) *steady = d->steady(addr);
    return v;
}

void Bus::write16(uint32_t addr, uint16_t value)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: 16-bit write of 0x%04X to 0x%08X, where no hardware is", value, addr);
    if (addr & 1) fault("bus fault: unaligned 16-bit write at 0x%08X", addr);
    if (tracing_) log_.push_back({Access::Write16, addr, value});
    if (d->clock && !*d->clock) return;
    d->write16(addr, value);
}

uint16_t Bus::read16(uint32_t addr, bool *steady)
{
    Device *d = lookup(addr);
    if (!d) fault("bus fault: 16-bit read of 0x%08X, where no hardware is", addr);
    if (addr & 1) fault("bus fault: unaligned 16-bit read at 0x%08X", addr);
    const uint16_t v = (d->clock && !*d->clock) ? 0 : d->read16(addr);
    if (tracing_) log_.push_back({Access::Read16, addr, v});
    if (steady) *steady = d->steady(addr);
    return v;
}

std::vector<Access> Bus::writes_in(uint32_t base, uint32_t size) const
{
    std::vector<Access> out;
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

Bus::Bus() : memory_(&host_memory::as_bus_memory()) {}

void Bus::set_memory(Memory *m) { memory_ = m ? m : &host_memory::as_bus_memory(); }

void Bus::mem_read(uint32_t addr, void *dst, size_t n) const
{
    if (!memory_->read(addr, dst, n)) fault("bus fault: memory read of %zu bytes at 0x%08X, where no memory is", n, addr);
}

void Bus::mem_write(uint32_t addr, const void *src, size_t n) const
{
    if (!memory_->write(addr, src, n))
        fault("bus fault: memory write of %zu bytes at 0x%08X, where no writable memory is", n, addr);
}

// ---- host memory -----------------------------------------------------------
//
// Host data is mapped in 64 KB chunks. Mapping a chunk also maps the chunk
// after it at the next bus chunk, so any buffer of up to 64 KB that starts in
// a mapped chunk is contiguous on the bus as it is on the host.
namespace host_memory {
namespace {
constexpr unsigned kChunkBits = 16;
constexpr uintptr_t kChunk = uintptr_t(1) << kChunkBits;

struct Fixed {
    uint32_t bus;
    const void *host;
    size_t size;
};

struct State {
    std::mutex lock;
    std::unordered_map<uintptr_t, uint32_t> chunk_to_bus; // host chunk index -> bus chunk index
    std::vector<uintptr_t> bus_to_chunk;                  // bus chunk - first -> host chunk index
    std::vector<Fixed> fixed;
    std::vector<void (*)(void)> functions;
    std::unordered_map<void (*)(void), uint32_t> function_index;
};

State &state()
{
    static State s;
    return s;
}

constexpr uint32_t kFirstBusChunk = kRamBase >> kChunkBits;
constexpr uint32_t kBusChunks = (kRamEnd - kRamBase) >> kChunkBits;
} // namespace

uint32_t bus_addr(const volatile void *p)
{
    if (p == nullptr) return 0;
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    const uintptr_t hp = reinterpret_cast<uintptr_t>(p);
    for (const Fixed &f : s.fixed) {
        const uintptr_t h = reinterpret_cast<uintptr_t>(f.host);
        if (hp - h < f.size) return f.bus + uint32_t(hp - h);
    }
    const uintptr_t chunk = hp >> kChunkBits;
    auto it = s.chunk_to_bus.find(chunk);
    if (it == s.chunk_to_bus.end()) {
        if (s.bus_to_chunk.size() + 2 > kBusChunks) fault("host memory: bus address space exhausted");
        const uint32_t b = uint32_t(s.bus_to_chunk.size());
        s.bus_to_chunk.push_back(chunk);
        s.bus_to_chunk.push_back(chunk + 1);
        it = s.chunk_to_bus.emplace(chunk, b).first;
        s.chunk_to_bus.emplace(chunk + 1, b + 1);
    }
    return ((kFirstBusChunk + it->second) << kChunkBits) | uint32_t(hp & (kChunk - 1));
}

void *host_ptr(uint32_t addr, size_t n)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (const Fixed &f : s.fixed) {
        if (addr >= f.bus && uint64_t(addr) - f.bus + n <= f.size)
            return const_cast<char *>(static_cast<const char *>(f.host)) + (addr - f.bus);
    }
    if (addr < kRamBase || addr >= kRamEnd) return nullptr;
    const uint32_t first = (addr >> kChunkBits) - kFirstBusChunk;
    const uint32_t last = uint32_t((uint64_t(addr) + (n ? n - 1 : 0)) >> kChunkBits) - kFirstBusChunk;
    if (last >= s.bus_to_chunk.size()) return nullptr;
    // Every chunk touched must follow its predecessor on the host too.
    for (uint32_t c = first + 1; c <= last; c++)
        if (s.bus_to_chunk[c] != s.bus_to_chunk[c - 1] + 1) return nullptr;
    return reinterpret_cast<void *>((s.bus_to_chunk[first] << kChunkBits) | (addr & (kChunk - 1)));
}

void map_fixed(uint32_t bus, const void *host, size_t size)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (Fixed &f : s.fixed) {
        if (f.bus == bus) {
            f = Fixed{bus, host, size};
            return;
        }
    }
    s.fixed.push_back(Fixed{bus, host, size});
}

uint32_t fn_addr(void (*fn)(void))
{
    if (fn == nullptr) return 0;
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.function_index.find(fn);
    if (it == s.function_index.end()) {
        it = s.function_index.emplace(fn, uint32_t(s.functions.size())).first;
        s.functions.push_back(fn);
    }
    return kCodeBase + it->second * 8 + 1; // Thumb bit set, as on the chip
}

namespace {
class HostBusMemory final : public Memory {
  public:
    bool read(uint32_t addr, void *dst, size_t n) override
    {
        const void *src = host_ptr(addr, n);
        if (!src) return false;
        std::memcpy(dst, src, n);
        return true;
    }
    bool write(uint32_t addr, const void *src, size_t n) override
    {
        void *dst = host_ptr(addr, n);
        if (!dst || addr < kRamBase) return false; // the flash image is read-only
        std::memcpy(dst, src, n);
        return true;
    }
};
} // namespace

Memory &as_bus_memory()
{
    static HostBusMemory m;
    return m;
}

void (*fn_at(uint32_t addr))(void)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (addr < kCodeBase || addr >= kCodeEnd || (addr & 7) != 1) return nullptr;
    const uint32_t i = (addr - kCodeBase) / 8;
    return i < s.functions.size() ? s.functions[i] : nullptr;
}

} // namespace host_memory
} // namespace sim
