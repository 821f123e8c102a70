// A fresh virtual board per test. The firmware's own globals (driver state)
// live for the whole test program, as they would across warm restarts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/system.h"
#include "sim/host/board.h"

class BoardTest : public ::testing::Test {
  protected:
    sim::HostBoard board;

    // As after SystemInit: the core clock is known (the clock switches and
    // delays compute their waits from it).
    BoardTest() { SystemCoreClockUpdate(); }

    // Writes recorded since the last start_trace(), for one register block.
    std::vector<sim::Access> writes(uint32_t base, uint32_t size = 0x100) { return board.bus().writes_in(base, size); }
    void start_trace() { board.bus().trace(true); }
    // Accesses as "W 0x40008030=0x00000040"-style lines, for readable failures.
    static std::vector<std::string> lines(const std::vector<sim::Access> &log);
    double now_us() const { return double(board.now()) / double(sim::kPsPerUs); }
};

inline std::vector<std::string> BoardTest::lines(const std::vector<sim::Access> &log)
{
    std::vector<std::string> out;
    char buf[48];
    for (const sim::Access &a : log) {
        static const char *const kinds[] = {"R", "W", "B", "H", "r8", "r16"};
        snprintf(buf, sizeof buf, "%s 0x%08X=0x%08X", kinds[a.kind], a.addr, a.value);
        out.push_back(buf);
    }
    return out;
}

// Register access with the offsets of the hardware tables, for expectations.
inline std::string W(uint32_t addr, uint32_t value)
{
    char buf[48];
    snprintf(buf, sizeof buf, "W 0x%08X=0x%08X", addr, value);
    return buf;
}
