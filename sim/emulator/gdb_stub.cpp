/*
 * Speaks the target side of GDB's remote serial protocol, one byte at a time. Stub::feed passes
 * each byte to the Framer; a whole packet with a good checksum goes to handle, which parses it,
 * calls target_ for registers, memory and breakpoints, and gives the text to frame and send.
 * Nothing here runs the core: a resume request goes back to the caller in Output, and the packet
 * that ends the run is built later by stopped or exited. last_sent_ is kept for a resend and
 * last_stop_ for '?'. kRegisters sets both the XML description and the layout of the g and G
 * packets, so the two agree.
 */
#include "sim/emulator/gdb_stub.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sim::gdb {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits, nothing else.
bool parse_hex(std::string_view s, uint32_t *v)
{
    // The limit of 8 digits is what keeps the shifts below from losing high bits. *v is written
    // only on success, so a caller must not read it after false.
    if (s.empty() || s.size() > 8) return false;
    uint32_t r = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        // "1f" gives 1, then 1 << 4 | 15 = 31.
        r = r << 4 | uint32_t(d);
    }
    *v = r;
    return true;
}

// Pairs of hex digits into bytes; false on an odd length or a non-digit.
bool parse_bytes(std::string_view s, std::vector<uint8_t> *out)
{
    // An empty string is valid and gives no bytes. After a bad digit, out holds the bytes before
    // it, so callers drop it on false.
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Bytes keep their order in memory, high digit first: the word 0x12345678 of a little-endian
// target comes out as "78563412", which is how the protocol carries registers and memory.
std::string to_hex(const uint8_t *b, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s.push_back(digits[b[i] >> 4]);
        s.push_back(digits[b[i] & 15]);
    }
    return s;
}

// s = "a<sep>b": a and b; false without sep.
bool split(std::string_view s, char sep, std::string_view *a, std::string_view *b)
{
    // The first separator counts and b may hold more of them: "2,20000010,4" gives "2" and
    // "20000010,4", which point() splits again. Both results are views into the caller's text.
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return false;
    *a = s.substr(0, at);
    *b = s.substr(at + 1);
    return true;
}

// "addr,len" in hex.
bool parse_range(std::string_view s, uint32_t *addr, uint32_t *len)
{
    std::string_view a, l;
    return split(s, ',', &a, &l) && parse_hex(a, addr) && parse_hex(l, len);
}

// Answered before the target is called: the packet does not parse, is too long, or names something
// unknown. kFailed is for a request that was understood but that target_ turned down.
constexpr const char *kMalformed = "E01";
constexpr const char *kFailed = "E14"; // EFAULT: the target refused the access

} // namespace

// ---- framing ----------------------------------------------------------------------

Framer::Event Framer::feed(uint8_t byte)
{
    // The state lives between calls, so a packet may arrive in pieces of any size. packet_ and
    // oversize_ stay as they are after Event::Packet until the next '$' clears them.
    switch (state_) {
    case State::Idle:
        if (byte == '$') {
            packet_.clear();
            oversize_ = false;
            sum_ = 0;
            state_ = State::Body;
        }
        if (byte == '$') return Event::None;
        // 0x03 is an interrupt request only between packets. Inside a body it is data, as in the
        // binary of an X packet.
        if (byte == 0x03) return Event::Interrupt;
        if (byte == '+') return Event::Ack;
        if (byte == '-') return Event::Nak;
        return Event::Stray;
    case State::Body:
    case State::Escape:
        if (byte == '$') { // a new packet starts: the broken one is dropped
            // From Idle the same '$' is fed again and opens the new packet, so the recursion is
            // one level deep. A '$' that belongs to the data has to arrive escaped.
            state_ = State::Idle;
            return feed(byte);
        }
        if (byte == '#' && state_ == State::Body) {
            state_ = State::Sum1;
            return Event::None;
        }
        // The checksum covers the bytes as sent, so both the '}' and the still escaped byte are
        // added before the XOR below. The pair 7d 03 adds 0x80 and stores '#' (0x23).
        sum_ = uint8_t(sum_ + byte);
        if (state_ == State::Body && byte == '}') {
            state_ = State::Escape;
            return Event::None;
        }
        if (state_ == State::Escape) byte ^= 0x20;
        state_ = State::Body;
        // An oversize packet is still read up to its checksum, so the stream stays in step and the
        // packet can be acknowledged; handle then refuses it.
        if (packet_.size() < kMaxPacket)
            packet_.push_back(char(byte));
        else
            oversize_ = true;
        return Event::None;
    case State::Sum1:
    case State::Sum2: {
        const int d = hex_digit(char(byte));
        if (d < 0) {
            state_ = State::Idle;
            return Event::BadChecksum;
        }
        if (state_ == State::Sum1) {
            // The first digit is the high half: for "#9a" this holds 0x90, and the second digit
            // completes it to 0x9a.
            expected_ = uint8_t(d << 4);
            state_ = State::Sum2;
            return Event::None;
        }
        state_ = State::Idle;
        return uint8_t(expected_ | d) == sum_ ? Event::Packet : Event::BadChecksum;
    }
    }
    return Event::None;
}

