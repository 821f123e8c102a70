// Camera interface revision A: field setters. Each is two read-modify-writes
// of the whole register (clear the field, then set it), so a field passes
// through 0 for a moment.
#include "periph/pcif.h"

void ZEB_PCIF_RevA_SetDatawidth(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_datawidth_t datawidth)
{
    pcif->ctrl &= ~ZEB_F_CAMERAIF_CTRL_DATA_WIDTH;
    pcif->ctrl |= (uint32_t)datawidth << ZEB_F_CAMERAIF_CTRL_DATA_WIDTH_POS;
}

void ZEB_PCIF_RevA_SetTimingSel(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_timingsel_t timingsel)
{
    pcif->ctrl &= ~ZEB_F_CAMERAIF_CTRL_DS_TIMING_EN;
    pcif->ctrl |= (uint32_t)timingsel << ZEB_F_CAMERAIF_CTRL_DS_TIMING_EN_POS;
}

void ZEB_PCIF_RevA_SetThreshold(zeb_cameraif_reva_regs_t *pcif, int fifo_thrsh)
{
    pcif->ctrl &= ~ZEB_F_CAMERAIF_CTRL_FIFO_THRSH;
    pcif->ctrl |= ((uint32_t)fifo_thrsh << ZEB_F_CAMERAIF_CTRL_FIFO_THRSH_POS) & ZEB_F_CAMERAIF_CTRL_FIFO_THRSH;
}

void ZEB_PCIF_RevA_EnableInt(zeb_cameraif_reva_regs_t *pcif, uint32_t flags)
{
    pcif->int_en |= flags & PCIF_REVA_IE_MASK;
}
void ZEB_PCIF_RevA_DisableInt(zeb_cameraif_reva_regs_t *pcif, uint32_t flags)
{
    pcif->int_en &= ~(flags & PCIF_REVA_IE_MASK);
}

void ZEB_PCIF_RevA_Start(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_readmode_t readmode)
{
    pcif->ctrl &= ~ZEB_F_CAMERAIF_CTRL_READ_MODE;
    pcif->ctrl |= (uint32_t)readmode & ZEB_F_CAMERAIF_CTRL_READ_MODE;
}
