#include "sim/models/gpio.h"

#include "sim/machine/board.h"

namespace sim {

GpioPort::GpioPort(Board &b, int index, uint32_t base) : board_(b), index_(index), base_(base) { reset(); }

void GpioPort::reset()
{
    // Out of reset every pin is a GPIO input with its buffer off.
    en_ = {0xFFFFFFFF, 0, 0, 0};
    outen_ = out_ = inen_ = intmode_ = intpol_ = inten_ = intfl_ = wken_ = dualedge_ = 0;
    padctrl0_ = padctrl1_ = hysen_ = srsel_ = ds0_ = ds1_ = ps_ = vssel_ = 0;
}

uint32_t GpioPort::levels() const
{
    const uint32_t driven = gpio_output();
    const uint32_t pulled_up = padctrl0_ & ~padctrl1_;
    uint32_t lv = out_ & driven;
    lv |= ext_level_ & ext_drive_ & ~driven;
    lv |= (pulled_up | ext_pull_up_) & ~ext_drive_ & ~driven;
    return lv;
}

void GpioPort::raise_flags(uint32_t mask)
{
    intfl_ |= mask;
    if (intfl_ & inten_) board_.nvic().set_pending(index_ == 0 ? 24 : index_ == 1 ? 25 : 26);
}

bool GpioPort::reg(uint32_t off, uint32_t *v) const
{
    switch (off) {
    case 0x00: *v = en_[0]; return true;
    case 0x0C: *v = outen_; return true;
    case 0x18: *v = out_; return true;
    case 0x24: *v = levels() & inen_; return true;
    case 0x28: *v = intmode_; return true;
    case 0x2C: *v = intpol_; return true;
    case 0x30: *v = inen_; return true;
    case 0x34: *v = inten_; return true;
    case 0x40: *v = intfl_; return true;
    case 0x4C: *v = wken_; return true;
    case 0x5C: *v = dualedge_; return true;
    case 0x60: *v = padctrl0_; return true;
    case 0x64: *v = padctrl1_; return true;
    case 0x68: *v = en_[1]; return true;
    case 0x74: *v = en_[2]; return true;
    case 0x80: *v = en_[3]; return true;
    case 0xA8: *v = hysen_; return true;
    case 0xAC: *v = srsel_; return true;
    case 0xB0: *v = ds0_; return true;
    case 0xB4: *v = ds1_; return true;
    case 0xB8: *v = ps_; return true;
    case 0xC0: *v = vssel_; return true;
    }
    return false;
}

uint32_t GpioPort::read32(uint32_t addr)
{
    uint32_t v;
    if (reg(addr - base_, &v)) return v;
    unknown(addr, "read");
}

void GpioPort::write32(uint32_t addr, uint32_t v)
{
    write_reg(addr - base_, v);
    for (auto &w : watchers) w();
}

void GpioPort::write_reg(uint32_t off, uint32_t v)
{
    // Plain, set and clear forms of the same register.
    auto rw = [&](uint32_t &r, uint32_t base_off) {
        if (off == base_off) r = v;
        else if (off == base_off + 4) r |= v;
        else r &= ~v;
    };
    switch (off) {
    case 0x00: case 0x04: case 0x08: rw(en_[0], 0x00); return;
    case 0x0C: case 0x10: case 0x14: rw(outen_, 0x0C); return;
    case 0x18: case 0x1C: case 0x20: rw(out_, 0x18); return;
    case 0x28: intmode_ = v; return;
    case 0x2C: intpol_ = v; return;
    case 0x30: inen_ = v; return;
    case 0x34: case 0x38: case 0x3C: rw(inten_, 0x34); return;
    case 0x48: intfl_ &= ~v; return;
    case 0x4C: case 0x50: case 0x54: rw(wken_, 0x4C); return;
    case 0x5C: dualedge_ = v; return;
    case 0x60: padctrl0_ = v; return;
    case 0x64: padctrl1_ = v; return;
    case 0x68: case 0x6C: case 0x70: rw(en_[1], 0x68); return;
    case 0x74: case 0x78: case 0x7C: rw(en_[2], 0x74); return;
    case 0x80: case 0x84: case 0x88: rw(en_[3], 0x80); return;
    case 0xA8: hysen_ = v; return;
    case 0xAC: srsel_ = v; return;
    case 0xB0: ds0_ = v; return;
    case 0xB4: ds1_ = v; return;
    case 0xB8: ps_ = v; return;
    case 0xC0: vssel_ = v; return;
    }
    unknown(base_ + off, "write");
}

uint32_t Gpio3Block::read32(uint32_t addr)
{
    if (addr == kBase + 0xB0) return ds0;
    if (addr == kBase + 0xB4) return ds1;
    unknown(addr, "read");
}

void Gpio3Block::write32(uint32_t addr, uint32_t value)
{
    if (addr == kBase + 0xB0) ds0 = value & 3;
    else if (addr == kBase + 0xB4) ds1 = value & 3;
    else unknown(addr, "write");
}

uint32_t Mcr::read32(uint32_t addr)
{
    switch (addr - kBase) {
    case 0x08: return outen_;
    case 0x20: {
        // IN bits show the pin: the DO bit when driven (OE), else the outside.
        uint32_t v = gpio3_ctrl_ & ~0x88u;
        const bool p30 = (gpio3_ctrl_ & 0x02) ? (gpio3_ctrl_ & 0x01) : p3_level_[0];
        const bool p31 = (gpio3_ctrl_ & 0x20) ? (gpio3_ctrl_ & 0x10) : p3_level_[1];
        return v | (p30 ? 0x08u : 0) | (p31 ? 0x80u : 0);
    }
    }
    unknown(addr, "read");
}

void Mcr::write32(uint32_t addr, uint32_t value)
{
    switch (addr - kBase) {
    case 0x08: outen_ = value & 3; return;
    case 0x20: gpio3_ctrl_ = value & 0x77; return;
    }
    unknown(addr, "write");
}

uint32_t PwrSeq::read32(uint32_t addr)
{
    if (addr == kBase + 0x1C) return lpwkst3;
    unknown(addr, "read");
}

void PwrSeq::write32(uint32_t addr, uint32_t value)
{
    if (addr == kBase + 0x1C) lpwkst3 &= ~value;
    else unknown(addr, "write");
}

} // namespace sim
