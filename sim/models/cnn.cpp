#include "sim/models/cnn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sim/machine/board.h"

namespace sim {

namespace {
uint32_t quadrant_base(int q) { return Cnn::kQuadrantBase + uint32_t(q) * Cnn::kQuadrantStride; }
uint32_t kernel_base(int q, int p) { return quadrant_base(q) + 0x80000 + uint32_t(p) * 0x4000; }
int group_index(uint32_t group) { return int((group - 0x010) / 0x80); }
} // namespace

// ---- power control ------------------------------------------------------------

uint32_t Gcfr::read32(uint32_t addr)
{
    const uint32_t off = addr - kBase;
    if (off < 0x10) return reg[off / 4];
    unknown(addr, "read");
}

void Gcfr::write32(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - kBase;
    if (off < 0x10) {
        reg[off / 4] = value & 0xF;
        return;
    }
    unknown(addr, "write");
}

bool Gcfr::quadrant_up(int q) const
{
    const uint32_t b = 1u << q;
    return (reg[0] & b) && (reg[1] & b) && !(reg[2] & b) && !(reg[3] & b);
}

// ---- accelerator --------------------------------------------------------------

Cnn::Cnn(Board &b) : board_(b) {}

void Cnn::map(Bus &bus)
{
    bus.map(Gcfr::kBase, 0x100, &gcfr_);
    bus.map(kFifoCtrl, 0x100, this);
    bus.map(kGlobalCtrl, 0x100, this);
    bus.map(kResult, 0x100, this);
    for (int q = 0; q < 4; q++) {
        bus.map(quadrant_base(q), 0xB00, this);          // control and layer registers
        bus.map(quadrant_base(q) + 0x8000, 0x1000, this); // bias memory
        bus.map(kernel_base(q, 0), 16 * 0x4000, this);    // kernel memories
    }
}

void Cnn::reset()
{
    quad_ = {};
    for (KernelMemory &k : kmem_) k = KernelMemory{};
    fifo_ctrl_ = global_ctrl_ = 0;
    input_.clear();
    running_ = false;
    results_ = {};
    version_++;
}

void Cnn::error(const char *fmt, ...) const
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fault("CNN: %s", buf);
}

uint64_t Cnn::clock_hz() const
{
    // pclkdiv: CNNCLKSEL (bit 17) 0 = peripheral clock, 1 = ISO;
    // CNNCLKDIV (bits 16..14) 0..3 = /2 /4 /8 /16, 4 = /1.
    const uint32_t div = board_.gcr().pclkdiv();
    const uint64_t src = (div >> 17 & 1) ? 60000000 : board_.core_hz() / 2;
    const uint32_t field = (div >> 14) & 7;
    if (field > 4) error("CNNCLKDIV = %u in GCR pclkdiv (0x%08X) is no divider", field, div);
    return field == 4 ? src : src >> (field + 1);
}

uint32_t Cnn::layer_reg(int q, uint32_t group, int layer) const { return quad_[q].layer[group_index(group)][layer]; }

void Cnn::check_quadrant(int q, uint32_t addr) const
{
    if (!gcfr_.quadrant_up(q))
        error("quadrant %d accessed at 0x%08X while not powered up (GCFR reg0..3 = %X %X %X %X)", q, addr, gcfr_.reg[0],
              gcfr_.reg[1], gcfr_.reg[2], gcfr_.reg[3]);
}

int Cnn::fifo_level() const
{
    const Time now = board_.now();
    if (busy_until_ <= now) return 0;
    const Time word = cycles_to_ps(kClocksPerWord, clock_hz());
    return int((busy_until_ - now + word - 1) / word);
}

uint32_t Cnn::read32(uint32_t addr)
{
    if (addr == kFifoCtrl) return fifo_ctrl_;
    if (addr == kFifoStatus) return fifo_level() >= kFifoDepth ? 1 : 0;
    if (addr == kGlobalCtrl) return global_ctrl_;
    if (addr >= kResult && addr < kResult + 4 * results_.size()) return uint32_t(results_[(addr - kResult) / 4]);

    const int q = int((addr - kQuadrantBase) / kQuadrantStride);
    const uint32_t off = addr - quadrant_base(q);
    if (q >= 0 && q < 4) {
        check_quadrant(q, addr);
        Quadrant &Q = quad_[q];
        if (off == 0x000) return Q.ctrl;
        if (off == 0x004) return Q.reg4;
        if (off == 0x008) return Q.reg8;
        if (off >= 0x010 && off < 0x010 + 0x80 * kGroups) return Q.layer[(off - 0x010) / 0x80][((off - 0x010) % 0x80) / 4];
        if (off >= 0x8000 && off < 0x9000) return Q.bias[(off - 0x8000) / 4];
    }
    unknown(addr, "read");
}

