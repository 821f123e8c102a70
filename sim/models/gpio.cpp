/*
 * Derives pin levels, routing and interrupts from a port's registers plus what the board drives. A
 * write is resolved to a register, turned by form() into an operation on a target register, and
 * then followed by fresh routing, interrupt, net checks, watchers and level trace, in that order.
 * SignalPin caches whether its pin carries its net and compares the port's setups_ counter to know
 * when that answer is stale. Levels are not stored: levels() works them out from the registers and
 * the ext_ masks on demand. The blocks for port 3 at the end keep their values in plain members
 * and use register tables only to map offsets.
 */
#include "sim/models/gpio.h"

#include <cstdio>

#include "sim/engine/fault.h"

namespace sim {

const char *func_name(PinFunc f)
{
    // Indexed by the enumerator's value, so the order must follow PinFunc, with None last.
    static const char *const names[] = {"GPIO", "ALT1", "ALT2", "ALT3", "ALT4", "no function"};
    return names[int(f)];
}

const char *supply_name(Supply s)
{
    static const char *const names[] = {"VDDIO", "VDDIOH", "either supply"};
    return names[int(s)];
}

void Warning::once(const std::string &text)
{
    // The flag is set before the sink runs, so a sink that comes back here does not repeat the
    // text. A port reset does not clear it.
    if (given_) return;
    given_ = true;
    if (sink)
        sink(text);
    else
        log("vboard: warning: %s\n", text.c_str());
}

bool SignalPin::routed() const
{
    // Without a port there is no pad to cross, so the signal counts as routed.
    if (!port_) return true;
    // setup_seen_ starts at UINT64_MAX while the port counts from 0, so the first call works the
    // answer out.
    if (setup_seen_ != port_->setups_) {
        routed_ = port_->carries(net_);
        setup_seen_ = port_->setups_;
    }
    return routed_;
}

bool SignalPin::check(const char *consequence)
{
    if (routed()) return true;
    char text[256];
    // Past this point port_ is set, because routed() is true without one. The signal is a
    // string_view with no promised terminator, hence the explicit length; text beyond 255
    // characters is cut.
    snprintf(text, sizeof text, "%.*s does not reach P%u.%u: the pin is %s on %s, the board needs %s on %s; %s",
             int(net_.signal.size()), net_.signal.data(), net_.port, net_.pin, func_name(port_->function(net_.pin)),
             supply_name(port_->supply(net_.pin)), func_name(net_.func), supply_name(net_.supply), consequence);
    warning_.once(text);
    return false;
}

namespace {
using R = GpioPort::Reg;

// Rows stand in the order of GpioPort::Reg, because the enumerator is used as the index. A
// register added here needs its enumerator at the same place, and a case in form() unless a write
// simply stores.
constexpr std::array<RegDef, 39> kGpioRegs{{
    {"EN0", 0x00, 0xFFFFFFFF},
    {"EN0_SET", 0x04, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN0_CLR", 0x08, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"OUTEN", 0x0C},
    {"OUTEN_SET", 0x10, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"OUTEN_CLR", 0x14, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"OUT", 0x18},
    {"OUT_SET", 0x1C, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"OUT_CLR", 0x20, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"IN", 0x24, 0, 0, 0, RegAccess::ReadOnly},
    {"INTMODE", 0x28},
    {"INTPOL", 0x2C},
    {"INEN", 0x30},
    {"INTEN", 0x34},
    {"INTEN_SET", 0x38, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"INTEN_CLR", 0x3C, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"INTFL", 0x40, 0, 0, 0, RegAccess::ReadOnly}, // cleared through INTFL_CLR
    {"INTFL_CLR", 0x48, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"WKEN", 0x4C},
    {"WKEN_SET", 0x50, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"WKEN_CLR", 0x54, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"DUALEDGE", 0x5C},
    {"PADCTRL0", 0x60},
    {"PADCTRL1", 0x64},
    {"EN1", 0x68},
    {"EN1_SET", 0x6C, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN1_CLR", 0x70, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN2", 0x74},
    {"EN2_SET", 0x78, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN2_CLR", 0x7C, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN3", 0x80},
    {"EN3_SET", 0x84, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"EN3_CLR", 0x88, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"HYSEN", 0xA8},
    {"SRSEL", 0xAC},
    {"DS0", 0xB0},
    {"DS1", 0xB4},
    {"PS", 0xB8},
    {"VSSEL", 0xC0},
}};

// What a write to a register does: store into itself, or set or clear bits of
// another register.
enum class Op { Store, Set, Clear, None };
// The register a write changes and how; for a plain register the target is the register itself.
struct Form {
    R target;
    Op op;
};

// Relies on Reg listing plain, set and clear forms next to each other: OutSet is 7 and OutClr is
// 8, so minus 1 and minus 2 both give Out, 6. INTFL has no set form, so its clear form is named on
// its own.
constexpr Form form(R r)
{
    switch (r) {
    case R::En0Set:
    case R::OutenSet:
    case R::OutSet:
    case R::IntenSet:
    case R::WkenSet:
    case R::En1Set:
    case R::En2Set:
    case R::En3Set: return {R(int(r) - 1), Op::Set};
    case R::En0Clr:
    case R::OutenClr:
    case R::OutClr:
    case R::IntenClr:
    case R::WkenClr:
    case R::En1Clr:
    case R::En2Clr:
    case R::En3Clr: return {R(int(r) - 2), Op::Clear};
    case R::IntflClr: return {R::Intfl, Op::Clear};
    case R::In:
    case R::Intfl: return {r, Op::None};
    default: return {r, Op::Store};
    }
}
} // namespace

GpioPort::GpioPort(int index, IrqLine irq) : index_(index), irq_(irq), regs_(kGpioRegs) {}

// Out of reset every pin is a GPIO input with its buffer off.
void GpioPort::reset()
{
    // The registers go first, since the three updates read them. What the board drives or pulls up
    // is not chip state and stays as it was.
    regs_.reset();
    update_routes();
    update_irq();
    levels_changed();
}

// EN0 alone is the port itself; with EN0 clear, EN1 and EN2 count the
// alternate function; EN3, or EN0 with another bit, is none of them.
PinFunc GpioPort::function(unsigned pin) const
{
    const auto bit = [&](Reg r) { return regs_[r] >> pin & 1; };
    if (bit(Reg::En3)) return PinFunc::None;
    if (bit(Reg::En0)) return (bit(Reg::En1) || bit(Reg::En2)) ? PinFunc::None : PinFunc::Gpio;
    // With EN0 and EN3 clear, EN1 adds 1 and EN2 adds 2: EN1 alone gives Alt2, EN2 alone Alt3,
    // both Alt4.
    return PinFunc(int(PinFunc::Alt1) + bit(Reg::En1) + 2 * bit(Reg::En2));
}

void GpioPort::update_routes()
{
    // Must come before the loop: routed() would otherwise return answers cached for the previous
    // set-up.
    setups_++;
    unrouted_ = 0;
    // Only pins with a net can get a bit here, so pins without one are never held back in
    // gpio_output().
    for (const SignalPin &n : nets_)
        if (!n.routed()) unrouted_ |= 1u << n.net().pin;
}

// The firmware drives a net pin the port cannot reach.
void GpioPort::check_nets()
{
    // Tests OUTEN itself, not gpio_output(), which already leaves out the unrouted pins this has
    // to report.
    for (SignalPin &n : nets_)
        if (regs_[R::Outen] >> n.net().pin & 1) n.check("what the port drives there does not reach the board");
}

uint32_t GpioPort::levels() const
{
    // Each later source is masked by the stronger ones, so a pin takes its level from one source:
    // a pin driving 1 reads 1 even if the board drives it to 0. The pad pulls up only with
    // PADCTRL0 set and PADCTRL1 clear.
    const uint32_t driven = gpio_output();
    const uint32_t pulled_up = regs_[R::Padctrl0] & ~regs_[R::Padctrl1];
    uint32_t lv = regs_[R::Out] & driven;
    lv |= ext_level_ & ext_drive_ & ~driven;
    lv |= (pulled_up | ext_pull_up_) & ~ext_drive_ & ~driven;
    return lv;
}

// Flags are recorded whether or not INTEN enables them. One raised while masked reaches the
// interrupt line when a later write sets its INTEN bit.
void GpioPort::raise_flags(uint32_t mask)
{
    regs_[R::Intfl] |= mask;
    update_irq();
}

// The table's access says what the writes do: the set and clear forms take
// writes alone, IN and INTFL reads alone.
static_assert([] {
    // A register may be read exactly when form() targets the register itself, and written exactly
    // when it has an operation. EN0_SET targets EN0, so its row must refuse reads; IN has
    // Op::None, so its row must refuse writes.
    for (size_t i = 0; i < kGpioRegs.size(); i++) {
        const Form f = form(R(i));
        if (takes(kGpioRegs[i], false) != (f.target == R(i)) || takes(kGpioRegs[i], true) != (f.op != Op::None))
            return false;
    }
    return true;
}());

// What a readable register reads: IN the levels of the pins whose input is on.
uint32_t GpioPort::value(Reg r) const { return r == R::In ? levels() & regs_[R::Inen] : regs_[r]; }

bool GpioPort::reg(uint32_t off, uint32_t *v) const
{
    // Takes an offset from the port's base, not an address, and reports failure by its result; *v
    // is then left untouched.
    const auto r = regs_.at(off);
    if (!r || !takes(regs_.def(*r), false)) return false;
    *v = value(*r);
    return true;
}

bool GpioPort::has_register(uint32_t addr, bool write) const
{
    const auto r = regs_.at(addr - base());
    return r && takes(regs_.def(*r), write);
}

uint32_t GpioPort::read32(uint32_t addr)
{
    const auto r = regs_.at(addr - base());
    // The return below dereferences r, so this relies on unknown() not coming back.
    if (!r || !takes(regs_.def(*r), false)) unknown(addr, "read");
    return value(*r);
}

void GpioPort::write32(uint32_t addr, uint32_t v)
{
    const auto r = regs_.at(addr - base());
    // An offset with no register borrows IN as a target so that the reference below can bind;
    // Op::None never writes through it.
    const Form f = r ? form(*r) : Form{R::In, Op::None};
    uint32_t &target = regs_[f.target];
    switch (f.op) {
    case Op::Store: target = v; break;
    case Op::Set: target |= v; break;
    // Writing 0x4 to EN0_CLR lands here with EN0 as target and drops pin 2's bit, leaving the
    // other pins alone.
    case Op::Clear: target &= ~v; break;
    case Op::None: unknown(addr, "write");
    }
    // Routing comes first because the net checks and the levels depend on it. Every write counts
    // as a new set-up, even one that leaves the pins' function and supply alone.
    update_routes();
    update_irq();
    if (!nets_.empty()) check_nets();
    // Runs after the registers and routing are settled, so level() gives the new state. A watcher
    // must not add to this vector while it is being walked.
    for (auto &w : watchers) w();
    levels_changed();
}

// ---- port 3's blocks ---------------------------------------------------------

namespace {
constexpr std::array<RegDef, 2> kGpio3Regs{{{"DS0", 0xB0}, {"DS1", 0xB4}}};
// Const, used for the offsets alone; the values live in the block's ds0 and ds1.
const RegisterFile<Gpio3Reg> kGpio3Map(kGpio3Regs);

constexpr std::array<RegDef, 2> kMcrRegs{{{"OUTEN", 0x08}, {"GPIO3_CTRL", 0x20}}};
const RegisterFile<McrReg> kMcrMap(kMcrRegs);
// GPIO3_CTRL: P3.0 DO (bit 0), OE (1), PE (2), IN (3); P3.1 DO (4), OE (5), PE (6), IN (7).
constexpr uint32_t kP30Do = 0x01, kP30Oe = 0x02, kP30In = 0x08, kP31Do = 0x10, kP31Oe = 0x20, kP31In = 0x80;
// Leaves out bits 3 and 7, the two IN bits, so a write cannot store a level that the pins do not
// have.
constexpr uint32_t kGpio3CtrlWritable = 0x77;

// Writing 1 clears a bit: with 3 stored, writing 1 leaves 2. A register write can therefore never
// set one.
constexpr std::array<RegDef, 1> kPwrSeqRegs{{{"LPWKST3", 0x1C}}};
const RegisterFile<PwrSeqReg> kPwrSeqMap(kPwrSeqRegs);
} // namespace

Gpio3Block::Gpio3Block() : RegisterBlock("GPIO3", kGpio3Map) {}
Mcr::Mcr() : RegisterBlock("MCR", kMcrMap) {}
PwrSeq::PwrSeq() : RegisterBlock("PWRSEQ", kPwrSeqMap) {}

uint32_t Mcr::read(McrReg r)
{
    if (r == McrReg::Outen) return outen_;
    // IN bits show the pin: the DO bit when driven (OE), else the outside.
    const uint32_t v = gpio3_ctrl_ & ~(kP30In | kP31In);
    // With OE and DO set (0x03) the register reads 0x0B whatever the outside does. With DO alone
    // (0x01) it reads 0x09 or 0x01, following the level given to drive_p3().
    const bool p30 = (gpio3_ctrl_ & kP30Oe) ? (gpio3_ctrl_ & kP30Do) : p3_level_[0];
    const bool p31 = (gpio3_ctrl_ & kP31Oe) ? (gpio3_ctrl_ & kP31Do) : p3_level_[1];
    return v | (p30 ? kP30In : 0) | (p31 ? kP31In : 0);
}

void Mcr::write(McrReg r, uint32_t value)
{
    if (r == McrReg::Outen)
        outen_ = value & 3;
    else
        gpio3_ctrl_ = value & kGpio3CtrlWritable;
}

} // namespace sim
