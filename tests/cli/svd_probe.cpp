// What the models of a fresh board say about their registers, for the check
// of vboard --svd (svd_test.py):
//
//   svd_probe map            one line per block of the memory map:
//                            block NAME BASE IRQ LINES
//   svd_probe names          one line per register the models name, found by
//                            asking every half word of each block's ranges:
//                            reg ADDRESS BLOCK REGISTER
//   svd_probe read < LIST    for each line "ADDRESS BITS" of the list, the
//                            value a read of the fresh model gives:
//                            read ADDRESS VALUE
//
// Reads go to the model itself, past its clock gate (gated off, a block
// reads 0 on the bus), as the board is after its reset; but the
// accelerator's quadrants answer only when powered, so GCFR powers them and
// their memories before the first read of the accelerator (the list is in
// address order: GCFR's own registers come before).
#include <cstdio>
#include <iostream>
#include <string>

#include "sim/machine/board.h"
#include "sim/machine/memory_map.h"

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    sim::Board board;
    if (what == "map") {
        for (const sim::BlockRow &r : sim::kMemoryMap)
            printf("block %.*s 0x%08X %d %d\n", int(r.name.size()), r.name.data(), r.base, r.irq, r.irqs);
    } else if (what == "names") {
        for (const sim::BlockRow &r : sim::kMemoryMap) {
            const sim::Device &dev = *board.bus().find(r.base);
            for (const sim::Device::Window &w : dev.windows())
                for (uint32_t off = w.offset; off < w.offset + w.size; off += 2)
                    if (const char *name = dev.reg_name(r.base + off))
                        printf("reg 0x%08X %s %s\n", r.base + off, dev.name().c_str(), name);
        }
    } else if (what == "read") {
        std::string addr;
        unsigned bits;
        bool powered = false;
        while (std::cin >> addr >> bits) {
            const uint32_t a = uint32_t(std::stoul(addr, nullptr, 16));
            sim::Device &dev = *board.bus().find(a);
            if (&dev == &board.cnn() && !powered) { // GCFR's own registers were read before (in address order)
                sim::Gcfr &gcfr = board.gcfr();
                gcfr.write32(gcfr.address(sim::Gcfr::Reg::Power), 0xF);
                gcfr.write32(gcfr.address(sim::Gcfr::Reg::Memories), 0xF);
                powered = true;
            }
            const uint32_t v = bits == 16 ? dev.read16(a) : dev.read32(a);
            printf("read 0x%08X 0x%08X\n", a, v);
        }
    } else {
        fputs("usage: svd_probe map | names | read < LIST\n", stderr);
        return 2;
    }
    return 0;
}
