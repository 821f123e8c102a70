// One inference as the application runs it: start, stream the selected input,
// sleep until the completion interrupt has stored the time (interrupts masked
// around the test and the sleep, so a completion in between still ends the
// sleep).
#pragma once

#include "cnn/cnn.h"
#include "periph/zeb_core.h"

inline void wait_for_inference()
{
    zeb_irq_disable();
    while (cnn_time == 0) {
        zeb_wfi();
        zeb_irq_enable();
        zeb_irq_disable();
    }
    zeb_irq_enable();
}

inline void run_inference()
{
    cnn_start();
    cnn_load_input();
    wait_for_inference();
}
