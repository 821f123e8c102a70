// What the emulator's own files share: Unicorn error checks, the Thumb
// instruction-length and FPU tests the decoders use, message helpers and a
// digest.
// Not for use outside sim/emulator/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/emulator/unicorn_api.h"

#include "sim/engine/fault.h"
#include "sim/machine/memory_map.h"

namespace sim::emu {

// The register ranges: MMIO whose accesses go to the board's bus.
struct MmioRange {
    uint32_t base, size;
};
constexpr MmioRange kMmio[] = {
    {kPeripheralBase, kPeripheralSize},
    {kAcceleratorBase, kAcceleratorSize},
    {kPrivateBusBase, kPrivateBusSize},
};

// FNV-1a over bytes fed in order: the digests of a snapshot (the image, the
// board's state).
struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void *p, size_t n)
    {
        for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t *>(p)[i]) * 0x100000001b3ull;
    }
    template <typename T> void add(const T &v) { add(&v, sizeof v); }
};

inline void check(uc_err e, const char *what)
{
    if (e != UC_ERR_OK) fault("emulator: %s failed: %s", what, unicorn().strerror(e));
}

// The first halfword of a 32-bit Thumb-2 instruction.
inline bool is_wide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

// A coprocessor instruction for CP10/CP11: the FPU's.
inline bool is_fpu(uint16_t hw1, uint16_t hw2)
{
    const unsigned top = hw1 >> 8;
    const bool coproc = (top & 0xEE) == 0xEC || (top & 0xEF) == 0xEE; // LDC/STC/MCRR/MRRC, CDP/MCR/MRC
    return coproc && ((hw2 >> 9) & 7) == 5;
}

inline std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// What a Cortex-M4 may trap an instruction for (Unicorn traps none of it):
// an access that must be aligned whatever CCR says (LDRD/STRD, LDM/STM,
// the exclusives and the FPU's loads and stores), a halfword or word access
// that CCR.UNALIGN_TRP makes trap when unaligned, or a division that
// CCR.DIV_0_TRP makes trap on a zero divisor. Transfers based on SP are none
// of them: SP is always word-aligned on the core.
struct TrapKind {
    enum Kind : uint8_t { None, Aligned, Unaligned, Divide } kind = None;
    const char *mnemonic = "";
    // The registers the address (base, index) or the divisor (index) is
    // computed from; -1: none.
    int8_t base = -1, index = -1;
};
TrapKind trap_kind(uint16_t hw1, uint16_t hw2);

// What Unicorn's interrupt number means, for a fault message.
const char *exception_name(uint32_t intno);

} // namespace sim::emu