// Wraps a payload as $payload#checksum, the sum taken modulo 256 over the escaped bytes: "OK" is
// 0x4f + 0x4b = 0x9a, so "$OK#9a".
std::string frame(std::string_view payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        // '*' is escaped as well because in a reply it would start a run-length repeat. '}' goes
        // out as "}]", since 0x7d ^ 0x20 is 0x5d.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum);
    return out + tail;
}

// ---- the target description -------------------------------------------------------------

// The M-profile core registers, then the FPU's as GDB's "vfp" feature has
// them: d0-d15 (GDB shows s0-s31 as their halves) and fpscr, then the system
// registers (GDB's "m-system" feature has msp and psp; the masks and
// CONTROL go with them).
const Register kRegisters[] = {
    {"r0", 0, 4},
    {"r1", 1, 4},
    {"r2", 2, 4},
    {"r3", 3, 4},
    {"r4", 4, 4},
    {"r5", 5, 4},
    {"r6", 6, 4},
    {"r7", 7, 4},
    {"r8", 8, 4},
    {"r9", 9, 4},
    {"r10", 10, 4},
    {"r11", 11, 4},
    {"r12", 12, 4},
    {"sp", 13, 4, "data_ptr"},
    {"lr", 14, 4},
    {"pc", 15, 4, "code_ptr"},
    {"xpsr", 25, 4},
    {"d0", 26, 8, "ieee_double", Register::Fpu},
    {"d1", 27, 8, "ieee_double", Register::Fpu},
    {"d2", 28, 8, "ieee_double", Register::Fpu},
    {"d3", 29, 8, "ieee_double", Register::Fpu},
    {"d4", 30, 8, "ieee_double", Register::Fpu},
    {"d5", 31, 8, "ieee_double", Register::Fpu},
    {"d6", 32, 8, "ieee_double", Register::Fpu},
    {"d7", 33, 8, "ieee_double", Register::Fpu},
    {"d8", 34, 8, "ieee_double", Register::Fpu},
    {"d9", 35, 8, "ieee_double", Register::Fpu},
    {"d10", 36, 8, "ieee_double", Register::Fpu},
    {"d11", 37, 8, "ieee_double", Register::Fpu},
    {"d12", 38, 8, "ieee_double", Register::Fpu},
    {"d13", 39, 8, "ieee_double", Register::Fpu},
    {"d14", 40, 8, "ieee_double", Register::Fpu},
    {"d15", 41, 8, "ieee_double", Register::Fpu},
    {"fpscr", 42, 4, "int", Register::Fpu},
    {"msp", 43, 4, "data_ptr", Register::System},
    {"psp", 44, 4, "data_ptr", Register::System},
    {"primask", 45, 4, "uint32", Register::System},
    {"basepri", 46, 4, "uint32", Register::System},
    {"faultmask", 47, 4, "uint32", Register::System},
    {"control", 48, 4, "uint32", Register::System},
};
const size_t kRegisterCount = std::size(kRegisters);

