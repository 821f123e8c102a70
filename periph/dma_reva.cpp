// DMA revision A: the resource table, its lock, and the interrupt dispatch.
//
// The table has ZEB_DMA_CHANNELS entries, one per channel number, but only
// the first ZEB_DMA_HW_CHANNELS (4) have registers and an interrupt on this
// chip. Initialisation touches the registers of those four only, and only
// they are handed out; the other entries stay free and never pass
// CHECK_HANDLE, so the handler's scan skips them.
#include "periph/dma.h"
#include "periph/sys.h"
#include "periph/zeb_assert.h"

static zeb_dma_channel_t dma_resource[ZEB_DMA_CHANNELS];
static uint32_t dma_lock;
static unsigned int dma_initialized[ZEB_DMA_INSTANCES];

#define CHECK_HANDLE(x) ((x) >= 0 && (x) < ZEB_DMA_CHANNELS && dma_resource[(x)].valid)

// Flags of a channel's status register: STATUS, IPEND, CTZ_IF, RLD_IF,
// BUS_ERR, TO_IF.
#define DMA_STATUS_FLAGS 0x5Fu

int ZEB_DMA_RevA_Init(zeb_dma_reva_regs_t *dma)
{
    const int dma_idx = ZEB_DMA_GET_IDX(dma);
    ZEB_ASSERT(dma_idx >= 0);

    if (dma_initialized[dma_idx]) return E_BAD_STATE;

    ZEB_FreeLock(&dma_lock);
    if (ZEB_GetLock(&dma_lock, 1) != E_NO_ERROR) return E_BUSY;

    dma->inten = 0;
    for (unsigned i = 0; i < ZEB_DMA_CHANNELS; i++) {
        zeb_dma_channel_t &res = dma_resource[i];
        res.valid = 0;
        res.instance = 0;
        res.id = i;
        res.regs = i < ZEB_DMA_HW_CHANNELS ? &dma->ch[i] : nullptr;
        if (res.regs) {
            res.regs->ctrl = 0;
            res.regs->status = (uint32_t)res.regs->status; // write-1-to-clear: clears every flag set
        }
        res.cb = nullptr;
    }

    dma_initialized[dma_idx]++;
    ZEB_FreeLock(&dma_lock);
    return E_NO_ERROR;
}

int ZEB_DMA_RevA_AcquireChannel(zeb_dma_reva_regs_t *dma)
{
    const int dma_idx = ZEB_DMA_GET_IDX(dma);
    ZEB_ASSERT(dma_idx >= 0);

    if (!dma_initialized[dma_idx]) return E_BAD_STATE;
    if (ZEB_GetLock(&dma_lock, 1) != E_NO_ERROR) return E_BUSY;

    for (int i = 0; i < ZEB_DMA_HW_CHANNELS; i++) {
        if (dma_resource[i].valid) continue;
        dma_resource[i].valid = 1;
        dma_resource[i].regs->ctrl = 0;
        dma_resource[i].regs->cntrld = 0;
        ZEB_FreeLock(&dma_lock);
        return i;
    }
    ZEB_FreeLock(&dma_lock);
    return E_NONE_AVAIL;
}

int ZEB_DMA_RevA_SetCallback(int ch, void (*callback)(int, int))
{
    if (!CHECK_HANDLE(ch)) return E_BAD_PARAM;
    dma_resource[ch].cb = callback;
    return E_NO_ERROR;
}

int ZEB_DMA_RevA_ChannelClearFlags(int ch, int flags)
{
    if (!CHECK_HANDLE(ch)) return E_BAD_PARAM;
    // A read-modify-write: every flag set now is written back as well.
    dma_resource[ch].regs->status |= (uint32_t)flags & DMA_STATUS_FLAGS;
    return E_NO_ERROR;
}

void ZEB_DMA_RevA_Handler(zeb_dma_reva_regs_t *dma)
{
    const int dma_idx = ZEB_DMA_GET_IDX(dma);
    ZEB_ASSERT(dma_idx >= 0);

    const int per_instance = ZEB_DMA_CHANNELS / ZEB_DMA_INSTANCES;
    const int first = dma_idx * per_instance;
    for (int i = first; i < first + per_instance; i++) {
        if (!CHECK_HANDLE(i) || !(dma->intfl & (1u << i))) continue;

        if (dma_resource[i].cb) dma_resource[i].cb(i, E_NO_ERROR);

        const int flags = CHECK_HANDLE(i) ? (int)(uint32_t)dma_resource[i].regs->status : E_BAD_PARAM;
        ZEB_DMA_ChannelClearFlags(i, flags);

        if (dma->intfl == 0) break;
    }
}
