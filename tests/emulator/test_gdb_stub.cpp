// The GDB stub's packet layer: what goes back on the wire for what the
// debugger sends (framing, checksums, escapes, oversize and malformed
// packets), and what reaches the target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/emulator/gdb_stub.h"

namespace {

// 64 bytes of memory at 0x20000000, the registers as bytes.
struct FakeTarget : sim::gdb::Target {
    uint8_t mem[64] = {};
    // Eight bytes a slot hold the widest register, a double. A 32-bit register uses the first
    // four, lowest byte first.
    uint8_t regs[64][8] = {};
    // Breakpoint, watchpoint and monitor calls in order of arrival, as text, so a test can compare
    // the whole sequence at once. Memory and register accesses leave no entry.
    std::vector<std::string> calls;
    // Copies eight bytes whatever the register's size, so b needs room for eight. The comma
    // expression makes the result true once the copy is done, and the && skips the copy for a
    // number out of range.
    bool read_register(unsigned n, uint8_t *b) override { return n < 64 && (memcpy(b, regs[n], 8), true); }
    bool write_register(unsigned n, const uint8_t *b) override
    {
        if (n >= 64) return false;
        // The size comes from the stub's own register table: a 4-byte write leaves the upper half
        // of the slot as it was.
        memcpy(regs[n], b, sim::gdb::find_register(n)->size);
        return true;
    }
    // The first comparison keeps the subtraction from wrapping for addresses below the base. The
    // end may touch the limit: 0x2000003C with n = 4 gives 60 + 4 = 64 and fits, n = 5 does not.
    bool in(uint32_t a, size_t n) const { return a >= 0x20000000 && a - 0x20000000 + n <= sizeof mem; }
    bool read_memory(uint32_t a, uint8_t *d, size_t n) override
    {
        return in(a, n) && (memcpy(d, mem + (a - 0x20000000), n), true);
    }
    bool write_memory(uint32_t a, const uint8_t *s, size_t n) override
    {
        return in(a, n) && (memcpy(mem + (a - 0x20000000), s, n), true);
    }
    bool breakpoint(uint32_t a, bool on) override
    {
        // The address is recorded in decimal: 0x10000100 becomes "break 268435712".
        return calls.push_back((on ? "break " : "unbreak ") + std::to_string(a)), true;
    }
    bool watchpoint(sim::gdb::Watch k, uint32_t a, uint32_t len, bool on) override
    {
        calls.push_back((on ? "watch " : "unwatch ") + std::to_string(int(k)) + " " + std::to_string(a) + " " +
                        std::to_string(len));
        return true;
    }
    bool monitor(std::string_view cmd, std::string *out) override
    {
        calls.push_back("monitor " + std::string(cmd));
        // The command must match exactly, blanks included. On a refusal *out stays untouched, and
        // the text the debugger then sees is the stub's own.
        if (cmd != "halt" && cmd != "reset halt") return false;
        *out = "hi\n";
        return true;
    }
};

// A packet as the protocol frames it: the checksum is the byte sum modulo 256.
std::string wire(const std::string &payload)
{
    // The payload goes in as it stands, so one holding '#', '$' or '}' as data must already be
    // escaped. Summing as unsigned char keeps bytes above 0x7F from counting as negative. For
    // "qAttached" the sum is 0x38F, hence "#8f"; an empty payload gives "$#00".
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + payload + "#" + cs;
}

// What a run of input bytes produced in total: the replies joined together, and whether a resume,
// an interrupt or a stray byte turned up on the way.
struct Exchange {
    std::string out;
    sim::gdb::Stub::Resume resume = sim::gdb::Stub::Resume::None;
    bool interrupt = false, stray = false;
};

// Feeds one byte at a time, as a connection would. The stub keeps its state between calls, so a
// second feed() goes on where the first ended.
Exchange feed(sim::gdb::Stub &stub, const std::string &in)
{
    Exchange r;
    for (unsigned char c : in) {
        const sim::gdb::Stub::Output o = stub.feed(c);
        r.out += o.bytes;
        // Most bytes ask for nothing, so None must not overwrite a request seen earlier. With two
        // requests in one input the later one wins.
        if (o.resume != sim::gdb::Stub::Resume::None) r.resume = o.resume;
        r.interrupt |= o.interrupt;
        r.stray |= o.stray;
    }
    return r;
}

// The expected output includes the '+' or '-' that acknowledges the packet, apart from the reply.
// A correctly framed packet with bad contents therefore still gets '+' before its error: E01 for a
// malformed request, E14 for a well-formed read that the target refuses.
TEST(GdbStub, WireExchanges)
{
    using R = sim::gdb::Stub::Resume;
    // 5001 bytes of payload, above the 0x1000 (4096) the stub announces as its PacketSize.
    const std::string big = "m" + std::string(5000, '0');
    const struct {
        const char *what;
        std::string in, out;
        // Cases that leave this out also check that their packet does not set the target running.
        R resume = R::None;
    } cases[] = {
        {"a good packet is acknowledged and answered", "$qAttached#8f", "+$1#31"},
        {"a bad checksum is refused with a NAK", "$qAttached#00", "-"},
        {"a checksum that is no hex is refused", "$qAttached#zz", "-"},
        {"a NAK from the debugger repeats the last reply", "$qAttached#8f-", "+$1#31$1#31"},
        {"bytes before a packet and acknowledgements are ignored", "xyz+$qAttached#8f+", "+$1#31"},
        {"a packet cut short by a new '$' is dropped", "$qAtt$qAttached#8f", "+$1#31"},
        {"an oversize packet is answered with an error", wire(big), "+" + wire("E01")},
        {"a malformed address is an error", wire("mzz,4"), "+" + wire("E01")},
        {"a read without a length is an error", wire("m20000000"), "+" + wire("E01")},
        {"a read of nothing is an error", wire("m20000000,0"), "+" + wire("E01")},
        {"an address of more than 32 bits is an error", wire("m120000000,4"), "+" + wire("E01")},
        {"memory the target refuses is an error", wire("m30000000,4"), "+" + wire("E14")},
        {"M with too few hex digits is an error", wire("M20000000,4:0102"), "+" + wire("E01")},
        {"a register value of the wrong size is an error", wire("P0=0102"), "+" + wire("E01")},
        {"an unknown register is an error", wire("p10"), "+" + wire("E01")},
        {"an unknown breakpoint type is not supported", wire("Z7,0,0"), "+" + wire("")},
        {"an unknown command is not supported", wire("Jx"), "+" + wire("")},
        {"an unknown vCont action is an error", wire("vCont;r0,4"), "+" + wire("E01")},
        {"continue has no reply until the stop", wire("c"), "+", R::Continue},
        {"vCont;s:1;c steps", wire("vCont;s:1;c"), "+", R::Step},
        {"detach says OK", wire("D"), "+" + wire("OK"), R::Detach},
        {"kill has no reply", wire("k"), "+", R::Kill},
        {"monitor output comes back in hex", wire("qRcmd,68616c74"), "+" + wire("68690a")},
        {"an unknown monitor command says so, in hex", wire("qRcmd,6e6f"),
         "+" + wire("756e6b6e6f776e206d6f6e69746f7220636f6d6d616e6420276e6f2720286d6f6e69746f722068656c70206c6973"
                    "7473207468656d290a")},
        {"in extended mode run restarts the board, its stop reply to follow", wire("!") + wire("vRun;"),
         "+" + wire("OK") + "+", R::Restart},
        {"... and kill leaves the run to the next run", wire("!") + wire("vKill;1"),
         "+" + wire("OK") + "+" + wire("OK")},
        {"run is refused outside extended mode", wire("vRun;"), "+" + wire("E01")},
        {"bs goes one instruction back, its stop reply to follow", wire("bs"), "+", R::ReverseStep},
        {"bc goes back to the last hit, its stop reply to follow", wire("bc"), "+", R::ReverseContinue},
        {"another b packet is not supported", wire("b9600"), "+" + wire("")},
    };
    for (const auto &c : cases) {
        // A fresh target and stub for each case: extended mode, switched on by "!" in one case,
        // would otherwise let the later "vRun;" through where a refusal is expected.
        FakeTarget target;
        sim::gdb::Stub stub(target);
        const Exchange r = feed(stub, c.in);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.resume, c.resume) << c.what;
    }
}

