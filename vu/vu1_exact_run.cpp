// The exact interpreter's cycle loop over pairs decoded once per microprogram upload. Its
// pipeline (vu1_exact_pipe.h) lives in flat arrays for the run and is handed back to the unit's
// queues at the end, so that a later run continues from the same state. Stalls without an XGKICK
// in flight jump to their end instead of stepping every cycle; the results are those of stepping.
// Where nothing but flag writes is in flight, a straight run of pairs up to a branch and its
// delay slot runs as a block scheduled once per upload (vu1_exact_plan.cpp, vu1_exact_block.cpp),
// when the budget covers it; anything else runs pair by pair, its upper half through the upper
// executors (vu1_exact_fmac.h) and its lower half here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "vu/vu1_exact_block.h"
#include "vu/vu1_exact_fmac.h"
#include "vu/vu1_exact_pair.h"
#include "vu/vu1_exact_pipe.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"
#include "runtime/copy_block.h"
#include "runtime/ps2_memory.h"

using namespace vu_exact_detail;

namespace vu_exact_detail {

using vu_detail::bitsOf;
using vu_detail::clampOperand;
using vu_detail::fromBits;
using vu_detail::VuFloatMode;

// The lower half: the operations that queue stores or flags, and the frequent ones, here; the
// others through the lower executor (they touch only registers, Q, P, R and XGKICK).
void executeLower(VuUnit& u, Pipe& pipe, const VuExactPair& p) {
    const uint32_t w = p.lowerWord;
    if (p.readsFlags) commitFlags(u, pipe, u.cycle);
    const uint32_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31;
    const uint32_t it = (w >> 16) & 15, is = (w >> 11) & 15, id = (w >> 6) & 15;
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    const uint32_t dataMask = u.dataSize ? u.dataSize - 1 : 0;
    auto offsetAddress = [&](uint32_t base) {
        return (static_cast<uint32_t>(static_cast<int32_t>(u.vi[base]) + imm11) * 16) & dataMask;
    };
    auto plainAddress = [&](uint32_t base) { return (u.vi[base] * 16) & dataMask & 0xFFFF0u; };
    auto setVi = [&](uint32_t reg, uint32_t value) {
        if (reg != 0) u.vi[reg] = value;
    };
    auto loadVf = [&](uint32_t address) {
        if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) return;
        float v[4];
        std::memcpy(v, u.dataMemory + address, 16);
        VuUnit::writeMasked(u.vf[ft], v, dest);
    };
    auto storeVf = [&](uint32_t address) {
        uint32_t lanes[4];
        std::memcpy(lanes, u.vf[fs], 16);
        queueStore(u, pipe, address, lanes, dest);
    };
    auto storeVi = [&](uint32_t address) {
        const uint32_t v = u.vi[it] & 0xFFFFu;
        const uint32_t lanes[4] = {v, v, v, v};
        queueStore(u, pipe, address, lanes, dest);
    };
    auto branch = [&](bool taken) {
        if (!taken) return;
        u.branchPending = 1;
        u.branchTarget = (u.pc + 8 + static_cast<uint32_t>(imm11 * 8)) & u.pcMask();
        u.branchDelay = 1;
    };
    switch (p.lower) {
        case VuExactLower::Nop: return;
        case VuExactLower::Lq: return loadVf(offsetAddress(is));
        case VuExactLower::Sq: return storeVf(offsetAddress(it));
        case VuExactLower::Ilw: {
            const uint32_t address = offsetAddress(is);
            if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize || it == 0) return;
            uint32_t q[4];
            std::memcpy(q, u.dataMemory + address, 16);
            const int laneIndex = (dest & 8) ? 0 : (dest & 4) ? 1 : (dest & 2) ? 2 : 3;
            u.vi[it] = sext16(q[laneIndex]);
            return;
        }
        case VuExactLower::Isw: return storeVi(offsetAddress(is));
        case VuExactLower::Iaddiu:
        case VuExactLower::Isubiu: {
            const uint32_t imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
            return setVi(it, sext16(p.lower == VuExactLower::Iaddiu ? u.vi[is] + imm15 : u.vi[is] - imm15));
        }
        case VuExactLower::Fsset: {
            const uint32_t imm12 = (w & 0x7FF) | ((w >> 21) & 1) << 11;
            for (int n = 0; n < pipe.flags.count; ++n)
                if (pipe.flags.at(n).issue == u.cycle) pipe.flags.at(n).writeStatus = 0;
            VuPendingFlags s{};
            s.status = imm12 & 0xFC0u;
            s.writeSticky = 1;
            return pushFlags(u, pipe, s, false, vu_fault::kFlagQueueFsset);
        }
        case VuExactLower::Fcset: {
            const uint32_t imm24 = w & 0xFFFFFF;
            u.pendingClip = imm24;
            for (int n = 0; n < pipe.flags.count; ++n)
                if (pipe.flags.at(n).issue == u.cycle) pipe.flags.at(n).writeClip = 0;
            VuPendingFlags s{};
            s.clip = imm24;
            s.writeClip = 1;
            return pushFlags(u, pipe, s, false, vu_fault::kFlagQueueFcset);
        }
        case VuExactLower::Ibeq:
        case VuExactLower::Ibne: {
            const int16_t a = static_cast<int16_t>(u.readViForBranch(is));
            const int16_t b = static_cast<int16_t>(u.readViForBranch(it));
            return branch(p.lower == VuExactLower::Ibeq ? a == b : a != b);
        }
        case VuExactLower::Iadd: return setVi(id, sext16(u.vi[is] + u.vi[it]));
        case VuExactLower::Isub: return setVi(id, sext16(u.vi[is] - u.vi[it]));
        case VuExactLower::Iaddi: {
            const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
            return setVi(it, sext16(u.vi[is] + static_cast<uint32_t>(imm5)));
        }
        case VuExactLower::Iand: return setVi(id, u.vi[is] & u.vi[it]);
        case VuExactLower::Ior: return setVi(id, u.vi[is] | u.vi[it]);
        case VuExactLower::Lqi:
            loadVf(plainAddress(is));
            return setVi(is, sext16(u.vi[is] + 1));
        case VuExactLower::Sqi:
            storeVf(plainAddress(it));
            return setVi(it, sext16(u.vi[it] + 1));
        case VuExactLower::Sqd:
            setVi(it, sext16(u.vi[it] - 1));
            return storeVf(plainAddress(it));
        case VuExactLower::Iswr: return storeVi(plainAddress(is));
        case VuExactLower::Waitq: return;
        case VuExactLower::Xgkick: return u.startXgkick(u.vi[is] & 0xFFFFu);
        case VuExactLower::Move: {
            float v[4];
            std::memcpy(v, u.vf[fs], 16);
            return VuUnit::writeMasked(u.vf[ft], v, dest);
        }
        case VuExactLower::Div: {
            const uint32_t fsf = (w >> 21) & 3, ftf = (w >> 23) & 3;
            const float a = clampOperand(u.vf[fs][fsf]), b = clampOperand(u.vf[ft][ftf]);
            if ((bitsOf(b) & 0x7FFFFFFFu) == 0) {
                const bool negative = std::signbit(a) != std::signbit(b);
                return u.scheduleQ(fromBits((negative ? 0x80000000u : 0u) | 0x7F7FFFFFu), 7,
                                   (bitsOf(a) & 0x7FFFFFFFu) == 0 ? 0x10 : 0x20);
            }
            uint32_t code;
            return u.scheduleQ(VuUnit::clampWithFlags(a / b, code), 7, 0);
        }
        case VuExactLower::Other:
            return vu1ExecuteLower(u, w, u.dataMemory, u.dataSize, u.gsState, u.memory, p.upperWord);
    }
}

}  // namespace vu_exact_detail

