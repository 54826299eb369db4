// One vector unit of the console (VU0 or VU1): the registers a microprogram sees, the control
// state of a running program, the exact interpreter's cycle-level pipeline (queued results and
// scoreboards), the XGKICK transfer in flight and the memories bound for the current run.
// Micro and data memory belong to guest memory and are handed in per run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vu/vu_fmac_form.h"

class GsState;
class PS2Memory;

// Execution units of an instruction half.
enum VuExecUnit : uint8_t {
    kVuUnitNone = 0,
    kVuUnitFmac = 1,
    kVuUnitLoadStore = 2,
    kVuUnitFdiv = 3,
    kVuUnitEfu = 4,
    kVuUnitInteger = 5,
    kVuUnitBranch = 6,
    kVuUnitXgkick = 7,
};

// The VF operands of one half: at most two read (register, lanes) pairs and one written pair.
struct VuOperandSet {
    uint8_t readReg[2] = {0, 0};
    uint8_t readMask[2] = {0, 0};
    uint8_t writeReg = 0;
    uint8_t writeMask = 0;
    uint8_t readCount = 0;

    void addRead(uint8_t reg, uint8_t lanes);
    void setWrite(uint8_t reg, uint8_t lanes);
    uint8_t readLanes(uint8_t reg) const;
};

struct VuOperandInfo {
    VuOperandSet operands;
    uint16_t viReadMask = 0;
    uint16_t viWriteMask = 0;
    uint8_t accReadMask = 0;
    uint8_t accWriteMask = 0;
    uint8_t latency = 0;
    uint8_t viLatency = 0;
    uint8_t unit = kVuUnitNone;
    uint8_t waitQ = 0;
    uint8_t waitP = 0;
    uint8_t readsClip = 0;
    uint8_t writesClip = 0;
    uint8_t viBypass = 0;
    uint8_t reserved = 0;
};

struct VuDecodedInstruction {
    uint32_t lowerWord = 0;
    uint32_t upperWord = 0;
    VuOperandInfo lower;
    VuOperandInfo upper;
    uint8_t iBit = 0, eBit = 0, mBit = 0, dBit = 0, tBit = 0;
    uint8_t hazardReg = 0;
    uint8_t sharedDestReg = 0;
};

struct VuPendingFlags {
    uint64_t ready = 0;
    uint64_t issue = 0;
    uint32_t mac = 0;
    uint32_t status = 0;
    uint32_t product = 0;
    uint32_t clip = 0;
    uint8_t valid = 0;
    uint8_t writeMac = 0;
    uint8_t writeStatus = 0;
    uint8_t writeSticky = 0;
    uint8_t writeClip = 0;
};
struct VuPendingQ {
    uint64_t ready = 0;
    uint32_t value = 0;
    uint32_t idBits = 0;
    uint8_t valid = 0;
};
struct VuPendingP {
    uint64_t ready = 0;
    uint32_t value = 0;
    uint8_t valid = 0;
};
struct VuPendingStore {
    uint64_t ready = 0;
    uint32_t address = 0;
    uint32_t lanes[4] = {0, 0, 0, 0};
    uint8_t mask = 0;
    uint8_t valid = 0;
};
struct VuPendingVf {
    uint64_t ready = 0;
    uint64_t tag = 0;
    uint32_t lanes[4] = {0, 0, 0, 0};
    uint8_t reg = 0;
    uint8_t mask = 0;
    uint8_t valid = 0;
};
struct VuPendingVi {
    uint64_t ready = 0;
    uint64_t tag = 0;
    uint32_t value = 0;
    uint8_t reg = 0;
    uint8_t valid = 0;
    // The value lands as the executor formed it (FMAND, FMOR and IAND/IOR, whose slots may hold
    // a zero-extended 16-bit value); otherwise its low 16 bits sign-extended.
    uint8_t whole = 0;
};
struct VuPendingAcc {
    uint64_t ready = 0;
    uint64_t tag = 0;
    uint32_t lanes[4] = {0, 0, 0, 0};
    uint8_t mask = 0;
    uint8_t valid = 0;
};

