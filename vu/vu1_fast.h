// The fast VU1 engine: a microprogram is translated once into an array of pre-decoded operation
// records (handler plus resolved operands), cut into blocks whose cycle count and flag/Q
// visibility are computed statically, cached by a key over its reachable code, and run as a
// loop of handler calls under a fixed host float mode.
#pragma once

#include <cstdint>
#include <vector>

#include "vu/vu_unit.h"

class PS2Memory;
struct FastVuRun;
struct FastVuOp;

using FastVuHandler = const FastVuOp* (*)(FastVuRun& run, const FastVuOp& op);

struct FastVuOp {
    FastVuHandler handler = nullptr;
    float* dst = nullptr;
    const float* src1 = nullptr;
    const float* src2 = nullptr;
    int32_t imm = 0;
    uint16_t is = 0;
    uint16_t it = 0;
    uint8_t mask = 0;
    uint8_t sub = 0;
    uint8_t flags = 0;
    uint8_t slot = 0;
};

struct FastVuRun {
    VuUnit* unit = nullptr;
    uint8_t* data = nullptr;
    uint32_t dataMask = 0;
    const FastVuOp* ops = nullptr;
    alignas(16) float temp[4] = {};
    uint32_t pendingQ = 0;
    uint32_t clipAcc = 0;
    uint32_t clipRing[8] = {};
    uint32_t macRing[16] = {};
    uint32_t viBackup = 0;
    uint8_t cond = 0;
    uint32_t jrTarget = 0;
    const int32_t* recordIndexByPc = nullptr;
    uint8_t exit = 0;      // 1: an indirect jump found no block; 2: the jump limit cut the run
    uint32_t exitPc = 0;   // where the interpreter continues after an exit
    uint64_t jumps = 0;
    uint64_t cycles = 0;
};

struct FastVuProgram {
    std::vector<FastVuOp> records;
    std::vector<int32_t> recordIndexByPc = std::vector<int32_t>(2048, -1);
    int32_t entryIndex = -1;
    bool translated = false;
    // The records as they run: index for index the same array, with handlers replaced by fused
    // and specialised ones (built once after translation).
    std::vector<FastVuOp> fused;
    std::vector<uint64_t> code;  // the reachable pairs the key was computed over, in slot order
    uint32_t entry = 0;
    const VuUnit* unit = nullptr;  // whose register file the records point into
};

// Taken jumps after which a run is cut (the interpreter continues from the jump's target).
inline constexpr uint64_t kFastVuJumpLimit = 4194304;
// Translations kept at once; the oldest goes first.
inline constexpr size_t kFastVuProgramLimit = 1024;

// Address of the pair the translator examined last (reported for a refused program).
extern uint32_t fastVuStopPc;

// The engine entry, of the type setVu1FastEngine takes.
bool runVu1Fast(VuUnit& unit, const uint8_t* micro, uint32_t microSize, uint8_t* data,
                uint32_t dataSize, PS2Memory* memory);

// Translates the program at entry (block starts ascending, reachable marks per 8-byte slot).
bool translateVu1Program(VuUnit& unit, FastVuProgram& program, const uint8_t* micro,
                         uint32_t microSize, uint32_t entry, const std::vector<uint32_t>& blockStarts,
                         const uint8_t* reachable);

// The reachability walk from entry: false when it ran outside the micro memory.
bool walkVu1Program(const uint8_t* micro, uint32_t microSize, uint32_t entry,
                    std::vector<uint32_t>& blockStarts, std::vector<uint8_t>& reachable);

// Handler names for tests and diagnostics ("fastOpEnd", "fmac", ...).
const char* fastVuHandlerName(FastVuHandler handler);

// Runs the records as translated instead of their fused form (tests compare the two).
void setVu1FastFusedForTest(bool fused);
// Runs a transform vertex loop in the form a loop that writes one of its matrix rows takes (the
// rows read again every vertex) even when none is written (the benchmark measures both forms);
// takes effect for programs translated afterwards.
void setVu1FastVertexLoopForTest(bool on);

// Lets the counted vertex loop run eight vertices at once (on processors with AVX2) or only four
// (tests compare the two); returns whether eight now go at once.
bool setVu1FastEightVerticesForTest(bool on);

// Clears the process-wide program cache (tests).
void resetVu1FastForTest();
size_t fastVuCachedPrograms();
