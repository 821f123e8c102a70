/*
 * Models the CNN accelerator at register level, together with the GCFR block that powers its
 * quadrants. Writes fill the layer registers, bias and kernel memories; the first input word then
 * has decode() turn them into a CnnNetwork, which is cached until version_ moves. Once push() has
 * a whole image it computes the result at once but holds it in pending_ until an event at the
 * modelled end of the run calls finish(), which publishes the results and raises the interrupt. A
 * register program outside what the model supports stops the run with a message naming the
 * register, rather than giving a wrong answer.
 */
#include "sim/models/cnn.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdarg>
#include <cstdio>

#include "sim/engine/fault.h"

namespace sim {

namespace {
// The accelerator's address space, from its base: the input FIFO and global
// control, the result words, then four quadrants, each with its control
// registers, its layer register groups, its bias memory and the kernel
// memories of its 16 processors.
enum class Top { FifoCtrl, FifoStatus, FifoData, GlobalCtrl };
constexpr Field kFifoFull = bit(0); // FIFO_STATUS: FIFO 0 takes no word now
constexpr FieldDef kFifoStatusFields[] = {{"FULL", kFifoFull}};
// The rows must stay in the order of the Top enumerators, because windows() and check_start()
// index this array with them.
constexpr std::array<RegDef, 4> kTopRegs{{
    {"FIFO_CTRL", 0x0},
    {"FIFO_STATUS", 0x4, 0, 0, 0, RegAccess::ReadOnly, kFifoStatusFields},
    {"FIFO_DATA", 0x8, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
    {"GLOBAL_CTRL", 0x1000},
}};
const RegisterFile<Top> kTopMap(kTopRegs);
constexpr uint32_t kResult = 0x401000;
// Quadrant 3 thus starts at 0xD00000. Quadrant 0's stride runs from 0x100000 to 0x4FFFFF and so
// takes in the result words at 0x401000, which is why reads test for results first.
constexpr uint32_t kQuadrantFirst = 0x100000, kQuadrantStride = 0x400000;

// Within a quadrant.
using QReg = Cnn::QReg;
constexpr Field kEnable = bit(0), kDone = bit(12); // CTRL: quadrant enabled; the run is over
constexpr FieldDef kQuadrantCtrlFields[] = {{"ENABLE", kEnable}, {"DONE", kDone}};
// Indexed by QReg when messages work out an address, so the order must match that enumeration.
constexpr std::array<RegDef, 3> kQuadrantRegs{{
    {"CTRL", 0x000, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kQuadrantCtrlFields},
    {"REG4", 0x004},
    {"LAYER_COUNT", 0x008},
}};
const RegisterFile<QReg> kQuadrantMap(kQuadrantRegs);
// Each group is 0x80 bytes with one 32-bit word per layer, so layer L's register sits at the
// group's offset plus 4 * L.
constexpr uint32_t kGroupFirst = 0x010, kGroupStride = 0x80;
constexpr uint32_t kBiasFirst = 0x8000, kBiasEnd = 0x9000;
constexpr uint32_t kKernelFirst = 0x80000, kKernelStride = 0x4000, kKernelEnd = kKernelFirst + 16 * kKernelStride;
// The layer register groups: those the network is decoded from, and those
// that route the data between the layers, which the model checks against the
// network (docs/accelerator-model.md).
constexpr uint32_t kGroupRows = 0x010, kGroupCols = 0x090, kGroupBias = 0x110, kGroupPoolRows = 0x190,
                   kGroupPoolCols = 0x210, kGroupPoolStride = 0x290, kGroupWritePtr = 0x310, kGroupWordStep = 0x390,
                   kGroupGroupStep = 0x410, kGroupSpare = 0x490, kGroupReadPtr = 0x510, kGroupControl = 0x590,
                   kGroupKernels = 0x610, kGroupLineBuffer = 0x690, kGroupProcessors = 0x710, kGroupOutputStage = 0x790,
                   kGroupStreamStart = 0x810, kGroupStreamStep = 0x890, kGroupStreamEnd = 0x910,
                   kGroupStreamFrame = 0x990, kGroupOutputs = 0xA10;

// Each group's name, and the bits of it the model knows: a value with any
// other bit set is not supported. Unless `per_quadrant`, a group holds the
// same value in every quadrant.
struct GroupDef {
    const char *name;
    // The offset within the quadrant, and the mask of supported bits. A mask of 0, as for SPARE,
    // means the register must stay 0.
    uint32_t offset, known;
    bool per_quadrant;
};
// Must be sorted by offset without gaps: group_label() finds an entry by its position, so CONTROL
// at 0x590 has to be entry (0x590 - 0x010) / 0x80 = 11.
constexpr std::array<GroupDef, Cnn::kGroups> kGroupDefs{{
    {"ROWS", kGroupRows, 0x000303FF, false},
    {"COLS", kGroupCols, 0x000303FF, false},
    {"BIAS", kGroupBias, 0x000001FF, false},
    {"POOL_ROWS", kGroupPoolRows, 0x0000000F, false},
    {"POOL_COLS", kGroupPoolCols, 0x0000000F, false},
    {"POOL_STRIDE", kGroupPoolStride, 0x0000000F, false},
    {"WRITE_PTR", kGroupWritePtr, 0x0001FFFF, false},
    {"WRITE_WORD_STEP", kGroupWordStep, 0x00000001, false},
    {"WRITE_GROUP_STEP", kGroupGroupStep, 0x00002000, false},
    {"SPARE", kGroupSpare, 0x00000000, false},
    {"READ_PTR", kGroupReadPtr, 0x00001FFF, false},
    {"CONTROL", kGroupControl, 0x0001EBA0, true},
    {"KERNELS", kGroupKernels, 0xFFF8FFF8, false},
    {"LINE_BUFFER", kGroupLineBuffer, 0xFFFFFFFF, false},
    {"PROCESSORS", kGroupProcessors, 0xFFFFFFFF, true},
    {"OUTPUT_STAGE", kGroupOutputStage, 0x080E7000, true},
    {"STREAM_START", kGroupStreamStart, 0xFFFFFFFF, false},
    {"STREAM_STEP", kGroupStreamStep, 0xFFFFFFFF, false},
    {"STREAM_END", kGroupStreamEnd, 0xFFFFFFFF, false},
    {"STREAM_FRAME", kGroupStreamFrame, 0xFFFFFFFF, false},
    {"OUTPUTS", kGroupOutputs, 0x001FFFFF, false},
}};

// CONTROL: bits 5, 8 and 11 select the data path the model implements and
// must be set; bits 13..15 (quadrant 0 only) name the quadrants summed.
constexpr uint32_t kControlRequired = 0x00000920, kControlSums = 0x0000E000;
// OUTPUT_STAGE: bit 12 in quadrant 0 adds the bias; the rest is one of the
// settings below.
constexpr uint32_t kOutputBias = 0x00001000, kOutputWide = 0x080E4000, kOutputBytesAlt = 0x00022000;
// WRITE_PTR: bits 16..13 the group of four processors whose data memory
// takes the first four output channels, bits 12..0 the word address in it.
constexpr uint32_t kPtrAddress = 0x1FFF, kPtrGroupShift = 13, kGroupStep = 0x2000, kResultPtr = 0x400;
// The values the model supports outside the layer registers, and the
// streaming settings it knows (the front of the network: layers 0 and 1).
constexpr uint32_t kFifoCtrlValue = 0x00001908, kReg4Value = 0x0000040E, kRunningCtrl = 0x0018C809;
// The values one layer must hold in its four STREAM registers; stream_rule() compares them one
// group at a time.
struct Stream {
    uint32_t start, step, end, frame;
};
constexpr Stream kStreamLayer0{0x001, 0x00000000, 0x002, 128 * 128}, kStreamLayer1{0x18C, 0x00840021, 0x20E, 0};

uint32_t quadrant_offset(int q) { return kQuadrantFirst + uint32_t(q) * kQuadrantStride; }
int group_index(uint32_t group) { return int((group - kGroupFirst) / kGroupStride); }

// A group as messages name it: "PROCESSORS (group 0x710)".
std::string group_label(uint32_t group)
{
    char buf[48];
    snprintf(buf, sizeof buf, "%s (group 0x%03X)", kGroupDefs[size_t(group_index(group))].name, group);
    return buf;
}
} // namespace

// ---- power control ------------------------------------------------------------

namespace {
constexpr FieldDef kQuadrantFields[] = {{"Q0", bit(0)}, {"Q1", bit(1)}, {"Q2", bit(2)}, {"Q3", bit(3)}};
// REG0 powers the quadrants, REG1 their memories, REG2 isolates them, REG3 holds them in reset.
constexpr std::array<RegDef, 4> kGcfrRegs{{
    {"REG0", 0x0, 0, 0xF, 0, RegAccess::ReadWrite, kQuadrantFields},
    {"REG1", 0x4, 0, 0xF, 0, RegAccess::ReadWrite, kQuadrantFields},
    {"REG2", 0x8, 0, 0xF, 0, RegAccess::ReadWrite, kQuadrantFields},
    {"REG3", 0xC, 0, 0xF, 0, RegAccess::ReadWrite, kQuadrantFields},
}};
const RegisterFile<Gcfr::Reg> kGcfrMap(kGcfrRegs);
} // namespace

Gcfr::Gcfr() : PlainRegisterBlock("GCFR", kGcfrMap) {}

// All four conditions must hold for the quadrant's own bit. With REG0 and REG1 at 0xF and REG2 and
// REG3 at 0xE, quadrant 0 is up and the other three are still isolated and in reset.
bool Gcfr::quadrant_up(int q) const
{
    const Field f = bit(unsigned(q));
    return regs_.get(Reg::Power, f) && regs_.get(Reg::Memories, f) && !regs_.get(Reg::Isolation, f) &&
           !regs_.get(Reg::Reset, f);
}

// ---- accelerator --------------------------------------------------------------

Cnn::Cnn(Scheduler &sched, const Clock &clock, const Gcfr &gcfr, IrqLine irq)
    : sched_(sched), clock_(clock), gcfr_(gcfr), irq_(irq)
{
    // Gives every entry of kmem_ valid pointers before the first access.
    clear_kernels();
}

Cnn::KernelStore::KernelStore()
{
    // Anonymous pages read as zero and take up real memory when first touched, so a fresh store is
    // both cleared and marked not loaded without writing to it.
    void *p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (p == MAP_FAILED) fault("CNN: no memory for the kernel memories: %s", strerror(errno));
    data_ = static_cast<uint8_t *>(p);
}

Cnn::KernelStore::~KernelStore() { munmap(data_, kSize); }

// Every kernel memory back to zeros, not loaded.
void Cnn::clear_kernels()
{
    kernel_store_.reset(); // the old mapping goes before the new one is made
    kernel_store_ = std::make_unique<KernelStore>();
    // Each processor gets two neighbouring blocks of kKernelBytes, the data and then one loaded
    // flag per byte: entry 3 uses blocks 6 and 7. Assigning a whole new KernelMemory also drops
    // the old pointers into the unmapped store and the old stream position.
    for (size_t i = 0; i < kmem_.size(); i++)
        kmem_[i] = KernelMemory{kernel_store_->data() + 2 * i * kKernelBytes,
                                kernel_store_->data() + (2 * i + 1) * kKernelBytes};
}

std::vector<Device::Window> Cnn::windows() const
{
    std::vector<Window> w = {{0, 0x100}, {kTopRegs[size_t(Top::GlobalCtrl)].offset, 0x100}, {kResult, 0x100}};
    for (int q = 0; q < 4; q++) {
        // Reaches past the last group, OUTPUTS, which ends at 0xA10 + 0x80 = 0xA90.
        w.push_back({quadrant_offset(q), 0xB00});                                    // control and layer registers
        w.push_back({quadrant_offset(q) + kBiasFirst, kBiasEnd - kBiasFirst});       // bias memory
        w.push_back({quadrant_offset(q) + kKernelFirst, kKernelEnd - kKernelFirst}); // kernel memories
    }
    return w;
}

// FIFO_STATUS is worked out from the current time at each read, with no event to mark its change,
// whereas the other registers change by a write, an event or a reset. For an address outside the
// top registers the lookup is empty, which compares unequal and so counts as steady.
bool Cnn::steady(uint32_t addr) const { return kTopMap.at(addr - base()) != Top::FifoStatus; }

const char *Cnn::reg_name(uint32_t addr) const
{
    const uint32_t off = addr - base();
    if (const char *n = kTopMap.name_at(off)) return n;
    // The remainder folds the four quadrants onto one, so the same register has the same name in
    // each.
    if (off >= kQuadrantFirst) return kQuadrantMap.name_at((off - kQuadrantFirst) % kQuadrantStride);
    return nullptr;
}

// The quadrant an address falls in (-1: none) and the offset within it.
int Cnn::quadrant_of(uint32_t addr, uint32_t *off) const
{
    // For example, 0x500008 past the base is quadrant 1, offset 8, its LAYER_COUNT. Below the
    // first quadrant *off is left unset, so a caller must check the result before using it.
    const uint32_t a = addr - base();
    if (a < kQuadrantFirst) return -1;
    const int q = int((a - kQuadrantFirst) / kQuadrantStride);
    *off = a - quadrant_offset(q);
    return q < 4 ? q : -1;
}

void Cnn::update_irq()
{
    // One line serves all four quadrants and stays up while any done bit is set. finish() sets the
    // bit in all of them, so the handler has to clear all four to drop the interrupt.
    bool done = false;
    for (const Quadrant &Q : quad_) done |= kDone.get(Q.ctrl) != 0;
    irq_.set(done);
}

void Cnn::reset()
{
    quad_ = {};
    clear_kernels();
    fifo_ctrl_ = global_ctrl_ = 0;
    input_.clear();
    // A run still in progress must not deliver its results into the reset accelerator.
    events_.cancel_all();
    finish_event_ = 0;
    busy_until_ = 0;
    running_ = false;
    if (on_busy) on_busy(false);
    results_ = {};
    // Makes decode() discard the network it built from the old registers.
    version_++;
    update_irq();
}

// Callers rely on this not returning: code after a failed check goes on as if the checked
// condition held. Text beyond 511 characters is cut off.
void Cnn::error(const char *fmt, ...) const
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fault("CNN: %s", buf);
}

uint64_t Cnn::clock_hz() const { return clock_.hz(); }

// Takes the group's byte offset, such as kGroupControl, not its index.
uint32_t Cnn::layer_reg(int q, uint32_t group, int layer) const { return quad_[q].layer[group_index(group)][layer]; }

// Reads and writes call this before they touch a quadrant's state, so firmware that skips a step
// of the power-up sequence is stopped at its first access.
void Cnn::check_quadrant(int q, uint32_t addr) const
{
    if (!gcfr_.quadrant_up(q))
        error("quadrant %d accessed at 0x%08X while not powered up (GCFR reg0..3 = %X %X %X %X)", q, addr,
              gcfr_.value(Gcfr::Reg::Power), gcfr_.value(Gcfr::Reg::Memories), gcfr_.value(Gcfr::Reg::Isolation),
              gcfr_.value(Gcfr::Reg::Reset));
}

int Cnn::fifo_level() const
{
    // The level is not stored but derived from the time still needed to drain the queue, rounded
    // up so that a word partly consumed still takes a place. With 100 ps a word and 250 ps left,
    // (250 + 99) / 100 gives 3 words. input_ is no guide here, as it keeps the whole image.
    const Time now = sched_.now();
    if (busy_until_ <= now) return 0;
    const Time word = cycles_to_ps(kClocksPerWord, clock_hz());
    return int((busy_until_ - now + word - 1) / word);
}

// To the debugger: the top-level registers and the results (the quadrants'
// memories are large and partly write-only; it reads the firmware's copy).
bool Cnn::has_register(uint32_t addr, bool write) const
{
    // A top-level register counts only for the direction it allows, and a result word only for an
    // aligned read. Quadrant addresses give false.
    const uint32_t a = addr - base();
    if (const auto r = kTopMap.at(a)) return takes(kTopMap.def(*r), write);
    return !write && a >= kResult && a < kResult + 4 * results_.size() && a % 4 == 0;
}

uint32_t Cnn::read32(uint32_t addr)
{
    const uint32_t a = addr - base();
    if (const auto r = kTopMap.at(a)) {
        if (!takes(kTopMap.def(*r), false)) unknown(addr, "read");
        switch (*r) {
        case Top::FifoCtrl: return fifo_ctrl_;
        // The flag clears simply because time passes, so firmware can poll it before each push.
        case Top::FifoStatus: return kFifoFull.of(fifo_level() >= kFifoDepth);
        case Top::GlobalCtrl: return global_ctrl_;
        case Top::FifoData: break;
        }
    }
    // Must come before the quadrant lookup, which would place these addresses in quadrant 0. It
    // also lets the results be read without the power check.
    if (a >= kResult && a < kResult + 4 * results_.size()) return uint32_t(results_[(a - kResult) / 4]);

    uint32_t off;
    const int q = quadrant_of(addr, &off);
    if (q >= 0) {
        check_quadrant(q, addr);
        Quadrant &Q = quad_[q];
        if (const auto r = kQuadrantMap.at(off)) {
            switch (*r) {
            case QReg::Ctrl: return Q.ctrl;
            case QReg::Reg4: return Q.reg4;
            case QReg::LayerCount: return Q.layer_count;
            }
        }
        // Offset 0x594 is 0x584 past the first group: index 11 (CONTROL) with 4 bytes over, hence
        // layer 1.
        if (off >= kGroupFirst && off < kGroupFirst + kGroupStride * kGroups)
            return Q.layer[(off - kGroupFirst) / kGroupStride][((off - kGroupFirst) % kGroupStride) / 4];
        if (off >= kBiasFirst && off < kBiasEnd) return Q.bias[(off - kBiasFirst) / 4];
    }
    // Kernel memory ends up here too: it can be written but not read back.
    unknown(addr, "read");
}

void Cnn::write32(uint32_t addr, uint32_t value)
{
    if (const auto r = kTopMap.at(addr - base())) {
        if (!takes(kTopMap.def(*r), true)) unknown(addr, "write");
        switch (*r) {
        case Top::FifoCtrl: fifo_ctrl_ = value; return;
        case Top::FifoData: push(value); return;
        case Top::GlobalCtrl: global_ctrl_ = value; return;
        case Top::FifoStatus: break;
        }
    }
    uint32_t off;
    const int q = quadrant_of(addr, &off);
    // The result words are not writable: their addresses fall in quadrant 0's stride, match none
    // of the ranges below and end in the last unknown().
    if (q < 0) unknown(addr, "write");
    check_quadrant(q, addr);
    Quadrant &Q = quad_[q];

    if (const auto r = kQuadrantMap.at(off)) {
        write_quadrant(q, *r, value);
        return;
    }
    if (off >= kGroupFirst && off < kGroupFirst + kGroupStride * kGroups) {
        Q.layer[(off - kGroupFirst) / kGroupStride][((off - kGroupFirst) % kGroupStride) / 4] = value;
        // Layer registers feed the decoded network, so each write makes the cached copy stale. The
        // same holds for the bias and kernel writes.
        version_++;
        return;
    }
    if (off >= kBiasFirst && off < kBiasEnd) {
        Q.bias[(off - kBiasFirst) / 4] = value;
        version_++;
        return;
    }
    if (off >= kKernelFirst && off < kKernelEnd) {
        write_kernel(q, int((off - kKernelFirst) / kKernelStride), addr, value);
        return;
    }
    unknown(addr, "write");
}

void Cnn::write_quadrant(int q, QReg r, uint32_t value)
{
    Quadrant &Q = quad_[q];
    switch (r) {
    case QReg::Ctrl: {
        const bool was = kEnable.get(Q.ctrl);
        Q.ctrl = value;
        // Only quadrant 0's enable bit going from 0 to 1 starts a run. Writing CTRL again with the
        // bit still set keeps the words already received.
        if (q == 0 && !was && kEnable.get(value)) {
            // A new run: the FIFO takes a fresh image.
            input_.clear();
            busy_until_ = sched_.now();
            if (on_busy) on_busy(true);
        }
        // The handler acknowledges a run by writing CTRL with bit 12 clear, and this is what
        // lowers the interrupt line then.
        update_irq();
        return;
    }
    case QReg::Reg4: Q.reg4 = value; return;
    case QReg::LayerCount:
        Q.layer_count = value;
        version_++;
        return;
    }
}

void Cnn::write_kernel(int q, int p, uint32_t addr, uint32_t value)
{
    KernelMemory &K = kmem_[size_t(q) * 16 + size_t(p)];
    // Streaming starts with a byte write handled by write8(), which also sets the position that
    // the data goes to.
    if (!K.streaming)
        error("kernel memory of quadrant %d processor %d written at 0x%08X without the 0x01 set-up byte", q, p, addr);
    // The words must arrive at consecutive addresses, since the data position advances on its own
    // and a gap would put weights in the wrong place.
    if (addr != K.next_addr)
        error("kernel memory of quadrant %d processor %d written at 0x%08X, expected 0x%08X next", q, p, addr,
              K.next_addr);
    // The address moves 4 per word and so does the byte position, so 9-byte kernels are packed
    // across words. Two kernels are 18 bytes and take five words; the last two bytes are filler,
    // yet they are stored and marked loaded as well.
    for (int b = 0; b < 4; b++, K.pos++) {
        if (K.pos >= kKernelBytes)
            error("kernel data for quadrant %d processor %d runs past the end of its memory", q, p);
        // The word 0x11223344 is stored as 11, 22, 33, 44.
        K.bytes[K.pos] = uint8_t(value >> (24 - 8 * b)); // most significant byte first
        K.loaded[K.pos] = 1;
    }
    K.next_addr += 4;
    version_++;
}

void Cnn::write8(uint32_t addr, uint8_t value)
{
    uint32_t off;
    const int q = quadrant_of(addr, &off);
    // The one byte write accepted is the value 1 to the second byte of a word in kernel memory. It
    // opens a stream that starts at that word.
    if (q >= 0 && off >= kKernelFirst && off < kKernelEnd && (addr & 3) == 1 && value == 1) {
        check_quadrant(q, addr);
        const int p = int((off - kKernelFirst) / kKernelStride);
        KernelMemory &K = kmem_[size_t(q) * 16 + size_t(p)];
        const uint32_t word = addr & ~3u;
        K.streaming = true;
        K.next_addr = word;
        // Here the address counts kernels of 9 bytes, unlike in the data that follows: a set-up
        // write at offset 0x0D belongs to word 0x0C, kernel 3, so the data starts at byte 27. The
        // first data word must then go to that same word address.
        K.pos = (word - (base() + quadrant_offset(q) + kKernelFirst + uint32_t(p) * kKernelStride)) / 4 * 9;
        return;
    }
    unknown(addr, "byte write");
}

void Cnn::push(uint32_t word)
{
    if (!kEnable.get(quad_[0].ctrl)) error("input word pushed into FIFO 0 while quadrant 0 is not enabled");
    if (fifo_level() >= kFifoDepth) error("input word pushed into FIFO 0 while it is full (status bit 0 set)");
    if (running_) error("input word pushed while the previous image is still being processed");

    // Called for every word, but the register program is decoded again only if something has
    // changed since the last one.
    const CnnNetwork &net = decode();
    // The control words are checked once per image, at its first word.
    if (input_.empty()) check_start();
    const CnnLayer &first = net.layers.front();
    const Time word_time = cycles_to_ps(kClocksPerWord, clock_hz());
    // Words queue one behind another. After a pause the queue has run empty, so the new word's
    // time counts from now and not from when the last one finished.
    busy_until_ = std::max(busy_until_, sched_.now()) + word_time;
    input_.push_back(word);
    // A word carries one pixel with up to four channels, so a 128x128 image takes 16384 words.
    if (input_.size() < size_t(first.in_h) * first.in_w) return;

    // The whole image is in: run the network now, deliver when the hardware
    // would be done.
    running_ = true;
    // The network is evaluated with the registers as they are now; later writes to them cannot
    // alter this run. The result stays in pending_, so early reads still see the previous one.
    pending_ = cnn_run(net, input_.data());
    const uint64_t clocks = cnn_compute_clocks(net);
    // Computing starts once the last word has drained. Jitter is bounded by a 200th of the
    // computing time: for 40000 clocks the bound is 200.
    const Time done = busy_until_ + cycles_to_ps(clocks + jitter_.upto(clocks / 200), clock_hz());
    last_duration_ = done - sched_.now();
    finish_event_ = events_.at(done, [this] {
        finish_event_ = 0;
        finish();
    });
}

void Cnn::finish()
{
    if (on_busy) on_busy(false);
    running_ = false;
    runs_++;
    // A network with fewer outputs than result words leaves zeros in the rest, not values from the
    // run before.
    results_ = {};
    for (size_t i = 0; i < pending_.size() && i < results_.size(); i++) results_[i] = pending_[i];
    input_.clear();
    // Bit 12 of each quadrant's control flags the end of the run; the
    // interrupt handler clears it (with bits 0 and 14).
    for (Quadrant &Q : quad_) Q.ctrl |= kDone.mask();
    // Comes last, so that the results are in place before the interrupt handler can run.
    update_irq();
}

// ---- decoding the network -------------------------------------------------------

// Each layer's settings are read from the register groups of the quadrants
// (word L of each group is layer L's), checked against each other and
// against the layer before, then its kernels and bias are gathered.
const CnnNetwork &Cnn::decode() const
{
    if (decoded_ && decoded_version_ == version_) return *decoded_;

    // Built in a local and stored only after every check has passed, so the cache holds no
    // half-decoded network.
    CnnNetwork net;
    // The register holds the index of the last layer, so 3 means four layers. The limit is tested
    // before adding one, and before the value is used to index the register groups.
    if (quad_[0].layer_count >= uint32_t(kMaxLayers))
        error("quadrant 0: register LAYER_COUNT at 0x%08X = 0x%08X: more layers than the %d the registers hold",
              base() + quadrant_offset(0) + kQuadrantRegs[size_t(QReg::LayerCount)].offset, quad_[0].layer_count,
              kMaxLayers);
    const int layers = int(quad_[0].layer_count) + 1;

    check_formats(layers);

    // Layer 0 has no layer before it, so its channel count is not compared with prev_c and -1 is
    // just a filler.
    int prev_h = 128, prev_w = 128, prev_c = -1; // the input image
    std::vector<std::vector<Processor>> procs;
    for (int L = 0; L < layers; L++) {
        CnnLayer layer;
        // The order of the four steps matters: the kernels need the input channels and the pooled
        // size found by the first two, and the bias needs the output channels found from the
        // kernels.
        procs.push_back(decode_inputs(L, prev_c, &layer));
        decode_geometry(L, layers, prev_h, prev_w, &layer);
        decode_kernels(L, procs.back(), &layer);
        decode_bias(L, &layer);
        prev_h = layer.out_h();
        prev_w = layer.out_w();
        prev_c = layer.out_c;
        net.layers.push_back(std::move(layer));
    }
    if (net.layers.back().out_c > int(results_.size()))
        error("the last layer has %d outputs, more than the result memory holds", net.layers.back().out_c);
    // Needs the whole network, because the rule for a layer's WRITE_PTR looks at the processors of
    // the layer after it.
    check_program(net, procs);

    decoded_ = std::move(net);
    decoded_version_ = version_;
    return *decoded_;
}

// Processors: one input channel each, in the order quadrant, processor.
std::vector<Cnn::Processor> Cnn::decode_inputs(int L, int prev_c, CnnLayer *layer) const
{
    std::vector<Processor> procs;
    for (int q = 0; q < 4; q++) {
        // 0x000F000F enables processors 0 to 3, which makes four channels. Both halves must carry
        // the same mask.
        const uint32_t m = layer_reg(q, kGroupProcessors, L);
        if ((m >> 16) != (m & 0xFFFF))
            error("layer %d, quadrant %d: %s = 0x%08X has different processor masks in its two halves", L, q,
                  group_label(kGroupProcessors).c_str(), m);
        for (int p = 0; p < 16; p++)
            if (m >> p & 1) procs.push_back({q, p});
    }
    if (procs.empty())
        error("layer %d: no processor enabled in %s of any quadrant", L, group_label(kGroupProcessors).c_str());
    layer->in_c = int(procs.size());
    if (L > 0 && layer->in_c != prev_c)
        error("layer %d reads %d channels (%s) but layer %d writes %d", L, layer->in_c,
              group_label(kGroupProcessors).c_str(), L - 1, prev_c);
    if (L == 0 && layer->in_c > 4)
        error("layer 0 reads %d channels (%s); an input word has 4 bytes", layer->in_c,
              group_label(kGroupProcessors).c_str());

    // Quadrant 0 adds the partial sums of the quadrants named in bits 13..15
    // of its group 0x590; they must be exactly those holding inputs.
    const uint32_t ctl = layer_reg(0, kGroupControl, L);
    // Quadrant 1 belongs to bit 13, quadrant 2 to bit 14 and quadrant 3 to bit 15. Quadrant 0 has
    // no bit, being the one that adds up the others.
    for (int q = 1; q < 4; q++) {
        const bool holds =
            std::any_of(procs.begin(), procs.end(), [q](const Processor &pp) { return pp.quadrant == q; });
        const bool summed = ctl >> (12 + q) & 1;
        if (holds != summed)
            error("layer %d: quadrant %d %s inputs but bit %d of quadrant 0's %s (0x%08X) is %s", L, q,
                  holds ? "holds" : "holds no", 12 + q, group_label(kGroupControl).c_str(), ctl,
                  summed ? "set" : "clear");
    }
    // Geometry and kernels must agree in every quadrant that takes part.
    for (const Processor &pp : procs) {
        // Later steps read these groups from quadrant 0 alone, which is valid only if the other
        // quadrants holding inputs agree with it.
        for (uint32_t g : {kGroupRows, kGroupCols, kGroupKernels, kGroupOutputs})
            if (layer_reg(pp.quadrant, g, L) != layer_reg(0, g, L))
                error("layer %d: %s is 0x%08X in quadrant %d but 0x%08X in quadrant 0", L, group_label(g).c_str(),
                      layer_reg(pp.quadrant, g, L), pp.quadrant, layer_reg(0, g, L));
    }
    layer->relu = ctl >> 9 & 1;
    layer->wide = ctl >> 16 & 1;
    return procs;
}

// Rows, columns, padding and pooling.
void Cnn::decode_geometry(int L, int layers, int prev_h, int prev_w, CnnLayer *layer) const
{
    const uint32_t ctl = layer_reg(0, kGroupControl, L);
    const uint32_t rows = layer_reg(0, kGroupRows, L), cols = layer_reg(0, kGroupCols, L);
    // Zero in both registers marks a fully connected layer. Its size is then taken from the layer
    // before, with nothing to check it against.
    layer->flatten = rows == 0 && cols == 0;
    layer->in_h = prev_h;
    layer->in_w = prev_w;
    if (!layer->flatten) {
        layer->pad = int(rows >> 16 & 3);
        // The registers hold the padded size minus one: 0x00010081 is padding 1 and 129, so the
        // input is 129 + 1 - 2 = 128.
        const int h = int(rows & 0x3FF) + 1 - 2 * layer->pad, w = int(cols & 0x3FF) + 1 - 2 * layer->pad;
        if (int(cols >> 16 & 3) != layer->pad)
            error("layer %d: padding %u in %s (0x%08X) differs from %d in %s", L, cols >> 16 & 3,
                  group_label(kGroupCols).c_str(), cols, layer->pad, group_label(kGroupRows).c_str());
        if (h != prev_h || w != prev_w)
            error("layer %d: %s and %s (0x%08X, 0x%08X) give a %dx%d input but it receives %dx%d", L,
                  group_label(kGroupRows).c_str(), group_label(kGroupCols).c_str(), rows, cols, h, w, prev_h, prev_w);
    }
    // Bit 7 turns pooling on and bit 8 selects maximum. The size and stride registers hold one
    // less than their value, so 2x2 pooling by 2 is written as 1, 1, 1.
    if (ctl >> 7 & 1) {
        if (!(ctl >> 8 & 1))
            error("layer %d: %s = 0x%08X asks for average pooling, which is not modelled", L,
                  group_label(kGroupControl).c_str(), ctl);
        layer->pool_h = int(layer_reg(0, kGroupPoolRows, L)) + 1;
        layer->pool_w = int(layer_reg(0, kGroupPoolCols, L)) + 1;
        layer->pool_stride = int(layer_reg(0, kGroupPoolStride, L)) + 1;
        if (layer->pool_h > prev_h || layer->pool_w > prev_w)
            error("layer %d: pooling %dx%d stride %d (%s, %s, %s) does not fit a %dx%d input", L, layer->pool_h,
                  layer->pool_w, layer->pool_stride, group_label(kGroupPoolRows).c_str(),
                  group_label(kGroupPoolCols).c_str(), group_label(kGroupPoolStride).c_str(), prev_h, prev_w);
    }
    // Pooling comes before the convolution, so it is the pooled size plus padding that must have
    // room for at least one 3x3 kernel.
    if (!layer->flatten && (layer->pooled_h() + 2 * layer->pad < 3 || layer->pooled_w() + 2 * layer->pad < 3))
        error("layer %d: a %dx%d input with padding %d is too small for 3x3 kernels", L, layer->pooled_h(),
              layer->pooled_w(), layer->pad);
    if (layer->wide && L != layers - 1)
        error("layer %d: 32-bit output (bit 16 of %s) on a layer that is not the last", L,
              group_label(kGroupControl).c_str());
}

// The kernel memory range of the layer gives its output channels; each
// processor's weights are gathered from its own memory.
void Cnn::decode_kernels(int L, const std::vector<Processor> &procs, CnnLayer *layer) const
{
    const uint32_t mp = layer_reg(0, kGroupKernels, L);
    // Both ends are inclusive and sit above three unused bits: 0x00000078 runs from 0 to 15, which
    // is 16 entries. The test below keeps the unsigned count from wrapping.
    const uint32_t start = (mp >> 16) >> 3, end = (mp & 0xFFFF) >> 3;
    if (end < start)
        error("layer %d: %s = 0x%08X ends its kernels before they start", L, group_label(kGroupKernels).c_str(), mp);
    const uint32_t count = end - start + 1;
    // OUTPUTS gives the channel count a second time, less one, in bits 20..11: 16 channels are 15
    // << 11 = 0x7800. It has to agree with the kernel range.
    const uint32_t out_field = ((layer_reg(0, kGroupOutputs, L) >> 11) & 0x3FF) + 1;
    const int pix = layer->pooled_h() * layer->pooled_w();
    if (layer->flatten) {
        // In a fully connected layer the range counts bytes, one weight per pixel for each output:
        // 160 bytes over a 4x4 input make 10 outputs. This is also why the end is compared with
        // kSlots * 9 here and with kSlots for a convolution.
        if (count % uint32_t(pix) != 0)
            error("layer %d: %u weight bytes per processor (%s = 0x%08X) is not a multiple of the %d input pixels", L,
                  count, group_label(kGroupKernels).c_str(), mp, pix);
        layer->out_c = int(count / uint32_t(pix));
        if (end >= uint32_t(kSlots) * 9)
            error("layer %d: %s = 0x%08X points past the kernel memory", L, group_label(kGroupKernels).c_str(), mp);
    } else {
        layer->out_c = int(count);
        if (end >= uint32_t(kSlots))
            error("layer %d: %s = 0x%08X points past the kernel memory", L, group_label(kGroupKernels).c_str(), mp);
    }
    if (uint32_t(layer->out_c) != out_field)
        error("layer %d: %s = 0x%08X gives %u outputs but the kernels in %s (0x%08X) give %d", L,
              group_label(kGroupOutputs).c_str(), layer_reg(0, kGroupOutputs, L), out_field,
              group_label(kGroupKernels).c_str(), mp, layer->out_c);

    const size_t per = layer->flatten ? size_t(pix) : 9;
    layer->weights.resize(size_t(layer->out_c) * layer->in_c * per);
    for (int i = 0; i < layer->in_c; i++) {
        const Processor &pp = procs[size_t(i)];
        const KernelMemory &K = kmem_[size_t(pp.quadrant) * 16 + size_t(pp.index)];
        for (int o = 0; o < layer->out_c; o++) {
            // start is a byte position for a fully connected layer but a kernel number, 9 bytes
            // each, for a convolution.
            const size_t first = layer->flatten ? start + size_t(o) * pix : (start + size_t(o)) * 9;
            for (size_t b = 0; b < per; b++) {
                // Weights the firmware did not load would read as zeros and quietly spoil the
                // result, so the loaded flags are checked byte by byte.
                if (!K.loaded[first + b])
                    error("layer %d, quadrant %d: processor %d reads kernel memory (%s = 0x%08X) that was never loaded",
                          L, pp.quadrant, pp.index, group_label(kGroupKernels).c_str(), mp);
                // Weights are ordered by output, then input, then position in the kernel. With 16
                // inputs, output 2, input 3 starts at (2 * 16 + 3) * 9 = 315.
                layer->weights[(size_t(o) * layer->in_c + i) * per + b] = int8_t(K.bytes[first + b]);
            }
        }
    }
}

// Bias: group 0x110 bit 8 enables it; bits 7..0 index quadrant 0's bias memory.
void Cnn::decode_bias(int L, CnnLayer *layer) const
{
    const uint32_t post = layer_reg(0, kGroupBias, L);
    if (!(post & 0x100)) return;
    layer->has_bias = true;
    // BIAS = 0x110 therefore turns the bias on and takes output 0's value from entry 0x10, with
    // the other outputs following on.
    const uint32_t at = post & 0xFF;
    if (at + uint32_t(layer->out_c) > quad_[0].bias.size())
        error("layer %d: bias pointer 0x%02X runs past the bias memory", L, at);
    // Only the low byte counts and it is signed: 0xF0 is -16.
    for (int o = 0; o < layer->out_c; o++) layer->bias.push_back(int8_t(quad_[0].bias[at + uint32_t(o)] & 0xFF));
}

// ---- checking the register program ---------------------------------------------

namespace {
// 0x and `digits` upper-case hex digits.
std::string hex(uint32_t v, int digits = 8)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}
std::string dec(long v) { return std::to_string(v); }
} // namespace