void Cnn::write32(uint32_t addr, uint32_t value)
{
    if (addr == kFifoCtrl) {
        fifo_ctrl_ = value;
        return;
    }
    if (addr == kFifoData) {
        push(value);
        return;
    }
    if (addr == kGlobalCtrl) {
        global_ctrl_ = value;
        return;
    }
    const int q = int((addr - kQuadrantBase) / kQuadrantStride);
    const uint32_t off = addr - quadrant_base(q);
    if (q < 0 || q > 3) unknown(addr, "write");
    check_quadrant(q, addr);
    Quadrant &Q = quad_[q];

    if (off == 0x000) {
        const bool was = Q.ctrl & 1;
        Q.ctrl = value;
        if (q == 0 && !was && (value & 1)) {
            // A new run: the FIFO takes a fresh image.
            input_.clear();
            busy_until_ = board_.now();
        }
        return;
    }
    if (off == 0x004) { Q.reg4 = value; return; }
    if (off == 0x008) { Q.reg8 = value; version_++; return; }
    if (off >= 0x010 && off < 0x010 + 0x80 * kGroups) {
        Q.layer[(off - 0x010) / 0x80][((off - 0x010) % 0x80) / 4] = value;
        version_++;
        return;
    }
    if (off >= 0x8000 && off < 0x9000) {
        Q.bias[(off - 0x8000) / 4] = value;
        version_++;
        return;
    }
    if (off >= 0x80000 && off < 0xC0000) {
        const int p = int((off - 0x80000) / 0x4000);
        KernelMemory &K = kmem_[size_t(q * 16 + p)];
        if (!K.streaming) error("kernel memory of quadrant %d processor %d written at 0x%08X without the 0x01 set-up byte", q, p, addr);
        if (addr != K.next_addr)
            error("kernel memory of quadrant %d processor %d written at 0x%08X, expected 0x%08X next", q, p, addr, K.next_addr);
        for (int b = 0; b < 4; b++, K.pos++) {
            if (K.pos >= K.bytes.size()) error("kernel data for quadrant %d processor %d runs past the end of its memory", q, p);
            K.bytes[K.pos] = uint8_t(value >> (24 - 8 * b)); // most significant byte first
            K.loaded[K.pos] = 1;
        }
        K.next_addr += 4;
        version_++;
        return;
    }
    unknown(addr, "write");
}

void Cnn::write8(uint32_t addr, uint8_t value)
{
    const int q = int((addr - kQuadrantBase) / kQuadrantStride);
    const uint32_t off = addr - quadrant_base(q);
    if (q >= 0 && q < 4 && off >= 0x80000 && off < 0xC0000 && (addr & 3) == 1 && value == 1) {
        check_quadrant(q, addr);
        const int p = int((off - 0x80000) / 0x4000);
        KernelMemory &K = kmem_[size_t(q * 16 + p)];
        const uint32_t word = addr & ~3u;
        K.streaming = true;
        K.next_addr = word;
        K.pos = (word - kernel_base(q, p)) / 4 * 9;
        return;
    }
    unknown(addr, "byte write");
}

void Cnn::push(uint32_t word)
{
    if (!(quad_[0].ctrl & 1)) error("input word pushed into FIFO 0 while quadrant 0 is not enabled");
    if (fifo_level() >= kFifoDepth) error("input word pushed into FIFO 0 while it is full (status bit 0 set)");
    if (running_) error("input word pushed while the previous image is still being processed");

    const CnnNetwork &net = decode();
    const CnnLayer &first = net.layers.front();
    const Time word_time = cycles_to_ps(kClocksPerWord, clock_hz());
    busy_until_ = std::max(busy_until_, board_.now()) + word_time;
    input_.push_back(word);
    if (input_.size() < size_t(first.in_h) * first.in_w) return;

    // The whole image is in: run the network now, deliver when the hardware
    // would be done.
    running_ = true;
    pending_ = cnn_run(net, input_.data());
    const Time done = busy_until_ + cycles_to_ps(cnn_compute_clocks(net), clock_hz());
    last_duration_ = done - board_.now();
    board_.scheduler().at(done, [this] { finish(); });
}