// A search and not an index, because the numbers have a gap: 16 to 24 have no row and give null,
// which the callers answer with an error.
const Register *find_register(unsigned regnum)
{
    for (const Register &r : kRegisters)
        if (r.regnum == regnum) return &r;
    return nullptr;
}

// The description, written from kRegisters once.
const std::string &target_xml()
{
    // Built on the first call and then unchanged, so the offsets of successive qXfer reads refer
    // to the same text.
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
            "  <architecture>arm</architecture>\n  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
        static const char *const kFeature[] = {"m-profile", "vfp", "m-system"};
        static const char *const kGroup[] = {"", " group=\"float\"", " group=\"system\""};
        // Starts at Core because the text above has already opened that feature. An element is
        // closed and the next one opened where the feature changes, so the rows of a feature must
        // stay together in kRegisters. The Feature values index kFeature and kGroup, so their
        // order must match.
        Register::Feature feature = Register::Core;
        for (const Register &r : kRegisters) {
            if (r.feature != feature)
                s += std::string("  </feature>\n  <feature name=\"org.gnu.gdb.arm.") + kFeature[r.feature] + "\">\n";
            feature = r.feature;
            char line[160];
            snprintf(line, sizeof line, "    <reg name=\"%s\" bitsize=\"%u\" regnum=\"%u\" type=\"%s\"%s/>\n", r.name,
                     8 * r.size, r.regnum, r.type, kGroup[r.feature]);
            s += line;
        }
        return s + "  </feature>\n</target>\n";
    }();
    return xml;
}

// ---- commands ----------------------------------------------------------------------------

Stub::Output Stub::feed(uint8_t byte)
{
    Output o;
    switch (framer_.feed(byte)) {
    case Framer::Event::Packet: {
        const Reply r = handle(framer_.packet(), framer_.oversize());
        o.packet = true;
        // The acknowledgement goes out before the reply. For a packet that resumes the core it may
        // be all that is sent now, as GDB then waits for the stop packet.
        o.bytes = "+";
        if (r.send) {
            last_sent_ = frame(r.text);
            o.bytes += last_sent_;
        }
        o.resume = r.resume;
        break;
    }
    case Framer::Event::BadChecksum: o.bytes = "-"; break;
    // The debugger got a damaged packet: the same frame goes out again, without running the
    // command twice.
    case Framer::Event::Nak: o.bytes = last_sent_; break;
    case Framer::Event::Interrupt: o.interrupt = true; break;
    case Framer::Event::Stray: o.stray = true; break;
    case Framer::Event::Ack:
    case Framer::Event::None: break;
    }
    return o;
}

Stub::Reply Stub::handle(std::string_view packet, bool oversize)
{
    // The stored packet is cut short, and its start could still parse as a valid command, so it is
    // refused unread.
    if (oversize) return {true, kMalformed};
    // An empty reply, framed as "$#00", tells GDB that a request is not supported. The check also
    // keeps packet[0] and substr(1) below valid.
    if (packet.empty()) return {true, ""};
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return {true, last_stop_};
    case 'g': return {true, args.empty() ? read_registers() : kMalformed};
    case 'G': return {true, write_registers(args)};
    case 'p': return {true, read_register(args)};
    case 'P': return {true, write_register(args)};
    case 'm': return {true, read_memory(args)};
    case 'M': return {true, write_memory(args, false)};
    case 'X': return {true, write_memory(args, true)};
    case 'Z': return {true, point(args, true)};
    case 'z': return {true, point(args, false)};
    case 'c': return resume(args, Resume::Continue);
    case 's': return resume(args, Resume::Step);
    case 'C':
    case 'S': { // a signal to deliver (there are none), then maybe an address
        std::string_view sig, addr;
        const Resume how = packet[0] == 'C' ? Resume::Continue : Resume::Step;
        // "C05;8000100" resumes at 0x8000100, and "C05" resumes where the core is. The signal
        // number is dropped in both cases.
        return split(args, ';', &sig, &addr) ? resume(addr, how) : resume("", how);
    }
    case 'b': // bs, bc: backwards
        if (packet == "bs") return {false, "", Resume::ReverseStep};
        if (packet == "bc") return {false, "", Resume::ReverseContinue};
        return {true, ""};
    case 'D': return {true, "OK", Resume::Detach};
    case '!': extended_ = true; return {true, "OK"};
    // k has no reply in the protocol, while vKill below expects OK. In extended mode neither asks
    // for a kill, so that the connection can go on to a vRun.
    case 'k': return {false, "", extended_ ? Resume::None : Resume::Kill};
    case 'H':
    case 'T': return {true, "OK"}; // one thread
    case 'q': return query(packet);
    case 'v':
        if (packet == "vCont?") return {true, "vCont;c;C;s;S"};
        if (packet.substr(0, 6) == "vCont;") return vcont(packet.substr(6));
        if (packet.substr(0, 5) == "vKill") return {true, "OK", extended_ ? Resume::None : Resume::Kill};
        if (packet.substr(0, 4) == "vRun")
            return extended_ ? Reply{false, "", Resume::Restart} : Reply{true, kMalformed};
        return {true, ""};
    }
    return {true, ""}; // not supported
}

