// The exact interpreter's cycle loop over pairs decoded once per microprogram upload. Its
// pipeline lives in flat arrays for the run (pending writes kept in the order they were queued,
// committed cycle by cycle in the unit's commit order; flag writes when the flags are read) and
// is handed back to the unit's queues at the end, so that a later run continues from the same
// state. Stalls without an XGKICK in flight jump to their end instead of stepping every cycle;
// the results are those of stepping. Where nothing but flag writes is in flight, a straight run
// of pairs up to a branch and its delay slot runs as a block scheduled once per upload (issue
// cycles, commits and what stays in flight worked out when it is first entered), when the budget
// covers it; anything else runs pair by pair.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <emmintrin.h>

#include "vu/vu1_exact_pair.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"
#include "runtime/copy_block.h"
#include "runtime/ps2_memory.h"

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;

using vu_detail::classifyWide;
using vu_detail::sext16;
using vu_detail::VuFloatMode;
using vu_detail::saturatingToInt;

using vu_detail::clampOperand;

// A single-rounded result (toward zero, no denormals) that is normal and below the largest
// float has an exact value of the same sign in the normal range: its code is its sign alone.
inline bool plainSingle(float r) {
    const uint32_t b = bitsOf(r) & 0x7FFFFFFFu;
    return b >= 0x00800000u && b < 0x7F7FFFFFu;
}
// acc ± p, p itself rounded: when the sum is well inside the normal range and not much smaller
// than the product, the product's rounding error (below 2^-23 of it) cannot change the sign or
// the range of the exact value.
inline bool plainAccumulated(float r, float p) {
    const uint32_t er = (bitsOf(r) >> 23) & 0xFF, ep = (bitsOf(p) >> 23) & 0xFF;
    return er >= 27 && er <= 253 && er + 20 >= ep && (bitsOf(p) & 0x7FFFFFFFu) < 0x7F7FFFFFu;
}


template <typename Slot, int N>
struct Pending {
    Slot slot[N];
    int count = 0;
    uint64_t earliest = ~uint64_t{0};  // the smallest ready cycle among the slots
    bool full() const { return count == N; }
    Slot& add(uint64_t ready) {
        Slot& s = slot[count++];
        s = Slot{};
        s.ready = ready;
        if (ready < earliest) earliest = ready;
        return s;
    }
    // Calls f on every slot due at or before c, in queue order, and removes them.
    template <typename F>
    void commit(uint64_t c, F&& f) {
        if (earliest > c) return;
        int kept = 0;
        uint64_t next = ~uint64_t{0};
        for (int n = 0; n < count; ++n) {
            if (slot[n].ready <= c) {
                f(slot[n]);
            } else {
                if (slot[n].ready < next) next = slot[n].ready;
                if (kept != n) slot[kept] = slot[n];
                ++kept;
            }
        }
        count = kept;
        earliest = next;
    }
    template <size_t M>
    void take(Slot (&queue)[M]) {
        count = 0;
        earliest = ~uint64_t{0};
        for (Slot& s : queue) {
            if (s.valid == 1 && count < N) {
                slot[count++] = s;
                if (s.ready < earliest) earliest = s.ready;
            }
            s = Slot{};
        }
    }
    template <size_t M>
    void give(Slot (&queue)[M]) const {
        for (size_t n = 0; n < M; ++n) queue[n] = static_cast<int>(n) < count ? slot[n] : Slot{};
    }
};

// The flag writes: a ring in queue order. Every write is due four cycles after its issue, so
// the queue order is the ready order and a commit takes them from the front; a queue handed over
// in another order is committed as the general queue commits it.
struct FlagRing {
    static constexpr int N = 8;
    VuPendingFlags slot[N];
    int head = 0, count = 0;
    bool sorted = true;
    uint64_t earliest = ~uint64_t{0};
    bool full() const { return count == N; }
    VuPendingFlags& at(int n) { return slot[(head + n) & (N - 1)]; }
    const VuPendingFlags& at(int n) const { return slot[(head + n) & (N - 1)]; }
    VuPendingFlags& add(uint64_t ready) {
        if (count && at(count - 1).ready > ready) sorted = false;
        VuPendingFlags& s = at(count++);
        s = VuPendingFlags{};
        s.ready = ready;
        if (ready < earliest) earliest = ready;
        return s;
    }
    template <typename F>
    void commit(uint64_t c, F&& f) {
        if (earliest > c) return;
        if (sorted) {
            while (count && at(0).ready <= c) {
                f(at(0));
                head = (head + 1) & (N - 1);
                --count;
            }
            earliest = count ? at(0).ready : ~uint64_t{0};
            return;
        }
        VuPendingFlags kept[N];
        int k = 0;
        uint64_t next = ~uint64_t{0};
        for (int n = 0; n < count; ++n) {
            const VuPendingFlags& s = at(n);
            if (s.ready <= c) {
                f(s);
            } else {
                next = std::min(next, s.ready);
                kept[k++] = s;
            }
        }
        head = 0;
        count = k;
        sorted = true;
        for (int n = 0; n < k; ++n) {
            slot[n] = kept[n];
            if (n && kept[n - 1].ready > kept[n].ready) sorted = false;
        }
        earliest = next;
    }
    template <size_t M>
    void take(VuPendingFlags (&queue)[M]) {
        head = count = 0;
        sorted = true;
        earliest = ~uint64_t{0};
        for (VuPendingFlags& s : queue) {
            if (s.valid == 1 && count < N) {
                if (count && slot[count - 1].ready > s.ready) sorted = false;
                slot[count++] = s;
                earliest = std::min(earliest, s.ready);
            }
            s = VuPendingFlags{};
        }
    }
    template <size_t M>
    void give(VuPendingFlags (&queue)[M]) const {
        for (size_t n = 0; n < M; ++n) queue[n] = static_cast<int>(n) < count ? at(static_cast<int>(n)) : VuPendingFlags{};
    }
};

// The run's pipeline: the unit's queues in flat arrays, Q and P staying in the unit.
struct Pipe {
    FlagRing flags;
    Pending<VuPendingStore, 8> stores;
    Pending<VuPendingVf, 16> vf;
    Pending<VuPendingVi, 8> vi;
    Pending<VuPendingAcc, 8> acc;
    uint64_t nextDue = ~uint64_t{0};
    uint64_t qpEarliest = ~uint64_t{0};  // the earliest Q or P result
    // FMAC flag writes due by this cycle land at once (a block that reads no flags, see runBlock).
    uint64_t foldUntil = 0;

    void note(uint64_t ready) { if (ready < nextDue) nextDue = ready; }
    // Flag writes are not among the times: they are committed when something reads the flags
    // (commitFlags), which gives the registers they would have had.
    void refresh(const VuUnit& u) {
        uint64_t t = stores.earliest;
        auto upto = [&t](uint64_t v) { if (v < t) t = v; };
        upto(vf.earliest);
        upto(vi.earliest);
        upto(acc.earliest);
        uint64_t qp = ~uint64_t{0};
        if (u.qQueue[0].valid == 1) qp = u.qQueue[0].ready;
        for (const VuPendingP& s : u.pQueue)
            if (s.valid == 1 && s.ready < qp) qp = s.ready;
        qpEarliest = qp;
        upto(qp);
        nextDue = t;
    }
    bool busy(const VuUnit& u) const {
        if (u.xgkickActive || flags.count || stores.count || vf.count || vi.count || acc.count) return true;
        if (u.qQueue[0].valid == 1) return true;
        return u.pQueue[0].valid == 1 || u.pQueue[1].valid == 1;
    }
};

// The flag writes due up to c, in the order they were queued (which is their ready order).
void commitFlags(VuUnit& u, Pipe& pipe, uint64_t c) {
    FlagRing& ring = pipe.flags;
    if (ring.earliest > c) return;
    if (ring.sorted) {
        // From the front, the registers kept in locals meanwhile.
        uint32_t mac = u.macFlag, status = u.statusFlag, clip = u.clipFlag;
        int head = ring.head, count = ring.count;
        while (count && ring.slot[head].ready <= c) {
            const VuPendingFlags& s = ring.slot[head];
            head = (head + 1) & (FlagRing::N - 1);
            --count;
            if (s.writeMac && s.writeStatus && !s.writeSticky && !s.writeClip) {
                // An FMAC result's write, the usual one.
                const uint32_t st = s.status & 15u;
                mac = s.mac;
                status = ((s.product | st) << 6 | (status & 0xFF0u) | st) & 0xFFFu;
                continue;
            }
            if (s.writeMac) mac = s.mac;
            if (s.writeStatus) {
                const uint32_t st = s.status & 15u;
                status = ((s.product | st) << 6 | (status & 0xFF0u) | st) & 0xFFFu;
            }
            if (s.writeSticky) status = (s.status & 0xFC0u) | (status & 0x3Fu);
            if (s.writeClip) clip = s.clip;
        }
        u.macFlag = mac, u.statusFlag = status, u.clipFlag = clip;
        ring.head = head;
        ring.count = count;
        ring.earliest = count ? ring.slot[head].ready : ~uint64_t{0};
        return;
    }
    ring.commit(c, [&](const VuPendingFlags& s) {
        if (s.writeMac) u.macFlag = s.mac;
        if (s.writeStatus) {
            const uint32_t st = s.status & 15u;
            u.statusFlag = ((s.product | st) << 6 | (u.statusFlag & 0xFF0u) | st) & 0xFFFu;
        }
        if (s.writeSticky) u.statusFlag = (s.status & 0xFC0u) | (u.statusFlag & 0x3Fu);
        if (s.writeClip) u.clipFlag = s.clip;
    });
}

inline void writeStore(VuUnit& u, const VuPendingStore& s) {
    if (u.dataMemory == nullptr || uint64_t{s.address} + 16 > u.dataSize) return;
    for (int l = 0; l < 4; ++l)
        if (s.mask & (8u >> l)) std::memcpy(u.dataMemory + s.address + 4 * l, &s.lanes[l], 4);
}

// Commits, cycle by cycle up to c, what is due, in the unit's commit order within a cycle.
void commitDue(VuUnit& u, Pipe& pipe, uint64_t c) {
    while (pipe.nextDue <= c) {
        const uint64_t at = pipe.nextDue;
        if (pipe.qpEarliest > at) {
            // no Q or P result is due
        } else if (VuPendingQ& s = u.qQueue[0]; s.valid == 1 && s.ready <= at) {
            // Q's I and D bits land in STATUS after the flag writes due up to this cycle.
            commitFlags(u, pipe, at);
            std::memcpy(&u.q, &s.value, 4);
            const uint32_t d = s.idBits & 0x30u;
            u.statusFlag = (u.statusFlag & 0xFCFu) | d | (d << 6);
            s = VuPendingQ{};
        }
        if (pipe.qpEarliest <= at)
            for (VuPendingP& s : u.pQueue) {
                if (s.valid != 1 || s.ready > at) continue;
                std::memcpy(&u.p, &s.value, 4);
                s = VuPendingP{};
            }
        pipe.stores.commit(at, [&](const VuPendingStore& s) { writeStore(u, s); });
        pipe.vf.commit(at, [&](const VuPendingVf& s) {
            const uint64_t* tag = u.vfWriteTag[s.reg];
            float* lane = u.vf[s.reg];
            if ((s.mask & 8) && tag[0] == s.tag) std::memcpy(&lane[0], &s.lanes[0], 4);
            if ((s.mask & 4) && tag[1] == s.tag) std::memcpy(&lane[1], &s.lanes[1], 4);
            if ((s.mask & 2) && tag[2] == s.tag) std::memcpy(&lane[2], &s.lanes[2], 4);
            if ((s.mask & 1) && tag[3] == s.tag) std::memcpy(&lane[3], &s.lanes[3], 4);
        });
        pipe.vi.commit(at, [&](const VuPendingVi& s) {
            if (u.viWriteTag[s.reg] == s.tag) u.vi[s.reg] = s.whole ? s.value : sext16(s.value);
        });
        pipe.acc.commit(at, [&](const VuPendingAcc& s) {
            const uint64_t* tag = u.accWriteTag;
            if ((s.mask & 8) && tag[0] == s.tag) std::memcpy(&u.acc[0], &s.lanes[0], 4);
            if ((s.mask & 4) && tag[1] == s.tag) std::memcpy(&u.acc[1], &s.lanes[1], 4);
            if ((s.mask & 2) && tag[2] == s.tag) std::memcpy(&u.acc[2], &s.lanes[2], 4);
            if ((s.mask & 1) && tag[3] == s.tag) std::memcpy(&u.acc[3], &s.lanes[3], 4);
        });
        pipe.refresh(u);
    }
}