// Fault codes printed in place of an instruction word.
namespace vu_fault {
inline constexpr uint32_t kFlagQueueFmac = 0xFFFFFFFFu;
inline constexpr uint32_t kFlagQueueFsset = 0xFFFFFFFEu;
inline constexpr uint32_t kFlagQueueClip = 0xFFFFFFFDu;
inline constexpr uint32_t kStoreQueue = 0xFFFFFFFCu;
inline constexpr uint32_t kXgkickOversize = 0xFFFFFFFBu;
inline constexpr uint32_t kFlagQueueFcset = 0xFFFFFFFAu;
inline constexpr uint32_t kPQueue = 0xFFFFFFF9u;
inline constexpr uint32_t kVfQueue = 0xFFFFFFF7u;
inline constexpr uint32_t kViQueue = 0xFFFFFFF6u;
inline constexpr uint32_t kAccQueue = 0xFFFFFFF5u;
}  // namespace vu_fault

inline constexpr uint32_t kVuXgkickBufferBytes = 65536;
inline constexpr uint32_t kVuDecodeCacheEntries = 2048;
inline constexpr uint32_t kVu1CycleBudget = 0x10000;
// A VU0 microprogram runs synchronously on the calling thread, to its end or this many cycles.
inline constexpr uint32_t kVu0CycleBudget = 0x100000;

struct VuExactProgram;

struct VuUnit {
    explicit VuUnit(uint8_t unitIndex = 1);

    // --- architectural state ---
    uint8_t index = 1;
    float vf[32][4];
    uint32_t vi[16];
    float acc[4];
    float q;
    float p;
    float i;
    uint32_t r;
    uint32_t pc;
    uint32_t macFlag;
    uint32_t clipFlag;
    uint32_t statusFlag;
    uint64_t cycleMirror;
    uint8_t eBitPending, deferredStop, dBitEnable, tBitEnable, dBitStop, tBitStop;
    uint32_t top, itop;
    uint8_t branchPending;
    uint32_t branchTarget;
    uint32_t branchDelay;

    // --- decoded-pair cache and its key ---
    std::vector<VuDecodedInstruction> decodeCache;
    const uint8_t* cacheMicro = nullptr;
    const PS2Memory* cacheMemory = nullptr;
    uint32_t cacheMicroSize = 0;
    uint64_t cacheGeneration = 0;
    uint8_t cacheValid = 0;

    // --- the exact interpreter's pairs, each made once per upload when first fetched, and their
    // key (as the cache's) ---
    std::shared_ptr<VuExactProgram> exactProgram;
    const uint8_t* exactMicro = nullptr;
    const PS2Memory* exactMemory = nullptr;
    uint32_t exactMicroSize = 0;
    uint64_t exactGeneration = 0;

    // --- pipeline queues ---
    VuPendingFlags flagQueue[8];
    VuPendingQ qQueue[1];
    VuPendingP pQueue[2];
    VuPendingStore storeQueue[8];
    VuPendingVf vfQueue[16];
    VuPendingVi viQueue[8];
    VuPendingAcc accQueue[8];
    // The queues and the scoreboards below hold their reset values and no XGKICK transfer is in
    // flight: set by execute once it has cleared them, kept while only the fast engine runs (it
    // writes neither and finishes its transfers), cleared whenever the exact interpreter runs; so
    // a new run after one of the fast engine's need not clear them again, nor the fast engine
    // look for queued work. resetPipeline leaves it clear: whatever is set on the unit after it
    // is still looked for.
    uint8_t pipelineAtRest = 0;

    // --- XGKICK transfer ---
    std::vector<uint8_t> xgkickBuffer;
    uint32_t xgkickStart, xgkickLength, xgkickCollected, xgkickTagEnd, xgkickCredit;
    uint64_t xgkickStartCycle;
    uint8_t xgkickActive, xgkickEop;

    // --- scoreboards ---
    uint64_t vfReady[32][4];
    uint64_t viReady[16];
    uint64_t accReady[4];
    uint64_t vfWriteTag[32][4];
    uint64_t viWriteTag[16];
    uint64_t accWriteTag[4];