namespace {

std::atomic<uint64_t> blockPairsTotal{0};

}  // namespace

// The pairs of the run's micro memory, kept per upload (the same key as the decoded-pair cache)
// and made as they are first fetched; null when the micro memory is not guest memory's own,
// whose pairs are then made at every fetch.
static VuExactProgram* exactPairs(VuUnit& u, const uint8_t* micro, uint32_t microSize, PS2Memory* memory) {
    if (memory == nullptr) return nullptr;
    const uint8_t* own = u.index == 0 ? memory->vu0Micro : u.index == 1 ? memory->vu1Micro : nullptr;
    if (own == nullptr || own != micro) return nullptr;
    const uint64_t generation =
        (u.index == 0 ? memory->vu0MicroWriteCount : memory->vu1MicroWriteCount).load(std::memory_order_acquire);
    if (!u.exactProgram || u.exactMicro != micro || u.exactMemory != memory || u.exactMicroSize != microSize ||
        u.exactGeneration != generation) {
        const uint32_t entries = std::min<uint32_t>(microSize / 8, kVuDecodeCacheEntries);
        // A new upload gets a new record: a unit copied from this one (the exact check's
        // snapshots) keeps the pairs of the upload it saw.
        auto program = std::make_shared<VuExactProgram>();
        program->pairs.resize(entries);
        program->made.assign(entries, 0);
        program->blockAt.assign(entries, 0);
        u.exactProgram = std::move(program);
        u.exactMicro = micro;
        u.exactMemory = memory;
        u.exactMicroSize = microSize;
        u.exactGeneration = generation;
    }
    return u.exactProgram.get();
}

