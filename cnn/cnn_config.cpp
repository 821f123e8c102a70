// The network's layer configuration: 343 register writes, then the FIFO
// control word.
//
// The registers of one quadrant and layer sit at Q + group + 4 * layer. The
// first table lists, group by group in the order they are written, the value
// of each of the seven layers; 0 means "not written" (no written value is 0).
// Where the quadrants differ, the second table gives the value per quadrant
// and the first table holds 0 in that cell. Writes go layer by layer, and
// within a layer quadrant by quadrant, in the order of the rows.
#include "cnn/cnn.h"

namespace {

constexpr int kLayers = 7;

struct group_row {
    uint16_t group;
    uint32_t value[kLayers];
};

const group_row common[] = {
    //        L0          L1          L2          L3          L4          L5          L6
    {0x010, {0x00010081, 0x00010081, 0x00010041, 0x00010021, 0x00010011, 0x00010009, 0}}, // rows
    {0x090, {0x00010081, 0x00010081, 0x00010041, 0x00010021, 0x00010011, 0x00010009, 0}}, // columns
    {0x190, {0, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0, 0}},                   // pool rows
    {0x210, {0, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0, 0}},                   // pool columns
    {0x290, {0, 0x00000001, 0x00000001, 0x00000001, 0x00000001, 0, 0}},                   // pool stride
    {0x310, {0x00012400, 0x00000800, 0, 0x00000800, 0x00010000, 0x00000800, 0x00000400}}, // write pointer
    {0x390, {0, 0, 0, 0, 0, 0, 0x00000001}},
    {0x410, {0x00002000, 0x00002000, 0x00002000, 0x00002000, 0x00002000, 0x00002000, 0x00002000}},
    {0x510, {0, 0x00000400, 0x00000800, 0, 0x00000800, 0, 0x00000800}},                            // read pointer
    {0x590, {0x00000b20, 0, 0, 0, 0, 0, 0x00010920}},                                              // layer control
    {0xa10, {0x00007800, 0x0000f800, 0x0001f800, 0x0000f800, 0x0000f800, 0x00007800, 0x0000080f}}, // output channels
    {0x610, {0x00000078, 0x000000f8, 0x00800278, 0x02800378, 0x03800478, 0x01000178, 0x28802c78}}, // kernel range
    {0x110, {0, 0, 0, 0, 0, 0, 0x00000100}},                                                       // bias
    {0x690, {0x0000007f, 0x008000bf, 0x0000001f, 0x0000000f, 0x00000007, 0x00000007, 0x003f007f}},
    {0x790, {0x00022000, 0x00022000, 0x00022000, 0x00022000, 0, 0, 0}},
    {0x710, {0, 0, 0, 0xffffffff, 0, 0, 0}}, // processors
    {0x810, {0x00000001, 0x0000018c, 0, 0, 0, 0, 0}},
    {0x890, {0, 0x00840021, 0, 0, 0, 0, 0}},
    {0x910, {0x00000002, 0x0000020e, 0, 0, 0, 0, 0}},
    {0x990, {0x00004000, 0, 0, 0, 0, 0, 0}},
};

struct quadrant_cell {
    uint16_t group;
    uint8_t layer;
    uint32_t value[4]; // quadrant 0..3; 0: not written
};

const quadrant_cell per_quadrant[] = {
    {0x590, 1, {0x0000cba0, 0x00000ba0, 0x00000ba0, 0x00000ba0}},
    {0x590, 2, {0x00002ba0, 0x00000ba0, 0x00000ba0, 0x00000ba0}},
    {0x590, 3, {0x0000eba0, 0x00000ba0, 0x00000ba0, 0x00000ba0}},
    {0x590, 4, {0x00002ba0, 0x00000ba0, 0x00000ba0, 0x00000ba0}},
    {0x590, 5, {0x0000cb20, 0x00000b20, 0x00000b20, 0x00000b20}},
    {0x790, 6, {0x080e5000, 0x080e4000, 0x080e4000, 0x080e4000}},
    {0x710, 0, {0x00070007, 0, 0, 0}},
    {0x710, 1, {0, 0, 0xfff0fff0, 0x000f000f}},
    {0x710, 2, {0xffffffff, 0xffffffff, 0, 0}},
    {0x710, 4, {0xffffffff, 0xffffffff, 0, 0}},
    {0x710, 5, {0, 0, 0xffffffff, 0xffffffff}},
    {0x710, 6, {0xffffffff, 0, 0, 0}},
};

uint32_t value_of(const group_row &row, int layer, int q)
{
    for (const quadrant_cell &c : per_quadrant)
        if (c.group == row.group && c.layer == layer) return c.value[q];
    return row.value[layer];
}

} // namespace

int cnn_configure(void)
{
    for (int layer = 0; layer < kLayers; layer++) {
        for (int q = 0; q < 4; q++) {
            for (const group_row &row : common) {
                const uint32_t v = value_of(row, layer, q);
                if (v != 0) *zeb_mmio(CNN_QUADRANT(q) + row.group + 4u * (uint32_t)layer) = v;
            }
        }
    }
    *zeb_mmio(CNN_FIFO_CTRL) = CNN_FIFO_CTRL_VALUE;
    return CNN_OK;
}