    uint64_t cycle;
    // The earliest ready cycle of any queued slot (all ones when none): the commit skips its
    // scan until then.
    uint64_t nextDue;
    void noteDue(uint64_t ready) { if (ready < nextDue) nextDue = ready; }
    uint64_t lastWriteTag;
    uint64_t efuBusyUntil;
    uint32_t pendingClip;
    uint32_t currentUpper;
    // What currentUpper computes, decoded once per instruction (valid while formWord matches).
    FmacForm currentForm;
    uint32_t formWord = 0xFFFFFFFFu;
    const FmacForm& upperForm() {
        if (formWord != currentUpper) currentForm = fmacForm(currentUpper), formWord = currentUpper;
        return currentForm;
    }
    uint32_t viBypassValue;
    uint8_t viBypassReg, viBypassValid;

    // --- bindings of the current run ---
    uint8_t* dataMemory = nullptr;
    uint32_t dataSize = 0;
    GsState* gsState = nullptr;
    PS2Memory* memory = nullptr;

    uint8_t faulted;
    uint8_t deferredDStop, deferredTStop;
    // The last run was cut by its cycle budget with the program still running (it has neither
    // ended nor stopped nor faulted): a resume continues it.
    uint8_t cutMidProgram = 0;

    // --- exact-check hooks ---
    std::vector<std::vector<uint8_t>>* packetCapture = nullptr;
    uint8_t exactOnly = 0;
    // Runs the exact interpreter in its reference form (one analysed pair per fetch, every cycle
    // stepped), against which the decoded form is checked.
    uint8_t referenceInterpreter = 0;

    // --- state ---
    void reset();
    void resetPipeline();
    // resetPipeline without the queues and scoreboards (for a unit whose pipeline is at rest).
    void resetPipelineState();
    uint32_t pcMask() const { return index == 1 ? 0x3FFFu : 0xFFFu; }
    // After a pair: the next pc (wrapping at the end of micro memory), a branch taken once its
    // delay slot has run.
    void advancePc(uint32_t microSize) {
        pc = pc + 8 >= microSize ? 0 : pc + 8;
        if (branchPending) {
            if (branchDelay == 0) {
                pc = branchTarget & pcMask();
                branchPending = 0;
            } else {
                --branchDelay;
            }
        }
    }
    // Whether the program ends after this pair: an E bit ends it one pair later, a D or T bit
    // (when enabled) at once, or one pair later when it stands on a branch.
    bool endsAfterPair(bool dStop, bool tStop, bool eBit, bool isBranch) {
        if (deferredStop) {
            dBitStop = deferredDStop;
            tBitStop = deferredTStop;
            return true;
        }
        if (eBitPending) return true;
        if ((dStop || tStop) && !isBranch) {
            dBitStop = dStop;
            tBitStop = tStop;
            return true;
        }
        if (eBit) {
            eBitPending = 1;
        } else if (dStop || tStop) {
            deferredStop = 1;
            deferredDStop = dStop;
            deferredTStop = tStop;
        }
        return false;
    }

    // --- float rules and results ---
    static float clampOperand(float v);
    static float clampedLane(const float* vec, uint32_t bc);
    static float clampWithFlags(float v, uint32_t& code);
    static float clampResult(float v);
    static void writeMasked(float* dest, const float* result, uint32_t mask);
    void writeFmacResult(uint32_t reg, float* result, uint32_t mask);
    void writeAccResult(float* result, uint32_t mask);
    bool wideUpperResult(int lane, long double& value) const;
    bool wideLane(const FmacForm& form, int lane, long double& value) const;
    void computeLaneFlags(float* result, uint32_t mask, uint32_t codes[4]);
    uint32_t productFlags(uint32_t mask);

    // --- queued writes ---
    void pushFmacFlags(const uint32_t codes[4], uint32_t mask, uint32_t product);
    void pushFsset(uint32_t imm12);
    void pushClip(uint32_t judgement);
    void pushFcset(uint32_t imm24);
    void scheduleQ(float value, uint32_t latency, uint32_t statusBits);
    void scheduleP(float value, uint32_t latency);
    void queueStore(uint32_t address, const uint32_t lanes[4], uint32_t mask);
    void queueVfWrite(uint32_t reg, uint32_t mask, const float value[4], uint32_t latency);
    int32_t readViForBranch(uint32_t reg) const;
    void reportFault(bool upper, uint32_t code);

