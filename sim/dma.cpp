/*
 * Keeps no register state: any read or write ends in unknown(), which must not return because
 * read32 yields no value.
 */
#include "sim/dma.h"

#include "sim/board.h"

namespace sim {

Dma::Dma(Board &b) : board_(b) { reset(); }
std::string Dma::name() const { return "DMA"; }
void Dma::reset() {}
uint32_t Dma::read32(uint32_t addr) { unknown(addr, "read"); }
void Dma::write32(uint32_t addr, uint32_t) { unknown(addr, "write"); }

} // namespace sim