void Cnn::finish()
{
    running_ = false;
    runs_++;
    results_ = {};
    for (size_t i = 0; i < pending_.size() && i < results_.size(); i++) results_[i] = pending_[i];
    input_.clear();
    // Bit 12 of each quadrant's control flags the end of the run; the
    // interrupt handler clears it (with bits 0 and 14).
    for (Quadrant &Q : quad_) Q.ctrl |= 1u << 12;
    board_.nvic().set_pending(kIrq);
}

// ---- decoding the network -------------------------------------------------------

const CnnNetwork &Cnn::decode() const
{
    if (decoded_ && decoded_version_ == version_) return *decoded_;

    CnnNetwork net;
    const int layers = int(quad_[0].reg8) + 1;
    if (layers > kMaxLayers) error("quadrant 0 register 0x008 = %u: more layers than the %d the registers hold", quad_[0].reg8, kMaxLayers);

    int prev_h = 128, prev_w = 128, prev_c = -1; // the input image
    for (int L = 0; L < layers; L++) {
        CnnLayer layer;
        auto reg = [&](int q, uint32_t group) { return quad_[q].layer[group_index(group)][L]; };

        // Processors: one input channel each, in the order quadrant, processor.
        std::vector<std::pair<int, int>> procs;
        for (int q = 0; q < 4; q++) {
            const uint32_t m = reg(q, 0x710);
            if ((m >> 16) != (m & 0xFFFF))
                error("layer %d, quadrant %d: group 0x710 = 0x%08X has different processor masks in its two halves", L, q, m);
            for (int p = 0; p < 16; p++)
                if (m >> p & 1) procs.emplace_back(q, p);
        }
        if (procs.empty()) error("layer %d: no processor enabled in group 0x710 of any quadrant", L);
        layer.in_c = int(procs.size());
        if (L > 0 && layer.in_c != prev_c)
            error("layer %d reads %d channels (group 0x710) but layer %d writes %d", L, layer.in_c, L - 1, prev_c);
        if (L == 0 && layer.in_c > 4) error("layer 0 reads %d channels (group 0x710); an input word has 4 bytes", layer.in_c);

        // Quadrant 0 adds the partial sums of the quadrants named in bits 13..15
        // of its group 0x590; they must be exactly those holding inputs.
        const uint32_t ctl = reg(0, 0x590);
        for (int q = 1; q < 4; q++) {
            const bool holds = std::any_of(procs.begin(), procs.end(), [q](auto &pp) { return pp.first == q; });
            const bool summed = ctl >> (12 + q) & 1;
            if (holds != summed)
                error("layer %d: quadrant %d %s inputs but bit %d of quadrant 0's group 0x590 (0x%08X) is %s", L, q,
                      holds ? "holds" : "holds no", 12 + q, ctl, summed ? "set" : "clear");
        }
        // Geometry and kernels must agree in every quadrant that takes part.
        for (const auto &[q, p] : procs) {
            for (uint32_t g : {0x010u, 0x090u, 0x610u, 0xA10u})
                if (reg(q, g) != reg(0, g))
                    error("layer %d: group 0x%03X is 0x%08X in quadrant %d but 0x%08X in quadrant 0", L, g, reg(q, g), q, reg(0, g));
        }

        layer.relu = ctl >> 9 & 1;
        layer.wide = ctl >> 16 & 1;
        const uint32_t rows = reg(0, 0x010), cols = reg(0, 0x090);
        layer.flatten = rows == 0 && cols == 0;
        layer.in_h = prev_h;
        layer.in_w = prev_w;
        if (!layer.flatten) {
            layer.pad = int(rows >> 16 & 3);
            const int h = int(rows & 0x3FF) + 1 - 2 * layer.pad, w = int(cols & 0x3FF) + 1 - 2 * layer.pad;
            if (int(cols >> 16 & 3) != layer.pad)
                error("layer %d: padding %u in group 0x090 (0x%08X) differs from %d in group 0x010", L, cols >> 16 & 3, cols, layer.pad);
            if (h != prev_h || w != prev_w)
                error("layer %d: groups 0x010/0x090 (0x%08X, 0x%08X) give a %dx%d input but it receives %dx%d", L, rows, cols, h, w,
                      prev_h, prev_w);
        }
        if (ctl >> 7 & 1) {
            if (!(ctl >> 8 & 1)) error("layer %d: group 0x590 = 0x%08X asks for average pooling, which is not modelled", L, ctl);
            layer.pool_h = int(reg(0, 0x190)) + 1;
            layer.pool_w = int(reg(0, 0x210)) + 1;
            layer.pool_stride = int(reg(0, 0x290)) + 1;
            if (layer.pool_h > prev_h || layer.pool_w > prev_w || layer.pool_stride > 16)
                error("layer %d: pooling %dx%d stride %d (groups 0x190, 0x210, 0x290) does not fit a %dx%d input", L,
                      layer.pool_h, layer.pool_w, layer.pool_stride, prev_h, prev_w);
        }
        if (!layer.flatten && (layer.pooled_h() + 2 * layer.pad < 3 || layer.pooled_w() + 2 * layer.pad < 3))
            error("layer %d: a %dx%d input with padding %d is too small for 3x3 kernels", L, layer.pooled_h(), layer.pooled_w(), layer.pad);
        if (layer.wide && L != layers - 1) error("layer %d: 32-bit output (bit 16 of group 0x590) on a layer that is not the last", L);

        // Kernels.
        const uint32_t mp = reg(0, 0x610);
        const uint32_t start = (mp >> 16) >> 3, end = (mp & 0xFFFF) >> 3;
        if (end < start) error("layer %d: group 0x610 = 0x%08X ends its kernels before they start", L, mp);
        const uint32_t count = end - start + 1;
        const uint32_t out_field = ((reg(0, 0xA10) >> 11) & 0x3FF) + 1;
        const int pix = layer.pooled_h() * layer.pooled_w();
        if (layer.flatten) {
            if (count % uint32_t(pix) != 0)
                error("layer %d: %u weight bytes per processor (group 0x610 = 0x%08X) is not a multiple of the %d input pixels", L,
                      count, mp, pix);
            layer.out_c = int(count / uint32_t(pix));
            if (end >= uint32_t(kSlots) * 9) error("layer %d: group 0x610 = 0x%08X points past the kernel memory", L, mp);
        } else {
            layer.out_c = int(count);
            if (end >= uint32_t(kSlots)) error("layer %d: group 0x610 = 0x%08X points past the kernel memory", L, mp);
        }
        if (uint32_t(layer.out_c) != out_field)
            error("layer %d: group 0xA10 = 0x%08X gives %u outputs but the kernels in group 0x610 (0x%08X) give %d", L,
                  reg(0, 0xA10), out_field, mp, layer.out_c);

        const size_t per = layer.flatten ? size_t(pix) : 9;
        layer.weights.resize(size_t(layer.out_c) * layer.in_c * per);
        for (int i = 0; i < layer.in_c; i++) {
            const auto [q, p] = procs[size_t(i)];
            const KernelMemory &K = kmem_[size_t(q * 16 + p)];
            for (int o = 0; o < layer.out_c; o++) {
                const size_t first = layer.flatten ? start + size_t(o) * pix : (start + size_t(o)) * 9;
                for (size_t b = 0; b < per; b++) {
                    if (!K.loaded[first + b])
                        error("layer %d, quadrant %d: processor %d reads kernel memory (group 0x610 = 0x%08X) that was never loaded", L,
                              q, p, mp);
                    layer.weights[(size_t(o) * layer.in_c + i) * per + b] = int8_t(K.bytes[first + b]);
                }
            }
        }

        // Bias: group 0x110 bit 8 enables it; bits 7..0 index quadrant 0's bias memory.
        const uint32_t post = reg(0, 0x110);
        if (post & 0x100) {
            layer.has_bias = true;
            const uint32_t at = post & 0xFF;
            if (at + uint32_t(layer.out_c) > quad_[0].bias.size()) error("layer %d: bias pointer 0x%02X runs past the bias memory", L, at);
            for (int o = 0; o < layer.out_c; o++) layer.bias.push_back(int8_t(quad_[0].bias[at + uint32_t(o)] & 0xFF));
        }

        prev_h = layer.out_h();
        prev_w = layer.out_w();
        prev_c = layer.out_c;
        net.layers.push_back(std::move(layer));
    }
    if (net.layers.back().out_c > int(results_.size())) error("the last layer has %d outputs, more than the result memory holds", net.layers.back().out_c);

    decoded_ = std::move(net);
    decoded_version_ = version_;
    return *decoded_;
}

} // namespace sim
