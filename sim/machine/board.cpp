#include "sim/machine/board.h"

#include <unistd.h>

#include <cstdarg>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "board/system.h"

namespace sim {

namespace {
Board *g_current = nullptr;
} // namespace

// ---- ending a run ------------------------------------------------------------

static void vlog(const char *fmt, va_list ap)
{
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return;
    if (size_t(n) >= sizeof buf) n = sizeof buf - 1;
    ssize_t w = ::write(2, buf, size_t(n));
    (void)w;
}

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
}

void fault(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (Board *b = Board::current()) {
        // On an instruction-level core, say which instruction it was.
        const std::string where = b->cpu().where();
        b->stop(2, where.empty() ? std::string(buf) : std::string(buf) + " (" + where + ")");
    }
    log("vboard: %s\n", buf);
    _exit(2);
}

// ---- the board -----------------------------------------------------------------

Board::Board(BoardOptions opt) : opt_(opt)
{
    for (int i = 0; i < 3; i++) {
        static constexpr uint32_t bases[3] = {0x40008000, 0x40009000, 0x40080400};
        gpio_[i] = std::make_unique<GpioPort>(*this, i, bases[i]);
    }
    for (int i = 0; i < 4; i++) uart_[i] = std::make_unique<Uart>(*this, i);
    for (int i = 0; i < 6; i++) tmr_[i] = std::make_unique<Tmr>(*this, i);
    for (int i = 0; i < 2; i++) spi_[i] = std::make_unique<Spi>(*this, i);

    bus_.map(Nvic::kBase, 0x200, &nvic_);
    bus_.map(Scb::kBase, 0x100, &scb_);
    bus_.map(0xE000E000, 0x100, &systick_); // SysTick sits at 0xE000E010 in this page
    bus_.map(Gcr::kBase, 0x100, &gcr_);
    bus_.map(Gcr::kLpBase, 0x100, &gcr_);
    bus_.map(Icc::kBase, 0x800, &icc_);
    bus_.map(Simo::kBase, 0x100, &simo_);
    bus_.map(Mcr::kBase, 0x100, &mcr_);
    bus_.map(PwrSeq::kBase, 0x100, &pwrseq_);
    bus_.map(Gpio3Block::kBase, 0x100, &gpio3_);

    // Clock gate and reset line of each block, numbered as the GCR bits.
    struct Wiring {
        Device *dev;
        uint32_t base;
        unsigned gate, reset;
        std::function<void()> on_reset;
    };
    const Wiring wiring[] = {
        {gpio_[0].get(), 0x40008000, 0, 2, [this] { gpio_[0]->reset(); }},
        {gpio_[1].get(), 0x40009000, 1, 3, [this] { gpio_[1]->reset(); }},
        {gpio_[2].get(), 0x40080400, 64, 64, [this] { gpio_[2]->reset(); }},
        {uart_[0].get(), Uart::kBases[0], 9, 11, [this] { uart_[0]->reset(); }},
        {uart_[1].get(), Uart::kBases[1], 10, 12, [this] { uart_[1]->reset(); }},
        {uart_[2].get(), Uart::kBases[2], 33, 28, [this] { uart_[2]->reset(); }},
        {uart_[3].get(), Uart::kBases[3], 68, 68, [this] { uart_[3]->reset(); }},
        {tmr_[0].get(), Tmr::kBases[0], 15, 5, [this] { tmr_[0]->reset(); }},
        {tmr_[1].get(), Tmr::kBases[1], 16, 6, [this] { tmr_[1]->reset(); }},
        {tmr_[2].get(), Tmr::kBases[2], 17, 7, [this] { tmr_[2]->reset(); }},
        {tmr_[3].get(), Tmr::kBases[3], 18, 8, [this] { tmr_[3]->reset(); }},
        {tmr_[4].get(), Tmr::kBases[4], 66, 66, [this] { tmr_[4]->reset(); }},
        {tmr_[5].get(), Tmr::kBases[5], 67, 67, [this] { tmr_[5]->reset(); }},
        {spi_[0].get(), 0x40046000, 6, 13, [this] { spi_[0]->reset(); }},
        {spi_[1].get(), 0x400BE000, 48, 43, [this] { spi_[1]->reset(); }},
        {&dma_, 0x40028000, 5, 0, [this] { dma_.reset(); }},
        {&pt_, 0x4003C000, 29, 33, [this] { pt_.reset(); }},
    };
    // The camera interface has a clock gate but no reset line of its own.
    bus_.map(0x4000E000, 0x100, &pcif_);
    pcif_.clock = gcr_.clock_flag(50);
    cnn_.map(bus_);
    cnn_.clock = gcr_.clock_flag(25);
    gcr_.on_reset(25, [this] { cnn_.reset(); });
    for (const Wiring &w : wiring) {
        bus_.map(w.base, 0x100, w.dev);
        w.dev->clock = gcr_.clock_flag(w.gate);
        gcr_.on_reset(w.reset, w.on_reset);
    }
    // The TFT controller: SPI0 slave select 1, reset on P0.19.
    panel_.connect();

    // The DMA block reaches past its first page: four channel register sets from 0x100.
    bus_.map(Dma::kBase + 0x100, 0x100, &dma_);
    // The camera sensor watches the SCCB pins.
    sensor_.attach();

    anchor_hz_ = gcr_.core_hz();
    period_ps_ = 1000000000000ull % anchor_hz_ == 0 ? 1000000000000ull / anchor_hz_ : 0;
    build_flash_image();
    previous_ = g_current;
    g_current = this;
}

