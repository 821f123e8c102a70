// SCCB master in software. Each line primitive is one register access on
// port 0, bypassing the GPIO driver. SCL is only ever driven; SDA is turned
// into an input while the sensor acknowledges or sends data. A bit takes
// about 8 us (4 us low, 4 us high).
#include "camera/sccb.h"

#include "periph/delay.h"
#include "periph/gpio.h"

namespace {

const zeb_gpio_cfg_t gpio_cfg_scl = {ZEB_GPIO0,         1u << SCCB_SCL_PIN,   ZEB_GPIO_FUNC_OUT,
                                     ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO, ZEB_GPIO_DRVSTR_0};
const zeb_gpio_cfg_t gpio_cfg_sda = {ZEB_GPIO0,         1u << SCCB_SDA_PIN,   ZEB_GPIO_FUNC_OUT,
                                     ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO, ZEB_GPIO_DRVSTR_0};

constexpr uint32_t kScl = 1u << SCCB_SCL_PIN;
constexpr uint32_t kSda = 1u << SCCB_SDA_PIN;
constexpr uint32_t WAIT_US = 4;

inline void SCL_HIGH() { ZEB_GPIO0->out_set = kScl; }
inline void SCL_LOW() { ZEB_GPIO0->out_clr = kScl; }
inline void SDA_HIGH() { ZEB_GPIO0->out_set = kSda; }
inline void SDA_LOW() { ZEB_GPIO0->out_clr = kSda; }
inline void SDA_IN() { ZEB_GPIO0->outen_clr = kSda; }
inline void SDA_OUT() { ZEB_GPIO0->outen_set = kSda; }
inline uint32_t SDA_GET() { return kSda & ZEB_GPIO0->in; }
inline void wait() { ZEB_Delay(WAIT_US); }

void start()
{
    SDA_HIGH();
    wait();
    SCL_HIGH();
    wait();
    SDA_LOW();
    wait();
    SCL_LOW();
    wait();
}

void stop()
{
    SDA_LOW();
    wait();
    SCL_HIGH();
    wait();
    SDA_HIGH();
    wait();
}

void send_NACK()
{
    SDA_HIGH();
    wait();
    SCL_HIGH();
    wait();
    SCL_LOW();
    wait();
    SDA_LOW();
    wait();
}

uint8_t send_byte(uint8_t byt)
{
    for (int bit = 7; bit >= 0; bit--) {
        SCL_LOW();
        if (byt & (1u << bit))
            SDA_HIGH();
        else
            SDA_LOW();
        wait();
        SCL_HIGH();
        wait();
    }
    // Ninth clock: the receiver pulls SDA low to acknowledge.
    SCL_LOW();
    SDA_IN();
    wait();
    SCL_HIGH();
    wait();
    const uint32_t nack = SDA_GET();
    SCL_LOW();
    wait();
    SDA_OUT();
    return nack ? 1 : 0;
}

uint8_t get_byte()
{
    uint8_t byt = 0;
    SDA_IN();
    wait();
    for (int i = 0; i < 8; i++) {
        SCL_HIGH();
        wait();
        const uint32_t bit = SDA_GET();
        SCL_LOW();
        byt = (uint8_t)((byt << 1) | (bit ? 1 : 0));
        wait();
    }
    SDA_OUT();
    return byt;
}

} // namespace

int sccb_init(void)
{
    int ret = ZEB_GPIO_Config(&gpio_cfg_scl);
    ret |= ZEB_GPIO_Config(&gpio_cfg_sda);
    SDA_HIGH();
    SCL_HIGH();
    return ret;
}

int sccb_write_byt(uint8_t slv_addr, uint8_t reg, uint8_t val)
{
    start();
    int ret = send_byte((uint8_t)(slv_addr << 1));
    ZEB_Delay(100);
    if (ret == 0) {
        ret = send_byte(reg);
        ZEB_Delay(100);
    }
    if (ret == 0) {
        ret = send_byte(val);
        ZEB_Delay(100);
    }
    stop();
    return ret;
}

int sccb_read_byt(uint8_t slv_addr, uint8_t reg, uint8_t *byt)
{
    start();
    int ret = send_byte((uint8_t)(slv_addr << 1));
    if (ret != 0) {
        stop();
        return ret;
    }
    ret = send_byte(reg);
    stop();
    if (ret != 0) return ret;

    // No repeated start: the register number went out in a write of its own.
    ZEB_Delay(WAIT_US);

    start();
    ret = send_byte((uint8_t)((slv_addr << 1) + 1));
    if (ret == 0) {
        *byt = get_byte();
        send_NACK();
    }
    stop();
    return ret;
}
