// A device on an SCCB bus (the camera's two-wire control bus), at pin level:
// the target watches SCL and SDA on a GPIO port and answers like an
// open-drain device, pulling SDA low to acknowledge and to send 0 bits and
// otherwise letting the board's pull-up resistors hold the lines high.
//
// The protocol: a start condition, the 7-bit address and the read bit; for a
// write, the register number, then data bytes stored from that register on;
// a write without data keeps the register number for the next read, which
// sends bytes from it on until the master answers with no acknowledge. What
// the device behind the bus does with registers is its own (SccbDevice).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/engine/time.h"
#include "sim/models/gpio.h"

namespace sim {

class SccbDevice {
  public:
    virtual ~SccbDevice() = default;
    // A start condition was seen.
    virtual void sccb_start() {}
    // Does the device answer its address now?
    virtual bool sccb_present() const = 0;
    virtual uint8_t sccb_read(uint8_t reg) = 0;
    virtual void sccb_write(uint8_t reg, uint8_t value) = 0;
};

class SccbTarget {
  public:
    // The bus as the target saw it.
    struct Event {
        enum Kind : uint8_t { Start, Stop, Byte } kind;
        uint8_t value = 0; // Byte: the byte on the wire
        bool ack = false;  // Byte: acknowledged (by the target for bytes it received, by the master for bytes it sent)
        bool to_master = false; // Byte: sent by the target
        Time t = 0;             // Start/Stop: when; Byte: the rising edge of its ninth clock
        bool operator==(const Event &o) const
        {
            return kind == o.kind && value == o.value && ack == o.ack && to_master == o.to_master;
        }
    };

    SccbTarget(const Scheduler &sched, GpioPort &port, unsigned scl, unsigned sda, uint8_t address, SccbDevice &device);

    const std::vector<Event> &log() const { return log_; }
    void clear_log() { log_.clear(); }

  private:
    enum class State : uint8_t { Idle, Receive, Ack, Send, MasterAck, Ignore };
    void on_pins();
    void start_or_stop(bool start);
    void rising();
    void falling();
    void after_ack();
    void master_acked();
    void received(uint8_t byte);
    void send(uint8_t byte);
    void sda(bool high);

    const Scheduler &sched_;
    GpioPort &port_;
    unsigned scl_pin_, sda_pin_;
    uint8_t address_;
    SccbDevice &device_;

    bool scl_ = true, sda_ = true;
    State state_ = State::Idle;
    int bits_ = 0;
    uint8_t shift_ = 0;
    int phase_ = 0; // 0 address, 1 register number, 2 and up data
    bool read_ = false;
    uint8_t pointer_ = 0, out_ = 0;
    bool pulling_ = false;
    std::vector<Event> log_;
};

} // namespace sim
