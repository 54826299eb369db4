// VuUnit state, the VU float rules (operand and result clamps, exact flags recomputed in
// extended precision), result write-back with flags, the queued flag, Q, P and store writes,
// the branch view of the VI registers and the fault report.
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "runtime/engine_log.h"
#include "vu/vu_fmac_form.h"

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;

// Holds the unit's reset state, its clamping and flag rules, and the functions that queue delayed
// results. An arithmetic result is checked against a wider recomputation from the source
// registers, its flags are queued, and only then is the destination written, since that
// destination may be a source. Queued entries carry a ready cycle and wait for retirePipeline to
// commit them; a full queue reports a fault and loses the entry. This counter is shared by all
// units.
std::atomic<uint64_t> faultLines{0};


using vu_detail::classifyWide;

}  // namespace

// Counts every fault, including those past the print limit. Relaxed order is enough because no
// other data is published through the counter.
uint64_t vuFaultCount() { return faultLines.load(std::memory_order_relaxed); }

// Repeated reads of a register merge their lanes into one entry, so readLanes can stop at the
// first match. There is room for two registers, and a third distinct one is not recorded.
void VuOperandSet::addRead(uint8_t reg, uint8_t lanes) {
    if (lanes == 0) return;
    for (uint8_t n = 0; n < readCount; ++n) {
        if (readReg[n] == reg) {
            readMask[n] |= lanes;
            return;
        }
    }
    if (readCount < 2) {
        readReg[readCount] = reg;
        readMask[readCount] = lanes;
        ++readCount;
    }
}

// Register 0 is never recorded as written. The first register wins: later calls can add lanes to
// it but cannot replace it.
void VuOperandSet::setWrite(uint8_t reg, uint8_t lanes) {
    if (reg == 0 || lanes == 0) return;
    if (writeMask == 0) {
        writeReg = reg;
        writeMask = lanes;
    } else if (writeReg == reg) {
        writeMask |= lanes;
    }
}

uint8_t VuOperandSet::readLanes(uint8_t reg) const {
    for (uint8_t n = 0; n < readCount; ++n)
        if (readReg[n] == reg) return readMask[n];
    return 0;
}

VuUnit::VuUnit(uint8_t unitIndex) : index(unitIndex) {
    decodeCache.assign(kVuDecodeCacheEntries, VuDecodedInstruction{});
    // Sized once here; stepXgkick writes through a raw pointer and relies on the buffer holding
    // kVuXgkickBufferBytes.
    xgkickBuffer.assign(kVuXgkickBufferBytes, 0);
    reset();
}

void VuUnit::reset() {
    std::memset(vf, 0, sizeof vf);
    std::memset(vi, 0, sizeof vi);
    std::memset(acc, 0, sizeof acc);
    q = p = i = 0.0f;
    r = 0;
    pc = macFlag = clipFlag = statusFlag = 0;
    cycleMirror = 0;
    eBitPending = deferredStop = dBitEnable = tBitEnable = dBitStop = tBitStop = 0;
    top = itop = 0;
    branchPending = 0;
    branchTarget = branchDelay = 0;
    currentUpper = 0;
    cycle = 0;
    clipFlag = 0;
    cutMidProgram = 0;
    // Must follow the clearing of clipFlag, because resetPipelineState copies that flag into
    // pendingClip.
    resetPipeline();
    setVf0();
    // Q and R do not stay at the zeros set above: both end up as 1.0, R as its bit pattern.
    q = 1.0f;
    r = 0x3F800000u;
}