inline void retireTo(VuUnit& u, Pipe& pipe, uint64_t c) {
    if (pipe.nextDue <= c) commitDue(u, pipe, c);
}

// Time moves to t: one cycle at a time while an XGKICK transfer runs, else at once.
void advance(VuUnit& u, Pipe& pipe, uint64_t t) {
    while (u.cycle < t) {
        if (!u.xgkickActive) {
            u.cycle = t;
            retireTo(u, pipe, t);
            return;
        }
        ++u.cycle;
        retireTo(u, pipe, u.cycle);
        u.stepXgkick();
    }
}

inline void stepOne(VuUnit& u, Pipe& pipe) {
    ++u.cycle;
    retireTo(u, pipe, u.cycle);
    if (u.xgkickActive) u.stepXgkick();
}

uint64_t exactIssueCycle(const VuUnit& u, const VuExactPair& p) {
    uint64_t t = u.cycle;
    const uint64_t* vfReady = &u.vfReady[0][0];
    for (uint8_t n = 0; n < p.vfReadCount; ++n)
        if (vfReady[p.vfReads[n]] > t) t = vfReady[p.vfReads[n]];
    for (uint8_t n = 0; n < p.viReadCount; ++n)
        if (u.viReady[p.viReads[n]] > t) t = u.viReady[p.viReads[n]];
    for (uint8_t n = 0; n < p.accReadCount; ++n)
        if (u.accReady[p.accReads[n]] > t) t = u.accReady[p.accReads[n]];
    if ((p.lowerUnit == kVuUnitFdiv || p.waitQ) && u.qQueue[0].valid == 1 && u.qQueue[0].ready > t)
        t = u.qQueue[0].ready;
    if (p.lowerUnit == kVuUnitEfu && u.efuBusyUntil > t) t = u.efuBusyUntil;
    if (p.waitP)
        for (const VuPendingP& s : u.pQueue)
            if (s.valid == 1 && s.ready > t) t = s.ready;
    if (p.lowerUnit == kVuUnitXgkick && u.xgkickActive && u.cycle + 1 > t) t = u.cycle + 1;
    return t;
}

void queueVfWriteFlat(VuUnit& u, Pipe& pipe, uint32_t reg, uint32_t mask, const float value[4], uint32_t latency) {
    reg &= 31;
    if (reg == 0 || mask == 0) return;
    if (pipe.vf.full()) return u.reportFault(false, vu_fault::kVfQueue);
    VuPendingVf& s = pipe.vf.add(u.cycle + latency);
    pipe.note(s.ready);
    s.tag = ++u.lastWriteTag;
    std::memcpy(s.lanes, value, 16);
    s.reg = static_cast<uint8_t>(reg);
    s.mask = static_cast<uint8_t>(mask);
    s.valid = 1;
    uint64_t* tag = u.vfWriteTag[reg];
    if (mask & 8) tag[0] = s.tag;
    if (mask & 4) tag[1] = s.tag;
    if (mask & 2) tag[2] = s.tag;
    if (mask & 1) tag[3] = s.tag;
}

// An FMAC result's MAC and STATUS write.
// A full flag queue: the writes due by now are committed; false (a fault) when none was.
__attribute__((noinline, cold)) bool makeFlagRoom(VuUnit& u, Pipe& pipe) {
    commitFlags(u, pipe, u.cycle);
    if (!pipe.flags.full()) return true;
    u.reportFault(true, vu_fault::kFlagQueueFmac);
    return false;
}
inline void pushFmacFlags(VuUnit& u, Pipe& pipe, uint32_t mac, uint32_t status, uint32_t product) {
    const uint64_t ready = u.cycle + 4;
    if (ready <= pipe.foldUntil) {
        const uint32_t st = status & 15u;
        u.macFlag = mac;
        u.statusFlag = ((product | st) << 6 | (u.statusFlag & 0xFF0u) | st) & 0xFFFu;
        return;
    }
    if (pipe.flags.full() && !makeFlagRoom(u, pipe)) return;
    FlagRing& ring = pipe.flags;
    if (ring.count && ring.at(ring.count - 1).ready > ready) ring.sorted = false;
    if (ready < ring.earliest) ring.earliest = ready;
    VuPendingFlags& s = ring.at(ring.count++);
    s.ready = ready;
    s.issue = u.cycle;
    s.mac = mac;
    s.status = status;
    s.product = product;
    s.clip = 0;
    s.valid = 1;
    s.writeMac = 1;
    s.writeStatus = 1;
    s.writeSticky = 0;
    s.writeClip = 0;
    pipe.note(ready);
}

void pushFlags(VuUnit& u, Pipe& pipe, const VuPendingFlags& f, bool upper, uint32_t fault) {
    if (pipe.flags.full()) commitFlags(u, pipe, u.cycle);
    if (pipe.flags.full()) return u.reportFault(upper, fault);
    VuPendingFlags& s = pipe.flags.add(u.cycle + 4);
    s = f;
    s.ready = u.cycle + 4;  // add() set it; the copy of f cleared it
    s.issue = u.cycle;
    s.valid = 1;
    pipe.note(s.ready);
}

// The VU operand clamp on four lanes: exponent 255 gives the sign with the largest magnitude,
// exponent 0 a zero of the sign.
inline __m128i clamp4(__m128i b) {
    const __m128i expMask = _mm_set1_epi32(0x7F800000), sign = _mm_and_si128(b, _mm_set1_epi32(int32_t(0x80000000u)));
    const __m128i exp = _mm_and_si128(b, expMask);
    const __m128i inf = _mm_cmpeq_epi32(exp, expMask), zero = _mm_cmpeq_epi32(exp, _mm_setzero_si128());
    const __m128i largest = _mm_or_si128(sign, _mm_set1_epi32(0x7F7FFFFF));
    __m128i r = _mm_or_si128(_mm_andnot_si128(inf, b), _mm_and_si128(inf, largest));
    return _mm_or_si128(_mm_andnot_si128(zero, r), _mm_and_si128(zero, sign));
}
// Four lanes as float operands: the operand clamp where an exponent is 255. Lanes with exponent
// 0 stay as they are: under the VU float mode (denormals are zeros) every float operation and
// comparison takes them as the zero of their sign, which is what the clamp gives.
inline __m128 operand4(const float* v) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i expMask = _mm_set1_epi32(0x7F800000);
    const __m128i top = _mm_cmpeq_epi32(_mm_and_si128(b, expMask), expMask);
    if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(top)) != 0, 0)) return _mm_castsi128_ps(clamp4(b));
    return _mm_castsi128_ps(b);
}
// All ones in the lanes of v outside [Lo, Hi] (unsigned): one add and one signed compare.
template <uint32_t Lo, uint32_t Hi>
inline __m128i outside4(__m128i v) {
    const __m128i biased = _mm_add_epi32(v, _mm_set1_epi32(static_cast<int32_t>(0x80000000u - Lo)));
    return _mm_cmpgt_epi32(biased, _mm_set1_epi32(static_cast<int32_t>((Hi - Lo) ^ 0x80000000u)));
}
inline __m128i magnitude4(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF)); }
// All ones in the lanes whose single-rounded result is not normal or is the largest float (or
// beyond): the lanes whose rounded value does not decide the flags.
inline __m128i notPlainSingle4(__m128i r) { return outside4<0x00800000u, 0x7F7FFFFEu>(magnitude4(r)); }
// All ones in the lanes with exponent 255.
inline __m128i notFinite4(__m128i r) { return _mm_cmpgt_epi32(magnitude4(r), _mm_set1_epi32(0x7F7FFFFF)); }
// All ones in the lanes where acc ± p does not decide its own flags (see plainAccumulated: the
// sum's exponent within 27-253 and the product's at most 20 above it) or p, rounded, is not
// normal or not below the largest float. The exponent test compares the product's magnitude with
// the sum's, its mantissa bits set, raised by 20 in the exponent; past a sum exponent of 235 that
// bound overflows and the lane is refused, which only sends it to the scalar path.
inline __m128i notPlainMadd4(__m128i r, __m128i p) {
    const __m128i rmag = magnitude4(r), pmag = magnitude4(p);
    __m128i bad = outside4<27u << 23, (254u << 23) - 1>(rmag);
    bad = _mm_or_si128(bad, outside4<0x00800000u, 0x7F7FFFFEu>(pmag));
    const __m128i bound = _mm_add_epi32(_mm_or_si128(rmag, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(20 << 23));
    return _mm_or_si128(bad, _mm_cmpgt_epi32(pmag, bound));
}
// The refused lanes: those of bad, except that a lane with a zero operand (zero) is refused only
// for an infinite or NaN result.
inline __m128i refusedLanes(__m128 zero, __m128i bad, __m128i r) {
    const __m128i z = _mm_castps_si128(zero);
    return _mm_or_si128(_mm_andnot_si128(z, bad), _mm_and_si128(z, notFinite4(r)));
}
// By the lanes with a negative result (bits 0-3) and those with a zero (bits 4-7): STATUS's
// sticky SS and ZS.
constexpr auto kStickySZ = [] {
    struct Table {
        uint16_t v[256];
        constexpr uint32_t operator[](int n) const { return v[n]; }
    } t{};
    for (int n = 0; n < 256; ++n) t.v[n] = static_cast<uint16_t>(((n & 15) ? 0x80u : 0u) | ((n >> 4) ? 0x40u : 0u));
    return t;
}();
// Lane bits (bit 0 x) to the positions of the MAC flag (x 3, y 2, z 1, w 0), and a dest mask
// (x 8 ... w 1) to lane bits.
constexpr uint8_t kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
// By the lanes with a negative result (bits 0-3, x first) and those with a zero one (bits 4-7):
// the MAC flag (bits 0-7) and STATUS's S and Z (bits 16-17).
constexpr auto kMacStatus = [] {
    struct Table {
        uint32_t v[256];
        constexpr uint32_t operator[](int n) const { return v[n]; }
    } t{};
    for (int n = 0; n < 256; ++n) {
        const int signs = n & 15, zeros = n >> 4;
        t.v[n] = static_cast<uint32_t>(kReverse4[signs]) << 4 | kReverse4[zeros] |
                 ((signs ? 2u : 0u) | (zeros ? 1u : 0u)) << 16;
    }
    return t;
}();

// ADD, SUB, MUL, MADD and MSUB in all their forms on four lanes at once, with the flags of the
// lanes whose rounded result decides them; false when a lane needs the wide recomputation (the
// scalar path then does the whole operation).
// How the flag write is made: queued; folded (the pair issues at least four cycles before the
// end of a block that reads no flags, so its write lands within the block, before anything can
// read it: see runBlock); or folded with only its sticky STATUS bits, where a later folded write
// of the block replaces MAC and STATUS's other bits. Full: the dest mask is xyzw.
enum FlagWrite { kFlagsQueued, kFlagsFolded, kFlagsSticky };
// The operands: fs, ft (with the broadcast lane bc) and the dest mask; the result in out.
template <FmacKind Kind, FmacSource Source, int Flags, bool Full = false>
inline bool arithmetic4(VuUnit& u, Pipe& pipe, uint32_t fsReg, uint32_t ftReg, uint32_t bc, uint32_t dest, __m128& out) {
    struct {
        FmacKind kind;
        FmacSource source;
        uint32_t bc;
    } const f{Kind, Source, bc};
    constexpr bool accumulates = Kind == FmacKind::Madd || Kind == FmacKind::Msub;
    // The operands as they are, without the clamp at exponent 255: a lane with an infinite or NaN
    // operand gets an infinite or NaN sum or product, which no plain test takes (the exponent is
    // beyond 253), and a lane taken for its zero operand is taken only when its result is finite
    // (an infinite or NaN other operand or ACC makes it NaN or infinite there). Such lanes go to
    // the scalar path, which clamps. Lanes with exponent 0 need no clamp under the VU float mode
    // (see operand4).
    __m128i fsBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[fsReg])), bBits;
    switch (f.source) {
        case FmacSource::Broadcast: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.vf[ftReg][f.bc]))); break;
        case FmacSource::Q: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.q))); break;
        case FmacSource::I: bBits = _mm_set1_epi32(static_cast<int32_t>(bitsOf(u.i))); break;
        default: bBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[ftReg])); break;
    }
    const __m128i accBits = accumulates ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.acc)) : _mm_setzero_si128();
    const __m128 fs = _mm_castsi128_ps(fsBits), b = _mm_castsi128_ps(bBits);
    __m128 r, prod = _mm_setzero_ps();
    const int lanes = Full ? 15 : kReverse4[dest & 15];
    const __m128 zero = _mm_setzero_ps();
    // Lanes with an operand of zero: the exact product is a zero of the sign the rounded one has.
    const __m128 zeroVec = _mm_or_ps(_mm_cmpeq_ps(fs, zero), _mm_cmpeq_ps(b, zero));
    const int zeroOperand = _mm_movemask_ps(zeroVec);
    __m128i refused;
    int zeroLanes = 0;
    switch (f.kind) {
        case FmacKind::Add:
        case FmacKind::Sub: {
            r = f.kind == FmacKind::Add ? _mm_add_ps(fs, b) : _mm_sub_ps(fs, b);
            // Both operands zero: the exact sum is that zero.
            const __m128 bothZeroVec = _mm_and_ps(_mm_cmpeq_ps(fs, zero), _mm_cmpeq_ps(b, zero));
            zeroLanes = _mm_movemask_ps(bothZeroVec);
            refused = _mm_andnot_si128(_mm_castps_si128(bothZeroVec), notPlainSingle4(_mm_castps_si128(r)));
            break;
        }
        case FmacKind::Mul:
            r = _mm_mul_ps(fs, b);
            zeroLanes = zeroOperand;
            refused = refusedLanes(zeroVec, notPlainSingle4(_mm_castps_si128(r)), _mm_castps_si128(r));
            break;
        default: {
            const __m128 acc = _mm_castsi128_ps(accBits);
            prod = _mm_mul_ps(fs, b);
            r = f.kind == FmacKind::Madd ? _mm_add_ps(acc, prod) : _mm_sub_ps(acc, prod);
            // A zero product leaves ACC exactly: a normal value or a zero, never beyond the range.
            zeroLanes = zeroOperand & _mm_movemask_ps(_mm_cmpeq_ps(r, zero));
            refused = refusedLanes(zeroVec, notPlainMadd4(_mm_castps_si128(r), _mm_castps_si128(prod)),
                                   _mm_castps_si128(r));
            break;
        }
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(refused)) & lanes) return false;
    out = r;
    if (lanes == 0) return true;
    if constexpr (Flags == kFlagsSticky) {
        // Only the sticky S and Z: any lane's negative result or product, and (the zero results
        // lie among the lanes with a zero operand for MADD and MSUB) any lane's zero.
        const int negative = _mm_movemask_ps(accumulates ? _mm_or_ps(r, prod) : r) & lanes;
        const int zero = (accumulates ? zeroOperand : zeroLanes) & lanes;
        u.statusFlag |= kStickySZ[negative | zero << 4];
        return true;
    }
    const int signs = _mm_movemask_ps(r) & lanes;
    zeroLanes &= lanes;
    const uint32_t product = (f.kind == FmacKind::Madd || f.kind == FmacKind::Msub)
                                 ? ((_mm_movemask_ps(prod) & lanes) ? 2u : 0u) | ((zeroOperand & lanes) ? 1u : 0u)
                                 : 0u;
    const uint32_t macStatus = kMacStatus[signs | zeroLanes << 4];
    const uint32_t mac = macStatus & 0xFFu, status = macStatus >> 16;
    if constexpr (Flags == kFlagsFolded) {
        u.macFlag = mac;
        u.statusFlag = ((product | status) << 6 | (u.statusFlag & 0xFF0u) | status) & 0xFFFu;
    } else {
        pushFmacFlags(u, pipe, mac, status, product);
    }
    return true;
}