// The message gives the register's bus address: CONTROL of layer 2 in quadrant 1 is at 0x50000000
// + 0x500000 + 0x590 + 8 = 0x50500598.
void Cnn::bad_register(int q, int L, uint32_t group, const std::string &why) const
{
    const uint32_t addr = base() + quadrant_offset(q) + group + 4u * uint32_t(L);
    error("quadrant %d, layer %d: register %s at 0x%08X = 0x%08X: %s", q, L, group_label(group).c_str(), addr,
          layer_reg(q, group, L), why.c_str());
}

// Before decoding: the quadrants' own settings, every layer register within
// the bits its group knows, and the registers of layers past the last still
// at their reset value 0.
void Cnn::check_formats(int layers) const
{
    for (int q = 0; q < 4; q++) {
        const uint32_t at = base() + quadrant_offset(q);
        if (quad_[q].reg4 != kReg4Value)
            error("quadrant %d: register REG4 at 0x%08X = 0x%08X: the model supports only 0x%08X", q,
                  at + kQuadrantRegs[size_t(QReg::Reg4)].offset, quad_[q].reg4, kReg4Value);
        if (quad_[q].layer_count != quad_[0].layer_count)
            error("quadrant %d: register LAYER_COUNT at 0x%08X = 0x%08X but quadrant 0's is 0x%08X", q,
                  at + kQuadrantRegs[size_t(QReg::LayerCount)].offset, quad_[q].layer_count, quad_[0].layer_count);
    }
    // Goes past the layers in use on purpose: registers left over from a longer network would
    // otherwise pass unseen.
    for (int L = 0; L < kMaxLayers; L++)
        for (const GroupDef &g : kGroupDefs)
            for (int q = 0; q < 4; q++) {
                const uint32_t v = layer_reg(q, g.offset, L);
                if (L >= layers && v != 0)
                    bad_register(q, L, g.offset,
                                 "past the last layer (" + dec(layers) + " layers): must keep its reset value 0");
                // POOL_ROWS knows bits 3..0, so a value of 0x12 is refused for bit 4, shown as
                // 0x00000010.
                if (v & ~g.known) bad_register(q, L, g.offset, "bits " + hex(v & ~g.known) + " are not supported");
            }
}