TEST(GdbStub, EscapedBinaryWriteReachesMemory)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    // '}' escapes the next byte (xor 0x20): 0x7d, 0x23 ('#'), 0x24 ('$'), 0x2a ('*').
    const std::string payload = "X20000004,4:}]}\x03}\x04}\x0a";
    // The length in the packet counts bytes after unescaping: eight are sent here for the four
    // written.
    EXPECT_EQ(feed(stub, wire(payload)).out, "+" + wire("OK"));
    EXPECT_EQ(std::vector<uint8_t>(target.mem + 4, target.mem + 8), (std::vector<uint8_t>{0x7d, 0x23, 0x24, 0x2a}));
    // Reads one byte more on either side; both are still 0, so the write touched nothing next to
    // its range.
    EXPECT_EQ(feed(stub, wire("m20000003,6")).out, "+" + wire("007d23242a00"));
}

// The sum runs over the escaped bytes: 4 * 0x7d + 0x5d + 0x03 + 0x04 + 0x0a = 0x262, hence "#62".
TEST(GdbStub, RepliesEscapeFramingCharacters)
{
    // '}', '#', '$', '*' go out as '}' and the byte xor 0x20; the checksum covers what is sent.
    EXPECT_EQ(sim::gdb::frame("}#$*"), "$}]}\x03}\x04}\x0a#62");
}