template <FmacKind Kind, FmacSource Source, int Flags, bool Full = false>
inline bool arithmetic4(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    __m128 v;
    if (!arithmetic4<Kind, Source, Flags, Full>(u, pipe, p.fs, p.ft, p.form.bc, p.dest, v)) return false;
    _mm_storeu_ps(res, v);
    return true;
}

bool executeUpperScalar(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]);

// An upper half of the four-lane kinds: on four lanes when the rounded results decide the
// flags, else on the scalar path.
template <FmacKind Kind, FmacSource Source, bool Fold = false>
bool upperFour(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    if (arithmetic4<Kind, Source, Fold ? kFlagsFolded : kFlagsQueued>(u, pipe, p, res)) return true;
    return executeUpperScalar(u, pipe, p, res);
}
bool upperNone(VuUnit&, Pipe&, const VuExactPair&, float*) { return false; }

// FTOI on four lanes: the clamped operand scaled (exactly, by a power of two), truncated, and
// saturated at the largest integer as the scalar conversion saturates (the conversion's own
// result for too large negative values is already the smallest).
template <int Bc>
bool upperFtoi(VuUnit& u, Pipe&, const VuExactPair& p, float res[4]) {
    static constexpr float kScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
    const __m128 fs = operand4(u.vf[p.fs]);
    const __m128 scaled = _mm_mul_ps(fs, _mm_set1_ps(kScale[Bc]));
    const __m128i truncated = _mm_cvttps_epi32(scaled);
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f)));
    const __m128i r = _mm_or_si128(_mm_andnot_si128(big, truncated), _mm_and_si128(big, _mm_set1_epi32(0x7FFFFFFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(res), r);
    return true;
}
// ITOF on four lanes: the integer converted in the VU's rounding, then scaled by a power of two.
template <int Bc>
bool upperItof(VuUnit& u, Pipe&, const VuExactPair& p, float res[4]) {
    static constexpr float kScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
    const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[p.fs])));
    _mm_storeu_ps(res, _mm_mul_ps(v, _mm_set1_ps(kScale[Bc])));
    return true;
}

using UpperHandler = bool (*)(VuUnit&, Pipe&, const VuExactPair&, float*);
// The upper executors: none, the four-lane kinds by source, the scalar path, and FTOI and ITOF by
// their fraction bits (as upperHandler numbers them).
constexpr UpperHandler kUpperHandlers[] = {
    upperNone,
    upperFour<FmacKind::Add, FmacSource::Broadcast>, upperFour<FmacKind::Add, FmacSource::Q>,
    upperFour<FmacKind::Add, FmacSource::I>, upperFour<FmacKind::Add, FmacSource::Vector>,
    upperFour<FmacKind::Sub, FmacSource::Broadcast>, upperFour<FmacKind::Sub, FmacSource::Q>,
    upperFour<FmacKind::Sub, FmacSource::I>, upperFour<FmacKind::Sub, FmacSource::Vector>,
    upperFour<FmacKind::Mul, FmacSource::Broadcast>, upperFour<FmacKind::Mul, FmacSource::Q>,
    upperFour<FmacKind::Mul, FmacSource::I>, upperFour<FmacKind::Mul, FmacSource::Vector>,
    upperFour<FmacKind::Madd, FmacSource::Broadcast>, upperFour<FmacKind::Madd, FmacSource::Q>,
    upperFour<FmacKind::Madd, FmacSource::I>, upperFour<FmacKind::Madd, FmacSource::Vector>,
    upperFour<FmacKind::Msub, FmacSource::Broadcast>, upperFour<FmacKind::Msub, FmacSource::Q>,
    upperFour<FmacKind::Msub, FmacSource::I>, upperFour<FmacKind::Msub, FmacSource::Vector>,
    executeUpperScalar,
    upperFtoi<0>, upperFtoi<1>, upperFtoi<2>, upperFtoi<3>,
    upperItof<0>, upperItof<1>, upperItof<2>, upperItof<3>};

// The same executors for a pair whose flag write lands within its block (the four-lane kinds
// write the flags at once; the others are those of kUpperHandlers).
constexpr UpperHandler kUpperFoldHandlers[] = {
    upperNone,
    upperFour<FmacKind::Add, FmacSource::Broadcast, true>, upperFour<FmacKind::Add, FmacSource::Q, true>,
    upperFour<FmacKind::Add, FmacSource::I, true>, upperFour<FmacKind::Add, FmacSource::Vector, true>,
    upperFour<FmacKind::Sub, FmacSource::Broadcast, true>, upperFour<FmacKind::Sub, FmacSource::Q, true>,
    upperFour<FmacKind::Sub, FmacSource::I, true>, upperFour<FmacKind::Sub, FmacSource::Vector, true>,
    upperFour<FmacKind::Mul, FmacSource::Broadcast, true>, upperFour<FmacKind::Mul, FmacSource::Q, true>,
    upperFour<FmacKind::Mul, FmacSource::I, true>, upperFour<FmacKind::Mul, FmacSource::Vector, true>,
    upperFour<FmacKind::Madd, FmacSource::Broadcast, true>, upperFour<FmacKind::Madd, FmacSource::Q, true>,
    upperFour<FmacKind::Madd, FmacSource::I, true>, upperFour<FmacKind::Madd, FmacSource::Vector, true>,
    upperFour<FmacKind::Msub, FmacSource::Broadcast, true>, upperFour<FmacKind::Msub, FmacSource::Q, true>,
    upperFour<FmacKind::Msub, FmacSource::I, true>, upperFour<FmacKind::Msub, FmacSource::Vector, true>,
    executeUpperScalar,
    upperFtoi<0>, upperFtoi<1>, upperFtoi<2>, upperFtoi<3>,
    upperItof<0>, upperItof<1>, upperItof<2>, upperItof<3>};
static_assert(sizeof(kUpperFoldHandlers) == sizeof(kUpperHandlers));

// The upper half's executor, chosen once per pair.
uint8_t upperHandler(const VuExactPair& p) {
    const int source = static_cast<int>(p.form.source);
    switch (p.form.kind) {
        case FmacKind::Nop: return 0;
        case FmacKind::Add: return static_cast<uint8_t>(1 + source);
        case FmacKind::Sub: return static_cast<uint8_t>(5 + source);
        case FmacKind::Mul: return static_cast<uint8_t>(9 + source);
        case FmacKind::Madd: return static_cast<uint8_t>(13 + source);
        case FmacKind::Msub: return static_cast<uint8_t>(17 + source);
        case FmacKind::Ftoi: return static_cast<uint8_t>(22 + (p.form.bc & 3));
        case FmacKind::Itof: return static_cast<uint8_t>(26 + (p.form.bc & 3));
        default: return 21;
    }
}

// The upper half: its result in res (lanes replaced as the exact flags decide), its flags and
// CLIP queued. Returns whether res holds a result for the half's register or ACC.
inline bool executeUpper(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    return kUpperHandlers[p.upperExec](u, pipe, p, res);
}

