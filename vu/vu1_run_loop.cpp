// Starting and continuing a microprogram, the engine choice for one program, and the exact
// interpreter's cycle loop: stalls, delayed register writes, delay slots, E/D/T stops, the
// cycle budget and the drain after a stop.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "gs/timing_scopes.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

// Runs microprograms from their start, or from where a cycle budget cut them, until they end,
// fault or use up the budget. execute clears the per-program state and resume keeps it; both lead
// to runProgram, which chooses the exact check, the installed fast engine or an interpreter. The
// reference loop retires due results, fetches a pair, waits for its operands, runs both halves at
// once and then moves the new values into queues so they land at their proper cycle. issueCycle
// reads the ready times that markResultTimes left for earlier pairs.
std::atomic<uint64_t> vuCyclesTotal{0};
std::atomic<uint64_t> vuProgramsTotal{0};
std::atomic<uint64_t> vuSlowProgramsTotal{0};
// Nonzero sends VU1 programs through the exact check; it is read at the start of a run, so a
// change does not affect one in progress.
std::atomic<uint8_t> vu1ExactCheckRequested{0};

namespace {

// Null means that no fast engine is installed and the interpreter runs everything.
std::atomic<Vu1FastEngine> fastEngine{nullptr};

// The "vu1" timing scope of one VU1 program: opened by the outermost run of the thread only, so
// the exact check's inner runs of the same program count once. VU0 runs are not VU1 time.
thread_local bool insideVu1Timing = false;
class Vu1RunTiming {
public:
    // open_ remembers whether this object opened the scope, so a nested one neither ends it nor
    // clears the thread's flag.
    explicit Vu1RunTiming(uint8_t unitIndex) : open_(unitIndex == 1 && !insideVu1Timing) {
        if (!open_) return;
        insideVu1Timing = true;
        beginTimingScope(&scope_, kTimingVu1);
    }
    ~Vu1RunTiming() {
        if (!open_) return;
        endTimingScope(&scope_);
        insideVu1Timing = false;
    }
    // A copy would end the same scope a second time.
    Vu1RunTiming(const Vu1RunTiming&) = delete;
    Vu1RunTiming& operator=(const Vu1RunTiming&) = delete;

private:
    bool open_;
    TimingScope scope_{};
};

// A steady clock, so a change of the system time cannot shift the moment the check starts.
int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// GVR_VU1VERIFICA: read at the first program; the check runs from that moment plus its seconds.
struct ExactCheckEnvironment {
    // Kept apart from the time so that a value of 0 still means "check from the first program".
    bool set = false;
    int64_t from = 0;
};
const ExactCheckEnvironment& exactCheckEnvironment() {
    // The static initialiser runs once, even when several threads arrive together, so later
    // changes to the environment have no effect.
    static const ExactCheckEnvironment env = [] {
        ExactCheckEnvironment e;
        if (const char* v = std::getenv("GVR_VU1VERIFICA")) {
            e.set = true;
            // Text that is not a number counts as 0 seconds. The product is formed in 64 bits: 5
            // seconds is already 5000000000 ns, too large for 32.
            e.from = steadyNanos() + int64_t{std::atoi(v)} * 1000000000;
        }
        return e;
    }();
    return env;
}

using vu_detail::VuFloatMode;

}  // namespace

// Passing null removes the engine; a run that has already loaded the old pointer still uses it.
void setVu1FastEngine(Vu1FastEngine engine) { fastEngine.store(engine); }
Vu1FastEngine vu1FastEngine() { return fastEngine.load(); }

void VuUnit::execute(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                     GsState* gs, PS2Memory* mem, uint32_t startPc, uint32_t topValue,
                     uint32_t itopValue, uint32_t cycleBudget) {
    // The flag is still set if no interpreter run has used the pipeline since the last reset,
    // because runProgram clears it just before entering one.
    if (pipelineAtRest) {
        resetPipelineState();
    } else {
        resetPipeline();
        pipelineAtRest = 1;
    }
    pc = startPc & pcMask();
    // Without this a stop left pending by an earlier program could end the new one after its first
    // pairs.
    eBitPending = deferredStop = dBitStop = tBitStop = 0;
    top = topValue;
    itop = itopValue;
    branchPending = 0;
    branchTarget = branchDelay = 0;
    setVf0();
    runProgram(micro, microSize, data, size, gs, mem, cycleBudget);
}