uint64_t vu1ExactBlockPairs() { return blockPairsTotal.load(std::memory_order_relaxed); }

// With nothing but an XGKICK transfer left: the quadwords of the current GIF tag's data up to the
// one before its last, moved at once with their cycles (one quadword every second cycle, as
// stepXgkick moves them), where they are contiguous in data memory and fit the packet buffer.
// The tag's last quadword and the next tag are left to stepXgkick. False when there is no such run.
static bool moveXgkickRun(VuUnit& u) {
    if (!u.xgkickActive || u.dataMemory == nullptr || u.dataSize == 0 || u.xgkickTagEnd == 0) return false;
    if (u.xgkickCollected + 32 > u.xgkickTagEnd) return false;
    uint32_t n = (u.xgkickTagEnd - u.xgkickCollected) / 16 - 1;
    const uint32_t from = static_cast<uint32_t>((uint64_t{u.xgkickStart} + u.xgkickCollected) % u.dataSize);
    n = std::min(n, (u.dataSize - std::min(from, u.dataSize)) / 16);
    n = std::min(n, (kVuXgkickBufferBytes - u.xgkickCollected) / 16);
    if (n == 0) return false;
    copyBlock(u.xgkickBuffer.data() + u.xgkickCollected, u.dataMemory + from, size_t{n} * 16);
    u.xgkickCollected += n * 16;
    u.cycle += 2 * n - u.xgkickCredit;
    u.xgkickCredit = 0;
    return true;
}