// Pending writes are thrown away, not committed. Code that needs their results has to drain the
// pipeline first.
void VuUnit::resetPipeline() {
    for (auto& s : flagQueue) s = VuPendingFlags{};
    qQueue[0] = VuPendingQ{};
    for (auto& s : pQueue) s = VuPendingP{};
    for (auto& s : storeQueue) s = VuPendingStore{};
    for (auto& s : vfQueue) s = VuPendingVf{};
    for (auto& s : viQueue) s = VuPendingVi{};
    for (auto& s : accQueue) s = VuPendingAcc{};
    std::memset(vfReady, 0, sizeof vfReady);
    std::memset(viReady, 0, sizeof viReady);
    std::memset(accReady, 0, sizeof accReady);
    std::memset(vfWriteTag, 0, sizeof vfWriteTag);
    std::memset(viWriteTag, 0, sizeof viWriteTag);
    std::memset(accWriteTag, 0, sizeof accWriteTag);
    pipelineAtRest = 0;
    resetPipelineState();
}

void VuUnit::resetPipelineState() {
    // The packet buffer is not cleared: a transfer reads back only the bytes it wrote itself.
    xgkickStart = xgkickLength = xgkickCollected = xgkickTagEnd = xgkickCredit = 0;
    xgkickStartCycle = 0;
    xgkickActive = xgkickEop = 0;
    lastWriteTag = 0;
    // All ones means nothing is queued, so the queues have to be empty already: an entry left in
    // one would wait until a later noteDue call.
    nextDue = ~uint64_t{0};
    efuBusyUntil = 0;
    pendingClip = clipFlag;
    viBypassValue = 0;
    viBypassReg = viBypassValid = 0;
    faulted = 0;
    deferredDStop = deferredTStop = 0;
}

float VuUnit::clampOperand(float v) { return vu_detail::clampOperand(v); }

float VuUnit::clampedLane(const float* vec, uint32_t bc) { return clampOperand(vec[bc & 3]); }

// Classifies a single-precision value when there is no wide one to judge by. A negative denormal
// gets code 7 (zero, sign and underflow) and becomes negative zero.
float VuUnit::clampWithFlags(float v, uint32_t& code) {
    const uint32_t b = bitsOf(v);
    code = (b & 0x80000000u) ? 2u : 0u;
    if ((b & 0x7FFFFFFFu) == 0) {
        code |= 1u;
        return v;
    }
    const uint32_t exp = b & 0x7F800000u;
    if (exp == 0x7F800000u) {
        code |= 8u;
        return fromBits((b & 0x80000000u) | 0x7F7FFFFFu);
    }
    if (exp == 0) {
        code |= 5u;
        return fromBits(b & 0x80000000u);
    }
    return v;
}

float VuUnit::clampResult(float v) { return clampOperand(v); }

void VuUnit::writeMasked(float* dest, const float* result, uint32_t mask) {
    if (mask & 8) dest[0] = result[0];
    if (mask & 4) dest[1] = result[1];
    if (mask & 2) dest[2] = result[2];
    if (mask & 1) dest[3] = result[3];
}

bool VuUnit::wideUpperResult(int lane, long double& value) const {
    return wideLane(fmacForm(currentUpper), lane, value);
}

// Recomputes one lane of the current upper instruction from the registers, so it has to run before
// the destination is written. With a destination equal to fs, a later call would read the result
// as an operand. Returns false for kinds without arithmetic flags.
bool VuUnit::wideLane(const FmacForm& f, int lane, long double& value) const {
    if (!f.flagged()) return false;
    const uint32_t fsReg = (currentUpper >> 11) & 31, ftReg = (currentUpper >> 16) & 31;
    auto fsL = [&](int l) { return static_cast<long double>(clampOperand(vf[fsReg][l])); };
    auto ftL = [&](int l) { return static_cast<long double>(clampOperand(vf[ftReg][l])); };
    const long double a = static_cast<long double>(clampOperand(acc[lane]));
    if (f.kind == FmacKind::Opmsub || f.kind == FmacKind::Opmula) {
        static const int kA[3] = {1, 2, 0}, kB[3] = {2, 0, 1};
        if (lane == 3) {
            // The executor also stores 0 in lane 3 for these kinds, so if the lane is selected it
            // is flagged as zero.
            value = 0.0L;
            return true;
        }
        // Two 24-bit significands give at most 48 bits, which fit the 64 bits of x87 extended
        // precision, so the product is exact.
        const long double prod = fsL(kA[lane]) * ftL(kB[lane]);
        value = f.kind == FmacKind::Opmsub ? a - prod : prod;
        return true;
    }
    long double b;
    switch (f.source) {
        case FmacSource::Broadcast: b = ftL(static_cast<int>(f.bc)); break;
        case FmacSource::Q: b = clampOperand(q); break;
        case FmacSource::I: b = clampOperand(i); break;
        default: b = ftL(lane); break;
    }
    const long double s = fsL(lane);
    switch (f.kind) {
        case FmacKind::Add: value = s + b; break;
        case FmacKind::Sub: value = s - b; break;
        case FmacKind::Mul: value = s * b; break;
        case FmacKind::Madd: value = a + s * b; break;
        case FmacKind::Msub: value = a - s * b; break;
        default: return false;
    }
    return true;
}

