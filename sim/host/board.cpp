#include "sim/host/board.h"

#include <vector>

#include "board/system.h"
#include "sim/host/memory.h"

namespace sim {

namespace {
// The flash vector table as the bus sees it at 0x10000000: 120 words, made
// once for the process.
void build_flash_image()
{
    static std::vector<uint32_t> image;
    if (!image.empty()) return;
    image.resize(ZEB_VECTOR_COUNT);
    image[0] = 0x20020000; // initial stack pointer: top of SRAM
    for (unsigned i = 1; i < ZEB_VECTOR_COUNT; i++) image[i] = host_memory::fn_addr(__isr_vector[i]);
    host_memory::map_fixed(0x10000000, image.data(), image.size() * 4);
}
} // namespace

HostBoard::HostBoard(BoardOptions opt) : Board(opt)
{
    bus().set_memory(&host_memory::as_bus_memory());
    cpu().call_handler = [this](unsigned vector) { call_handler(vector); };
    build_flash_image();
}

void HostBoard::call_handler(unsigned vector)
{
    const uint32_t vtor = scb().vtor();
    const uint32_t entry = bus().mem_read32(vtor + 4 * vector);
    void (*handler)(void) = host_memory::fn_at(entry);
    if (!handler)
        fault("exception %u taken, but vector entry 0x%08X at 0x%08X is no handler", vector, entry, vtor + 4 * vector);
    handler();
}

} // namespace sim