    // --- pipeline ---
    void retirePipeline();
    void stepCycle();
    void stepUntil(uint64_t target);
    void drainPipeline();
    bool pipelineBusy() const;
    void startXgkick(uint32_t quadwordAddress);
    void stepXgkick();
    void finishXgkick();

    // --- run loop ---
    void execute(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                 GsState* gs, PS2Memory* memory, uint32_t pc, uint32_t top, uint32_t itop,
                 uint32_t cycleBudget);
    void resume(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                GsState* gs, PS2Memory* memory, uint32_t top, uint32_t itop, uint32_t cycleBudget);
    void runProgram(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                    GsState* gs, PS2Memory* memory, uint32_t cycleBudget);
    void runInterpreter(const uint8_t* micro, uint32_t microSize, uint32_t cycleBudget);
    void runInterpreterReference(const uint8_t* micro, uint32_t microSize, uint32_t cycleBudget);
    uint64_t issueCycle(const VuDecodedInstruction& d) const;
    void markResultTimes(const VuDecodedInstruction& d);
    void runExactCheck(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                       GsState* gs, PS2Memory* memory, uint32_t cycleBudget);

    void setVf0() { vf[0][0] = vf[0][1] = vf[0][2] = 0.0f, vf[0][3] = 1.0f; }
};

// The two executors of the exact interpreter.
void vu1ExecuteUpper(VuUnit& unit, uint32_t upper);
void vu1ExecuteLower(VuUnit& unit, uint32_t lower, uint8_t* data, uint32_t dataSize,
                     GsState* gs, PS2Memory* memory, uint32_t upper);

// Hands a finished XGKICK packet to PATH1: submitted with a flush when guest memory is bound,
// else straight to the GS; dropped without either.
void vuSendPath1Packet(PS2Memory* memory, GsState* gs, const uint8_t* bytes, uint32_t size);

// Instruction analysis and the decoded-pair cache.
void analyseVuUpper(VuOperandInfo& out, uint32_t upperWord);
void analyseVuLower(VuOperandInfo& out, const VuUnit& unit, uint32_t lowerWord);
void decodeVuInstructionPair(VuDecodedInstruction& out, const VuUnit& unit, const uint8_t* micro,
                             uint32_t byteOffset);
void fetchVuInstruction(VuDecodedInstruction& out, VuUnit& unit, const uint8_t* micro,
                        uint32_t microSize, PS2Memory* memory, uint32_t pc);
void fillVuDecodeCache(VuUnit& unit, const uint8_t* micro, uint32_t microSize, PS2Memory* memory,
                       uint64_t generation);
// Latency of an EFU operation by its extended code (0 when the code is not one).
uint32_t vuEfuLatency(uint32_t ext);

// The fast engine's driver, when one is installed: true when it ran the program.
using Vu1FastEngine = bool (*)(VuUnit& unit, const uint8_t* micro, uint32_t microSize, uint8_t* data,
                               uint32_t dataSize, PS2Memory* memory);
void setVu1FastEngine(Vu1FastEngine engine);
Vu1FastEngine vu1FastEngine();

// Process-wide statistics and switches.
extern std::atomic<uint64_t> vuCyclesTotal;
extern std::atomic<uint64_t> vuProgramsTotal;
extern std::atomic<uint64_t> vuSlowProgramsTotal;
extern std::atomic<uint8_t> vu1ExactCheckRequested;
void toggleVu1ExactCheck();

// Fault lines of the process: the first kVuFaultLineLimit are printed, later ones counted.
inline constexpr uint32_t kVuFaultLineLimit = 80;
uint64_t vuFaultCount();

// Counters of the exact check (for diagnostics and tests).
struct Vu1ExactCheckCounts {
    uint32_t equalPrograms = 0;
    uint32_t differentPrograms = 0;
    int32_t differenceLines = 0;
};
Vu1ExactCheckCounts vu1ExactCheckCounts();
void resetVu1ExactCheckForTest();
