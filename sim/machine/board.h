// The board: the chip's blocks and the parts outside it, composed from the
// memory map (memory_map.h) and wired by their ports: each block is given
// its interrupt lines, clocks, the scheduler and its pins when it is built.
//
// One board is current at a time. Time passes when the CPU touches a
// register (a few core cycles per access), polls, or sleeps; events due by
// then run first, then any interrupt that is enabled, pending and not masked
// is taken (engine/cpu.h).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/cpu.h"
#include "sim/engine/fault.h"
#include "sim/engine/run.h"
#include "sim/engine/time.h"
#include "sim/models/cnn.h"
#include "sim/models/cortex_m4.h"
#include "sim/models/dma.h"
#include "sim/models/gcr.h"
#include "sim/models/gpio.h"
#include "sim/models/pcif.h"
#include "sim/models/pulse_train.h"
#include "sim/models/spi.h"
#include "sim/models/tmr.h"
#include "sim/models/uart.h"
#include "sim/parts/ov7692.h"
#include "sim/parts/ssd2119.h"

namespace sim {

struct BoardOptions {
    bool log_console = false;            // copy UART0 output to the real stdout
    std::optional<uint64_t> jitter_seed; // timing exploration (engine/jitter.h); none: nominal timing
};

class Board {
  public:
    explicit Board(BoardOptions opt = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    static Board *current() { return current_; }

    // Register access from the CPU (chip addresses).
    template <typename T> T read(uint32_t addr)
    {
        cpu_.before_access();
        const Device *from;
        const T v = bus_.read<T>(addr, &from);
        if (on_access) [[unlikely]]
            on_access(addr, v, true, sizeof(T));
        cpu_.read_done(addr, v, *from);
        return v;
    }
    template <typename T> void write(uint32_t addr, T value)
    {
        cpu_.before_access();
        bus_.write<T>(addr, value);
        if (on_access) [[unlikely]]
            on_access(addr, value, false, sizeof(T));
        cpu_.write_done();
    }
    uint32_t read32(uint32_t addr) { return read<uint32_t>(addr); }
    void write32(uint32_t addr, uint32_t value) { write<uint32_t>(addr, value); }
    uint16_t read16(uint32_t addr) { return read<uint16_t>(addr); }
    void write16(uint32_t addr, uint16_t value) { write<uint16_t>(addr, value); }
    uint8_t read8(uint32_t addr) { return read<uint8_t>(addr); }
    void write8(uint32_t addr, uint8_t value) { write<uint8_t>(addr, value); }

    Bus &bus() { return bus_; }
    Scheduler &scheduler() { return sched_; }
    Run &run() { return run_; }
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
    Gcfr &gcfr() { return gcfr_; }
    Spi &spi(int number) { return *spi_[number]; }
    Ssd2119 &panel() { return *panel_; }
    Dma &dma() { return dma_; }
    PulseTrain &pulse_train() { return *pulse_train_; }
    Pcif &pcif() { return *pcif_; }
    Ov7692 &sensor() { return *sensor_; }

    // Time.
    Time now() const { return sched_.now(); }
    uint64_t core_hz() const { return gcr_.core_hz(); }
    uint64_t cycles() const { return cycles_.cycles(); } // core cycles since power-on
    Time time_at_cycle(uint64_t c) const { return cycles_.time_at_cycle(c); }
    uint64_t first_cycle_at(Time t) const { return cycles_.first_cycle_at(t); } // UINT64_MAX for kNever
    Time cycles_to_time(uint64_t n) const { return cycles_.cycles_to_time(n); }
    void run_cycles(uint64_t n) { cycles_.run_cycles(n); } // the CPU spends n core cycles

    // The reset pin: every block of the chip back to its power-on state, and
    // the panel and sensor with it; what the blocks had scheduled is
    // cancelled or dropped when it falls due. Time goes on, memory keeps its
    // contents and the core is the CPU's to reset (after this). Then
    // on_reset: what drives the board from outside (a script, scheduled
    // button presses) starts again from now.
    void reset();
    std::function<void()> on_reset;

    // Timing exploration: the stream `name` of the run's seed (engine/jitter.h);
    // without a seed, a Jitter that draws nothing.
    Jitter jitter(std::string_view name) const { return opt_.jitter_seed ? Jitter(*opt_.jitter_seed, name) : Jitter(); }

    // The outside world.
    void press(int pb);
    void release(int pb);
    // LED n (0 green, 1 red) is lit while its pin is driven low.
    bool led(int n);

    // Every register access the CPU makes, after it is done (a trace); unset
    // it costs one test per access.
    std::function<void(uint32_t addr, uint32_t value, bool read, unsigned bytes)> on_access;

    // Console bytes from UART n go here (the runner's terminal, a test).
    std::function<void(int uart, uint8_t byte)> on_console;

    // How the run ends (engine/run.h).
    std::function<bool()> &on_idle = run_.on_idle;
    std::function<void(int status)> &on_stop = run_.on_stop;
    [[noreturn]] void stop(int status, const std::string &why) { run_.stop(status, why); }
    [[noreturn]] void halt(int status, const std::string &why) { run_.halt(status, why); }
    void set_time_limit(Time t) { run_.set_time_limit(t); }

  private:
    void console_out(int uart, uint8_t byte);
    void attach_blocks();
    SignalPin pin(const PinNet &net) { return SignalPin(gpio(int(net.port)), net); }

    BoardOptions opt_;
    Scheduler sched_;
    Bus bus_;
    Run run_{sched_};
    Gcr gcr_{sched_};
    LpGcr lpgcr_{gcr_};
    CycleCounter cycles_{sched_, gcr_.sys};
    Nvic nvic_;
    CoreInterrupts core_irqs_{nvic_, scb_};
    Cpu cpu_{run_, sched_, cycles_, core_irqs_};
    Scb scb_{cpu_};
    SysTick systick_{sched_, gcr_.sys, cycles_, scb_};
    DividedClock spi1_clk_{"SPI1_CLK", gcr_.pclk, 2};
    DividedClock ibro_div8_{"IBRO/8", gcr_.ibro, 8};
    Icc icc_{sched_, gcr_.sys};
    Simo simo_;
    Gcfr gcfr_;
    std::array<std::unique_ptr<GpioPort>, 3> gpio_;
    Gpio3Block gpio3_;
    Mcr mcr_;
    PwrSeq pwrseq_;
    std::array<std::unique_ptr<Uart>, 4> uart_;
    std::array<std::unique_ptr<Tmr>, 6> tmr_;
    std::array<std::unique_ptr<Spi>, 2> spi_;
    Dma dma_;
    std::unique_ptr<PulseTrain> pulse_train_;
    Cnn cnn_;
    std::unique_ptr<Ov7692> sensor_;
    std::unique_ptr<Pcif> pcif_;
    std::unique_ptr<Ssd2119> panel_;
    Board *previous_ = nullptr;
    static inline Board *current_ = nullptr;
};

} // namespace sim
