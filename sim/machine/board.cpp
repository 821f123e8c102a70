/*
 * Builds the virtual board from kMemoryMap and ties the blocks to each other, to their pins and to
 * the parts outside the chip. The constructor creates the blocks in dependency order, hands them
 * to attach_blocks, which puts them on the bus with their clock gates and reset lines, and then
 * makes the board current. Boards nest like a stack through previous_ and current_, so they must
 * be destroyed in the reverse order of their construction. Bytes sent by the UARTs come back
 * through console_out.
 */
#include "sim/machine/board.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "sim/machine/memory_map.h"

namespace sim {

namespace {
IrqLine line_of(Nvic &nvic, std::string_view name, int offset = 0) { return nvic.line(block(name).irq + offset); }
} // namespace

const BlockRow &block(std::string_view name)
{
    for (const BlockRow &r : kMemoryMap)
        if (r.name == name) return r;
    // A string_view need not end in a zero byte, hence the explicit length in the format.
    fault("the memory map has no block %.*s", int(name.size()), name.data());
}

Board::Board(BoardOptions opt)
    : opt_(opt),
      bus_({{kPeripheralBase, kPeripheralSize}, {kAcceleratorBase, kAcceleratorSize}, {kCoreBase, kCoreSize}}),
      dma_(bus_,
           {line_of(nvic_, "DMA", 0), line_of(nvic_, "DMA", 1), line_of(nvic_, "DMA", 2), line_of(nvic_, "DMA", 3)}),
      cnn_(sched_, gcr_.cnn_clk, gcfr_, line_of(nvic_, "CNN"))
{
    run_.where = [this] { return cpu_.where(); };
    // The ports come before the rest because pin() dereferences gpio_, which is empty until this
    // loop has run.
    for (int i = 0; i < 3; i++) gpio_[i] = std::make_unique<GpioPort>(i, line_of(nvic_, "GPIO" + std::to_string(i)));
    for (const PinNet &n : kSccbPins) gpio(int(n.port)).add_net(n);
    const Uart::Clocks uart_clocks{gcr_.pclk, gcr_.ibro, gcr_.ertco};
    for (int i = 0; i < 4; i++) {
        // UART0 alone is wired to pins and a terminal; the other three are built without a line.
        uart_[i] = i == 0 ? std::make_unique<Uart>(i, sched_, uart_clocks,
                                                   Uart::Line{pin(kConsoleTx), pin(kConsoleRx), Uart::kTerminal})
                          : std::make_unique<Uart>(i, sched_, uart_clocks);
        uart_[i]->on_tx = [this, i](uint8_t c) { console_out(i, c); };
    }
    const Tmr::Sources tmr_sources[6] = {
        {&gcr_.pclk, &gcr_.iso, &gcr_.ibro, &gcr_.ertco}, {&gcr_.pclk, &gcr_.iso, &gcr_.ibro, &gcr_.ertco},
        {&gcr_.pclk, &gcr_.iso, &gcr_.ibro, &gcr_.ertco}, {&gcr_.pclk, &gcr_.iso, &gcr_.ibro, &gcr_.ertco},
        {&gcr_.ibro, &gcr_.ertco, &gcr_.inro, nullptr},   {&gcr_.ibro, &ibro_div8_, &gcr_.inro, nullptr},
    };
    for (int i = 0; i < 6; i++)
        tmr_[i] =
            std::make_unique<Tmr>(i, sched_, gcr_.pclk, tmr_sources[i], line_of(nvic_, "TMR" + std::to_string(i)));
    Spi::Pins panel_pins{pin(kPanelSck), pin(kPanelMosi), {}};
    panel_pins.ss[kPanelSelect] = pin(kPanelSs);
    spi_[0] = std::make_unique<Spi>(0, sched_, gcr_.sysosc_half, panel_pins);
    spi_[1] = std::make_unique<Spi>(1, sched_, spi1_clk_);

    // Channels other than the sensor's clock keep a default SignalPin, with no wire behind it.
    std::array<SignalPin, 4> pt_pins;
    pt_pins[kSensorXclk] = pin(kSensorXclkPin);
    pulse_train_ = std::make_unique<PulseTrain>(sched_, gcr_.pclk, pt_pins);

    // Outside the chip.
    panel_ = std::make_unique<Ssd2119>(*spi_[0], kPanelSelect, gpio(0), kPanelResetPin);
    // The sensor needs the pulse train that clocks it, and the camera interface below needs the
    // sensor, which fixes this order.
    sensor_ = std::make_unique<Ov7692>(sched_, gpio(0), kSccbScl, kSccbSda, *pulse_train_, kSensorXclk);
    std::vector<SignalPin> camera_bus;
    for (const PinNet &n : kCameraBus) camera_bus.push_back(pin(n));
    pcif_ = std::make_unique<Pcif>(sched_, *sensor_, dma_, line_of(nvic_, "PCIF"), std::move(camera_bus));

    // This must follow the creation of every block, because the table in attach_blocks takes raw
    // pointers out of the unique_ptrs.
    attach_blocks();
    // The test is whether a seed was given, so a seed of 0 also turns jitter on. Each block draws
    // from a stream of its own name.
    if (opt_.jitter_seed) {
        cpu_.set_jitter(jitter("core"));
        for (int i = 0; i < 4; i++) uart_[i]->set_jitter(jitter("UART" + std::to_string(i)));
        for (int i = 0; i < 2; i++) spi_[i]->set_jitter(jitter("SPI" + std::to_string(i)));
        cnn_.set_jitter(jitter("CNN"));
        sensor_->set_jitter(jitter("OV7692"));
    }
    previous_ = current_;
    current_ = this;
}

Board::~Board() { current_ = previous_; }

// Every block of the memory map on the bus, behind its clock gate and on its
// reset line.
void Board::attach_blocks()
{
    const std::map<std::string_view, Device *> devices = {
        {"SysTick", &systick_},
        {"NVIC", &nvic_},
        {"SCB", &scb_},
        {"GCR", &gcr_},
        {"LPGCR", &lpgcr_},
        {"SIMO", &simo_},
        {"GCFR", &gcfr_},
        {"PWRSEQ", &pwrseq_},
        {"MCR", &mcr_},
        {"ICC0", &icc_},
        {"GPIO0", gpio_[0].get()},
        {"GPIO1", gpio_[1].get()},
        {"GPIO2", gpio_[2].get()},
        {"GPIO3", &gpio3_},
        {"PCIF", pcif_.get()},
        {"TMR0", tmr_[0].get()},
        {"TMR1", tmr_[1].get()},
        {"TMR2", tmr_[2].get()},
        {"TMR3", tmr_[3].get()},
        {"TMR4", tmr_[4].get()},
        {"TMR5", tmr_[5].get()},
        {"DMA", &dma_},
        {"PT", pulse_train_.get()},
        {"UART0", uart_[0].get()},
        {"UART1", uart_[1].get()},
        {"UART2", uart_[2].get()},
        {"UART3", uart_[3].get()},
        {"SPI1", spi_[1].get()},
        {"SPI0", spi_[0].get()},
        {"CNN", &cnn_},
    };
    for (const BlockRow &row : kMemoryMap) {
        const auto it = devices.find(row.name);
        if (it == devices.end()) fault("the board has no model of %.*s", int(row.name.size()), row.name.data());
        Device *dev = it->second;
        bus_.attach(row.base, dev);
        // A row with gate -1 leaves the device's clock pointer as it was.
        if (row.gate >= 0) dev->clock = gcr_.clock_flag(unsigned(row.gate));
        // The lambda copies the pointer, as dev ends with this pass of the loop.
        if (row.reset >= 0) gcr_.on_reset(unsigned(row.reset), [dev] { dev->reset(); });
    }
}

void Board::reset()
{
    // Guards against resetting a device twice should several rows lead to the same one.
    std::vector<Device *> done;
    for (const BlockRow &row : kMemoryMap) {
        Device *dev = bus_.find(row.base);
        if (!dev || dev == &nvic_ || std::find(done.begin(), done.end(), dev) != done.end()) continue;
        dev->reset();
        done.push_back(dev);
    }
    panel_->reset();
    sensor_->reset();
    // Last: what the blocks still drive after their resets stays pending.
    nvic_.reset();
    if (on_reset) on_reset();
}

// Every register access: the core brings time up to the access, the bus
// reaches the block, the CPU counts the access and watches for polls.
void Board::press(int pb) { gpio(kButtonPort).drive(kButtonPins[pb], false); }
void Board::release(int pb) { gpio(kButtonPort).release(kButtonPins[pb]); }
// A low level is not enough: a pin that is not set as an output does not light the LED.
bool Board::led(int n) { return gpio(0).is_output(kLedPins[n]) && !gpio(0).level(kLedPins[n]); }

void Board::console_out(int uart, uint8_t byte)
{
    // The callback sees the bytes of all UARTs, whatever the logging options say; the copy to
    // standard output below is for UART0.
    if (on_console) on_console(uart, byte);
    // A reader that went away (`vboard | head`) ends the run as a pipe
    // does, once the traces and the transcript are closed.
    if (opt_.log_console && uart == 0 && !outputs_muted() && ::write(1, &byte, 1) < 0 && errno == EPIPE)
        stop(128 + SIGPIPE, "standard output was closed: the run ends");
}

} // namespace sim