Stub::Reply Stub::query(std::string_view q)
{
    auto starts = [q](std::string_view p) { return q.substr(0, p.size()) == p; };
    if (starts("qSupported")) {
        char s[128];
        // PacketSize is in hex and is the same limit the Framer applies to incoming packets.
        snprintf(s, sizeof s, "PacketSize=%zx;qXfer:features:read+;vContSupported+;ReverseStep+;ReverseContinue+",
                 kMaxPacket);
        return {true, s};
    }
    // "1" means GDB attached to something that already existed, so on quitting it detaches and
    // does not kill.
    if (q == "qAttached") return {true, "1"};
    // The single thread has the id 1 here, in the list below and in the stop packets; the three
    // must agree.
    if (q == "qC") return {true, "QC1"};
    if (q == "qfThreadInfo") return {true, "m1"};
    if (q == "qsThreadInfo") return {true, "l"};
    if (starts("qSymbol")) return {true, "OK"};
    if (starts("qRcmd,")) return {true, monitor(q.substr(6))};
    if (starts("qXfer:features:read:")) {
        std::string_view annex, range;
        uint32_t off, len;
        // 20 is the length of the prefix just matched; "target.xml:0,3fb" remains.
        if (!split(q.substr(20), ':', &annex, &range) || !parse_range(range, &off, &len)) return {true, kMalformed};
        if (annex != "target.xml") return {true, "E00"};
        if (off >= target_xml().size()) return {true, "l"};
        // One byte of the packet is kept for the prefix: 'm' says more follows, 'l' that this was
        // the last piece. off is below the size here, so the subtraction cannot wrap.
        const size_t n = std::min<size_t>({len, kMaxPacket - 1, target_xml().size() - off});
        return {true, (off + n < target_xml().size() ? "m" : "l") + target_xml().substr(off, n)};
    }
    return {true, ""};
}

Stub::Reply Stub::resume(std::string_view args, Resume how)
{
    if (!args.empty()) {
        uint32_t pc;
        if (!parse_hex(args, &pc)) return {true, kMalformed};
        // Register 15 is the PC, given in target byte order: 0x08000100 becomes 00 01 00 08. If
        // the write is refused, the error goes back and no resume is asked for.
        uint8_t b[4] = {uint8_t(pc), uint8_t(pc >> 8), uint8_t(pc >> 16), uint8_t(pc >> 24)};
        if (!target_.write_register(15, b)) return {true, kFailed};
    }
    return {false, "", how};
}

// "ACTION[:thread];...": one thread, so the first action is the one.
Stub::Reply Stub::vcont(std::string_view args)
{
    // "s:1;c" gives "s"; with no separator the whole text is the action. A size of 3 below is a
    // letter with a two-digit signal, such as "C05", and the signal is dropped.
    const std::string_view action = args.substr(0, args.find_first_of(":;"));
    if (action == "c" || (action.size() == 3 && action[0] == 'C')) return {false, "", Resume::Continue};
    if (action == "s" || (action.size() == 3 && action[0] == 'S')) return {false, "", Resume::Step};
    return {true, kMalformed};
}

