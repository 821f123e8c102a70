// Setting up the emulated chip: Unicorn's memory map, the image's segments
// at their load addresses, the hooks, and the board's CPU and memory
// interface.
#include "sim/emulator/emulator.h"

#include <cstring>

#include "sim/emulator/internal.h"

namespace sim {

using emu::check;

Emulator::Emulator(Board &board, const ElfImage &elf)
    : board_(board), elf_(elf), flash_(kFlashSize, 0xFF) /* erased flash reads as ones */,
      flash_blocks_(kFlashSize / 2), deferral_(board.jitter("core"), kMaxDeferredBlocks)
{
    // Thumb mode only, and the Cortex-M4 model before anything else: with the
    // M-profile mode flag Unicorn would stay a Cortex-M33.
    check(uc_api_.open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
    check(uc_api_.ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), int(UC_CPU_ARM_CORTEX_M4)), "selecting the Cortex-M4");

    check(uc_api_.mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_ALL), "mapping flash");
    // Unicorn 2.0.1 takes every store to memory through its check for code
    // on the stored-to page, and that check costs several allocations more
    // where its page table holds code nearby (one table a few MB of its
    // memory offsets wide). A spacer mapped and unmapped again between flash
    // and SRAM puts SRAM's offsets in a table of their own.
    constexpr uint32_t kSpacerBase = 0x60000000, kSpacerSize = 0x00800000; // nothing of the chip is there
    check(uc_api_.mem_map(uc_, kSpacerBase, kSpacerSize, UC_PROT_NONE), "mapping a spacer");
    check(uc_api_.mem_map(uc_, kSramBase, kSramSize, UC_PROT_ALL), "mapping SRAM");
    check(uc_api_.mem_unmap(uc_, kSpacerBase, kSpacerSize), "unmapping the spacer");
    regions_.reserve(std::size(emu::kMmio));
    for (const emu::MmioRange &r : emu::kMmio) {
        regions_.push_back({this, r.base});
        check(uc_api_.mmio_map(uc_, r.base, r.size, mmio_read, &regions_.back(), mmio_write, &regions_.back()),
              "mapping registers");
    }

    load_image();
    check(uc_api_.mem_protect(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "protecting flash");

    uc_hook h;
    check(uc_api_.hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0), "the block hook");
    check(uc_api_.hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(hook_intr), this, 1, 0),
          "the interrupt hook");
    check(uc_api_.hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(hook_unmapped),
                           this, 1, 0),
          "the memory fault hook");
    find_wfi();

    board_.cpu().attach(this, kAccessCycles);
    board_.scb().on_ccr = [this] {
        sites_stale_ = true;
        check_ = true;
    };
    board_.bus().set_memory(this);
}

// The segments at their load addresses: code and constants in flash, the
// initialised data's image after them (the start-up code copies it).
void Emulator::load_image()
{
    // SRAM holds no known value at power-on: fill it with a fixed noise
    // pattern, so start-up code that leaves a variable uninitialised finds
    // garbage there, not the zeros a fresh mapping would give.
    {
        std::vector<uint8_t> noise(kSramSize);
        uint32_t x = 0x2545F491u;
        for (size_t i = 0; i < noise.size(); i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(&noise[i], &x, 4);
        }
        check(uc_api_.mem_write(uc_, kSramBase, noise.data(), noise.size()), "filling SRAM");
    }
    for (const ElfImage::Segment &s : elf_.segments()) {
        if (s.bytes.empty()) continue;
        const uint64_t end = uint64_t(s.paddr) + s.bytes.size();
        if (s.paddr >= kFlashBase && end <= uint64_t(kFlashBase) + kFlashSize) {
            std::memcpy(&flash_[s.paddr - kFlashBase], s.bytes.data(), s.bytes.size());
        } else if (s.paddr >= kSramBase && end <= uint64_t(kSramBase) + kSramSize) {
            check(uc_api_.mem_write(uc_, s.paddr, s.bytes.data(), s.bytes.size()), "loading a segment into SRAM");
        } else {
            fault("emulator: a segment of %zu bytes at 0x%08X lies outside flash and SRAM", s.bytes.size(), s.paddr);
        }
    }
    check(uc_api_.mem_write(uc_, kFlashBase, flash_.data(), flash_.size()), "loading flash");
}

Emulator::~Emulator()
{
    board_.cpu().attach(nullptr, 0);
    board_.scb().on_ccr = nullptr;
    board_.bus().set_memory(nullptr);
    if (uc_) uc_api_.close(uc_);
}

// WFI only ends Unicorn's run without a word: every WFI in the code gets a
// hook of its own.
void Emulator::find_wfi()
{
    for (const ElfImage::CodeRange &r : elf_.code()) {
        if (r.begin < kFlashBase || r.end > kFlashBase + kFlashSize) continue;
        for (uint32_t pc = r.begin & ~1u; pc + 2 <= r.end;) {
            const uint16_t hw1 = halfword(pc);
            const bool wide = emu::is_wide(hw1) && pc + 4 <= r.end;
            const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
            if ((!wide && hw1 == 0xBF30) || (wide && hw1 == 0xF3AF && hw2 == 0x8003)) {
                uc_hook h;
                check(uc_api_.hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_wfi), this, pc, pc),
                      "a WFI hook");
            }
            pc += wide ? 4 : 2;
        }
    }
}

} // namespace sim
