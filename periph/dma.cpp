// DMA device layer: clock and reset of the controller, then the revision A
// implementation on the one controller of the chip.
#include "periph/dma.h"

#include "periph/sys.h"

int ZEB_DMA_GET_IDX(zeb_dma_regs_t *dma) { return dma == ZEB_DMA ? 0 : -1; }

int ZEB_DMA_Init(void)
{
    if (!ZEB_SYS_IsClockEnabled(ZEB_SYS_PERIPH_CLOCK_DMA)) {
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_DMA);
        ZEB_SYS_Reset_Periph(ZEB_SYS_RESET0_DMA);
    }
    return ZEB_DMA_RevA_Init(ZEB_DMA);
}

int ZEB_DMA_AcquireChannel(void) { return ZEB_DMA_RevA_AcquireChannel(ZEB_DMA); }
int ZEB_DMA_SetCallback(int ch, void (*callback)(int, int)) { return ZEB_DMA_RevA_SetCallback(ch, callback); }
int ZEB_DMA_ChannelClearFlags(int ch, int flags) { return ZEB_DMA_RevA_ChannelClearFlags(ch, flags); }
void ZEB_DMA_Handler(void) { ZEB_DMA_RevA_Handler(ZEB_DMA); }
