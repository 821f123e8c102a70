// Microsecond delays on the core's SysTick counter. One delay at a time.
#ifndef ZEB_DELAY_H
#define ZEB_DELAY_H

#include "periph/zeb_device.h"

typedef void (*zeb_delay_complete_t)(int status);

int ZEB_Delay(uint32_t us);
int ZEB_DelayAsync(uint32_t us, zeb_delay_complete_t callback);
int ZEB_DelayCheck(void);
void ZEB_DelayAbort(void);

#endif