__attribute__((noinline)) bool executeUpperScalar(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    const FmacForm& f = p.form;
    if (f.kind == FmacKind::Nop || f.kind == FmacKind::Reserved) return false;
    const float* vs = u.vf[p.fs];
    const float* vt = u.vf[p.ft];
    float FS[4], FT[4];
    for (int l = 0; l < 4; ++l) FS[l] = clampOperand(vs[l]), FT[l] = clampOperand(vt[l]);
    switch (f.kind) {
        case FmacKind::Itof: {
            static const float kScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
            for (int l = 0; l < 4; ++l)
                res[l] = static_cast<float>(static_cast<int32_t>(bitsOf(vs[l]))) * kScale[f.bc];
            return true;
        }
        case FmacKind::Ftoi: {
            static const double kScale[4] = {1.0, 16.0, 4096.0, 32768.0};
            for (int l = 0; l < 4; ++l)
                res[l] = fromBits(static_cast<uint32_t>(saturatingToInt(static_cast<double>(FS[l]) * kScale[f.bc])));
            return true;
        }
        case FmacKind::Abs:
            for (int l = 0; l < 4; ++l) res[l] = fromBits(bitsOf(FS[l]) & 0x7FFFFFFFu);
            return true;
        case FmacKind::Clip: {
            const uint32_t wBits = bitsOf(vt[3]);
            const int32_t limit = (wBits & 0x7F800000u) ? static_cast<int32_t>(wBits & 0x7FFFFFFFu) : 0x7FFFFF;
            uint32_t judgement = 0;
            for (int l = 0; l < 3; ++l) {
                const uint32_t b = bitsOf(vs[l]);
                if (static_cast<int32_t>(b) > limit) judgement |= 1u << (2 * l);
                if (static_cast<int32_t>(b ^ 0x80000000u) > limit) judgement |= 2u << (2 * l);
            }
            u.pendingClip = ((u.pendingClip << 6) & 0xFFFFC0u) | (judgement & 63u);
            VuPendingFlags s{};
            s.clip = u.pendingClip;
            s.writeClip = 1;
            pushFlags(u, pipe, s, true, vu_fault::kFlagQueueClip);
            return false;
        }
        default: break;
    }
    float B[4];
    switch (f.source) {
        case FmacSource::Broadcast: B[0] = B[1] = B[2] = B[3] = FT[f.bc]; break;
        case FmacSource::Q: B[0] = B[1] = B[2] = B[3] = clampOperand(u.q); break;
        case FmacSource::I: B[0] = B[1] = B[2] = B[3] = clampOperand(u.i); break;
        default: std::memcpy(B, FT, 16); break;
    }
    if (f.kind == FmacKind::Max || f.kind == FmacKind::Mini) {
        for (int l = 0; l < 4; ++l) {
            const float a = FS[l], b = B[l];
            res[l] = f.kind == FmacKind::Max ? (a > b ? a : b) : (a < b ? a : b);
        }
        return true;
    }
    float ACC[4], prod[4] = {0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) ACC[l] = clampOperand(u.acc[l]);
    bool accumulated = false;
    switch (f.kind) {
        case FmacKind::Add: for (int l = 0; l < 4; ++l) res[l] = FS[l] + B[l]; break;
        case FmacKind::Sub: for (int l = 0; l < 4; ++l) res[l] = FS[l] - B[l]; break;
        case FmacKind::Mul: for (int l = 0; l < 4; ++l) res[l] = FS[l] * B[l]; break;
        case FmacKind::Madd:
            for (int l = 0; l < 4; ++l) prod[l] = FS[l] * B[l], res[l] = ACC[l] + prod[l];
            accumulated = true;
            break;
        case FmacKind::Msub:
            for (int l = 0; l < 4; ++l) prod[l] = FS[l] * B[l], res[l] = ACC[l] - prod[l];
            accumulated = true;
            break;
        case FmacKind::Opmsub:
        case FmacKind::Opmula: {
            static const int kA[3] = {1, 2, 0}, kB[3] = {2, 0, 1};
            for (int l = 0; l < 3; ++l) {
                prod[l] = FS[kA[l]] * FT[kB[l]];
                res[l] = f.kind == FmacKind::Opmsub ? ACC[l] - prod[l] : prod[l];
            }
            res[3] = 0.0f;
            accumulated = f.kind == FmacKind::Opmsub;
            break;
        }
        default: return false;
    }
    const uint32_t mask = p.dest;
    if (mask == 0) return true;
    // Exact flags: from the rounded result where it decides them, else recomputed wide.
    uint32_t codes[4] = {0, 0, 0, 0};
    bool slow = false;
    for (int l = 0; l < 4; ++l) {
        if (!(mask & (8u >> l))) continue;
        const bool plain = f.kind == FmacKind::Opmsub && l == 3
                               ? false
                               : (accumulated ? plainAccumulated(res[l], prod[l]) : plainSingle(res[l]));
        if (plain) codes[l] = (bitsOf(res[l]) >> 31) ? 2u : 0u;
        else slow = true;
    }
    if (slow) {
        u.currentUpper = p.upperWord;
        for (int l = 0; l < 4; ++l) {
            if (!(mask & (8u >> l))) continue;
            const bool plain = f.kind == FmacKind::Opmsub && l == 3
                                   ? false
                                   : (accumulated ? plainAccumulated(res[l], prod[l]) : plainSingle(res[l]));
            if (plain) continue;
            long double wide;
            u.wideLane(f, l, wide);
            float replaced = res[l];
            codes[l] = classifyWide(wide, &replaced);
            if ((codes[l] & 0xDu) != 0) {
                res[l] = replaced;
            } else {
                const uint32_t exp = bitsOf(res[l]) & 0x7F800000u;
                if (exp == 0x7F800000u || (exp == 0 && (bitsOf(res[l]) & 0x7FFFFFu) != 0))
                    res[l] = static_cast<float>(wide);
            }
        }
    }
    uint32_t product = 0;
    if (f.kind == FmacKind::Madd || f.kind == FmacKind::Msub || f.kind == FmacKind::Opmsub) {
        for (int l = 0; l < 4; ++l) {
            if (!(mask & (8u >> l))) continue;
            if (l < 3 || f.kind != FmacKind::Opmsub) {
                if (plainSingle(prod[l])) {
                    product |= (bitsOf(prod[l]) >> 31) ? 2u : 0u;
                    continue;
                }
            }
            long double wp;
            if (f.kind == FmacKind::Opmsub) {
                static const int kA[4] = {1, 2, 0, 3}, kB[4] = {2, 0, 1, 3};
                wp = static_cast<long double>(FS[kA[l]]) * static_cast<long double>(FT[kB[l]]);
            } else {
                wp = static_cast<long double>(FS[l]) * static_cast<long double>(B[l]);
            }
            product |= classifyWide(wp, nullptr);
        }
    }
    uint32_t status = 0;
    const uint32_t mac = vu_detail::macFlagsOf(codes, mask, status);
    pushFmacFlags(u, pipe, mac, status, product);
    return true;
}

void queueStore(VuUnit& u, Pipe& pipe, uint32_t address, const uint32_t lanes[4], uint32_t mask) {
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) return;
    if (pipe.stores.full()) return u.reportFault(false, vu_fault::kStoreQueue);
    VuPendingStore& s = pipe.stores.add(u.cycle + 1);
    s.address = address;
    std::memcpy(s.lanes, lanes, 16);
    s.mask = static_cast<uint8_t>(mask);
    s.valid = 1;
    pipe.note(s.ready);
}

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

VuExactLower lowerKind(uint32_t w) {
    if (w == 0 || w == 0x8000033Cu) return VuExactLower::Nop;
    switch (w >> 25) {
        case 0x00: return VuExactLower::Lq;
        case 0x01: return VuExactLower::Sq;
        case 0x04: return VuExactLower::Ilw;
        case 0x05: return VuExactLower::Isw;
        case 0x08: return VuExactLower::Iaddiu;
        case 0x09: return VuExactLower::Isubiu;
        case 0x11: return VuExactLower::Fcset;
        case 0x15: return VuExactLower::Fsset;
        case 0x28: return VuExactLower::Ibeq;
        case 0x29: return VuExactLower::Ibne;
        case 0x40: break;
        default: return VuExactLower::Other;
    }
    switch (w & 63) {
        case 0x30: return VuExactLower::Iadd;
        case 0x31: return VuExactLower::Isub;
        case 0x32: return VuExactLower::Iaddi;
        case 0x34: return VuExactLower::Iand;
        case 0x35: return VuExactLower::Ior;
        case 0x3C: case 0x3D: case 0x3E: case 0x3F: break;
        default: return VuExactLower::Other;
    }
    switch (((w >> 6) & 31) * 4 + (w & 3)) {
        case 0x30: return VuExactLower::Move;
        case 0x34: return VuExactLower::Lqi;
        case 0x35: return VuExactLower::Sqi;
        case 0x37: return VuExactLower::Sqd;
        case 0x38: return VuExactLower::Div;
        case 0x3B: return VuExactLower::Waitq;
        case 0x3F: return VuExactLower::Iswr;
        case 0x6C: return VuExactLower::Xgkick;
        default: return VuExactLower::Other;
    }
}

}  // namespace

void makeVuExactPair(VuExactPair& out, const VuDecodedInstruction& d) {
    out = VuExactPair{};
    out.upperWord = d.upperWord;
    out.lowerWord = d.lowerWord;
    out.iBit = d.iBit, out.eBit = d.eBit, out.dBit = d.dBit, out.tBit = d.tBit;
    out.upperReserved = d.upper.reserved;
    out.lowerReserved = d.lower.reserved;
    out.lowerUnit = d.lower.unit;
    out.waitQ = d.lower.waitQ;
    out.waitP = d.lower.waitP;
    out.isBranch = d.lower.unit == kVuUnitBranch;
    bool vfSeen[128] = {};
    bool viSeen[16] = {};
    bool accSeen[4] = {};
    for (const VuOperandInfo* h : {&d.upper, &d.lower}) {
        const VuOperandSet& o = h->operands;
        for (uint8_t n = 0; n < o.readCount; ++n)
            for (int l = 0; l < 4; ++l) {
                const int index = o.readReg[n] * 4 + l;
                if ((o.readMask[n] & (8u >> l)) && !vfSeen[index]) {
                    vfSeen[index] = true;
                    out.vfReads[out.vfReadCount++] = static_cast<uint8_t>(index);
                }
            }
        for (int r = 1; r < 16; ++r)
            if ((h->viReadMask & (1u << r)) && !viSeen[r] && out.viReadCount < 4) {
                viSeen[r] = true;
                out.viReads[out.viReadCount++] = static_cast<uint8_t>(r);
            }
        for (int l = 0; l < 4; ++l)
            if ((h->accReadMask & (8u >> l)) && !accSeen[l]) {
                accSeen[l] = true;
                out.accReads[out.accReadCount++] = static_cast<uint8_t>(l);
            }
    }
    const uint32_t w = d.upperWord;
    out.form = fmacForm(w);
    out.dest = (w >> 21) & 15;
    out.ft = (w >> 16) & 31;
    out.fs = (w >> 11) & 31;
    const uint8_t fd = (w >> 6) & 31;
    switch (out.form.kind) {
        case FmacKind::Itof: case FmacKind::Ftoi: case FmacKind::Abs: out.target = out.ft; break;
        case FmacKind::Nop: case FmacKind::Reserved: case FmacKind::Clip: break;
        default: out.target = out.form.toAcc ? 0xFF : fd; break;
    }
    out.upperExec = upperHandler(out);
    out.upperReg = d.upper.operands.writeReg;
    out.upperMask = d.upper.operands.writeMask;
    out.upperLatency = d.upper.latency;
    out.accMask = d.upper.accWriteMask;
    out.lower = d.iBit ? VuExactLower::Nop : lowerKind(d.lowerWord);
    const uint8_t y = d.lower.operands.writeReg;
    out.lowerReg = y;
    out.lowerMask = d.lower.operands.writeMask;
    out.lowerLatency = d.lower.latency;
    out.lowerQueued = y != 0 && y != out.upperReg && y != d.sharedDestReg;
    out.lowerMarkReg = (y != 0 && y != d.sharedDestReg) ? y : 0;
    out.viWriteMask = d.lower.viWriteMask & 0xFFFEu;
    for (uint32_t r = 1; r < 16; ++r)
        if (d.lower.viWriteMask & (1u << r)) {
            out.viReg = static_cast<uint8_t>(r);
            break;
        }
    out.viLatency = d.lower.viLatency ? d.lower.viLatency : d.lower.latency;
    out.viBypass = d.lower.viBypass;
    out.viWhole = !d.iBit && vu_detail::lowerKeepsWholeVi(d.lowerWord);
    if (!d.iBit) {
        const uint32_t op = d.lowerWord >> 25;
        out.readsFlags = op >= 0x10 && op <= 0x1C && op != 0x11 && op != 0x15;
    }
    uint8_t reach = 0;
    auto upto = [&reach](uint8_t v) { if (v > reach) reach = v; };
    if (out.lowerMarkReg) upto(out.lowerLatency);
    if (out.upperReg) upto(out.upperLatency);
    if (out.viWriteMask) upto(out.viLatency);
    if (out.accMask) upto(1);
    out.markReach = reach;
    // Pairs a block leaves to the per-pair path: faults, the ends of a program (E bit, D and T
    // bits), XGKICK (which moves with the cycle), and the EFU and P (not scheduled in blocks).
    const uint32_t ext = ((d.lowerWord >> 6) & 31) * 4 + (d.lowerWord & 3);
    const bool readsP = !d.iBit && (d.lowerWord >> 25) == 0x40 && (d.lowerWord & 0x3C) == 0x3C && ext == 0x64;
    out.inBlock = !out.upperReserved && !out.lowerReserved && !out.eBit && !out.dBit && !out.tBit &&
                  out.lowerUnit != kVuUnitEfu && out.lowerUnit != kVuUnitXgkick && !out.waitP && !readsP;
    if (d.iBit) {
        uint32_t imm = d.lowerWord;
        const uint32_t exp = imm & 0x7F800000u;
        if (exp == 0x7F800000u) imm = (imm & 0x80000000u) | 0x7F7FFFFFu;
        else if (exp == 0) imm &= 0x80000000u;
        out.immediate = imm;
    }
}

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