TEST(GdbStub, CtrlCOutsideAPacketIsAnInterrupt)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    EXPECT_TRUE(feed(stub, "\x03").interrupt);
    // The same stub takes an ordinary packet next, and the interrupt is not reported again.
    EXPECT_FALSE(feed(stub, wire("g")).interrupt);
}

// What tells a debugger from a stray connection: a byte between packets
// that is none of '$', '+', '-' and Ctrl-C (inside a packet anything goes).
TEST(GdbStub, StrayBytesBetweenPacketsAreFlagged)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    EXPECT_TRUE(feed(stub, "garbage").stray);
    // The hex spells "garbage" once more, now inside a packet. The acknowledgements and the Ctrl-C
    // around it do not count as stray either.
    EXPECT_FALSE(feed(stub, "+" + wire("qRcmd,67617262616765") + "-\x03").stray);
}

TEST(GdbStub, MonitorCommandsArriveAsWordsOneBlankApart)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    // " reset \t halt " in hex.
    EXPECT_EQ(stub.handle("qRcmd,2072657365742009202068616c7420").text, "68690a");
    // The target compares whole strings, so it accepts the command just because the stub trimmed
    // the ends and turned the blanks and the tab between the words into one blank.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"monitor reset halt"}));
}

TEST(GdbStub, RegistersAndPointsReachTheTarget)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    // Register numbers in p and P are hex: 0x19 is 25 and 0x1a is 26. The value is the register's
    // bytes in memory order, two digits each.
    feed(stub, wire("P19=78563412") + wire("P1a=0100000000000080"));
    EXPECT_EQ(target.regs[25][0], 0x78); // xpsr, little-endian
    EXPECT_EQ(target.regs[26][7], 0x80); // d0, 8 bytes
    // Four bytes come back although the target filled eight: the reply is cut to the register's
    // size.
    EXPECT_EQ(feed(stub, wire("p19")).out, "+" + wire("78563412"));
    // g: r0-r15, xpsr, d0-d15, fpscr, msp, psp, primask, basepri, faultmask, control = 17 * 4 + 16 * 8 + 4 + 6 * 4 bytes.
    const std::string g = feed(stub, wire("g")).out;
    // '+' and '$', two hex digits for each of the 224 bytes, then '#' and two checksum digits: 453
    // characters.
    EXPECT_EQ(g.size(), 1 + 1 + 2 * 224 + 3);
    feed(stub, wire("P30=02000000"));
    EXPECT_EQ(target.regs[48][0], 2); // control
    // Z sets and z removes. Types 0 and 1 both end in the target's breakpoint(), which gets no
    // length; types 2, 3 and 4 arrive as watch kinds 0, 1 and 2 with theirs.
    feed(stub, wire("Z0,10000100,2") + wire("z1,10000100,2") + wire("Z2,20000010,4") + wire("Z3,20000010,1") +
                   wire("z4,20000010,2"));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"break 268435712", "unbreak 268435712", "watch 0 536870928 4",
                                                      "watch 1 536870928 1", "unwatch 2 536870928 2"}));
}

