// Board bring-up program: shows that the console, the clock switch, the
// delay and the LEDs work. Prints a banner, blinks both LEDs, then echoes
// every line typed on the console.
#include <stdio.h>

#include "board/board.h"
#include "board/system.h"
#include "periph/delay.h"
#include "periph/sys.h"

int main(void)
{
    puts("\n\nZANTRO CNN board - bring-up");
    ZEB_ICC_Enable(ZEB_ICC0);
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    SystemCoreClockUpdate();
    printf("Core clock: %lu Hz\n", (unsigned long)SystemCoreClock);

    for (int i = 0; i < 3; i++) {
        LED_On(LED_GREEN);
        ZEB_Delay(250000);
        LED_Off(LED_GREEN);
        LED_On(LED_RED);
        ZEB_Delay(250000);
        LED_Off(LED_RED);
    }
    puts("LEDs blinked 3 times");

    char line[80];
    for (;;) {
        printf("Type a line: ");
        fflush(stdout);
        if (!fgets(line, sizeof line, stdin)) continue;
        printf("Echo: %s", line);
    }
}