// After decoding: each register of each layer against the network.
void Cnn::check_program(const CnnNetwork &net, const std::vector<std::vector<Processor>> &procs) const
{
    for (int L = 0; L < int(net.layers.size()); L++)
        for (const GroupDef &g : kGroupDefs) {
            // A shared group is first compared across the quadrants, after which checking quadrant
            // 0's copy covers all four.
            for (int q = 1; q < 4 && !g.per_quadrant; q++)
                if (layer_reg(q, g.offset, L) != layer_reg(0, g.offset, L))
                    bad_register(q, L, g.offset,
                                 "quadrant 0 holds " + hex(layer_reg(0, g.offset, L)) +
                                     "; this register is the same in every quadrant");
            for (int q = 0; q < (g.per_quadrant ? 4 : 1); q++) {
                const std::string why = layer_rule(g.offset, q, L, net, procs);
                if (!why.empty()) bad_register(q, L, g.offset, why);
            }
        }
}

// What is wrong with layer L's register `group` in quadrant q (empty: nothing).
// Groups not named here were decoded and checked on the way.
std::string Cnn::layer_rule(uint32_t group, int q, int L, const CnnNetwork &net,
                            const std::vector<std::vector<Processor>> &procs) const
{
    const CnnLayer &layer = net.layers[size_t(L)];
    const bool last = L + 1 == int(net.layers.size());
    const uint32_t v = layer_reg(q, group, L);
    const bool pooling = layer_reg(0, kGroupControl, L) >> 7 & 1;
    // Numbers the processors 0 to 63 across the quadrants: processor 4 of quadrant 1 is 20. The
    // list cannot be empty, as decode_inputs() refuses a layer without processors.
    auto first_of = [&procs](int l) { return 16 * procs[size_t(l)].front().quadrant + procs[size_t(l)].front().index; };

    switch (group) {
    case kGroupBias: return v != 0 && !(v & 0x100) ? "a bias index with the bias off (bit 8 clear)" : "";
    case kGroupPoolRows:
    case kGroupPoolCols:
    case kGroupPoolStride: return v != 0 && !pooling ? "pooling is off (CONTROL bit 7 clear): must be 0" : "";
    case kGroupWritePtr: {
        if (last) return v == kResultPtr ? "" : "the last layer writes the result words: must be " + hex(kResultPtr, 3);
        // If the next layer starts at processor 20, the group must be 20 / 4 = 5, that is 0xA000
        // plus the word address. The address itself is not judged here but by the next layer's
        // READ_PTR rule.
        const int first = first_of(L + 1);
        if (v >> kPtrGroupShift != uint32_t(first / 4))
            return "sends the outputs to processors " + dec((v >> kPtrGroupShift) * 4) + " and on, but layer " +
                   dec(L + 1) + " reads processors " + dec(first) + " to " + dec(first + layer.out_c - 1);
        return "";
    }
    case kGroupWordStep:
        if (layer.wide) return v == 1 ? "" : "32-bit outputs take a word each: must be 1";
        return v == 0 ? "" : "8-bit outputs: must be 0";
    case kGroupGroupStep:
        return v == kGroupStep
                   ? ""
                   : "output channels go four by four to consecutive processors: must be " + hex(kGroupStep, 4);
    case kGroupReadPtr: {
        if (L == 0) return v == 0 ? "" : "layer 0 reads the input FIFO: must be 0";
        // Drops the processor group from the pointer, since READ_PTR holds a word address alone.
        const uint32_t wrote = layer_reg(0, kGroupWritePtr, L - 1) & kPtrAddress;
        return v == wrote ? ""
                          : "layer " + dec(L - 1) + " wrote its outputs at word " + hex(wrote, 4) + " (its WRITE_PTR)";
    }
    case kGroupControl:
        if (q == 0)
            return (v & kControlRequired) == kControlRequired ? "" : "bits " + hex(kControlRequired) + " must be set";
        return v == (layer_reg(0, kGroupControl, L) & ~kControlSums)
                   ? ""
                   : "must be quadrant 0's (" + hex(layer_reg(0, kGroupControl, L)) + ") without bits 13..15";
    case kGroupLineBuffer: {
        if (layer.flatten) {
            // For 16 pixels this gives 15 << 16 | 31 = 0x000F001F.
            const uint32_t pix = uint32_t(layer.pooled_h() * layer.pooled_w()), want = (pix - 1) << 16 | (2 * pix - 1);
            return v == want ? "" : "a fully connected layer over " + dec(pix) + " pixels needs " + hex(want);
        }
        // A pooled input 64 wide may use columns 0 to 63, written 0x0000003F, or any other range
        // of 64.
        const uint32_t start = v >> 16, end = v & 0xFFFF;
        if (end < start || end - start + 1 != uint32_t(layer.pooled_w()))
            return "holds columns " + dec(start) + " to " + dec(end) + " but the layer's pooled input is " +
                   dec(layer.pooled_w()) + " wide";
        return "";
    }
    case kGroupProcessors: {
        const int first = first_of(L);
        // Tested only in the quadrant holding the first processor, so it is reported there. The
        // multiple of 4 follows from WRITE_PTR, which can address processors only in groups of
        // four.
        if (q == first / 16 && (L == 0 ? first != 0 : first % 4 != 0))
            return L == 0 ? "layer 0's channels must start at processor 0 of quadrant 0"
                          : "the layer's first processor, " + dec(first) + ", must be a multiple of 4";
        // Builds the mask this quadrant should have. For 24 channels from processor 0, quadrant 0
        // needs 0xFFFFFFFF and quadrant 1, with processors 16 to 23, needs 0x00FF00FF.
        uint32_t want = 0;
        for (int p = 0; p < 16; p++)
            if (16 * q + p >= first && 16 * q + p < first + layer.in_c) want |= 1u << p;
        want |= want << 16;
        return v == want ? ""
                         : "the layer's " + dec(layer.in_c) + " channels must be consecutive processors from " +
                               dec(first) + ": " + hex(want) + " here";
    }
    case kGroupOutputStage: {
        // The bias is added once, in quadrant 0 where the partial sums meet; the bit in any other
        // quadrant is refused.
        if (bool(v & kOutputBias) != (q == 0 && layer.has_bias))
            return q == 0 ? "bit 12 (add the bias) must match BIAS bit 8 (" +
                                std::string(layer.has_bias ? "set" : "clear") + ")"
                          : "bit 12 (add the bias) is quadrant 0's only";
        const uint32_t rest = v & ~kOutputBias;
        if (layer.wide) return rest == kOutputWide ? "" : "32-bit outputs need " + hex(kOutputWide);
        return rest == 0 || rest == kOutputBytesAlt ? "" : "8-bit outputs need 0 or " + hex(kOutputBytesAlt);
    }
    case kGroupStreamStart:
    case kGroupStreamStep:
    case kGroupStreamEnd:
    case kGroupStreamFrame: return stream_rule(group, L, layer);
    case kGroupOutputs: {
        // Only the low field is compared here, because decode_kernels() has already matched the
        // output count in the upper bits.
        const uint32_t want = layer.flatten ? uint32_t(layer.in_c - 1) : 0;
        return (v & 0x7FF) == want
                   ? ""
                   : "bits 10..0 must be " + dec(want) + (layer.flatten ? " (input channels - 1)" : " (a convolution)");
    }
    default: return "";
    }
}