void VuUnit::runInterpreter(const uint8_t* micro, uint32_t microSize, uint32_t cycleBudget) {
    VuFloatMode floatMode;
    const uint64_t start = cycle, end = start + cycleBudget;
    VuExactProgram* program = exactPairs(*this, micro, microSize, memory);
    VuExactPair* const pairs = program ? program->pairs.data() : nullptr;
    uint8_t* const made = program ? program->made.data() : nullptr;
    const uint32_t pairCount = program ? static_cast<uint32_t>(program->pairs.size()) : 0;
    Pipe pipe;
    pipe.flags.take(flagQueue);
    pipe.stores.take(storeQueue);
    pipe.vf.take(vfQueue);
    pipe.vi.take(viQueue);
    pipe.acc.take(accQueue);
    pipe.refresh(*this);
    VuExactPair direct;
    cutMidProgram = 0;
    bool ended = false;
    // The furthest scoreboard mark: a block may start once the cycle has reached it.
    uint64_t maxMarked = 0, blockPairs = 0;
    for (const auto& reg : vfReady)
        for (uint64_t r : reg) maxMarked = std::max(maxMarked, r);
    for (uint64_t r : viReady) maxMarked = std::max(maxMarked, r);
    for (uint64_t r : accReady) maxMarked = std::max(maxMarked, r);
    while (cycle < end) {
        if (faulted) {
            ended = true;
            break;
        }
        retireTo(*this, pipe, cycle);
        if (uint64_t{pc} + 8 > microSize) {
            ended = true;
            break;
        }
        // A block runs when nothing it would have to wait for is in flight and it ends within
        // the budget.
        if (pairs && (pc & 7) == 0 && pc / 8 < pairCount && cycle >= maxMarked && !xgkickActive && !branchPending &&
            !eBitPending && !deferredStop && pipe.vf.count == 0 && pipe.vi.count == 0 && pipe.acc.count == 0 &&
            pipe.stores.count == 0 && qQueue[0].valid != 1 && pQueue[0].valid != 1 && pQueue[1].valid != 1) {
            const VuExactBlock* b = blockAt(*this, *program, micro, pc / 8);
            if (b && cycle + b->cycles <= end) {
                for (;;) {
                    const uint64_t entry = cycle;
                    runBlock(*this, pipe, *b, pairs);
                    blockPairs += b->pairCount;
                    if (!b->clean) maxMarked = std::max(maxMarked, entry + b->lastMark);
                    // A block that leaves nothing in flight but flag writes hands over to the block
                    // at the new pc directly: the run loop's conditions hold there as they held at
                    // its entry.
                    // (No block schedules P or starts a transfer, and its pc stays aligned; a pair
                    // index below pairCount lies within the micro memory.)
                    if (!b->clean || faulted || qQueue[0].valid == 1 || pc / 8 >= pairCount) break;
                    const VuExactBlock* next = blockAt(*this, *program, micro, pc / 8);
                    if (!next || cycle + next->cycles > end) break;
                    b = next;
                }
                continue;
            }
        }
        const VuExactPair* pp;
        if (pairs && (pc & 7) == 0 && pc / 8 < pairCount) {
            const uint32_t n = pc / 8;
            if (!made[n]) {
                VuDecodedInstruction d;
                decodeVuInstructionPair(d, *this, micro, pc);
                makeVuExactPair(pairs[n], d);
                made[n] = 1;
            }
            pp = &pairs[n];
        } else {
            VuDecodedInstruction d;
            decodeVuInstructionPair(d, *this, micro, pc);
            makeVuExactPair(direct, d);
            pp = &direct;
        }
        const VuExactPair& p = *pp;
        if (p.upperReserved) {
            reportFault(true, p.upperWord);
            ended = true;
            break;
        }
        if (p.lowerReserved) {
            reportFault(false, p.lowerWord);
            ended = true;
            break;
        }
        bool cut = false;
        // Nothing the wait depends on moves while the pair waits, except an XGKICK transfer,
        // which is looked at again every cycle.
        for (uint64_t t = exactIssueCycle(*this, p); t > cycle; t = exactIssueCycle(*this, p)) {
            if (t >= end) {
                advance(*this, pipe, end);
                cut = true;
                break;
            }
            advance(*this, pipe, t);
            if (p.lowerUnit != kVuUnitXgkick) break;
        }
        if (cut || cycle >= end) break;

        // Upper half: the result stays out of the registers (it is queued below), except that a
        // write to VF0 is seen by the lower half of the same pair, as the registers show it.
        float res[4];
        currentUpper = p.upperWord;
        const bool upperResult = executeUpper(*this, pipe, p, res);
        if (upperResult && p.target == 0) VuUnit::writeMasked(vf[0], res, p.dest);

        const uint32_t R = p.viReg;
        const uint32_t oldVi = vi[R];
        float newY[4];
        bool lowerResult = false;
        if (p.iBit) {
            std::memcpy(&i, &p.immediate, 4);
        } else if (p.lower != VuExactLower::Nop) {
            const uint32_t y = p.lowerReg;
            if (y != 0) {
                float saveY[4];
                std::memcpy(saveY, vf[y], 16);
                executeLower(*this, pipe, p);
                std::memcpy(newY, vf[y], 16);
                std::memcpy(vf[y], saveY, 16);
                lowerResult = p.lowerQueued;
            } else {
                executeLower(*this, pipe, p);
            }
        }
        viBypassValid = 0;

        if (upperResult && p.upperReg != 0) queueVfWriteFlat(*this, pipe, p.upperReg, p.upperMask, res, p.upperLatency);
        if (lowerResult) queueVfWriteFlat(*this, pipe, p.lowerReg, p.lowerMask, newY, p.lowerLatency);
        if (const uint8_t m = p.accMask; m && upperResult) {
            if (pipe.acc.full()) {
                reportFault(true, vu_fault::kAccQueue);
            } else {
                VuPendingAcc& slot = pipe.acc.add(cycle + 1);
                pipe.note(slot.ready);
                slot.tag = ++lastWriteTag;
                slot.mask = m;
                std::memcpy(slot.lanes, res, 16);
                slot.valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (m & (8u >> l)) accWriteTag[l] = slot.tag;
            }
        }
        if (R != 0) {
            const uint32_t newVi = vi[R];
            vi[R] = oldVi;
            if (pipe.vi.full()) {
                reportFault(false, vu_fault::kViQueue);
            } else {
                VuPendingVi& slot = pipe.vi.add(cycle + p.viLatency);
                pipe.note(slot.ready);
                slot.tag = ++lastWriteTag;
                slot.reg = static_cast<uint8_t>(R);
                slot.value = newVi;
                slot.whole = p.viWhole;
                slot.valid = 1;
                viWriteTag[R] = slot.tag;
            }
        }
        // Scoreboard.
        auto mark = [this](uint32_t reg, uint32_t m, uint64_t at) {
            if (m & 8) vfReady[reg][0] = at;
            if (m & 4) vfReady[reg][1] = at;
            if (m & 2) vfReady[reg][2] = at;
            if (m & 1) vfReady[reg][3] = at;
        };
        if (const uint32_t y = p.lowerMarkReg) mark(y, p.lowerMask, cycle + p.lowerLatency);
        if (const uint32_t x = p.upperReg) mark(x, p.upperMask, cycle + p.upperLatency);
        for (uint32_t mask = p.viWriteMask; mask != 0; mask &= mask - 1) viReady[__builtin_ctz(mask)] = cycle + p.viLatency;
        if (const uint32_t m = p.accMask) {
            if (m & 8) accReady[0] = cycle + 1;
            if (m & 4) accReady[1] = cycle + 1;
            if (m & 2) accReady[2] = cycle + 1;
            if (m & 1) accReady[3] = cycle + 1;
        }
        maxMarked = std::max(maxMarked, cycle + p.markReach);
        if (R != 0 && p.viBypass) {
            viBypassValue = oldVi;
            viBypassReg = static_cast<uint8_t>(R);
            viBypassValid = 1;
        }
        setVf0();
        vi[0] = 0;
        if (p.lowerUnit == kVuUnitFdiv || p.lowerUnit == kVuUnitEfu) pipe.refresh(*this);

        advancePc(microSize);

        const bool dStop = p.dBit && dBitEnable, tStop = p.tBit && tBitEnable;
        const bool stop = endsAfterPair(dStop, tStop, p.eBit, p.isBranch);
        stepOne(*this, pipe);
        if (stop) {
            while (pipe.busy(*this)) {
                const uint64_t next = std::min(pipe.nextDue, pipe.flags.earliest);
                if (xgkickActive && next == ~uint64_t{0}) {
                    // Only the transfer is left: its cycles, with nothing to commit between them. A
                    // quadword moves every second cycle; the cycles between only gain credit.
                    while (xgkickActive) {
                        if (moveXgkickRun(*this)) continue;
                        ++cycle;
                        if (xgkickCredit == 0 && dataMemory != nullptr && dataSize != 0) {
                            xgkickCredit = 1;
                            continue;
                        }
                        stepXgkick();
                    }
                    continue;
                }
                if (xgkickActive) stepOne(*this, pipe);
                else if (next != ~uint64_t{0}) advance(*this, pipe, next);
                else break;
                commitFlags(*this, pipe, cycle);
            }
            eBitPending = deferredStop = deferredDStop = deferredTStop = 0;
            ended = true;
            break;
        }
    }
    if (blockPairs) blockPairsTotal.fetch_add(blockPairs, std::memory_order_relaxed);
    cutMidProgram = ended || faulted ? 0 : 1;
    commitFlags(*this, pipe, cycle);
    pipe.flags.give(flagQueue);
    pipe.stores.give(storeQueue);
    pipe.vf.give(vfQueue);
    pipe.vi.give(viQueue);
    pipe.acc.give(accQueue);
    nextDue = 0;  // the unit's own commit looks at every slot next time
    cycleMirror = cycle;
    vuCyclesTotal.fetch_add(cycle - start, std::memory_order_relaxed);
    vuProgramsTotal.fetch_add(1, std::memory_order_relaxed);
}