namespace {

std::atomic<uint64_t> blockPairsTotal{0};

const VuExactPair& pairOf(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n) {
    if (!program.made[n]) {
        VuDecodedInstruction d;
        decodeVuInstructionPair(d, u, micro, n * 8);
        makeVuExactPair(program.pairs[n], d);
        program.made[n] = 1;
    }
    return program.pairs[n];
}

// Whether the upper half gives a result for its register or ACC (as executeUpper returns).
inline bool upperGivesResult(const VuExactPair& p) {
    return p.form.kind != FmacKind::Nop && p.form.kind != FmacKind::Reserved && p.form.kind != FmacKind::Clip;
}

using BlockLower = void (*)(VuUnit&, Pipe&, const VuExactPair&, float* newY, uint32_t& newVi);
BlockLower blockLower(const VuExactPair& p);
void lowerNone(VuUnit&, Pipe&, const VuExactPair&, float*, uint32_t&);
void lowerAny(VuUnit& u, Pipe& pipe, const VuExactPair& p, float* newY, uint32_t& newVi);
// What an issue step of a block does besides executing (VuBlockOp::lower of Exec steps).
constexpr uint8_t kExecNeedsPc = 1, kExecNeedsZero = 2, kExecWrites = 4, kExecVf0 = 8, kExecSetsBypass = 16,
                  kExecClearsBypass = 32, kExecViLands = 64, kExecLowerVfLands = 128;

// A block step's executor (see runBlock), chosen when the block is made.
struct BlockRun;
using BlockStepRun = void (*)(BlockRun&, const VuBlockOp&);
BlockStepRun fusedStep(uint8_t upperExec, int flags, bool full);
BlockStepRun lowerStep(BlockLower lower);
BlockStepRun bothStep(uint8_t upperExec, BlockLower lower);
BlockStepRun memoryStep(BlockLower lower, bool full);
BlockStepRun genericStep();
BlockStepRun nothingStep();
BlockStepRun commitQStep();
BlockStepRun endStep();
BlockStepRun lowerOnlyStep(BlockLower lower);

// Works out the block that starts at pair first, as the per-pair loop would time it when entered
// with every scoreboard entry ready and nothing but flag writes in flight; false when no pair
// there may run in a block.
bool planBlock(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t first, VuExactBlock& b) {
    const uint32_t count = static_cast<uint32_t>(program.pairs.size());
    uint32_t n = first, length = 0;
    for (; n < count && length < kVuMaxBlockPairs; ++n) {
        const VuExactPair& p = pairOf(u, program, micro, n);
        if (!p.inBlock) break;
        if (p.isBranch) {
            // The branch with its delay slot, which must be a plain pair.
            if (n + 1 >= count || length + 2 > kVuMaxBlockPairs) break;
            const VuExactPair& slot = pairOf(u, program, micro, n + 1);
            if (slot.inBlock && !slot.isBranch) length += 2;
            break;
        }
        ++length;
    }
    if (length == 0) return false;
    const VuExactPair* const pairs = &program.pairs[first];

    struct Write {
        VuBlockStep kind;
        uint8_t pair, lower, reg, mask;
        int issue, ready;
    };
    std::vector<Write> writes;
    int vfReady[128] = {}, viReady[16] = {}, accReady[4] = {};
    int finalMark[148];
    std::fill(std::begin(finalMark), std::end(finalMark), -1);
    std::vector<int> issue(length), qCommits;
    int qReady = -1;
    int c = 0;
    for (uint32_t k = 0; k < length; ++k) {
        const VuExactPair& p = pairs[k];
        int t = c;
        for (uint8_t r = 0; r < p.vfReadCount; ++r) t = std::max(t, vfReady[p.vfReads[r]]);
        for (uint8_t r = 0; r < p.viReadCount; ++r) t = std::max(t, viReady[p.viReads[r]]);
        for (uint8_t r = 0; r < p.accReadCount; ++r) t = std::max(t, accReady[p.accReads[r]]);
        if ((p.lowerUnit == kVuUnitFdiv || p.waitQ) && qReady > t) t = qReady;
        issue[k] = t;
        const uint8_t pk = static_cast<uint8_t>(k);
        const bool upperResult = upperGivesResult(p);
        const bool lowerResult = !p.iBit && p.lower != VuExactLower::Nop && p.lowerReg != 0 && p.lowerQueued;
        if (upperResult && (p.upperReg & 31) != 0 && p.upperMask != 0)
            writes.push_back({VuBlockStep::CommitVf, pk, 0, static_cast<uint8_t>(p.upperReg & 31), p.upperMask, t, t + p.upperLatency});
        if (lowerResult && p.lowerMask != 0)
            writes.push_back({VuBlockStep::CommitVf, pk, 1, static_cast<uint8_t>(p.lowerReg & 31), p.lowerMask, t, t + p.lowerLatency});
        if (p.accMask && upperResult) writes.push_back({VuBlockStep::CommitAcc, pk, 0, 0, p.accMask, t, t + 1});
        if (p.viReg != 0) writes.push_back({VuBlockStep::CommitVi, pk, 0, p.viReg, 1, t, t + p.viLatency});
        if (p.lowerUnit == kVuUnitFdiv && p.lowerLatency > 0) {
            qReady = t + p.lowerLatency;
            qCommits.push_back(qReady);
        }
        auto mark = [&](uint32_t reg, uint32_t m, int at) {
            for (int l = 0; l < 4; ++l)
                if (m & (8u >> l)) vfReady[reg * 4 + l] = finalMark[reg * 4 + l] = at;
        };
        if (const uint32_t y = p.lowerMarkReg) mark(y, p.lowerMask, t + p.lowerLatency);
        if (const uint32_t x = p.upperReg) mark(x, p.upperMask, t + p.upperLatency);
        for (uint32_t m = p.viWriteMask; m != 0; m &= m - 1)
            viReady[__builtin_ctz(m)] = finalMark[128 + __builtin_ctz(m)] = t + p.viLatency;
        for (int l = 0; l < 4; ++l)
            if (p.accMask & (8u >> l)) accReady[l] = finalMark[144 + l] = t + 1;
        c = t + 1;
    }
    const int cycles = c;

    // A queue that would overflow (a fault of the per-pair path) keeps the pairs out of blocks.
    for (size_t w = 0; w < writes.size(); ++w) {
        int inFlight = 0;
        for (size_t v = 0; v < w; ++v)
            if (writes[v].kind == writes[w].kind && writes[v].ready > writes[w].issue) ++inFlight;
        const int capacity = writes[w].kind == VuBlockStep::CommitVf ? 16 : 8;
        if (inFlight >= capacity) return false;
    }

    struct Timed {
        int at, order, seq;
        VuBlockOp op;
    };
    // No pair reads or sets the flags: the FMAC flag writes due by the block's end land as they
    // are made (see runBlock).
    bool foldFlags = cycles >= 4;
    for (uint32_t k = 0; k < length; ++k) {
        const VuExactPair& p = pairs[k];
        if (p.readsFlags || p.lower == VuExactLower::Fsset || p.lower == VuExactLower::Fcset ||
            p.form.kind == FmacKind::Clip)
            foldFlags = false;
    }
    std::vector<Timed> timed;
    bool bypassBefore = true;  // the bypass may be set at entry
    for (uint32_t k = 0; k < length; ++k) {
        VuBlockOp op;
        const VuExactPair& p = pairs[k];
        const BlockLower lower = blockLower(p);
        op.step = VuBlockStep::Exec;
        if (p.upperExec != 0) {
            const bool fold = foldFlags && issue[k] + 4 <= cycles;
            op.upper = reinterpret_cast<void (*)()>((fold ? kUpperFoldHandlers : kUpperHandlers)[p.upperExec]);
        }
        if (lower != lowerNone) op.lowerExec = reinterpret_cast<void (*)()>(lower);
        // The pc is read by branches and by the lower executor's own operations; VF0 and VI0 are
        // written only by the latter and by an upper result for VF0.
        const bool general = lower == lowerAny;
        const bool setsBypass = p.viReg != 0 && p.viBypass;
        op.lower = static_cast<uint8_t>((general || p.isBranch ? kExecNeedsPc : 0) | (general ? kExecNeedsZero : 0) |
                                        (p.target == 0 && upperGivesResult(p) ? kExecVf0 : 0) |
                                        (setsBypass ? kExecSetsBypass : 0) | (bypassBefore ? kExecClearsBypass : 0));
        bypassBefore = setsBypass;
        op.pair = static_cast<uint8_t>(k);
        op.at = static_cast<uint16_t>(issue[k]);
        timed.push_back({issue[k], 9, static_cast<int>(k), op});
    }
    for (int at : qCommits)
        if (at <= cycles) {
            VuBlockOp op;
            op.step = VuBlockStep::CommitQ;
            op.run = reinterpret_cast<void (*)()>(commitQStep());
            op.at = static_cast<uint16_t>(at);
            timed.push_back({at, 0, 0, op});
        }
    b = VuExactBlock{};
    b.eager.resize(length);
    for (size_t w = 0; w < writes.size(); ++w) {
        const Write& x = writes[w];
        // A lane lands only when no later write to it was queued before it is due.
        uint8_t lands = x.mask;
        for (size_t v = w + 1; v < writes.size(); ++v)
            if (writes[v].kind == x.kind && writes[v].reg == x.reg && writes[v].issue < x.ready) lands &= ~writes[v].mask;
        if (lands == 0) continue;
        VuBlockOp op;
        op.step = x.kind;
        op.pair = x.pair;
        op.lower = x.lower;
        op.reg = x.reg;
        op.mask = lands;
        op.at = static_cast<uint16_t>(x.ready);
        if (x.ready > cycles) {
            b.pending.push_back(op);
            continue;
        }
        // A result that lands within the block is written as its pair ends: every later read of
        // its lanes waits for it by the scoreboard, so no read sees the registers in between,
        // and a younger write to the same lanes is written later.
        VuBlockEager& e = b.eager[x.pair];
        if (x.kind == VuBlockStep::CommitVf && !x.lower) e.upperReg = x.reg, e.upperMask = lands;
        else if (x.kind == VuBlockStep::CommitVf) e.lowerReg = x.reg, e.lowerMask = lands;
        else if (x.kind == VuBlockStep::CommitAcc) e.accMask = lands;
        else e.viReg = x.reg;
    }
    // By pair: a later pair of the block makes a folded FMAC flag write (one of the four-lane
    // kinds, with lanes to write), which replaces MAC and STATUS's current bits.
    std::vector<uint8_t> laterFolded(length, 0);
    for (uint32_t k = length, later = 0; k-- > 0;) {
        laterFolded[k] = static_cast<uint8_t>(later);
        const VuExactPair& p = pairs[k];
        if (foldFlags && issue[k] + 4 <= cycles && p.upperExec >= 1 && p.upperExec <= 20 && p.dest != 0) later = 1;
    }
    for (Timed& t : timed) {
        if (t.op.step != VuBlockStep::Exec) continue;
        const VuBlockEager& e = b.eager[t.op.pair];
        const VuExactPair& p = pairs[t.op.pair];
        if (p.upperExec >= 1 && p.upperExec <= 20 && !t.op.lowerExec && (t.op.lower & ~kExecClearsBypass) == 0 &&
            !e.lowerMask && !e.viReg) {
            // The upper half alone: executed and landed by one executor.
            t.op.step = VuBlockStep::Fused;
            const bool fold = foldFlags && t.op.at + 4 <= cycles;
            const int flags = !fold ? kFlagsQueued : laterFolded[t.op.pair] ? kFlagsSticky : kFlagsFolded;
            t.op.reg = e.accMask ? 0xFF : e.upperReg;
            t.op.mask = e.accMask ? e.accMask : e.upperMask;
            t.op.fs = p.fs, t.op.ft = p.ft, t.op.bc = static_cast<uint8_t>(p.form.bc), t.op.dest = p.dest;
            const char* const unit = reinterpret_cast<const char*>(&u);
            t.op.land = static_cast<uint16_t>(
                (t.op.reg == 0xFF ? reinterpret_cast<const char*>(u.acc) : reinterpret_cast<const char*>(u.vf[t.op.reg])) - unit);
            for (const VuBlockOp& w : b.pending) t.op.keep |= w.pair == t.op.pair;
            // Full: every lane lands.
            t.op.run = reinterpret_cast<void (*)()>(fusedStep(p.upperExec, flags, t.op.mask == 15));
            continue;
        }
        if (e.upperMask | e.lowerMask | e.accMask | e.viReg) t.op.lower |= kExecWrites;
        const bool plainLower = t.op.lowerExec && !(t.op.lower & (kExecNeedsZero | kExecVf0));
        const BlockLower lower = reinterpret_cast<BlockLower>(t.op.lowerExec);
        BlockStepRun run = nullptr;
        bool pending = false;
        for (const VuBlockOp& w : b.pending) pending |= w.pair == t.op.pair;
        if (plainLower && p.upperExec == 0 && !pending) {
            // A load or store whose results all land within the block (or not at all): written
            // where they land.
            const uint32_t w = p.lowerWord;
            const bool load = p.lower == VuExactLower::Lq || p.lower == VuExactLower::Lqi;
            // Full: a load whose four lanes all land, a store of all four.
            const bool full = load ? e.lowerMask == 15 : ((w >> 21) & 15) == 15;
            if ((run = memoryStep(lower, full)) != nullptr) {
                t.op.fs = static_cast<uint8_t>(load ? (w >> 11) & 15 : (w >> 16) & 15);
                t.op.ft = static_cast<uint8_t>((w >> 11) & 31);
                t.op.dest = static_cast<uint8_t>((w >> 21) & 15);
                t.op.imm = static_cast<int16_t>(static_cast<int32_t>(w << 21) >> 21);
                t.op.reg = e.lowerReg;
                t.op.mask = e.lowerMask;
                t.op.lower = static_cast<uint8_t>((t.op.lower & ~kExecWrites) | (e.viReg ? kExecViLands : 0));
            }
        }
        if (plainLower && !run && p.upperExec == 0 && !(t.op.lower & kExecWrites) &&
            (run = lowerOnlyStep(lower)) != nullptr) {
            // DIV and the compare branches alone: their registers (DIV: fs, its lane in bc, ft,
            // its lane in dest) and the branch's target from the step.
            const uint32_t w = p.lowerWord;
            t.op.fs = static_cast<uint8_t>((w >> 11) & 31);
            t.op.ft = static_cast<uint8_t>((w >> 16) & 31);
            t.op.bc = static_cast<uint8_t>((w >> 21) & 3);
            t.op.dest = static_cast<uint8_t>((w >> 23) & 3);
            const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
            t.op.target = static_cast<uint16_t>(((first + t.op.pair) * 8 + 8 + static_cast<uint32_t>(imm11 * 8)) & u.pcMask());
        }
        if (plainLower && !run && p.upperExec != 0 && (run = bothStep(p.upperExec, lower)) != nullptr) {
            const char* const unit = reinterpret_cast<const char*>(&u);
            if (e.lowerMask) t.op.lower |= kExecLowerVfLands;
            t.op.mask = e.accMask ? e.accMask : e.upperMask;
            t.op.land = static_cast<uint16_t>(
                (e.accMask ? reinterpret_cast<const char*>(u.acc) : reinterpret_cast<const char*>(u.vf[e.upperReg])) - unit);
            t.op.fs = e.viReg;
            t.op.bc = p.viWhole;
        }
        if (plainLower && !run) run = p.upperExec == 0 ? lowerStep(lower) : bothStep(p.upperExec, lower);
        if (!run && p.upperExec == 0 && !t.op.lowerExec && (t.op.lower & ~kExecClearsBypass) == 0) {
            // Nothing to execute: a step only where the bypass must be cleared.
            if (!(t.op.lower & kExecClearsBypass)) t.op.step = VuBlockStep::Skip;
            run = nothingStep();
        }
        t.op.run = reinterpret_cast<void (*)()>(run ? run : genericStep());
    }
    std::sort(timed.begin(), timed.end(), [](const Timed& l, const Timed& r) {
        if (l.at != r.at) return l.at < r.at;
        if (l.order != r.order) return l.order < r.order;
        return l.seq < r.seq;
    });
    for (const Timed& t : timed)
        if (t.op.step != VuBlockStep::Skip) b.ops.push_back(t.op);
    VuBlockOp end;
    end.step = VuBlockStep::Skip;
    end.run = reinterpret_cast<void (*)()>(endStep());
    b.ops.push_back(end);
    int lastMark = 0;
    // A mark at or before the block's last cycle reads as ready, as every entry did at entry: only
    // the later ones are set.
    for (int index = 0; index < 148; ++index)
        if (finalMark[index] > cycles) {
            VuBlockOp op;
            op.reg = static_cast<uint8_t>(index);
            op.at = static_cast<uint16_t>(finalMark[index]);
            b.marks.push_back(op);
            lastMark = std::max(lastMark, finalMark[index]);
        }
    b.first = first;
    b.pairCount = static_cast<uint16_t>(length);
    b.foldFlags = foldFlags;
    b.clean = b.pending.empty() && b.marks.empty();
    b.lastUpper = pairs[length - 1].upperWord;
    // (The program's pairs are those of one micro memory size.)
    const uint32_t last = (first + length - 1) * 8;
    b.nextPc = last + 8 >= u.exactMicroSize ? 0 : last + 8;
    b.cycles = static_cast<uint16_t>(cycles);
    b.lastMark = static_cast<uint16_t>(lastMark);
    return true;
}

__attribute__((noinline)) void planBlockAt(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n) {
    VuExactBlock b;
    if (planBlock(u, program, micro, n, b)) {
        program.blocks.push_back(std::move(b));
        program.blockAt[n] = static_cast<uint16_t>(program.blocks.size());
    } else {
        program.blockAt[n] = kVuNoBlock;
    }
}
[[gnu::always_inline]] inline const VuExactBlock* blockAt(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n) {
    if (program.blockAt[n] == 0) planBlockAt(u, program, micro, n);
    const uint16_t at = program.blockAt[n];
    return at == kVuNoBlock ? nullptr : &program.blocks[at - 1];
}

// The lower halves inside a block: each does what executeLower does, except that its VF result
// goes to newY and its VI result to newVi instead of the registers (which the block's commits
// write when they land), and a store lands at once (it would land the next cycle, before anything
// can read data memory again).
using BlockLower = void (*)(VuUnit&, Pipe&, const VuExactPair&, float* newY, uint32_t& newVi);

void lowerAny(VuUnit& u, Pipe& pipe, const VuExactPair& p, float* newY, uint32_t& newVi) {
    const uint32_t R = p.viReg;
    const uint32_t oldVi = u.vi[R];
    if (const uint32_t y = p.lowerReg) {
        float saveY[4];
        std::memcpy(saveY, u.vf[y], 16);
        executeLower(u, pipe, p);
        std::memcpy(newY, u.vf[y], 16);
        std::memcpy(u.vf[y], saveY, 16);
    } else {
        executeLower(u, pipe, p);
    }
    if (pipe.stores.count) pipe.stores.commit(~uint64_t{0}, [&](const VuPendingStore& s) { writeStore(u, s); });
    if (R != 0) {
        newVi = u.vi[R];
        u.vi[R] = oldVi;
    }
}
void lowerNone(VuUnit&, Pipe&, const VuExactPair&, float*, uint32_t&) {}
void lowerLoi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) { std::memcpy(&u.i, &p.immediate, 4); }