Board::~Board() { g_current = previous_; }

Board *Board::current() { return g_current; }

// The flash vector table as the bus sees it at 0x10000000: 120 words.
void Board::build_flash_image()
{
    static std::vector<uint32_t> image;
    if (image.empty()) {
        image.resize(ZEB_VECTOR_COUNT);
        image[0] = 0x20020000; // initial stack pointer: top of SRAM
        for (unsigned i = 1; i < ZEB_VECTOR_COUNT; i++) image[i] = host_memory::fn_addr(__isr_vector[i]);
        host_memory::map_fixed(0x10000000, image.data(), image.size() * 4);
    }
}

uint64_t Board::cycles() const
{
    if (period_ps_) return anchor_cycles_ + (now() - anchor_time_) / period_ps_;
    return anchor_cycles_ + uint64_t((__uint128_t(now() - anchor_time_) * anchor_hz_) / 1000000000000ull);
}

Time Board::time_at_cycle(uint64_t cycle) const
{
    if (cycle <= anchor_cycles_) return anchor_time_;
    if (period_ps_) return anchor_time_ + (cycle - anchor_cycles_) * period_ps_;
    const __uint128_t n = __uint128_t(cycle - anchor_cycles_) * 1000000000000ull;
    return anchor_time_ + Time((n + anchor_hz_ - 1) / anchor_hz_);
}

void Board::core_clock_changed()
{
    anchor_cycles_ = cycles();
    anchor_time_ = now();
    anchor_hz_ = gcr_.core_hz();
    period_ps_ = 1000000000000ull % anchor_hz_ == 0 ? 1000000000000ull / anchor_hz_ : 0;
    systick_.clock_changed();
}

void Board::run_cycles(uint64_t n)
{
    sched_.advance_to(time_at_cycle(cycles() + n));
}

// Every register access: the core brings time up to the access, the bus
// reaches the model, the CPU counts the access and watches for polls.
template <typename Read> auto Board::read_access(uint32_t addr, Read read)
{
    cpu_.before_access();
    bool steady;
    const auto v = read(&steady);
    cpu_.access(addr, v, true, steady);
    return v;
}

template <typename Write> void Board::write_access(uint32_t addr, uint32_t value, Write write)
{
    cpu_.before_access();
    write();
    cpu_.access(addr, value, false, true);
}

uint32_t Board::read32(uint32_t addr)
{
    return read_access(addr, [&](bool *steady) { return bus_.read32(addr, steady); });
}

uint16_t Board::read16(uint32_t addr)
{
    return read_access(addr, [&](bool *steady) { return bus_.read16(addr, steady); });
}

uint8_t Board::read8(uint32_t addr)
{
    return read_access(addr, [&](bool *steady) { return bus_.read8(addr, steady); });
}

void Board::write32(uint32_t addr, uint32_t value)
{
    write_access(addr, value, [&] { bus_.write32(addr, value); });
}

void Board::write16(uint32_t addr, uint16_t value)
{
    write_access(addr, value, [&] { bus_.write16(addr, value); });
}

void Board::write8(uint32_t addr, uint8_t value)
{
    write_access(addr, value, [&] { bus_.write8(addr, value); });
}

void Board::console_out(int uart, uint8_t byte)
{
    if (on_console) on_console(uart, byte);
    if (opt_.log_console && uart == 0) {
        ssize_t w = ::write(1, &byte, 1);
        (void)w;
    }
}