// Corrects result in place and fills one code per lane. Lanes outside the mask get code 0 and keep
// their value.
void VuUnit::computeLaneFlags(float* result, uint32_t mask, uint32_t codes[4]) {
    const FmacForm& form = upperForm();
    for (int l = 0; l < 4; ++l) {
        codes[l] = 0;
        if (!(mask & (8u >> l))) continue;
        long double wide;
        if (wideLane(form, l, wide)) {
            float replaced = result[l];
            codes[l] = classifyWide(wide, &replaced);
            // 0xD covers zero, underflow and overflow, where the classifier supplies the lane
            // value. A sign on its own (code 2) keeps the single-precision result.
            if ((codes[l] & 0xDu) != 0) {
                result[l] = replaced;
            } else {
                // The single-precision steps of a multiply-add can leave an infinity or a
                // denormal where the exact value is a normal number: store that value rounded.
                const uint32_t exp = bitsOf(result[l]) & 0x7F800000u;
                if (exp == 0x7F800000u || (exp == 0 && (bitsOf(result[l]) & 0x7FFFFFu) != 0))
                    result[l] = static_cast<float>(wide);
            }
        } else {
            result[l] = clampWithFlags(result[l], codes[l]);
        }
    }
}

// Flags of the product alone, ORed over the selected lanes, for kinds that add or subtract it
// afterwards. A product that overflows can thus leave its sticky flag even when the final sum is
// in range. Plain products return 0 because their own result flags already say it.
uint32_t VuUnit::productFlags(uint32_t mask) {
    const FmacForm& f = upperForm();
    if (f.kind != FmacKind::Madd && f.kind != FmacKind::Msub && f.kind != FmacKind::Opmsub) return 0;
    const uint32_t fsReg = (currentUpper >> 11) & 31, ftReg = (currentUpper >> 16) & 31;
    auto fsL = [&](int l) { return static_cast<long double>(clampOperand(vf[fsReg][l])); };
    auto ftL = [&](int l) { return static_cast<long double>(clampOperand(vf[ftReg][l])); };
    uint32_t out = 0;
    for (int l = 0; l < 4; ++l) {
        if (!(mask & (8u >> l))) continue;
        long double prod;
        if (f.kind == FmacKind::Opmsub) {
            // Unlike wideLane, a selected lane 3 is judged here by the product of both lane 3
            // operands, hence the fourth table entry.
            static const int kA[4] = {1, 2, 0, 3}, kB[4] = {2, 0, 1, 3};
            prod = fsL(kA[l]) * ftL(kB[l]);
        } else {
            long double b;
            switch (f.source) {
                case FmacSource::Broadcast: b = ftL(static_cast<int>(f.bc)); break;
                case FmacSource::Q: b = clampOperand(q); break;
                case FmacSource::I: b = clampOperand(i); break;
                default: b = ftL(l); break;
            }
            prod = fsL(l) * b;
        }
        out |= classifyWide(prod, nullptr);
    }
    return out;
}

