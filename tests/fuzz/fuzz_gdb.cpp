// Fuzz target: the GDB stub's packet layer (framing, checksums, escapes, and
// every command's parser) on arbitrary bytes from a debugger. The target
// behind it is a stand-in with 4 KB of memory that traps on any request the
// stub should never make: a register outside the description, or a memory
// access longer than a packet can carry.
//
// Input: the first byte picks the way in (even: the byte stream through the
// framer, odd: the rest as one packet, past the checksum); its bits 1-7 are
// also the signal of a fault's stop reply and the status of an exit, and
// the whole input the text of console output, which must come out as one
// packet each. Built and run by tests/fuzz/run.sh gdb.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sim/emulator/gdb_stub.h"

namespace {

struct Target final : sim::gdb::Target {
    uint8_t mem[4096] = {};
    uint8_t regs[64][8] = {};
    static void check_register(unsigned n)
    {
        if (!sim::gdb::find_register(n) || n >= 64) __builtin_trap();
    }
    static void check_length(size_t n)
    {
        if (n > sim::gdb::kMaxPacket) __builtin_trap();
    }
    bool read_register(unsigned n, uint8_t *b) override
    {
        check_register(n);
        memcpy(b, regs[n], sim::gdb::find_register(n)->size);
        return n != 3; // one register the target cannot read
    }
    bool write_register(unsigned n, const uint8_t *b) override
    {
        check_register(n);
        memcpy(regs[n], b, sim::gdb::find_register(n)->size);
        return true;
    }
    bool read_memory(uint32_t a, uint8_t *d, size_t n) override
    {
        check_length(n);
        if (a >= sizeof mem || n > sizeof mem - a) return false;
        memcpy(d, mem + a, n);
        return true;
    }
    bool write_memory(uint32_t a, const uint8_t *s, size_t n) override
    {
        check_length(n);
        if (a >= sizeof mem || n > sizeof mem - a) return false;
        memcpy(mem + a, s, n);
        return true;
    }
    bool breakpoint(uint32_t, bool) override { return true; }
    bool watchpoint(sim::gdb::Watch, uint32_t, uint32_t len, bool) override { return len > 0; }
    // The commands the emulator's target knows, as words one blank apart.
    bool monitor(std::string_view cmd, std::string *out) override
    {
        if (!cmd.empty() && (cmd.front() == ' ' || cmd.back() == ' ' || cmd.find("  ") != std::string_view::npos ||
                             cmd.find('\t') != std::string_view::npos))
            __builtin_trap(); // the stub passes words one blank apart
        for (const char *known : {"reset", "reset halt", "reset run", "halt", "resume", "help"})
            if (cmd == known) {
                *out = cmd == "help" ? sim::gdb::kMonitorHelp : "board reset\n";
                return true;
            }
        return false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static Target target;
    sim::gdb::Stub stub(target);
    sim::gdb::StopReason fault{sim::gdb::StopReason::Fault};
    fault.signal = data[0] >> 1;
    if (stub.stopped(fault).size() != 16 || sim::gdb::Stub::exited(data[0] >> 1).size() != 7) __builtin_trap();
    // Console output is hex: nothing in it needs an escape.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (sim::gdb::Stub::console(text).size() != 2 * size + 5) __builtin_trap();
    if (data[0] & 1) {
        const sim::gdb::Stub::Reply r =
            stub.handle(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
        if (r.text.size() > 2 * sim::gdb::kMaxPacket + 16) __builtin_trap(); // a reply larger than any packet
        return 0;
    }
    for (size_t i = 1; i < size; i++) {
        const sim::gdb::Stub::Output o = stub.feed(data[i]);
        if (o.bytes.size() > 4 * sim::gdb::kMaxPacket + 16) __builtin_trap();
    }
    return 0;
}
