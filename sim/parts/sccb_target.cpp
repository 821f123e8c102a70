/*
 * Plays the target side of an SCCB bus by watching two pins. on_pins turns level changes into
 * start, stop and clock edges, which move a state machine: bits are sampled as SCL rises, and
 * bytes, acknowledges and outgoing bits are handled as it falls. Register reads and writes go to
 * the device.
 */
#include "sim/parts/sccb_target.h"

namespace sim {

SccbTarget::SccbTarget(const Scheduler &sched, GpioPort &port, unsigned scl, unsigned sda, uint8_t address,
                       SccbDevice &device)
    : sched_(sched), port_(port), scl_pin_(scl), sda_pin_(sda), address_(address), device_(device)
{
    port.board_pull_up(scl, true);
    port.board_pull_up(sda, true);
    // The callback holds `this`, so the object must stay at its address while the port can call
    // it.
    port.watchers.push_back([this] { on_pins(); });
    scl_ = port.level(scl);
    sda_ = port.level(sda);
}

void SccbTarget::sda(bool high)
{
    // Open drain: the line is pulled low or let go, never driven high. sda_ is refreshed so that
    // the target's own change is not taken for the master's.
    if (high)
        port_.release(sda_pin_);
    else
        port_.drive(sda_pin_, false);
    pulling_ = !high;
    sda_ = port_.level(sda_pin_);
}

void SccbTarget::on_pins()
{
    const bool scl = port_.level(scl_pin_), sda_now = port_.level(sda_pin_);
    const bool old_scl = scl_, old_sda = sda_;
    scl_ = scl;
    sda_ = sda_now;
    if (old_scl && scl && old_sda != sda_now)
        start_or_stop(!sda_now);
    else if (!old_scl && scl)
        rising();
    else if (old_scl && !scl)
        falling();
}

// SDA falling while SCL is high starts a transfer, rising ends it.
void SccbTarget::start_or_stop(bool start)
{
    if (start) device_.sccb_start();
    log_.push_back({start ? Event::Start : Event::Stop, 0, false, false, sched_.now()});
    if (pulling_) sda(true);
    state_ = start ? State::Receive : State::Idle;
    // pointer_ is kept, so a register number written in one transfer serves the read that follows.
    if (!start) return;
    bits_ = 0;
    shift_ = 0;
    phase_ = 0;
}

void SccbTarget::rising()
{
    if (state_ == State::Receive) {
        shift_ = uint8_t(shift_ << 1 | (sda_ ? 1 : 0));
        bits_++;
    } else if (state_ == State::MasterAck) {
        log_.push_back({Event::Byte, out_, !sda_, true, sched_.now()});
        // Only noted here; master_acked acts on it when SCL falls and SDA may change.
        bits_ = sda_ ? -1 : 0; // -1: the master wants no more
    }
}

void SccbTarget::falling()
{
    switch (state_) {
    case State::Receive:
        if (bits_ >= 8) received(shift_);
        return;
    case State::Ack: after_ack(); return;
    case State::Send:
        // send() has already put out bit 7, so the first fall puts out bit 6; the eighth frees SDA
        // for the master's acknowledge.
        bits_++;
        if (bits_ < 8) {
            sda(out_ >> (7 - bits_) & 1);
        } else {
            sda(true);
            state_ = State::MasterAck;
        }
        return;
    case State::MasterAck: master_acked(); return;
    default: return;
    }
}

// The target's acknowledge is over: send (a read) or take the next byte.
void SccbTarget::after_ack()
{
    sda(true);
    if (phase_ == 0 && read_) {
        send(device_.sccb_read(pointer_));
        return;
    }
    phase_++;
    state_ = State::Receive;
    bits_ = 0;
    shift_ = 0;
}

void SccbTarget::master_acked()
{
    if (bits_ < 0) {
        // Stays silent until the next start condition.
        state_ = State::Ignore;
        return;
    }
    pointer_++;
    send(device_.sccb_read(pointer_));
}

void SccbTarget::send(uint8_t byte)
{
    state_ = State::Send;
    out_ = byte;
    bits_ = 0;
    sda(out_ & 0x80);
}

void SccbTarget::received(uint8_t byte)
{
    bool ack = true;
    if (phase_ == 0) {
        read_ = byte & 1;
        // For address 0x3C the first byte is 0x78 to write and 0x79 to read.
        ack = (byte >> 1) == address_ && device_.sccb_present();
    } else if (phase_ == 1) {
        pointer_ = byte;
    } else {
        // Successive bytes fill successive registers: 0x78, 0xCC, 0x02, 0x80 sets 0xCC to 0x02 and
        // 0xCD to 0x80.
        device_.sccb_write(pointer_, byte);
        pointer_++;
    }
    log_.push_back({Event::Byte, byte, ack, false, sched_.now()});
    if (ack) {
        sda(false);
        state_ = State::Ack;
    } else {
        state_ = State::Ignore;
    }
}

} // namespace sim