// Continues a program that was cut by its budget: pc, pending branch and queued results stay as
// they were, and only top, itop and the D/T stop marks are renewed.
void VuUnit::resume(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                    GsState* gs, PS2Memory* mem, uint32_t topValue, uint32_t itopValue,
                    uint32_t cycleBudget) {
    top = topValue;
    itop = itopValue;
    dBitStop = tBitStop = 0;
    runProgram(micro, microSize, data, size, gs, mem, cycleBudget);
}

void VuUnit::runProgram(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                        GsState* gs, PS2Memory* mem, uint32_t cycleBudget) {
    const Vu1RunTiming timing(index);
    // Stored in the unit because the loop passes them from there to the lower executor.
    dataMemory = data;
    dataSize = size;
    gsState = gs;
    memory = mem;
    // Fetched before the unit test, so a VU0 program can also be the first one that starts the
    // countdown.
    const ExactCheckEnvironment& env = exactCheckEnvironment();
    // The exact check and the fast engine are VU1's; VU0 always runs on the interpreter.
    if (!exactOnly && index == 1) {
        if (vu1ExactCheckRequested.load(std::memory_order_relaxed) || (env.set && steadyNanos() >= env.from))
            return runExactCheck(micro, microSize, data, size, gs, mem, cycleBudget);
        if (Vu1FastEngine fast = fastEngine.load(std::memory_order_relaxed)) {
            // When the engine returns false, the interpreter below runs the same program from the
            // current state, so an engine has to decline before it changes anything.
            if (fast(*this, micro, microSize, data, size, mem)) {
                cutMidProgram = 0;  // the fast engine runs a program to its end
                return;
            }
        }
    }
    // From here on the queues and ready times may be left in use, so the next execute must take
    // the resetPipeline path.
    pipelineAtRest = 0;
    if (referenceInterpreter) runInterpreterReference(micro, microSize, cycleBudget);
    else runInterpreter(micro, microSize, cycleBudget);
}

// Returns the earliest cycle at which the pair may start: the latest of the times it has to wait
// for, or the current cycle if nothing holds it back. It changes no state.
uint64_t VuUnit::issueCycle(const VuDecodedInstruction& d) const {
    uint64_t t = cycle;
    auto upto = [&t](uint64_t v) { if (v > t) t = v; };
    for (const VuOperandInfo* h : {&d.upper, &d.lower}) {
        const VuOperandSet& o = h->operands;
        for (uint8_t n = 0; n < o.readCount; ++n) {
            const uint64_t* ready = vfReady[o.readReg[n]];
            const uint8_t m = o.readMask[n];
            // Only lanes that are read cause a wait. With x ready at 12 and y at 15, a read of x
            // alone (mask 8) waits until 12.
            if (m & 8) upto(ready[0]);
            if (m & 4) upto(ready[1]);
            if (m & 2) upto(ready[2]);
            if (m & 1) upto(ready[3]);
        }
        // Bit 0 is dropped because register 0 is constant. Clearing the lowest set bit on each
        // turn visits just the registers read: 0x0012 gives 1, then 4.
        for (uint32_t mask = h->viReadMask & 0xFFFEu; mask != 0; mask &= mask - 1)
            upto(viReady[__builtin_ctz(mask)]);
        if (const uint8_t m = h->accReadMask) {
            if (m & 8) upto(accReady[0]);
            if (m & 4) upto(accReady[1]);
            if (m & 2) upto(accReady[2]);
            if (m & 1) upto(accReady[3]);
        }
    }
    const VuOperandInfo& lo = d.lower;
    // A new divide waits for the queued one as well, not only the instructions that ask to wait
    // for Q.
    if ((lo.unit == kVuUnitFdiv || lo.waitQ) && qQueue[0].valid == 1) upto(qQueue[0].ready);
    if (lo.unit == kVuUnitEfu) upto(efuBusyUntil);
    if (lo.waitP)
        for (const VuPendingP& s : pQueue)
            if (s.valid == 1) upto(s.ready);
    // No end time is computed for a running transfer, so the answer is one cycle ahead and the
    // caller asks again after stepping.
    if (lo.unit == kVuUnitXgkick && xgkickActive) upto(cycle + 1);
    return t;
}

