// The classifier application: start-up, the choice between test mode and
// camera mode, then one classification per press-and-release of PB1.
#include <stdio.h>
#include <string.h>

#include "app/app.h"
#include "app/input.h"
#include "board/board.h"
#include "board/system.h"
#include "camera/camera.h"
#include "camera/ov7692_regs.h"
#include "cnn/cnn.h"
#include "cnn/softmax.h"
#include "display/tft.h"
#include "periph/delay.h"
#include "periph/dma.h"
#include "periph/sys.h"

// A button's press-and-release machine.
enum {
    PB_WAITING = 0,  // for the press
    PB_HELD = 1,     // pressed, waiting for the release
    PB_RELEASED = 2, // pressed and released
};

static int QPB1;
static int QPB2;
static int flag;

// One step of PB1's machine. In the main loop (`preview`) camera mode shows
// a live frame for every step while PB1 is held.
static void step_pb1(bool preview)
{
    switch (QPB1) {
    case PB_WAITING:
        if (PB_Get(0) == 1) QPB1 = PB_HELD;
        break;
    case PB_HELD:
        if (preview && sample_mod == SAMPLE_CAMERA) {
            // Live preview while PB1 is held.
            ZEB_TFT_ClearScreen();
            capture_process_camera();
        }
        if (PB_Get(0) == 0) QPB1 = PB_RELEASED;
        break;
    default: flag = 1; break;
    }
}

static void step_pb2(void)
{
    switch (QPB2) {
    case PB_WAITING:
        if (PB_Get(1) == 1) QPB2 = PB_HELD;
        break;
    case PB_HELD:
        if (PB_Get(1) == 0) QPB2 = PB_RELEASED;
        break;
    default: sample_mod = SAMPLE_CAMERA; break;
    }
}

static void show_mode_leds(void)
{
    if (sample_mod == SAMPLE_TEST_START || sample_mod == SAMPLE_TEST_0 || sample_mod == SAMPLE_TEST_1) {
        LED_On(0);
        LED_Off(1);
    }
    if (sample_mod == SAMPLE_CAMERA) {
        LED_On(1);
        LED_Off(0);
    }
}

int main(void)
{
    char buff[TFT_BUFF_SIZE];

    puts("\n\nExemplu de retea neuronala CNN cu 2 clase (Mirelo)");
    ZEB_ICC_Enable(ZEB_ICC0);
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    SystemCoreClockUpdate();

    cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1);
    cnn_boost_enable(ZEB_GPIO2, ZEB_GPIO_PIN_5);
    cnn_init();
    cnn_load_weights();
    cnn_load_bias();
    cnn_configure();

    puts("Initializare LCD");
    ZEB_TFT_Init();
    ZEB_TFT_ClearScreen();
    ZEB_TFT_ShowImage(0, 0, image_bitmap_1);
    ZEB_Delay(1000000);

    ZEB_DMA_Init();
    const int dma_channel = ZEB_DMA_AcquireChannel();

    puts("Initializare Camera");
    camera_init(CAMERA_FREQ);
    const int ret =
        camera_setup(IMAGE_SIZE_X, IMAGE_SIZE_Y, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, dma_channel);
    if (ret != E_NO_ERROR) {
        printf("Error returned from setting up camera. Error %d\n", ret);
        return -1;
    }
    camera_write_reg(CLKRC, 1);

    ZEB_TFT_SetPalette(image_bitmap_2);
    ZEB_TFT_SetBackGroundColor(4);

    static const struct {
        const char *text;
        int x, y;
        int *font;
    } title[] = {
        {"Corvane", 20, 10, &font_2},
        {"Laborator ORV 2026", 20, 50, &font_2},
        {"Retea CNN - Clasificare", 20, 90, &font_1},
        {"Camera: PB2(SW2), PB1(SW1)", 20, 130, &font_2},
        {"Test: PB1(SW1)", 20, 170, &font_2},
        {"Start:  PB1(SW1)", 20, 210, &font_2},
    };
    memset(buff, ' ', TFT_BUFF_SIZE);
    for (const auto &t : title) {
        const int len = (int)strlen(t.text);
        memcpy(buff, t.text, (size_t)len + 1);
        TFT_Print(buff, t.x, t.y, *t.font, len);
    }

    puts("Apasa PB1(SW1) pentru modul de test \r");
    puts("Apasa PB2(SW2), apoi apasa PB1(SW1) pentru modul camera \r");

    // Mode choice: camera mode if PB2 went down and up by the time PB1's
    // release is seen.
    flag = 0;
    while (flag == 0) {
        step_pb1(false);
        step_pb2();
    }

    if (sample_mod == SAMPLE_TEST_START || sample_mod == SAMPLE_TEST_0 || sample_mod == SAMPLE_TEST_1) {
        puts("Mod test\r");
        puts("Apasa PB1(SW1) pentru a schimba imaginea de test \r");
    }
    if (sample_mod == SAMPLE_CAMERA) {
        puts("Mod camera \r");
        puts("Apasa PB1(SW1) pentru a captura o imagine noua \r");
    }
    show_mode_leds();

    for (;;) {
        flag = 0;
        QPB1 = PB_WAITING;
        while (flag == 0) step_pb1(true);

        if (sample_mod == SAMPLE_TEST_START || sample_mod == SAMPLE_TEST_0)
            sample_mod = sample_mod + 1;
        else if (sample_mod == SAMPLE_TEST_1)
            sample_mod = SAMPLE_TEST_0;

        if (sample_mod == SAMPLE_TEST_0) puts("Intrarea - Imaginea de test 0 \r");
        if (sample_mod == SAMPLE_TEST_1) puts("Intrarea - Imaginea de test 1 \r");
        if (sample_mod == SAMPLE_CAMERA) puts("Intrarea - de la camera\r");

        ZEB_TFT_ClearScreen();
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_CNN);
        if (sample_mod == SAMPLE_TEST_0 || sample_mod == SAMPLE_TEST_1) display_sampledata();
        if (sample_mod == SAMPLE_CAMERA) capture_process_camera();

        cnn_start();
        cnn_load_input();

        // Sleep until the completion interrupt has stored the time. The test
        // and the sleep run with interrupts masked: a completion arriving
        // between them stays pending, ends the sleep, and is taken at once.
        ZEB_SCB->scr &= ~SCB_SCR_SLEEPDEEP_Msk;
        zeb_irq_disable();
        while (cnn_time == 0) {
            zeb_wfi();
            zeb_irq_enable();
            zeb_irq_disable();
        }
        zeb_irq_enable();

        show_mode_leds();
        cnn_unload((uint32_t *)ml_data);
        cnn_stop();
        softmax_q17p14_q15(ml_data, 2, ml_softmax);
        report_result(buff);
    }
}