inline uint32_t dataMaskOf(const VuUnit& u) { return u.dataSize ? u.dataSize - 1 : 0; }
inline uint32_t offsetAddressOf(const VuUnit& u, uint32_t w, uint32_t base) {
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    return (static_cast<uint32_t>(static_cast<int32_t>(u.vi[base]) + imm11) * 16) & dataMaskOf(u);
}
inline uint32_t plainAddressOf(const VuUnit& u, uint32_t base) { return (u.vi[base] * 16) & dataMaskOf(u) & 0xFFFF0u; }
// The lanes of dest (x 8 ... w 1) as a four-lane select mask.
alignas(16) constexpr uint32_t kLaneSelect[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, ~0u}, {0, 0, ~0u, 0}, {0, 0, ~0u, ~0u}, {0, ~0u, 0, 0}, {0, ~0u, 0, ~0u},
    {0, ~0u, ~0u, 0}, {0, ~0u, ~0u, ~0u}, {~0u, 0, 0, 0}, {~0u, 0, 0, ~0u}, {~0u, 0, ~0u, 0}, {~0u, 0, ~0u, ~0u},
    {~0u, ~0u, 0, 0}, {~0u, ~0u, 0, ~0u}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, ~0u}};
inline __m128i selectLanes(__m128i old, __m128i fresh, uint32_t mask) {
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneSelect[mask & 15]));
    return _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, fresh));
}
inline void blendInto(float* to, const float* from, uint32_t mask) {
    __m128i* const t = reinterpret_cast<__m128i*>(to);
    const __m128i fresh = _mm_load_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(t, selectLanes(_mm_loadu_si128(t), fresh, mask));
}
inline void loadInto(const VuUnit& u, const VuExactPair& p, uint32_t address, float* newY) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[p.lowerReg]));
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newY), old);
        return;
    }
    const __m128i mem = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.dataMemory + address));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(newY), selectLanes(old, mem, (p.lowerWord >> 21) & 15));
}
inline void storeFrom(VuUnit& u, const VuExactPair& p, uint32_t address) {
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) return;
    const uint32_t dest = (p.lowerWord >> 21) & 15;
    __m128i* to = reinterpret_cast<__m128i*>(u.dataMemory + address);
    const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[(p.lowerWord >> 11) & 31]));
    _mm_storeu_si128(to, selectLanes(_mm_loadu_si128(to), fresh, dest));
}
void lowerLq(VuUnit& u, Pipe&, const VuExactPair& p, float* newY, uint32_t&) {
    if (p.lowerReg != 0) loadInto(u, p, offsetAddressOf(u, p.lowerWord, (p.lowerWord >> 11) & 15), newY);
}
void lowerLqi(VuUnit& u, Pipe&, const VuExactPair& p, float* newY, uint32_t& newVi) {
    const uint32_t is = (p.lowerWord >> 11) & 15;
    if (p.lowerReg != 0) loadInto(u, p, plainAddressOf(u, is), newY);
    newVi = sext16(u.vi[is] + 1);
}
void lowerSq(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    storeFrom(u, p, offsetAddressOf(u, p.lowerWord, (p.lowerWord >> 16) & 15));
}
void lowerSqi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t it = (p.lowerWord >> 16) & 15;
    storeFrom(u, p, plainAddressOf(u, it));
    newVi = sext16(u.vi[it] + 1);
}
void lowerIaddiu(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord, imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
    newVi = sext16(u.vi[(w >> 11) & 15] + imm15);
}
void lowerIsubiu(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord, imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
    newVi = sext16(u.vi[(w >> 11) & 15] - imm15);
}
void lowerIaddi(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t w = p.lowerWord;
    const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
    newVi = sext16(u.vi[(w >> 11) & 15] + static_cast<uint32_t>(imm5));
}
template <VuExactLower Op>
void lowerThree(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t& newVi) {
    const uint32_t a = u.vi[(p.lowerWord >> 11) & 15], b = u.vi[(p.lowerWord >> 16) & 15];
    if constexpr (Op == VuExactLower::Iadd) newVi = sext16(a + b);
    else if constexpr (Op == VuExactLower::Isub) newVi = sext16(a - b);
    else if constexpr (Op == VuExactLower::Iand) newVi = a & b;
    else newVi = a | b;
}
// Branches and DIV write no register of their own: as executeLower does them.
inline int16_t branchOperand(const VuUnit& u, uint32_t reg) {
    if (reg == 0) return 0;
    return static_cast<int16_t>(u.viBypassValid && u.viBypassReg == reg ? u.viBypassValue : u.vi[reg]);
}
template <bool Equal>
void lowerCompareBranch(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    const uint32_t w = p.lowerWord;
    const bool same = branchOperand(u, (w >> 11) & 15) == branchOperand(u, (w >> 16) & 15);
    if (same != Equal) return;
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    u.branchPending = 1;
    u.branchTarget = (u.pc + 8 + static_cast<uint32_t>(imm11 * 8)) & u.pcMask();
    u.branchDelay = 1;
}
void lowerDiv(VuUnit& u, Pipe&, const VuExactPair& p, float*, uint32_t&) {
    const uint32_t w = p.lowerWord;
    const float a = clampOperand(u.vf[(w >> 11) & 31][(w >> 21) & 3]), b = clampOperand(u.vf[(w >> 16) & 31][(w >> 23) & 3]);
    if ((bitsOf(b) & 0x7FFFFFFFu) == 0) {
        const bool negative = std::signbit(a) != std::signbit(b);
        return u.scheduleQ(fromBits((negative ? 0x80000000u : 0u) | 0x7F7FFFFFu), 7,
                           (bitsOf(a) & 0x7FFFFFFFu) == 0 ? 0x10 : 0x20);
    }
    // As scheduleQ with the clamped quotient (its flags are not kept).
    VuPendingQ& q = u.qQueue[0];
    q.ready = u.cycle + 7;
    u.noteDue(q.ready);
    q.value = bitsOf(clampOperand(a / b));
    q.idBits = 0;
    q.valid = 1;
}