// The register is written last because both flag steps read the source registers again.
void VuUnit::writeFmacResult(uint32_t reg, float* result, uint32_t mask) {
    uint32_t codes[4];
    computeLaneFlags(result, mask, codes);
    pushFmacFlags(codes, mask, productFlags(mask));
    writeMasked(vf[reg & 31], result, mask);
}

// The same order matters for ACC, which the multiply-add kinds read as an operand during the
// recomputation.
void VuUnit::writeAccResult(float* result, uint32_t mask) {
    uint32_t codes[4];
    computeLaneFlags(result, mask, codes);
    pushFmacFlags(codes, mask, productFlags(mask));
    writeMasked(acc, result, mask);
}

using vu_detail::freeSlot;

void VuUnit::pushFmacFlags(const uint32_t codes[4], uint32_t mask, uint32_t product) {
    // With no lane selected nothing is queued, so the earlier MAC and status flags stay as they
    // are.
    if (mask == 0) return;
    VuPendingFlags* s = freeSlot(flagQueue);
    if (s == nullptr) return reportFault(true, vu_fault::kFlagQueueFmac);
    *s = VuPendingFlags{};
    uint32_t status = 0;
    // For lane 0 alone with code 2, this gives MAC 0x80 and status 2.
    const uint32_t mac = vu_detail::macFlagsOf(codes, mask, status);
    s->ready = cycle + 4;
    noteDue(s->ready);
    // The issue cycle lets pushFsset and pushFcset find entries queued in the same cycle.
    s->issue = cycle;
    s->mac = mac;
    s->status = status;
    s->product = product;
    s->valid = 1;
    s->writeMac = 1;
    s->writeStatus = 1;
}

// Cancels the status update of entries already queued in this cycle, while their MAC flags still
// commit. An upper instruction queued after this call would not be cancelled, so the upper half
// has to run first.
void VuUnit::pushFsset(uint32_t imm12) {
    for (VuPendingFlags& s : flagQueue)
        if (s.valid == 1 && s.issue == cycle) s.writeStatus = 0;
    VuPendingFlags* s = freeSlot(flagQueue);
    if (s == nullptr) return reportFault(false, vu_fault::kFlagQueueFsset);
    *s = VuPendingFlags{};
    s->ready = cycle + 4;
    noteDue(s->ready);
    s->issue = cycle;
    s->status = imm12 & 0xFC0u;
    s->valid = 1;
    s->writeSticky = 1;
}

void VuUnit::pushClip(uint32_t judgement) {
    // Builds on pendingClip because clipFlag lags by four cycles, and back-to-back CLIPs would
    // otherwise lose each other's results. The 24 bits hold the last four judgements, newest
    // lowest: 0x000001 followed by judgement 2 gives 0x000042.
    pendingClip = ((pendingClip << 6) & 0xFFFFC0u) | (judgement & 63u);
    VuPendingFlags* s = freeSlot(flagQueue);
    if (s == nullptr) return reportFault(true, vu_fault::kFlagQueueClip);
    *s = VuPendingFlags{};
    s->ready = cycle + 4;
    noteDue(s->ready);
    s->issue = cycle;
    s->clip = pendingClip;
    s->valid = 1;
    s->writeClip = 1;
}

void VuUnit::pushFcset(uint32_t imm24) {
    // Later CLIPs shift from this value at once, even though clipFlag shows it only after the
    // delay.
    pendingClip = imm24 & 0xFFFFFFu;
    for (VuPendingFlags& s : flagQueue)
        if (s.valid == 1 && s.issue == cycle) s.writeClip = 0;
    VuPendingFlags* s = freeSlot(flagQueue);
    if (s == nullptr) return reportFault(false, vu_fault::kFlagQueueFcset);
    *s = VuPendingFlags{};
    s->ready = cycle + 4;
    noteDue(s->ready);
    s->issue = cycle;
    s->clip = imm24 & 0xFFFFFFu;
    s->valid = 1;
    s->writeClip = 1;
}