// Must run while cycle is still the issue cycle, before stepCycle, since the times are cycle plus
// latency.
void VuUnit::markResultTimes(const VuDecodedInstruction& d) {
    const VuOperandSet& lw = d.lower.operands;
    // A lower write to the shared destination is dropped, so only the upper half's time may count
    // for that register.
    if (lw.writeReg != 0 && lw.writeReg != d.sharedDestReg)
        for (int l = 0; l < 4; ++l)
            if (lw.writeMask & (8u >> l)) vfReady[lw.writeReg][l] = cycle + d.lower.latency;
    const VuOperandSet& uw = d.upper.operands;
    if (uw.writeReg != 0)
        for (int l = 0; l < 4; ++l)
            if (uw.writeMask & (8u >> l)) vfReady[uw.writeReg][l] = cycle + d.upper.latency;
    // Zero means there is no separate integer latency; the queue entry in the loop uses the same
    // fallback, and the two must agree.
    const uint32_t viLatency = d.lower.viLatency ? d.lower.viLatency : d.lower.latency;
    for (uint32_t r = 1; r < 16; ++r)
        if (d.lower.viWriteMask & (1u << r)) viReady[r] = cycle + viLatency;
    for (int l = 0; l < 4; ++l)
        if (d.upper.accWriteMask & (8u >> l)) accReady[l] = cycle + 1;
}