// Layers 0 and 1 stream: layer 1 starts on rows of layer 0 as they come out
// of the input. The model knows these settings for one front of the network
// only: layer 0 a 3x3 convolution with padding 1 and no pooling on the
// 128x128 input, layer 1 2x2 max pooling by 2, then a 3x3 convolution with
// padding 1. Later layers do not stream.
std::string Cnn::stream_rule(uint32_t group, int L, const CnnLayer &layer) const
{
    // Reading quadrant 0 is enough: check_program() has found the other quadrants equal before it
    // asks for this rule.
    const uint32_t v = layer_reg(0, group, L);
    if (L >= 2) return v == 0 ? "" : "only layers 0 and 1 stream: must be 0";
    const Stream &s = L == 0 ? kStreamLayer0 : kStreamLayer1;
    const uint32_t want = group == kGroupStreamStart  ? s.start
                          : group == kGroupStreamStep ? s.step
                          : group == kGroupStreamEnd  ? s.end
                                                      : s.frame;
    if (v != want) return "layer " + dec(L) + " streams with " + hex(want) + " here";
    const bool pooled2 = layer.pool_h == 2 && layer.pool_w == 2 && layer.pool_stride == 2;
    // Matching register values are not sufficient, as they fit one geometry only. A pool size and
    // stride of 1 stand for no pooling.
    const bool known = !layer.flatten && layer.pad == 1 && layer.in_h == 128 && layer.in_w == 128 &&
                       (L == 0 ? layer.pool_h == 1 && layer.pool_w == 1 && layer.pool_stride == 1 : pooled2);
    if (!known)
        return L == 0 ? "streaming is modelled only for a layer 0 of 3x3 kernels, padding 1, no pooling"
                      : "streaming is modelled only for a layer 1 of 2x2 pooling by 2 on a 128x128 input, 3x3 kernels, "
                        "padding 1";
    return "";
}

// When the first input word comes: the control words the model supports.
void Cnn::check_start() const
{
    if (fifo_ctrl_ != kFifoCtrlValue)
        error("register FIFO_CTRL at 0x%08X = 0x%08X: the model supports only 0x%08X",
              base() + kTopRegs[size_t(Top::FifoCtrl)].offset, fifo_ctrl_, kFifoCtrlValue);
    if (global_ctrl_ != 0)
        error("register GLOBAL_CTRL at 0x%08X = 0x%08X: the model supports only 0",
              base() + kTopRegs[size_t(Top::GlobalCtrl)].offset, global_ctrl_);
    // The expected value has bit 12 clear, while finish() sets that bit in all quadrants. The
    // firmware must therefore write CTRL in each of them again before the next image.
    for (int q = 0; q < 4; q++)
        if (quad_[q].ctrl != kRunningCtrl)
            error(
                "quadrant %d: register CTRL at 0x%08X = 0x%08X when the input starts: the model supports only 0x%08X "
                "(every quadrant "
                "enabled)",
                q, base() + quadrant_offset(q), quad_[q].ctrl, kRunningCtrl);
}

} // namespace sim
