// The exact interpreter's pipeline for one run: the unit's pending-write queues in flat arrays
// (kept in the order they were queued and committed cycle by cycle in the unit's commit order),
// the flag writes in a ring (committed when the flags are read), the issue cycle a pair waits
// for, and time moving on. Inline: the per-pair loop and the block steps commit and queue through
// it on every pair; what a caller reaches from several places on its slower paths (a stall, a
// pair's issue and queued writes in the per-pair loop, the rarer flag writes) stays out of line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vu/vu_detail.h"
#include "vu/vu1_exact_pair.h"
#include "vu/vu_unit.h"

namespace vu_exact_detail {

using vu_detail::sext16;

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
    [[gnu::always_inline]] void refresh(const VuUnit& u) {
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
inline void commitFlags(VuUnit& u, Pipe& pipe, uint64_t c) {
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
inline void commitDue(VuUnit& u, Pipe& pipe, uint64_t c) {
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
[[gnu::noinline]] inline void advance(VuUnit& u, Pipe& pipe, uint64_t t) {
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

// The cycle the pair issues at: once what it reads is ready, Q or P it waits for has landed and
// its unit is free.
[[gnu::noinline]] inline uint64_t exactIssueCycle(const VuUnit& u, const VuExactPair& p) {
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

[[gnu::noinline]] inline void queueVfWriteFlat(VuUnit& u, Pipe& pipe, uint32_t reg, uint32_t mask, const float value[4], uint32_t latency) {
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
__attribute__((noinline, cold)) inline bool makeFlagRoom(VuUnit& u, Pipe& pipe) {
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

[[gnu::noinline]] inline void pushFlags(VuUnit& u, Pipe& pipe, const VuPendingFlags& f, bool upper, uint32_t fault) {
    if (pipe.flags.full()) commitFlags(u, pipe, u.cycle);
    if (pipe.flags.full()) return u.reportFault(upper, fault);
    VuPendingFlags& s = pipe.flags.add(u.cycle + 4);
    s = f;
    s.ready = u.cycle + 4;  // add() set it; the copy of f cleared it
    s.issue = u.cycle;
    s.valid = 1;
    pipe.note(s.ready);
}

inline void queueStore(VuUnit& u, Pipe& pipe, uint32_t address, const uint32_t lanes[4], uint32_t mask) {
    if (u.dataMemory == nullptr || uint64_t{address} + 16 > u.dataSize) return;
    if (pipe.stores.full()) return u.reportFault(false, vu_fault::kStoreQueue);
    VuPendingStore& s = pipe.stores.add(u.cycle + 1);
    s.address = address;
    std::memcpy(s.lanes, lanes, 16);
    s.mask = static_cast<uint8_t>(mask);
    s.valid = 1;
    pipe.note(s.ready);
}

}  // namespace vu_exact_detail
