// The core layer of the virtual board: registers are 4-byte slots of
// reserved (inaccessible) host address space, one window from the first
// peripheral to the end of the core's private peripherals; an access to a
// slot becomes a bus access at its chip address. The window is placed
// wherever the host's mmap puts it, away from the low addresses that
// sanitizers reserve.
#include <sys/mman.h>

#include <cstdint>

#include "periph/zeb_core.h"
#include "sim/engine/fault.h"
#include "sim/host/memory.h"
#include "sim/machine/board.h"
#include "sim/machine/memory_map.h"

namespace {

// From the peripherals, past the CNN accelerator, to the end of the core's private peripheral bus.
constexpr uint32_t kWindowChip = sim::kPeripheralBase;
constexpr uint32_t kWindowSize = sim::kPrivateBusBase + sim::kPrivateBusSize - kWindowChip;

// Reserved when the firmware first asks for a register's address.
uintptr_t g_window = 0;

uintptr_t window()
{
    if (g_window) return g_window;
    void *p = mmap(nullptr, kWindowSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        sim::log("vboard: cannot reserve the register window\n");
        _exit(2);
    }
    g_window = reinterpret_cast<uintptr_t>(p);
    return g_window;
}

inline uint32_t chip_addr(const volatile void *reg)
{
    const uintptr_t off = reinterpret_cast<uintptr_t>(reg) - g_window;
    if (off >= kWindowSize) [[unlikely]]
        sim::fault("register access through %p, which is no register address", const_cast<void *>(reg));
    return kWindowChip + uint32_t(off);
}

sim::Board &board()
{
    sim::Board *b = sim::Board::current();
    if (!b) {
        sim::log("vboard: the firmware touched the hardware with no virtual board running\n");
        _exit(2);
    }
    return *b;
}

} // namespace

extern "C" {

volatile void *zeb_host_mmio(uint32_t chip)
{
    if (chip - kWindowChip >= kWindowSize) sim::fault("no hardware registers at 0x%08X", chip);
    return reinterpret_cast<volatile void *>(window() + (chip - kWindowChip));
}

uint32_t zeb_host_read32(const volatile void *reg) { return board().read32(chip_addr(reg)); }
void zeb_host_write32(const volatile void *reg, uint32_t value) { board().write32(chip_addr(reg), value); }
void zeb_mmio_write8(uint32_t chip, uint8_t value) { board().write8(chip, value); }
uint16_t zeb_host_read16(const volatile void *reg) { return board().read16(chip_addr(reg)); }
void zeb_host_write16(const volatile void *reg, uint16_t value) { board().write16(chip_addr(reg), value); }
uint8_t zeb_host_read8(const volatile void *reg) { return board().read8(chip_addr(reg)); }
void zeb_host_write8(const volatile void *reg, uint8_t value) { board().write8(chip_addr(reg), value); }

uint32_t zeb_bus_addr(const volatile void *p) { return sim::host_memory::bus_addr(p); }

void *zeb_bus_ptr(uint32_t bus)
{
    void *p = sim::host_memory::host_ptr(bus, 1);
    if (!p && bus) sim::fault("bus address 0x%08X is no memory the firmware owns", bus);
    return p;
}

uint32_t zeb_fn_addr(zeb_vector_t fn) { return sim::host_memory::fn_addr(fn); }

void zeb_irq_disable(void) { board().cpu().irq_disable(); }
void zeb_irq_enable(void) { board().cpu().irq_enable(); }
void zeb_wfi(void) { board().cpu().wfi(); }
void zeb_dmb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void zeb_dsb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void zeb_isb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// One core, interrupts taken only at register accesses and hints: nothing can
// come between a load and a store, so the exclusive store always succeeds
// unless the location was written by a handler (not modelled: none does).
uint32_t zeb_ldrex(volatile uint32_t *addr) { return *addr; }
uint32_t zeb_strex(volatile uint32_t *addr, uint32_t value)
{
    *addr = value;
    return 0;
}

void zeb_poll_hint(void) { board().cpu().poll_hint(); }
void zeb_host_shared_access(void) { board().cpu().shared_access(); }

void zeb_halt(void) { board().halt(1, "the firmware stopped (halted)"); }

void zeb_host_default_handler(const char *name)
{
    board().halt(2, std::string("the firmware reached the default handler ") + name + " (an unexpected exception)");
}

} // extern "C"

// The same reads as the chip's loop; while it runs, the CPU may count reads
// that cannot see a change instead of making them (Cpu::wait_for_change).
void zeb_wait_set(zeb_reg_t *reg, uint32_t mask)
{
    sim::Board &b = board();
    const uint32_t addr = chip_addr(reg);
    b.cpu().wait_on(addr);
    while (!(b.read32(addr) & mask)) {}
    b.cpu().wait_on(0);
}
