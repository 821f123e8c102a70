// Host memory <-> 32-bit bus addresses, for the whole process (firmware RAM
// holds bus addresses across virtual boards, e.g. the RAM vector table).
//
// Built for the host, the firmware's RAM is ordinary host memory: every host
// address it hands to the hardware (VTOR, DMA addresses, vector entries) gets
// a 32-bit bus address here, and the blocks reach that memory through the
// bus's memory interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/engine/bus.h"

namespace sim::host_memory {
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
} // namespace sim::host_memory