BlockLower blockLower(const VuExactPair& p) {
    if (p.iBit) return lowerLoi;
    switch (p.lower) {
        case VuExactLower::Nop:
        case VuExactLower::Waitq: return lowerNone;
        case VuExactLower::Lq: return lowerLq;
        case VuExactLower::Lqi: return lowerLqi;
        case VuExactLower::Sq: return lowerSq;
        case VuExactLower::Sqi: return lowerSqi;
        case VuExactLower::Iaddiu: return lowerIaddiu;
        case VuExactLower::Isubiu: return lowerIsubiu;
        case VuExactLower::Iaddi: return lowerIaddi;
        case VuExactLower::Iadd: return lowerThree<VuExactLower::Iadd>;
        case VuExactLower::Isub: return lowerThree<VuExactLower::Isub>;
        case VuExactLower::Iand: return lowerThree<VuExactLower::Iand>;
        case VuExactLower::Ior: return lowerThree<VuExactLower::Ior>;
        case VuExactLower::Ibeq: return lowerCompareBranch<true>;
        case VuExactLower::Ibne: return lowerCompareBranch<false>;
        case VuExactLower::Div: return lowerDiv;
        default: return lowerAny;
    }
}

// What a block's steps share: the unit, the pipeline, the entry cycle, the block's pairs and the
// results of its pairs that land later (or are still in flight at its end).
struct BlockRun {
    // The result arrays are left unset: every step writes a pair's results before they are read.
    BlockRun(VuUnit& unit, Pipe& p, uint64_t at, const VuExactBlock& block, const VuExactPair* pairs)
        : u(unit), pipe(p), entry(at), b(block), base(pairs) {}
    VuUnit& u;
    Pipe& pipe;
    uint64_t entry;
    const VuExactBlock& b;
    const VuExactPair* base;
    alignas(16) float res[kVuMaxBlockPairs][4];
    alignas(16) float newY[kVuMaxBlockPairs][4];
    uint32_t newVi[kVuMaxBlockPairs];
};

// The steps run threaded: each ends by calling the next step's executor as its tail call, and the
// block's last step is followed by one that returns.
template <BlockStepRun Step>
void threaded(BlockRun& r, const VuBlockOp& op) {
    Step(r, op);
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
void stepEnd(BlockRun&, const VuBlockOp&) {}

// The results of pair n that land within the block.
inline void landPair(BlockRun& r, uint32_t n) {
    const VuBlockEager& e = r.b.eager[n];
    VuUnit& u = r.u;
    if (e.upperMask) blendInto(u.vf[e.upperReg], r.res[n], e.upperMask);
    if (e.lowerMask) blendInto(u.vf[e.lowerReg], r.newY[n], e.lowerMask);
    if (e.accMask) blendInto(u.acc, r.res[n], e.accMask);
    if (e.viReg) u.vi[e.viReg] = r.base[n].viWhole ? r.newVi[n] : sext16(r.newVi[n]);
}
inline void bypassAfter(VuUnit& u, const VuExactPair& p, uint8_t how) {
    // The bypass a pair sets lasts to the end of the next pair.
    if (how & kExecClearsBypass) u.viBypassValid = 0;
    if (how & kExecSetsBypass) {
        u.viBypassValue = u.vi[p.viReg];
        u.viBypassReg = p.viReg;
        u.viBypassValid = 1;
    }
}

// Any pair: both halves as the per-pair loop executes them, the results kept for the block.
void stepGeneric(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    if (op.upper && reinterpret_cast<UpperHandler>(op.upper)(u, r.pipe, p, r.res[op.pair]) && (how & kExecVf0))
        VuUnit::writeMasked(u.vf[0], r.res[op.pair], p.dest);
    if (op.lowerExec) {
        if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
        reinterpret_cast<BlockLower>(op.lowerExec)(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    }
    bypassAfter(u, p, how);
    if (how & (kExecNeedsZero | kExecVf0)) {
        u.setVf0();
        u.vi[0] = 0;
    }
    if (how & kExecWrites) landPair(r, op.pair);
}
// An upper half of the four-lane kinds with no lower half: executed, and its lanes that land
// within the block written to the register at op.land (op.mask; Full: all four).
__attribute__((noinline, cold)) void fusedScalar(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    float* const res = r.res[op.pair];
    u.cycle = r.entry + op.at;
    executeUpperScalar(u, r.pipe, r.base[op.pair], res);
    u.viBypassValid = 0;
    blendInto(reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land), res, op.mask);
}
__attribute__((noinline, cold)) void fusedScalarThen(BlockRun& r, const VuBlockOp& op) {
    fusedScalar(r, op);
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
template <FmacKind Kind, FmacSource Source, int Flags, bool Full>
[[gnu::flatten]] void stepFused(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if constexpr (Flags == kFlagsQueued) u.cycle = r.entry + op.at;
    __m128 v;
    if (!arithmetic4<Kind, Source, Flags, Full>(u, r.pipe, op.fs, op.ft, op.bc, op.dest, v)) [[unlikely]]
        return fusedScalarThen(r, op);
    u.viBypassValid = 0;
    if (op.keep) _mm_store_ps(r.res[op.pair], v);
    float* const to = reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land);
    if constexpr (Full) {
        _mm_storeu_ps(to, v);
    } else {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneSelect[op.mask & 15]));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, _mm_castps_si128(v))));
    }
    // Threaded itself (see threaded): the scalar path out of line continues the thread too, so
    // that this path makes no call.
    const VuBlockOp& next = (&op)[1];
    return reinterpret_cast<BlockStepRun>(next.run)(r, next);
}
// A lower half of the block's own executors with no upper half.
template <BlockLower Lower>
[[gnu::flatten]] void stepLower(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
    Lower(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    bypassAfter(u, p, how);
    if (how & kExecWrites) {
        // Only the lower half's results.
        const VuBlockEager& e = r.b.eager[op.pair];
        if (e.lowerMask) blendInto(u.vf[e.lowerReg], r.newY[op.pair], e.lowerMask);
        if (e.viReg) u.vi[e.viReg] = p.viWhole ? r.newVi[op.pair] : sext16(r.newVi[op.pair]);
    }
}
// LQ, LQI, SQ and SQI with no upper half and nothing left in flight at the block's end: the
// loaded lanes that land (reg, mask) and the VI result where it lands (kExecViLands) written at
// once, after the bypass has taken the VI register's value from before the pair.
// Full: all four lanes land (a load) or are stored.
template <VuExactLower Op, bool Full>
[[gnu::flatten]] void stepMemory(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const uint32_t how = op.lower, base = op.fs;
    constexpr bool load = Op == VuExactLower::Lq || Op == VuExactLower::Lqi;
    constexpr bool post = Op == VuExactLower::Lqi || Op == VuExactLower::Sqi;
    const uint32_t dataMask = dataMaskOf(u), vi = u.vi[base];
    const uint32_t address = post ? (vi * 16) & dataMask & 0xFFFF0u
                                  : (static_cast<uint32_t>(static_cast<int32_t>(vi) + op.imm) * 16) & dataMask;
    const bool inside = u.dataMemory != nullptr && uint64_t{address} + 16 <= u.dataSize;
    if constexpr (load) {
        if ((Full || op.mask) && inside) {
            __m128i* const to = reinterpret_cast<__m128i*>(u.vf[op.reg]);
            const __m128i mem = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.dataMemory + address));
            _mm_storeu_si128(to, Full ? mem : selectLanes(_mm_loadu_si128(to), mem, op.mask));
        }
    } else if (inside) {
        __m128i* const to = reinterpret_cast<__m128i*>(u.dataMemory + address);
        const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u.vf[op.ft]));
        _mm_storeu_si128(to, Full ? fresh : selectLanes(_mm_loadu_si128(to), fresh, op.dest));
    }
    // The bypass: only the post-increment forms write a VI register (the base, 16 bits).
    if (how & kExecClearsBypass) u.viBypassValid = 0;
    if constexpr (post) {
        if (how & kExecSetsBypass) {
            u.viBypassValue = vi;
            u.viBypassReg = static_cast<uint8_t>(base);
            u.viBypassValid = 1;
        }
        if (how & kExecViLands) u.vi[base] = sext16(vi + 1);
    }
}
BlockStepRun memoryStep(BlockLower lower, bool full) {
    if (lower == lowerLq) return full ? threaded<stepMemory<VuExactLower::Lq, true>> : threaded<stepMemory<VuExactLower::Lq, false>>;
    if (lower == lowerLqi) return full ? threaded<stepMemory<VuExactLower::Lqi, true>> : threaded<stepMemory<VuExactLower::Lqi, false>>;
    if (lower == lowerSq) return full ? threaded<stepMemory<VuExactLower::Sq, true>> : threaded<stepMemory<VuExactLower::Sq, false>>;
    if (lower == lowerSqi) return full ? threaded<stepMemory<VuExactLower::Sqi, true>> : threaded<stepMemory<VuExactLower::Sqi, false>>;
    return nullptr;
}
// Both halves, the lower one of the block's own executors, and no write to VF0 or VI0; the
// upper one's executor is Upper, or the step's own where Upper is null.
template <BlockLower Lower, UpperHandler Upper = nullptr>
[[gnu::flatten]] void stepBoth(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const VuExactPair& p = r.base[op.pair];
    const uint8_t how = op.lower;
    u.cycle = r.entry + op.at;
    if constexpr (Upper != nullptr) Upper(u, r.pipe, p, r.res[op.pair]);
    else reinterpret_cast<UpperHandler>(op.upper)(u, r.pipe, p, r.res[op.pair]);
    if (how & kExecNeedsPc) u.pc = (r.b.first + op.pair) * 8;
    Lower(u, r.pipe, p, r.newY[op.pair], r.newVi[op.pair]);
    bypassAfter(u, p, how);
    if (!(how & kExecWrites)) return;
    if (how & kExecLowerVfLands) return landPair(r, op.pair);
    // The upper result's lanes that land (op.mask, in the register at op.land) and the VI result
    // (op.fs, whole where op.bc).
    float* const to = reinterpret_cast<float*>(reinterpret_cast<char*>(&u) + op.land);
    if (op.mask == 15) std::memcpy(to, r.res[op.pair], 16);
    else if (op.mask) blendInto(to, r.res[op.pair], op.mask);
    if (op.fs) u.vi[op.fs] = op.bc ? r.newVi[op.pair] : sext16(r.newVi[op.pair]);
}
// A pair with nothing to execute but the bypass to clear (NOPs, WAITQ, whose wait the schedule
// has made).
void stepNothing(BlockRun& r, const VuBlockOp& op) {
    if (op.lower & kExecClearsBypass) r.u.viBypassValid = 0;
}
void stepCommitQ(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if (r.pipe.flags.earliest <= r.entry + op.at) commitFlags(u, r.pipe, r.entry + op.at);
    VuPendingQ& s = u.qQueue[0];
    std::memcpy(&u.q, &s.value, 4);
    const uint32_t d = s.idBits & 0x30u;
    u.statusFlag = (u.statusFlag & 0xFCFu) | d | (d << 6);
    s = VuPendingQ{};
}