// There is one Q slot, so a new result replaces one that is still waiting. The value is clamped
// here, and only status bits 4-5 are kept.
void VuUnit::scheduleQ(float value, uint32_t latency, uint32_t statusBits) {
    VuPendingQ& s = qQueue[0];
    s.ready = cycle + latency;
    noteDue(s.ready);
    s.value = bitsOf(clampResult(value));
    s.idBits = statusBits & 0x30u;
    s.valid = 1;
}

void VuUnit::scheduleP(float value, uint32_t latency) {
    VuPendingP* s = freeSlot(pQueue);
    if (s == nullptr) return reportFault(false, vu_fault::kPQueue);
    s->ready = cycle + latency;
    noteDue(s->ready);
    s->value = bitsOf(clampResult(value));
    s->valid = 1;
    // The busy time ends one cycle before the result is ready: issued at cycle 10 with latency 8,
    // it is ready at 18 and busy until 17. The zero case avoids wrapping below cycle 0.
    efuBusyUntil = latency ? cycle + latency - 1 : cycle;
}

// The address is not checked here but at commit, one cycle later.
void VuUnit::queueStore(uint32_t address, const uint32_t lanes[4], uint32_t mask) {
    VuPendingStore* s = freeSlot(storeQueue);
    if (s == nullptr) return reportFault(false, vu_fault::kStoreQueue);
    s->ready = cycle + 1;
    noteDue(s->ready);
    s->address = address;
    std::memcpy(s->lanes, lanes, sizeof s->lanes);
    s->mask = static_cast<uint8_t>(mask);
    s->valid = 1;
}

void VuUnit::queueVfWrite(uint32_t reg, uint32_t mask, const float value[4], uint32_t latency) {
    reg &= 31;
    if (reg == 0 || mask == 0) return;
    VuPendingVf* s = freeSlot(vfQueue);
    if (s == nullptr) return reportFault(false, vu_fault::kVfQueue);
    s->ready = cycle + latency;
    noteDue(s->ready);
    s->tag = ++lastWriteTag;
    std::memcpy(s->lanes, value, sizeof s->lanes);
    s->reg = static_cast<uint8_t>(reg);
    s->mask = static_cast<uint8_t>(mask);
    s->valid = 1;
    // Claims the written lanes for this tag. An older write still in the queue then loses just
    // these lanes at commit and keeps its others.
    for (int l = 0; l < 4; ++l)
        if (mask & (8u >> l)) vfWriteTag[reg][l] = s->tag;
}

int32_t VuUnit::readViForBranch(uint32_t reg) const {
    reg &= 15;
    if (reg == 0) return 0;
    // The bypass value takes precedence over the register for the one register it names. Both are
    // read as signed 16-bit numbers, so 0xFFFF compares as -1.
    if (viBypassValid && viBypassReg == reg) return static_cast<int16_t>(viBypassValue);
    return static_cast<int16_t>(vi[reg]);
}

void VuUnit::reportFault(bool upper, uint32_t code) {
    faulted = 1;
    // fetch_add returns the count before this fault, so exactly the first kVuFaultLineLimit faults
    // are printed, over all units together. The faulted mark above is set regardless.
    if (faultLines.fetch_add(1, std::memory_order_relaxed) >= kVuFaultLineLimit) return;
    char line[160];
    std::snprintf(line, sizeof line, "[VU%c reserved %s] cycle=%llu pc=0x%x instruction=0x%x\n",
                  index == 1 ? '1' : '0', upper ? "upper" : "lower",
                  static_cast<unsigned long long>(cycle), pc, code);
    std::cerr << line << std::flush;
    std::string text(line);
    // Drops the newline, which only the console line needs.
    text.pop_back();
    engineLogAppend(text);
}
