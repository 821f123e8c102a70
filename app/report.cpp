// The result of a run: on the console the time, the raw outputs, the
// probabilities, the threshold and the decision; on the screen the decision
// with its percentage, the time in milliseconds and the prompt.
#include <stdio.h>
#include <string.h>

#include "app/app.h"
#include "cnn/cnn.h"
#include "display/tft.h"

const char classes[2][10] = {"Cat", "Dog"};
int prag;
int font_1 = 1;         // urw_gothic_12_white_bg_grey
int font_2 = 3;         // urw_gothic_13_white_bg_grey
int image_bitmap_1 = 2; // CVN_256_bmp, the start-up logo
int image_bitmap_2 = 1; // logo_white_bg_darkgrey_bmp, whose palette the screen uses
int32_t ml_data[2];
q15_t ml_softmax[2];

void TFT_Print(char *str, int x, int y, int font, int length)
{
    text_t text = {str, length};
    ZEB_TFT_PrintFont(x, y, font, &text, NULL);
}

void report_result(char *buff)
{
    int result[2];

    printf("Timp de prelucrare CNN: %d us\n\n", (int)cnn_time);
    puts("Rezultatul clasificarii:");
    for (int i = 0; i < 2; i++) {
        const int p = (1000 * ml_softmax[i] + 0x4000) >> 15; // per mille, rounded
        const int digs = p / 10;
        const int tens = p - 10 * digs;
        result[i] = digs;
        printf("[%7d] -> Clasa %d %8s: %d.%d%%\r\n", (int)ml_data[i], i, classes[i], digs, tens);
    }
    printf("\n");

    area_t band = {0, 0, 320, 49};
    ZEB_TFT_ClearArea(&band, 4);
    memset(buff, ' ', TFT_BUFF_SIZE);

    prag = 90;
    printf("Prag de decizie: %d%%\n", prag);
    for (int i = 0; i < 2; i++) {
        if (result[i] > prag) {
            const int len = snprintf(buff, TFT_BUFF_SIZE, "%s (%d%%)", classes[i], result[i]);
            TFT_Print(buff, 110, 20, font_1, len);
            printf("Decizie: %s\n", classes[i]);
        }
    }
    if (!(result[0] > prag) && !(result[1] > prag)) {
        memcpy(buff, "Unknown", 8);
        TFT_Print(buff, 110, 20, font_1, 7);
        puts("Decizie: Unknown");
    }

    memset(buff, ' ', TFT_BUFF_SIZE);
    const int len = snprintf(buff, TFT_BUFF_SIZE, "%dms", (int)(cnn_time / 1000));
    TFT_Print(buff, 140, 188, font_1, len);
    memcpy(buff, "Start: PB1(SW1)", 16);
    TFT_Print(buff, 20, 213, font_2, 15);
}
