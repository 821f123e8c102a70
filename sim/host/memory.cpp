// Host memory on the bus.
//
// Host data is mapped in 64 KB chunks. Mapping a chunk also maps the chunk
// after it at the next bus chunk, so any buffer of up to 64 KB that starts in
// a mapped chunk is contiguous on the bus as it is on the host.
#include "sim/host/memory.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sim/engine/fault.h"

namespace sim {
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
