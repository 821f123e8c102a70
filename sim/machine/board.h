// The virtual board: owns the bus, virtual time, the CPU's interrupt state
// and every peripheral model, and wires them to the firmware's register
// accesses (through the core layer's host implementation).
//
// One board is current at a time. The firmware runs on the calling thread:
// time passes when it touches a register (a few core cycles per access),
// polls, or sleeps; events due by then run first, then any interrupt that is
// enabled, pending and not masked is taken by calling its handler from the
// vector table VTOR points at.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "sim/engine/bus.h"
#include "sim/models/cnn.h"
#include "sim/engine/fault.h"
#include "sim/models/cortex_m4.h"
#include "sim/models/dma.h"
#include "sim/models/gcr.h"
#include "sim/models/gpio.h"
#include "sim/parts/ov7692.h"
#include "sim/models/pcif.h"
#include "sim/models/pulse_train.h"
#include "sim/models/spi.h"
#include "sim/parts/ssd2119.h"
#include "sim/engine/time.h"
#include "sim/models/tmr.h"
#include "sim/models/uart.h"

namespace sim {

class Board;

// The CPU as the peripherals see it: time per access, idle polls, WFI,
// PRIMASK, exception entry.
//
// Built for the host, the firmware is the CPU: its register accesses, WFI and
// masking are calls into this class, and an exception is taken by calling the
// handler function. Run as the chip image on an instruction-level core, that
// core attaches itself: it counts the time of the instructions between
// register accesses, keeps PRIMASK and the active exception, and enters
// handlers through its own exception model; the poll detection and the wait
// for an interrupt stay here.
class Cpu {
  public:
    class Core {
      public:
        virtual ~Core() = default;
        // Bring virtual time up to the instruction that is about to touch a
        // register.
        virtual void sync() = 0;
        // An interrupt may have become ready: take it at the next
        // instruction boundary where it can be taken.
        virtual void interrupts_changed() = 0;
        virtual bool primask() const = 0;
        virtual uint32_t active_vector() const = 0;
        // Where the firmware is, for fault messages ("" if unknown).
        virtual std::string where() const = 0;
    };

    explicit Cpu(Board &b) : board_(b) {}
    static constexpr unsigned kAccessCycles = 4;  // a register access and the code around it
    static constexpr unsigned kPollCycles = 32;   // one pass of a tight poll loop, once it is seen
    static constexpr unsigned kMaxPollCycles = 1024;
    static constexpr unsigned kIdlePolls = 16;    // unchanged reads of a steady register = idle

    // Hand the CPU to an instruction-level core; `access_cycles` is what a
    // register access adds to the instruction that makes it. Repeated reads
    // of a steady register then cost no more than that (the instructions of
    // the poll loop are counted by the core); counters keep the growing
    // stride.
    void attach(Core *core, unsigned access_cycles);
    Core *core() const { return core_; }

    void before_access()
    {
        if (core_) core_->sync();
    }
    void access(uint32_t addr, uint32_t value, bool read, bool steady);
    void wfi();
    void poll_hint();
    void irq_disable() { primask_ = true; }
    void irq_enable();
    bool primask() const { return core_ ? core_->primask() : primask_; }
    uint32_t active_vector() const { return core_ ? core_->active_vector() : active_vector_; }
    uint64_t interrupts_taken() const { return taken_; }
    void count_interrupt() { taken_++; }
    std::string where() const { return core_ ? core_->where() : std::string(); }

  private:
    void idle(uint32_t addr);
    void take_interrupts();
    void enter(unsigned vector);

    Board &board_;
    Core *core_ = nullptr;
    unsigned access_cycles_ = kAccessCycles;
    bool stride_steady_ = true; // growing stride for steady registers too (host)
    bool primask_ = false;
    uint32_t active_vector_ = 0;
    uint64_t taken_ = 0;
    uint32_t last_addr_ = 0, last_value_ = 0;
    unsigned repeats_ = 0;
    unsigned hints_ = 0;
};

struct BoardOptions {
    bool log_console = false; // copy UART0 output to the real stdout
};

class Board {
  public:
    explicit Board(BoardOptions opt = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    static Board *current();

    // Register access from the firmware (chip addresses).
    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t value);
    void write8(uint32_t addr, uint8_t value);
    uint8_t read8(uint32_t addr);
    void write16(uint32_t addr, uint16_t value);
    uint16_t read16(uint32_t addr);

