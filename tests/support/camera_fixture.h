// A virtual board with the camera path as the application brings it up:
// 100 MHz core, DMA controller with channel 0, camera clock, sensor and
// camera interface.
#pragma once

#include <unistd.h>

#include "board/board.h"
#include "camera/camera.h"
#include "fixture.h"
#include "camera/sccb.h"
#include "periph/delay.h"
#include "periph/dma.h"
#include "periph/pt.h"
#include "periph/sys.h"
#include "sim/host/startup.h"

class CameraTest : public BoardTest {
  protected:
    static constexpr uint32_t kFreq = 5000000;

    // The core at 100 MHz, as main selects it.
    void fast_core()
    {
        ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
        SystemCoreClockUpdate();
    }

    // The DMA driver's table lives as long as the test program; the
    // controller is fresh on every board. Channel 0 is the first one handed
    // out after the one initialisation.
    void dma_up()
    {
        if (ZEB_DMA_Init() == E_NO_ERROR) {
            ASSERT_EQ(ZEB_DMA_AcquireChannel(), 0);
        }
    }

    void camera_up(dmamode_t mode = STREAMING_DMA)
    {
        fast_core();
        dma_up();
        ASSERT_EQ(camera_init(kFreq), 0);
        ASSERT_EQ(camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_THREE_BYTE, mode, 0), STATUS_OK);
        ASSERT_EQ(camera_write_reg(0x11, 1), 0);
    }

    // The firmware's console to this process's standard error, where a death
    // test can see it.
    void console_to_stderr()
    {
        stdout = sim::open_console_stream(1);
        board.on_console = [](int, uint8_t c) { (void)!write(2, &c, 1); };
    }
};

// The sensor's clock running for a few milliseconds and the SCCB pins set up,
// as the camera framework leaves them before the first register access.
class SensorTest : public CameraTest {
  protected:
    using Ev = sim::Ov7692::SccbEvent;
    sim::Ov7692 &sensor = board.sensor();

    void SetUp() override
    {
        fast_core();
        ZEB_PT_Init(ZEB_PT_CLK_DIV1);
        ZEB_PT_SqrWaveConfig(0, kFreq);
        ZEB_PT_Start(1);
        ZEB_Delay(3000);
        ASSERT_EQ(sccb_init(), 0);
        sensor.clear_sccb_log();
    }
    static Ev start() { return {Ev::Start}; }
    static Ev stop() { return {Ev::Stop}; }
    static Ev byte(uint8_t v, bool ack = true) { return {Ev::Byte, v, ack, false}; }
    static Ev from_sensor(uint8_t v, bool master_ack) { return {Ev::Byte, v, master_ack, true}; }
};