template <int Flags, bool Full>
constexpr BlockStepRun kFusedSteps[20] = {
    stepFused<FmacKind::Add, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Add, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Add, FmacSource::I, Flags, Full>, stepFused<FmacKind::Add, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Sub, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Sub, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Sub, FmacSource::I, Flags, Full>, stepFused<FmacKind::Sub, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Mul, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Mul, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Mul, FmacSource::I, Flags, Full>, stepFused<FmacKind::Mul, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Madd, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Madd, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Madd, FmacSource::I, Flags, Full>, stepFused<FmacKind::Madd, FmacSource::Vector, Flags, Full>,
    stepFused<FmacKind::Msub, FmacSource::Broadcast, Flags, Full>, stepFused<FmacKind::Msub, FmacSource::Q, Flags, Full>,
    stepFused<FmacKind::Msub, FmacSource::I, Flags, Full>, stepFused<FmacKind::Msub, FmacSource::Vector, Flags, Full>};
// upperExec 1 to 20, as upperHandler numbers the four-lane kinds.
BlockStepRun fusedStep(uint8_t upperExec, int flags, bool full) {
    const int n = upperExec - 1;
    switch (flags * 2 + (full ? 1 : 0)) {
        case kFlagsQueued * 2: return kFusedSteps<kFlagsQueued, false>[n];
        case kFlagsQueued * 2 + 1: return kFusedSteps<kFlagsQueued, true>[n];
        case kFlagsFolded * 2: return kFusedSteps<kFlagsFolded, false>[n];
        case kFlagsFolded * 2 + 1: return kFusedSteps<kFlagsFolded, true>[n];
        case kFlagsSticky * 2: return kFusedSteps<kFlagsSticky, false>[n];
        default: return kFusedSteps<kFlagsSticky, true>[n];
    }
}
template <UpperHandler Upper>
BlockStepRun bothStepFor(BlockLower lower) {
    if (lower == lowerLq) return threaded<stepBoth<lowerLq, Upper>>;
    if (lower == lowerLqi) return threaded<stepBoth<lowerLqi, Upper>>;
    if (lower == lowerSq) return threaded<stepBoth<lowerSq, Upper>>;
    if (lower == lowerSqi) return threaded<stepBoth<lowerSqi, Upper>>;
    if (lower == lowerIaddiu) return threaded<stepBoth<lowerIaddiu, Upper>>;
    if (lower == lowerIsubiu) return threaded<stepBoth<lowerIsubiu, Upper>>;
    if (lower == lowerIaddi) return threaded<stepBoth<lowerIaddi, Upper>>;
    if (lower == lowerThree<VuExactLower::Iadd>) return threaded<stepBoth<lowerThree<VuExactLower::Iadd>, Upper>>;
    if (lower == lowerCompareBranch<true>) return threaded<stepBoth<lowerCompareBranch<true>, Upper>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepBoth<lowerCompareBranch<false>, Upper>>;
    if (lower == lowerDiv) return threaded<stepBoth<lowerDiv, Upper>>;
    return nullptr;
}
// The conversions (FTOI and ITOF by their fraction bits, as upperHandler numbers them) have their
// executor inlined; the others call the pair's own.
BlockStepRun bothStep(uint8_t upperExec, BlockLower lower) {
    switch (upperExec) {
        case 22: return bothStepFor<upperFtoi<0>>(lower);
        case 23: return bothStepFor<upperFtoi<1>>(lower);
        case 24: return bothStepFor<upperFtoi<2>>(lower);
        case 25: return bothStepFor<upperFtoi<3>>(lower);
        case 26: return bothStepFor<upperItof<0>>(lower);
        case 27: return bothStepFor<upperItof<1>>(lower);
        case 28: return bothStepFor<upperItof<2>>(lower);
        case 29: return bothStepFor<upperItof<3>>(lower);
        default: return bothStepFor<nullptr>(lower);
    }
}
BlockStepRun lowerStep(BlockLower lower) {
    if (lower == lowerLq) return threaded<stepLower<lowerLq>>;
    if (lower == lowerLqi) return threaded<stepLower<lowerLqi>>;
    if (lower == lowerSq) return threaded<stepLower<lowerSq>>;
    if (lower == lowerSqi) return threaded<stepLower<lowerSqi>>;
    if (lower == lowerIaddiu) return threaded<stepLower<lowerIaddiu>>;
    if (lower == lowerIsubiu) return threaded<stepLower<lowerIsubiu>>;
    if (lower == lowerIaddi) return threaded<stepLower<lowerIaddi>>;
    if (lower == lowerCompareBranch<true>) return threaded<stepLower<lowerCompareBranch<true>>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepLower<lowerCompareBranch<false>>>;
    if (lower == lowerIaddiu) return threaded<stepLower<lowerIaddiu>>;
    if (lower == lowerThree<VuExactLower::Iadd>) return threaded<stepLower<lowerThree<VuExactLower::Iadd>>>;
    if (lower == lowerDiv) return threaded<stepLower<lowerDiv>>;
    return nullptr;
}
__attribute__((noinline, cold)) void divClamped(BlockRun& r, const VuBlockOp& op) {
    r.u.cycle = r.entry + op.at;
    float y[4];
    uint32_t vi;
    lowerDiv(r.u, r.pipe, r.base[op.pair], y, vi);
}
// DIV alone: Q's result scheduled as lowerDiv schedules it (the unit's own due time is not kept:
// this loop commits from its pipeline and resets it at the end). Operands with exponent 255 take
// lowerDiv itself (the clamp); otherwise, under the VU float mode, an exponent of 0 reads as the
// zero of its sign as the clamp gives it, and a quotient of two such operands is finite.
void stepDiv(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    if (op.lower & kExecClearsBypass) u.viBypassValid = 0;
    const float a = u.vf[op.fs][op.bc], b = u.vf[op.ft][op.dest];
    const uint32_t ab = bitsOf(a), bb = bitsOf(b);
    if ((ab & 0x7F800000u) == 0x7F800000u || (bb & 0x7F800000u) == 0x7F800000u) [[unlikely]]
        return divClamped(r, op);
    VuPendingQ& q = u.qQueue[0];
    q.ready = r.entry + op.at + 7;
    q.valid = 1;
    if ((bb & 0x7F800000u) == 0) {
        q.value = ((ab ^ bb) & 0x80000000u) | 0x7F7FFFFFu;
        q.idBits = (ab & 0x7F800000u) == 0 ? 0x10 : 0x20;
        return;
    }
    q.value = bitsOf(a / b);
    q.idBits = 0;
}
// IBEQ and IBNE alone.
template <bool Equal>
void stepBranch(BlockRun& r, const VuBlockOp& op) {
    VuUnit& u = r.u;
    const bool same = branchOperand(u, op.fs & 15) == branchOperand(u, op.ft & 15);
    if (op.lower & kExecClearsBypass) u.viBypassValid = 0;
    if (same != Equal) return;
    u.branchPending = 1;
    u.branchTarget = op.target;
    u.branchDelay = 1;
}
BlockStepRun lowerOnlyStep(BlockLower lower) {
    if (lower == lowerDiv) return threaded<stepDiv>;
    if (lower == lowerCompareBranch<true>) return threaded<stepBranch<true>>;
    if (lower == lowerCompareBranch<false>) return threaded<stepBranch<false>>;
    return nullptr;
}
BlockStepRun genericStep() { return threaded<stepGeneric>; }
BlockStepRun nothingStep() { return threaded<stepNothing>; }
BlockStepRun commitQStep() { return threaded<stepCommitQ>; }
BlockStepRun endStep() { return stepEnd; }

void runBlock(VuUnit& u, Pipe& pipe, const VuExactBlock& b, const VuExactPair* pairs) {
    const uint64_t entry = u.cycle;
    BlockRun r(u, pipe, entry, b, pairs + b.first);
    const VuExactPair* const base = r.base;
    float (&res)[kVuMaxBlockPairs][4] = r.res;
    float (&newY)[kVuMaxBlockPairs][4] = r.newY;
    uint32_t (&newVi)[kVuMaxBlockPairs] = r.newVi;
    // In a block that neither reads nor sets the flags, the flag writes due by its end land as
    // they are made: the writes before them land first (all are due by then, and nothing else is
    // in flight), and Q's STATUS bits are not among the bits an FMAC result writes.
    if (b.foldFlags) {
        if (pipe.flags.earliest <= entry + b.cycles) commitFlags(u, pipe, entry + b.cycles);
        pipe.foldUntil = entry + b.cycles;
    }
    reinterpret_cast<BlockStepRun>(b.ops[0].run)(r, b.ops[0]);
    u.cycle = entry + b.cycles;
    pipe.foldUntil = 0;
    u.currentUpper = b.lastUpper;
    // The pc after the last pair: a branch taken in the pair before it jumps now.
    u.pc = b.nextPc;
    if (u.branchPending) {
        u.pc = u.branchTarget & u.pcMask();
        u.branchPending = 0;
        u.branchDelay = 0;
    }
    // Every Q result due by now has landed: the flag writes due by now may land too.
    if (pipe.flags.earliest <= u.cycle) commitFlags(u, pipe, u.cycle);
    if (b.clean) {
        // Nothing to hand to the queues or the scoreboard; entered with nothing in flight but flag
        // writes, a block that leaves no Q result behind (it schedules no P) leaves nothing to
        // commit.
        if (u.qQueue[0].valid != 1) pipe.nextDue = pipe.qpEarliest = ~uint64_t{0};
        else pipe.refresh(u);
        return;
    }
    // What is still in flight goes to the queues, as the per-pair loop would have left it.
    for (const VuBlockOp& op : b.pending) {
        const uint64_t ready = entry + op.at;
        const uint64_t tag = ++u.lastWriteTag;
        switch (op.step) {
            case VuBlockStep::CommitVf: {
                VuPendingVf& s = pipe.vf.add(ready);
                s.tag = tag;
                std::memcpy(s.lanes, op.lower ? newY[op.pair] : res[op.pair], 16);
                s.reg = op.reg;
                s.mask = op.mask;
                s.valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (op.mask & (8u >> l)) u.vfWriteTag[op.reg][l] = tag;
                break;
            }
            case VuBlockStep::CommitVi: {
                VuPendingVi& s = pipe.vi.add(ready);
                s.tag = tag;
                s.reg = op.reg;
                s.value = newVi[op.pair];
                s.whole = base[op.pair].viWhole;
                s.valid = 1;
                u.viWriteTag[op.reg] = tag;
                break;
            }
            case VuBlockStep::CommitAcc: {
                VuPendingAcc& s = pipe.acc.add(ready);
                s.tag = tag;
                s.mask = op.mask;
                std::memcpy(s.lanes, res[op.pair], 16);
                s.valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (op.mask & (8u >> l)) u.accWriteTag[l] = tag;
                break;
            }
            default: break;
        }
    }
    uint64_t* const vfReady = &u.vfReady[0][0];
    for (const VuBlockOp& m : b.marks) {
        const uint64_t at = entry + m.at;
        if (m.reg < 128) vfReady[m.reg] = at;
        else if (m.reg < 144) u.viReady[m.reg - 128] = at;
        else u.accReady[m.reg - 144] = at;
    }
    pipe.refresh(u);
}

}  // namespace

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
