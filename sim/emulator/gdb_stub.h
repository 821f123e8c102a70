// The GDB remote serial protocol, target side: the framing of packets
// ($payload#checksum, '}' escapes, acknowledgements, Ctrl-C) and the
// commands of an all-stop, single-thread Cortex-M4F target. No sockets and
// no emulator here: bytes in, packets out, and a Target interface behind;
// the glue to the emulated core is gdb_target.*.
//
// Input is untrusted: a packet longer than kMaxPacket is cut (and answered
// with an error), a bad checksum is answered with '-', a malformed command
// with an error packet ("E01"); nothing the debugger sends can make the stub
// read or write outside its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::gdb {

constexpr size_t kMaxPacket = 4096; // payload bytes accepted (qSupported PacketSize)

// Splits the byte stream from the debugger into packets and signals.
class Framer {
  public:
    // Stray: between packets, a byte that is none of '$', '+', '-', Ctrl-C.
    enum class Event { None, Packet, BadChecksum, Interrupt, Ack, Nak, Stray };
    Event feed(uint8_t byte);
    // After Event::Packet: the payload, escapes undone (at most kMaxPacket
    // bytes), and whether more arrived than that.
    const std::string &packet() const { return packet_; }
    bool oversize() const { return oversize_; }

  private:
    enum class State { Idle, Body, Escape, Sum1, Sum2 } state_ = State::Idle;
    std::string packet_;
    bool oversize_ = false;
    uint8_t sum_ = 0, expected_ = 0;
};

// "$payload#cs", with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view payload);

// The Cortex-M4F's registers as the target description numbers them, in
// three features: the M-profile core's, the FPU's and the system registers
// an IDE shows (the stack pointers, the masks, CONTROL).
struct Register {
    enum Feature { Core, Fpu, System };
    const char *name;
    unsigned regnum; // the number in the protocol
    unsigned size;   // bytes
    const char *type = "uint32";
    Feature feature = Core;
};
extern const Register kRegisters[];
extern const size_t kRegisterCount;
const Register *find_register(unsigned regnum);
// The target description (qXfer:features:read:target.xml).
const std::string &target_xml();

enum class Watch { Write, Read, Access };

// Why the target halted, for the stop reply.
struct StopReason {
    enum Kind { Signal, Breakpoint, Watchpoint, Interrupt, Fault } kind = Signal;
    Watch watch = Watch::Write;
    uint32_t addr = 0;  // the watched address
    int signal = 0;     // for a fault: GDB's signal number (SIGILL 4, SIGFPE 8, SIGBUS 10, SIGSEGV 11)
    bool begin = false; // running backwards, the core reached the start of its history (the reset)
};

// What the commands act on. Registers move as little-endian bytes of the
// size kRegisters gives.
class Target {
  public:
    virtual ~Target() = default;
    virtual bool read_register(unsigned regnum, uint8_t *bytes) = 0;
    virtual bool write_register(unsigned regnum, const uint8_t *bytes) = 0;
    virtual bool read_memory(uint32_t addr, uint8_t *dst, size_t n) = 0;
    virtual bool write_memory(uint32_t addr, const uint8_t *src, size_t n) = 0;
    virtual bool breakpoint(uint32_t addr, bool insert) = 0;
    virtual bool watchpoint(Watch kind, uint32_t addr, uint32_t len, bool insert) = 0;
    // "monitor CMD" (its words one blank apart): false if CMD is unknown; *out is what to print.
    virtual bool monitor(std::string_view cmd, std::string *out) = 0;
};

// What "monitor help" prints: the commands every target of this stub has.
extern const char kMonitorHelp[];

// Answers one packet at a time.
class Stub {
  public:
    // Restart: gdb's run (extended-remote): the board resets, the stop reply follows.
    // ReverseStep, ReverseContinue: bs and bc, one instruction back, or back
    // to the last breakpoint or watchpoint hit (or the reset).
    enum class Resume { None, Continue, Step, Detach, Kill, Restart, ReverseStep, ReverseContinue };
    struct Reply {
        bool send = true; // false: the answer is the stop reply, when the target halts
        std::string text;
        Resume resume = Resume::None;
    };

    // What one byte from the debugger gives: bytes to send back at once (an
    // acknowledgement, a reply, a repeat after a NAK), what the packet asks
    // of the target's run, and whether it was Ctrl-C.
    struct Output {
        std::string bytes;
        Resume resume = Resume::None;
        bool interrupt = false;
        bool packet = false; // a whole packet with a good checksum arrived
        bool stray = false;  // a byte that no debugger sends between packets
    };

    explicit Stub(Target &target) : target_(target) {}
    // A new connection: nothing half-received or to repeat from the last.
    void restart()
    {
        framer_ = Framer();
        last_sent_.clear();
        extended_ = false;
    }
    // gdb's extended-remote ("!"), which a new process of the same session keeps.
    bool extended() const { return extended_; }
    void set_extended(bool on) { extended_ = on; }
    Output feed(uint8_t byte);
    // One packet's answer; oversize: the packet did not fit (Framer::oversize()).
    Reply handle(std::string_view packet, bool oversize = false);
    // The stop reply for a halt, framed (also what '?' answers afterwards).
    std::string stopped(const StopReason &why);
    // The run ended with this status: "W" and the status, framed.
    static std::string exited(int status);
    // Text for the debugger's console while the target runs: "O" and the text in hex, framed.
    static std::string console(std::string_view text);

  private:
    Reply query(std::string_view q);
    Reply resume(std::string_view args, Resume how);
    Reply vcont(std::string_view args);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string point(std::string_view args, bool insert);
    std::string monitor(std::string_view hex);

    Target &target_;
    Framer framer_;
    std::string last_sent_;
    std::string last_stop_ = "T05thread:1;";
    bool extended_ = false; // "!": gdb's extended-remote, whose kill leaves the board to a new run
};

} // namespace sim::gdb