void Board::stop(int status, const std::string &why)
{
    if (on_stop) {
        auto hook = std::move(on_stop);
        on_stop = nullptr;
        hook(status);
    }
    if (!why.empty()) log("vboard: %s\n", why.c_str());
    _exit(status);
}

void Board::halt(int status, const std::string &why)
{
    const Time until = now() + 50 * kPsPerMs;
    while (sched_.next_time() <= until) sched_.run_next();
    stop(status, why);
}

void Board::set_time_limit(Time t)
{
    sched_.at(t, [this, t] {
        char msg[96];
        snprintf(msg, sizeof msg, "time limit of %.3f ms (virtual) reached", double(t) / double(kPsPerMs));
        stop(0, msg);
    });
}

// ---- the CPU -------------------------------------------------------------------

void Cpu::attach(Core *core, unsigned access_cycles)
{
    core_ = core;
    access_cycles_ = core ? access_cycles : kAccessCycles;
    stride_steady_ = core == nullptr;
}

void Cpu::access(uint32_t addr, uint32_t value, bool read, bool steady)
{
    hints_ = 0;
    unsigned cost = access_cycles_;
    if (read && addr == last_addr_) {
        repeats_++;
        // A poll of a counter (a register that changes with time alone) goes
        // on at growing strides: each pass costs about a sixteenth of the
        // time polled so far, up to kMaxPollCycles. Long waits stay fast and
        // short ones overshoot by a sixteenth at most. (A steady register
        // needs no stride on an instruction-level core: the poll is seen as
        // idle after kIdlePolls reads and time jumps to the next event.)
        if (repeats_ > 8 && (stride_steady_ || !steady))
            cost = std::min<unsigned>(kPollCycles << std::min<unsigned>((repeats_ - 8) / 16, 10), kMaxPollCycles);
        if (steady && value == last_value_ && repeats_ >= kIdlePolls) {
            idle(addr);
            repeats_ = 0;
        }
    } else {
        repeats_ = 0;
    }
    last_addr_ = read ? addr : 0;
    last_value_ = value;
    board_.run_cycles(cost);
    take_interrupts();
}

void Cpu::poll_hint()
{
    last_addr_ = 0;
    board_.run_cycles(kPollCycles);
    take_interrupts();
    if (++hints_ >= kIdlePolls) {
        idle(0);
        hints_ = 0;
    }
}

// The firmware waits for something only an event can bring: jump to it.
void Cpu::idle(uint32_t addr)
{
    Scheduler &s = board_.scheduler();
    if (s.next_time() == kNever) {
        if (board_.on_idle && board_.on_idle()) return;
        if (board_.on_idle) board_.stop(0, "");
        if (addr) fault("the firmware polls 0x%08X, and nothing can ever change it", addr);
        fault("the firmware waits for an interrupt handler, and nothing can ever raise one");
    }
    s.run_next();
}

void Cpu::wfi()
{
    last_addr_ = 0;
    board_.run_cycles(1);
    Scheduler &s = board_.scheduler();
    // WFI wakes on any pending enabled interrupt, masked or not.
    while (board_.nvic().next_ready() < 0 && !board_.scb().systick_pending) {
        if (s.next_time() == kNever) {
            if (board_.on_idle && board_.on_idle()) continue;
            if (board_.on_idle) board_.stop(0, "");
            fault("WFI with no interrupt enabled that could ever wake the core");
        }
        s.run_next();
    }
    take_interrupts();
}

void Cpu::irq_enable()
{
    primask_ = false;
    take_interrupts();
}

void Cpu::take_interrupts()
{
    if (core_) {
        core_->interrupts_changed();
        return;
    }
    if (primask_ || active_vector_ != 0) return;
    for (;;) {
        if (board_.scb().systick_pending) {
            board_.scb().systick_pending = false;
            enter(15);
            continue;
        }
        const int irq = board_.nvic().next_ready();
        if (irq < 0) return;
        board_.nvic().clear_pending(irq);
        enter(16 + unsigned(irq));
        if (primask_) return;
    }
}

void Cpu::enter(unsigned vector)
{
    const uint32_t vtor = board_.scb().vtor();
    const uint32_t entry = board_.bus().mem_read32(vtor + 4 * vector);
    void (*handler)(void) = host_memory::fn_at(entry);
    if (!handler) fault("exception %u taken, but vector entry 0x%08X at 0x%08X is no handler", vector, entry, vtor + 4 * vector);
    taken_++;
    active_vector_ = vector;
    board_.run_cycles(12); // exception entry
    handler();
    board_.run_cycles(12); // exception return
    active_vector_ = 0;
}

} // namespace sim
