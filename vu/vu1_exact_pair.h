// One instruction pair as the exact interpreter's run loop uses it, made once per microprogram
// upload from the pair's analysis: the scoreboard entries it waits for and marks, what each half
// executes and where its results go.
#pragma once

#include <cstdint>
#include <vector>

#include "vu/vu_fmac_form.h"

struct VuDecodedInstruction;
struct VuUnit;

// Lower operations the run loop executes itself; the rest go to the lower executor.
enum class VuExactLower : uint8_t {
    Nop, Other, Lq, Sq, Ilw, Isw, Iaddiu, Isubiu, Fsset, Fcset, Ibeq, Ibne, Iadd, Isub, Iaddi, Iand,
    Ior, Lqi, Sqi, Sqd, Iswr, Div, Waitq, Xgkick, Move
};

struct VuExactPair {
    // Issue: VF lanes (register * 4 + lane), VI registers and ACC lanes read by either half.
    uint8_t vfReads[16];
    uint8_t viReads[4];
    uint8_t accReads[4];
    uint8_t vfReadCount = 0, viReadCount = 0, accReadCount = 0;
    uint8_t lowerUnit = 0, waitQ = 0, waitP = 0;
    uint8_t upperReserved = 0, lowerReserved = 0;
    uint8_t iBit = 0, eBit = 0, dBit = 0, tBit = 0, isBranch = 0;
    uint8_t readsFlags = 0;  // the lower half reads MAC, STATUS or CLIP

    // Upper half: its operation, operands, the register its executor writes (0xFF: none or ACC)
    // and the queued VF and ACC writes.
    FmacForm form;
    uint8_t fs = 0, ft = 0, dest = 0, target = 0xFF;
    uint8_t upperReg = 0, upperMask = 0, upperLatency = 0, accMask = 0;

    // Lower half: its operation, the VF write queued separately (lowerQueued) and the scoreboard
    // write (lowerMarkReg), the VI result (viReg, the lowest written), its latency and bypass.
    VuExactLower lower = VuExactLower::Nop;
    uint8_t lowerReg = 0, lowerMask = 0, lowerLatency = 0, lowerQueued = 0, lowerMarkReg = 0;
    uint8_t viReg = 0, viLatency = 0, viBypass = 0, viWhole = 0;
    uint16_t viWriteMask = 0;

    uint32_t upperWord = 0, lowerWord = 0;
    uint32_t immediate = 0;  // the I register's value of an I-bit pair, clamped
};

void makeVuExactPair(VuExactPair& out, const VuDecodedInstruction& d);

// The pairs of one micro-memory upload, made as they are first fetched.
struct VuExactProgram {
    std::vector<VuExactPair> pairs;
    std::vector<uint8_t> made;
};