    Bus &bus() { return bus_; }
    Scheduler &scheduler() { return sched_; }
    Cpu &cpu() { return cpu_; }
    Nvic &nvic() { return nvic_; }
    Scb &scb() { return scb_; }
    SysTick &systick() { return systick_; }
    Gcr &gcr() { return gcr_; }
    Icc &icc() { return icc_; }
    Simo &simo() { return simo_; }
    GpioPort &gpio(int port) { return *gpio_[port]; }
    Gpio3Block &gpio3() { return gpio3_; }
    Mcr &mcr() { return mcr_; }
    PwrSeq &pwrseq() { return pwrseq_; }
    Uart &uart(int i) { return *uart_[i]; }
    Tmr &tmr(int i) { return *tmr_[i]; }
    Cnn &cnn() { return cnn_; }
    Spi &spi(int index) { return *spi_[index]; } // 0 = SPI1, 1 = SPI0
    Ssd2119 &panel() { return panel_; }
    Dma &dma() { return dma_; }
    PulseTrain &pt() { return pt_; }
    Pcif &pcif() { return pcif_; }
    Ov7692 &sensor() { return sensor_; }

    // Time.
    Time now() const { return sched_.now(); }
    uint64_t core_hz() const { return gcr_.core_hz(); }
    uint64_t cycles() const;                 // core cycles since power-on
    Time time_at_cycle(uint64_t cycle) const; // first time at which cycles() >= cycle
    Time cycles_to_time(uint64_t n) const { return cycles_to_ps(n, core_hz()); }
    void run_cycles(uint64_t n);             // the CPU spends n core cycles
    void core_clock_changed();

    // The outside world.
    void press(int pb) { gpio(2).drive(6 + pb, false); }
    void release(int pb) { gpio(2).release(6 + pb); }
    // LED n (0 green, 1 red) is lit while its pin is driven low.
    bool led(int n) { return gpio(0).is_output(2 + n) && !gpio(0).level(2 + n); }

    // Console bytes from UART n go here (the runner's terminal, a test).
    std::function<void(int uart, uint8_t byte)> on_console;
    void console_out(int uart, uint8_t byte);

    // Called when the firmware idles and no event is scheduled: return true
    // after scheduling something (input), false to let the run end.
    std::function<bool()> on_idle;
    // Called before the process exits because the run stopped.
    std::function<void(int status)> on_stop;

    // End the run: status 0 for a normal end (time limit, end of input),
    // non-zero for a failure. Does not return.
    [[noreturn]] void stop(int status, const std::string &why);
    // The core stops for good (spins): the peripherals go on for a while, so
    // what the UART still holds reaches the wire, then the run stops.
    [[noreturn]] void halt(int status, const std::string &why);
    void set_time_limit(Time t);

  private:
    friend class Cpu;
    void build_flash_image();
    template <typename Read> auto read_access(uint32_t addr, Read read);
    template <typename Write> void write_access(uint32_t addr, uint32_t value, Write write);

    BoardOptions opt_;
    Scheduler sched_;
    Bus bus_;
    Cpu cpu_{*this};
    Nvic nvic_;
    Scb scb_{*this};
    SysTick systick_{*this};
    Gcr gcr_{*this};
    Icc icc_{*this};
    Simo simo_;
    std::array<std::unique_ptr<GpioPort>, 3> gpio_;
    Gpio3Block gpio3_;
    Mcr mcr_;
    PwrSeq pwrseq_;
    std::array<std::unique_ptr<Uart>, 4> uart_;
    std::array<std::unique_ptr<Tmr>, 6> tmr_;
    Cnn cnn_{*this};
    std::array<std::unique_ptr<Spi>, 2> spi_;
    Ssd2119 panel_{*this};
    Dma dma_{*this};
    PulseTrain pt_{*this};
    Pcif pcif_{*this};
    Ov7692 sensor_{*this};

    // Clock anchor: cycles() = anchor_cycles_ + (now - anchor_time_) at core_hz.
    Time anchor_time_ = 0;
    uint64_t anchor_cycles_ = 0;
    uint64_t anchor_hz_ = 0;
    uint64_t period_ps_ = 0; // picoseconds per core clock when that is a whole number, else 0
    Board *previous_ = nullptr;
};

} // namespace sim