TEST(GdbStub, StopRepliesNameTheWatchpoint)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    using S = sim::gdb::StopReason;
    // The signal after T is in hex, 05 being SIGTRAP. The key tells the kind of watchpoint,
    // "watch" for writes and "awatch" for any access, and the address follows in hex.
    EXPECT_EQ(stub.stopped({S::Watchpoint, sim::gdb::Watch::Write, 0x20000010}), wire("T05watch:20000010;thread:1;"));
    EXPECT_EQ(stub.stopped({S::Watchpoint, sim::gdb::Watch::Access, 0x20000010}), wire("T05awatch:20000010;thread:1;"));
    EXPECT_EQ(stub.stopped({S::Interrupt}), wire("T02thread:1;"));
    EXPECT_EQ(feed(stub, wire("?")).out, "+" + wire("T02thread:1;")); // '?' repeats the last stop
    S begin{S::Signal};
    begin.begin = true; // backwards, at the reset
    EXPECT_EQ(stub.stopped(begin), wire("T05replaylog:begin;thread:1;"));
}

TEST(GdbStub, AFaultStopsWithItsSignalAndTheEndOfTheRunIsAnExit)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    using S = sim::gdb::StopReason;
    S bus{S::Fault};
    bus.signal = 10; // SIGBUS in GDB's numbering
    // Signal 10 goes out as hex 0a.
    EXPECT_EQ(stub.stopped(bus), wire("T0athread:1;"));
    EXPECT_EQ(sim::gdb::Stub::exited(2), wire("W02"));
    EXPECT_EQ(sim::gdb::Stub::console("end\n"), wire("O656e640a"));
}

TEST(GdbStub, TargetDescriptionInPieces)
{
    FakeTarget target;
    sim::gdb::Stub stub(target);
    std::string xml;
    // Offset and length in the request are hex, so 64 asks for 100 bytes, matching the step. The
    // loop ends at the reply marked 'l'.
    for (unsigned off = 0;; off += 100) {
        char q[80];
        snprintf(q, sizeof q, "qXfer:features:read:target.xml:%x,64", off);
        sim::gdb::Stub::Reply r = stub.handle(q);
        // Must come before the next line, where substr(1) throws on an empty string.
        ASSERT_FALSE(r.text.empty());
        xml += r.text.substr(1);
        if (r.text[0] == 'l') break;
        ASSERT_EQ(r.text[0], 'm');
        // The marker and a full 100 bytes. A shorter piece marked 'm' would leave a gap, since the
        // offset moves on by 100 regardless.
        ASSERT_EQ(r.text.size(), 101u);
    }
    EXPECT_EQ(xml, sim::gdb::target_xml());
    EXPECT_NE(xml.find("<reg name=\"d15\" bitsize=\"64\" regnum=\"41\" type=\"ieee_double\""), std::string::npos);
    // The system registers in GDB's m-system feature, after the FPU's.
    const size_t system = xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">");
    ASSERT_NE(system, std::string::npos);
    // Fails as well if regnum 42 is missing: find() then returns npos, which nothing exceeds.
    EXPECT_GT(system, xml.find("regnum=\"42\""));
    // The first and last entries pin the numbers 43 and 48; those between are looked up by name.
    // The search starts at the m-system feature, so a match before it does not count.
    for (const char *r : {"msp\" bitsize=\"32\" regnum=\"43\"", "psp", "primask", "basepri", "faultmask",
                          "control\" bitsize=\"32\" regnum=\"48\""})
        EXPECT_NE(xml.find(std::string("<reg name=\"") + r, system), std::string::npos) << r;
    EXPECT_EQ(stub.handle("qXfer:features:read:other.xml:0,10").text, "E00");
    const std::string supported = stub.handle("qSupported:multiprocess+").text;
    // PacketSize is in hex: 4096 bytes.
    EXPECT_NE(supported.find("PacketSize=1000"), std::string::npos);
    // gdb sends bs and bc only to a stub that offers them.
    EXPECT_NE(supported.find(";ReverseStep+;ReverseContinue+"), std::string::npos);
}

} // namespace