std::string Stub::read_registers()
{
    std::string s;
    for (const Register &r : kRegisters) {
        // Room for the widest register, a double. One that cannot be read is sent as 'x' digits,
        // GDB's mark for unavailable, which keeps those after it at their offsets.
        uint8_t b[8] = {};
        if (target_.read_register(r.regnum, b))
            s += to_hex(b, r.size);
        else
            s.append(2 * r.size, 'x');
    }
    return s;
}

std::string Stub::write_registers(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    size_t total = 0;
    // The rows add up to 224 bytes, so G needs exactly 448 digits. This is checked before the
    // first register is written.
    for (const Register &r : kRegisters) total += r.size;
    if (!parse_bytes(hex, &bytes) || bytes.size() != total) return kMalformed;
    size_t at = 0;
    for (const Register &r : kRegisters) {
        if (!target_.write_register(r.regnum, &bytes[at])) return kFailed;
        at += r.size;
    }
    return "OK";
}

std::string Stub::read_register(std::string_view args)
{
    uint32_t n;
    if (!parse_hex(args, &n)) return kMalformed;
    const Register *r = find_register(n);
    uint8_t b[8] = {};
    if (!r) return kMalformed;
    return target_.read_register(n, b) ? to_hex(b, r->size) : kFailed;
}

std::string Stub::write_register(std::string_view args)
{
    std::string_view num, value;
    uint32_t n;
    std::vector<uint8_t> bytes;
    if (!split(args, '=', &num, &value) || !parse_hex(num, &n) || !parse_bytes(value, &bytes)) return kMalformed;
    const Register *r = find_register(n);
    // The value must have the register's full width, 8 digits for r0 and 16 for d0, since the
    // target gets only a pointer and no length.
    if (!r || bytes.size() != r->size) return kMalformed;
    return target_.write_register(n, bytes.data()) ? "OK" : kFailed;
}

std::string Stub::read_memory(std::string_view args)
{
    uint32_t addr, len;
    if (!parse_range(args, &addr, &len) || len == 0) return kMalformed;
    // Each byte takes two digits, so half of kMaxPacket fills a reply. The cut also bounds the
    // buffer below, as the debugger may ask for up to 0xffffffff bytes.
    len = std::min<uint32_t>(len, kMaxPacket / 2); // the debugger asks again for the rest
    std::vector<uint8_t> b(len);
    return target_.read_memory(addr, b.data(), len) ? to_hex(b.data(), len) : kFailed;
}

// M addr,len:hex and X addr,len:binary.
std::string Stub::write_memory(std::string_view args, bool binary)
{
    std::string_view range, data;
    uint32_t addr, len;
    // The split is at the first ':', so binary data may contain more of them. The Framer has
    // already undone the escapes.
    if (!split(args, ':', &range, &data) || !parse_range(range, &addr, &len)) return kMalformed;
    std::vector<uint8_t> bytes;
    if (binary)
        bytes.assign(data.begin(), data.end());
    else if (!parse_bytes(data, &bytes))
        return kMalformed;
    if (bytes.size() != len) return kMalformed;
    // GDB sends an X of length 0 to find out whether X is supported. OK says yes, and the target
    // is not called.
    if (len == 0) return "OK";
    return target_.write_memory(addr, bytes.data(), len) ? "OK" : kFailed;
}

