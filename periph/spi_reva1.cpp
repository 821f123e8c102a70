// SPI revision A1: the register programming of a master port.
#include "periph/spi.h"

#include "board/system.h"

// Indexed by ZEB_SPI_GET_IDX, so entry 0 is SPI1 and entry 1 is SPI0.
static spi_req_reva_state_t states[ZEB_SPI_INSTANCES];

int ZEB_SPI_RevA1_Init(zeb_spi_reva_regs_t *spi, int masterMode, int quadModeUsed, int numSlaves,
                       unsigned int ssPolarity, unsigned int hz)
{
    const int idx = ZEB_SPI_GET_IDX(spi);
    if (idx < 0) return E_BAD_PARAM;

    spi_req_reva_state_t &st = states[idx];
    st.req = nullptr;
    st.last_size = 0;
    st.ssDeassert = 1;
    st.defaultTXData = 0;
    st.channelTx = -2;
    st.channelRx = -2;
    st.mtMode = 0;
    st.mtFirstTrans = 0;
    st.hw_ss_control = true;

    spi->ctrl0 = ZEB_F_SPI_CTRL0_EN;
    spi->sstime =
        (1u << ZEB_F_SPI_SSTIME_PRE_POS) | (1u << ZEB_F_SPI_SSTIME_POST_POS) | (1u << ZEB_F_SPI_SSTIME_INACT_POS);
    if (masterMode)
        spi->ctrl0 |= ZEB_F_SPI_CTRL0_MST_MODE;
    else
        spi->ctrl0 &= ~ZEB_F_SPI_CTRL0_MST_MODE;

    ZEB_SPI_SetFrequency(spi, hz);

    if (ssPolarity > 0xFF) return E_BAD_PARAM;
    spi->ctrl2 |= ssPolarity << ZEB_F_SPI_CTRL2_SS_POL_POS;

    // Write back what is pending: every flag is write-1-to-clear.
    spi->intfl = (uint32_t)spi->intfl;

    if (st.hw_ss_control && numSlaves >= 1 && numSlaves <= ZEB_SPI_SS_INSTANCES)
        spi->ctrl0 |= ((1u << numSlaves) - 1) << ZEB_F_SPI_CTRL0_SS_ACTIVE_POS;

    if (quadModeUsed) spi->ctrl2 |= ZEB_S_SPI_CTRL2_DATA_WIDTH_QUAD;
    return E_NO_ERROR;
}

// Splits the input clock into a low and a high phase plus a prescaler. hz is a divisor here and
// must not be 0.
int ZEB_SPI_RevA1_SetFrequency(zeb_spi_reva_regs_t *spi, unsigned int hz)
{
    if (hz > SystemCoreClock / 2) return E_BAD_PARAM;

    // An input clock that cannot be known (no oscillator behind the system
    // clock selection) leaves the divider as it is.
    const int input = ZEB_SPI_GetPeripheralClock(spi);
    if (input < 0) return input;

    // For SPI0 on the 100 MHz IPO the input is 50 MHz. At 1 MHz the ratio is 50 and both phases
    // start at 25; one halving gives 12 and 12 with scale 1, so a period lasts 24 * 2 = 48 input
    // clocks.
    const unsigned ratio = (unsigned)input / hz;
    unsigned lo = ratio / 2, hi = ratio / 2;
    // The high phase takes the odd clock: a ratio of 5 becomes 2 low and 3 high.
    if (ratio & 1) hi++;

    // The high and low phases count at most 15 input clocks each; a coarser
    // clock comes from the power-of-two prescaler.
    unsigned scale = 0;
    while (hi > 15 && scale < 8) {
        hi /= 2;
        lo /= 2;
        scale++;
    }
    // Ratios from 4095 up reach scale 8 and get the slowest setting, 15 clocks per phase.
    if (scale == 8) lo = hi = 15;

    // Each field is replaced on its own, keeping the other two.
    spi->clkctrl = (spi->clkctrl & ~ZEB_F_SPI_CLKCTRL_LO) | (lo << ZEB_F_SPI_CLKCTRL_LO_POS);
    spi->clkctrl = (spi->clkctrl & ~ZEB_F_SPI_CLKCTRL_HI) | (hi << ZEB_F_SPI_CLKCTRL_HI_POS);
    spi->clkctrl = (spi->clkctrl & ~ZEB_F_SPI_CLKCTRL_CLKDIV) | (scale << ZEB_F_SPI_CLKCTRL_CLKDIV_POS);
    return E_NO_ERROR;
}

int ZEB_SPI_RevA1_SetDataSize(zeb_spi_reva_regs_t *spi, int dataSize)
{
    if (dataSize == 1 || dataSize > 16) return E_BAD_PARAM;
    const int idx = ZEB_SPI_GET_IDX(spi);
    if (idx < 0) return E_BAD_PARAM;
    if ((spi->stat & ZEB_F_SPI_STAT_BUSY) || states[idx].ssDeassert != 1) return E_BAD_STATE;

    spi->ctrl0 &= ~ZEB_F_SPI_CTRL0_EN;
    states[idx].last_size = (unsigned)dataSize;
    // NUMBITS 0 stands for 16 bits.
    const uint32_t bits = dataSize == 16 ? 0 : (uint32_t)dataSize;
    spi->ctrl2 =
        (spi->ctrl2 & ~ZEB_F_SPI_CTRL2_NUMBITS) | ((bits << ZEB_F_SPI_CTRL2_NUMBITS_POS) & ZEB_F_SPI_CTRL2_NUMBITS);
    spi->ctrl0 |= ZEB_F_SPI_CTRL0_EN;
    return E_NO_ERROR;
}

int ZEB_SPI_RevA1_SetWidth(zeb_spi_reva_regs_t *spi, zeb_spi_width_t spiWidth)
{
    // Both fields are cleared first, so the standard width needs no bits of its own and a quad
    // setting from ZEB_SPI_RevA1_Init is undone.
    spi->ctrl2 &= ~(ZEB_F_SPI_CTRL2_THREE_WIRE | ZEB_F_SPI_CTRL2_DATA_WIDTH);
    switch (spiWidth) {
    case SPI_WIDTH_3WIRE: spi->ctrl2 |= ZEB_F_SPI_CTRL2_THREE_WIRE; break;
    case SPI_WIDTH_STANDARD: break;
    case SPI_WIDTH_DUAL: spi->ctrl2 |= ZEB_S_SPI_CTRL2_DATA_WIDTH_DUAL; break;
    case SPI_WIDTH_QUAD: spi->ctrl2 |= ZEB_S_SPI_CTRL2_DATA_WIDTH_QUAD; break;
    default: break;
    }
    return E_NO_ERROR;
}