// The reference form of the exact interpreter: each pair's analysis fetched from the
// decoded-pair cache, its halves run by the executors, every cycle stepped. The decoded form
// (vu1_exact_run.cpp) must give the same registers, flags, memory, packets and cycles.
void VuUnit::runInterpreterReference(const uint8_t* micro, uint32_t microSize, uint32_t cycleBudget) {
    VuFloatMode floatMode;
    // With a budget of 0 the loop body does not run and the program is marked as cut.
    const uint64_t start = cycle, end = start + cycleBudget;
    VuDecodedInstruction d;
    // Only a run that leaves by the budget leaves the program running.
    cutMidProgram = 0;
    bool ended = false;
    while (cycle < end) {
        if (faulted) {
            ended = true;
            break;
        }
        // Results due this cycle must land before the pair reads its registers.
        retirePipeline();
        if (uint64_t{pc} + 8 > microSize) {
            ended = true;
            break;
        }
        fetchVuInstruction(d, *this, micro, microSize, memory, pc);
        if (d.upper.reserved) {
            reportFault(true, d.upperWord);
            ended = true;
            break;
        }
        if (d.lower.reserved) {
            reportFault(false, d.lowerWord);
            ended = true;
            break;
        }
        bool cut = false;
        // Asked again after each step, since stepping can change what the pair waits for. If the
        // start lies past the budget, say cycle 104 with end 100, time advances to 100 only and
        // the same pair is issued on resume.
        for (uint64_t t = issueCycle(d); t > cycle; t = issueCycle(d)) {
            if (t >= end) {
                stepUntil(end);
                cut = true;
                break;
            }
            stepUntil(t);
        }
        if (cut || cycle >= end) break;

        uint32_t writtenVi = 0;
        for (uint32_t r = 1; r < 16; ++r)
            if (d.lower.viWriteMask & (1u << r)) {
                writtenVi = r;
                break;
            }
        const uint32_t oldVi = vi[writtenVi];
        const uint32_t x = d.upper.operands.writeReg;
        const uint32_t y = d.lower.operands.writeReg;
        // A lower write to the upper half's own destination gets no queue entry of its own.
        const bool lowerQueued = y != 0 && y != x && y != d.sharedDestReg;
        // The executors write registers at once, so the old values are saved here, put back
        // afterwards, and the new ones queued.
        float saveX[4] = {}, saveY[4] = {}, saveAcc[4] = {};
        if (x != 0) std::memcpy(saveX, vf[x], 16);
        if (lowerQueued) std::memcpy(saveY, vf[y], 16);
        if (d.upper.accWriteMask) std::memcpy(saveAcc, acc, 16);

        // With this bit the lower word is a float literal for I, not an instruction. The upper
        // half runs first and so still sees the previous I.
        if (d.iBit) {
            vu1ExecuteUpper(*this, d.upperWord);
            uint32_t imm = d.lowerWord;
            const uint32_t exp = imm & 0x7F800000u;
            // Infinities and NaNs become the largest finite value of the same sign, and denormals
            // become a signed zero: 0x7FC00000 turns into 0x7F7FFFFF, 0x80000001 into 0x80000000.
            if (exp == 0x7F800000u) imm = (imm & 0x80000000u) | 0x7F7FFFFFu;
            else if (exp == 0) imm &= 0x80000000u;
            std::memcpy(&i, &imm, 4);
        } else if (const uint32_t h = d.hazardReg) {
            // Both halves must see the register as it was before the pair. The upper result is set
            // aside, the old value restored for the lower half, and the upper result put back
            // last, so it wins over a lower write.
            float h0[4], hU[4];
            std::memcpy(h0, vf[h], 16);
            vu1ExecuteUpper(*this, d.upperWord);
            std::memcpy(hU, vf[h], 16);
            std::memcpy(vf[h], h0, 16);
            vu1ExecuteLower(*this, d.lowerWord, dataMemory, dataSize, gsState, memory, d.upperWord);
            std::memcpy(vf[h], hU, 16);
        } else {
            vu1ExecuteUpper(*this, d.upperWord);
            vu1ExecuteLower(*this, d.lowerWord, dataMemory, dataSize, gsState, memory, d.upperWord);
        }
        // The bypass value serves only the pair directly after the one that set it.
        viBypassValid = 0;

        if (x != 0) {
            float newX[4];
            std::memcpy(newX, vf[x], 16);
            std::memcpy(vf[x], saveX, 16);
            queueVfWrite(x, d.upper.operands.writeMask, newX, d.upper.latency);
        }
        if (lowerQueued) {
            float newY[4];
            std::memcpy(newY, vf[y], 16);
            std::memcpy(vf[y], saveY, 16);
            queueVfWrite(y, d.lower.operands.writeMask, newY, d.lower.latency);
        }
        if (const uint8_t m = d.upper.accWriteMask) {
            float newAcc[4];
            std::memcpy(newAcc, acc, 16);
            std::memcpy(acc, saveAcc, 16);
            VuPendingAcc* slot = vu_detail::freeSlot(accQueue);
            // A full queue is a fault, not a stall; the test at the top of the loop then ends the
            // program.
            if (slot == nullptr) {
                reportFault(true, vu_fault::kAccQueue);
            } else {
                slot->ready = cycle + 1;
                noteDue(slot->ready);
                slot->tag = ++lastWriteTag;
                slot->mask = m;
                std::memcpy(slot->lanes, newAcc, 16);
                slot->valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (m & (8u >> l)) accWriteTag[l] = slot->tag;
            }
        }
        if (writtenVi != 0) {
            const uint32_t newVi = vi[writtenVi];
            vi[writtenVi] = oldVi;
            VuPendingVi* slot = vu_detail::freeSlot(viQueue);
            if (slot == nullptr) {
                reportFault(false, vu_fault::kViQueue);
            } else {
                slot->ready = cycle + (d.lower.viLatency ? d.lower.viLatency : d.lower.latency);
                noteDue(slot->ready);
                slot->tag = ++lastWriteTag;
                slot->reg = static_cast<uint8_t>(writtenVi);
                slot->value = newVi;
                slot->whole = vu_detail::lowerKeepsWholeVi(d.lowerWord) ? 1 : 0;
                slot->valid = 1;
                viWriteTag[writtenVi] = slot->tag;
            }
        }
        markResultTimes(d);
        // Keeps the value from before this pair for the next one: if the pair takes the register
        // from 5 to 4, the bypass holds 5. It has to follow the clearing above.
        if (writtenVi != 0 && d.lower.viBypass) {
            viBypassValue = oldVi;
            viBypassReg = static_cast<uint8_t>(writtenVi);
            viBypassValid = 1;
        }
        setVf0();
        vi[0] = 0;

        // Comes after the executors, which need pc to be the address of the running pair.
        advancePc(microSize);

        const bool dStop = d.dBit && dBitEnable, tStop = d.tBit && tBitEnable;
        const bool isBranch = d.lower.unit == kVuUnitBranch;
        const bool stop = endsAfterPair(dStop, tStop, d.eBit, isBranch);
        stepCycle();
        // The drain lets queued results land before returning. It is not limited by the budget,
        // and its cycles are counted.
        if (stop) {
            while (pipelineBusy()) stepCycle();
            eBitPending = deferredStop = deferredDStop = deferredTStop = 0;
            ended = true;
            break;
        }
    }
    // Testing faulted too covers a fault raised by the last pair before the budget ran out, where
    // ended is still false.
    cutMidProgram = ended || faulted ? 0 : 1;
    cycleMirror = cycle;
    vuCyclesTotal.fetch_add(cycle - start, std::memory_order_relaxed);
    vuProgramsTotal.fetch_add(1, std::memory_order_relaxed);
}