// Z/z type,addr,kind: 0 and 1 break, 2 watch writes, 3 reads, 4 both.
std::string Stub::point(std::string_view args, bool insert)
{
    std::string_view type, rest, addr_s, kind_s;
    uint32_t t, addr, kind;
    if (!split(args, ',', &type, &rest) || !split(rest, ',', &addr_s, &kind_s)) return kMalformed;
    kind_s = kind_s.substr(0, kind_s.find(';')); // conditions and commands are not supported
    if (!parse_hex(type, &t) || !parse_hex(addr_s, &addr) || !parse_hex(kind_s, &kind)) return kMalformed;
    // The empty reply marks the type as unsupported, where an error would mean that this one point
    // failed.
    if (t > 4) return "";
    bool ok;
    if (t <= 1)
        ok = target_.breakpoint(addr, insert);
    else
        ok = target_.watchpoint(t == 2 ? Watch::Write : t == 3 ? Watch::Read : Watch::Access, addr, kind, insert);
    // kind reaches only the watchpoints, as the number of bytes watched: "2,20000010,4" watches
    // writes to the 4 bytes at 0x20000010. For breakpoints it has to parse but is not used.
    return ok ? "OK" : kFailed;
}

std::string Stub::monitor(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    if (!parse_bytes(hex, &bytes)) return kMalformed;
    // The words as typed, one blank between them: "reset  halt " is "reset halt".
    std::string cmd;
    for (size_t i = 0; i < bytes.size();) {
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) i++;
        // The word runs from b to i. After trailing blanks the two are equal and nothing is added.
        const size_t b = i;
        while (i < bytes.size() && bytes[i] != ' ' && bytes[i] != '\t') i++;
        if (i > b) cmd += (cmd.empty() ? "" : " ") + std::string(bytes.begin() + long(b), bytes.begin() + long(i));
    }
    std::string out;
    if (!target_.monitor(cmd, &out)) out = "unknown monitor command '" + cmd + "' (monitor help lists them)\n";
    // Silence is answered with OK, because an empty reply would tell GDB that monitor commands are
    // not supported.
    return out.empty() ? "OK" : to_hex(reinterpret_cast<const uint8_t *>(out.data()), out.size());
}

const char kMonitorHelp[] =
    "monitor reset [halt]  the whole board as after its reset pin: every peripheral at its reset values, SRAM\n"
    "                      reloaded, the core halted at the reset vector; the run's scripted inputs start again\n"
    "monitor reset run     the same, and the core runs from there (gdb still sees it halted: monitor halt)\n"
    "monitor halt          halts a core that monitor resume or reset run left running; says where it is\n"
    "monitor resume        the core runs on while gdb stays at its prompt (gdb's continue is the usual way)\n"
    "monitor save FILE     a snapshot of the run here (vboard --load-state FILE goes on from there)\n"
    "monitor help          this list\n";

// Text for GDB's console, sent as an O packet with the bytes in hex: "hi" becomes "O6869".
std::string Stub::console(std::string_view text)
{
    return frame("O" + to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::string Stub::exited(int status)
{
    char s[8];
    // The packet has room for one byte of status, so only the low 8 bits go out: 2 gives "W02".
    snprintf(s, sizeof s, "W%02x", status & 0xFF);
    return frame(s);
}

std::string Stub::stopped(const StopReason &why)
{
    char s[64];
    switch (why.kind) {
    case StopReason::Signal:
    case StopReason::Breakpoint:
        // replaylog:begin tells GDB that going backwards has reached the start of the recorded
        // run. 05 is SIGTRAP, and 02 below is SIGINT.
        snprintf(s, sizeof s, why.begin ? "T05replaylog:begin;thread:1;" : "T05thread:1;");
        break;
    case StopReason::Interrupt: snprintf(s, sizeof s, "T02thread:1;"); break;
    // The signal is GDB's number in two hex digits: 11, a segmentation fault, gives
    // "T0bthread:1;".
    case StopReason::Fault: snprintf(s, sizeof s, "T%02xthread:1;", why.signal & 0xFF); break;
    case StopReason::Watchpoint: {
        const char *name = why.watch == Watch::Write ? "watch" : why.watch == Watch::Read ? "rwatch" : "awatch";
        snprintf(s, sizeof s, "T05%s:%08x;thread:1;", name, why.addr);
        break;
    }
    }
    // Kept unframed, as handle frames it again when '?' asks why the core is halted. The framed
    // copy replaces the last reply, so a '-' now repeats the stop.
    last_stop_ = s;
    last_sent_ = frame(last_stop_);
    return last_sent_;
}

} // namespace sim::gdb
