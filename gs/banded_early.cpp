// The banded back end's early draws: while the producer fills a batch that nothing holds up,
// idle workers draw the entries queued so far in its bands, from lists that never move (two
// sets, so that the batch after a full one can be drawn early while that one is drawn); the
// producer publishes the bands' counts a whole cache line of entries at a time.
#include "gs/banded_core.h"

#include <cstring>

namespace gs_bande_detail {

inline bool BandeCore::streamListsFree(int set) {
    return streamListsBatch[set] == ~uint64_t{0} ||
           batchesRetired.value.load(std::memory_order_acquire) > streamListsBatch[set];
}

// Lists that may be drawn early when no unretired batch holds them, else a pooled set.
BandLists* BandeCore::takeBandLists() {
    for (int set = 0; set < kStreamSets; ++set) {
        if (!streamListsFree(set)) continue;
        if (!streamLists[set]) {
            streamLists[set] = std::make_unique<BandLists>();
            for (uint32_t band = 0; band < kBands; ++band) {
                std::vector<uint32_t>& list = streamLists[set]->lists[band];
                list.resize(kMaxPrimitivesPerBatch + kLineEntries);
                const uintptr_t at = (reinterpret_cast<uintptr_t>(list.data()) + 63) & ~uintptr_t{63};
                streamLists[set]->entries[band] = reinterpret_cast<uint32_t*>(at);
            }
        }
        streamListsBatch[set] = openBatch;
        return streamLists[set].get();
    }
    return borrowBandLists();
}

// Publishes the entry counts of the bands appended to since the last time; the first time,
// once every earlier batch has retired (or all but a full one, see overlapOpen) and no item
// is queued, allows early drawing.
void BandeCore::publishStream(BandBatch& b) {
    const bool first = streamState == 0;
    const int set = streamSetOf(b.bandLists);
    StreamBands& st = stream[set];
    if (first) {
        if (!b.items.empty()) return;
        const uint64_t retired = batchesRetired.value.load(std::memory_order_acquire);
        const bool overlapping = retired != openBatch;
        if (overlapping && !(overlapOpen && retired + 1 == openBatch)) return;
        streamState = 1;
        b.streamed = 1;
        st.previous.store(overlapping ? openBatch : 0, std::memory_order_relaxed);
        st.previousBands[0].store(previousBands[0], std::memory_order_relaxed);
        st.previousBands[1].store(previousBands[1], std::memory_order_relaxed);
    }
    queueFence();
    for (int w = 0; w < 2; ++w) {
        for (uint64_t bits = streamDirty[w]; bits != 0; bits &= bits - 1) {
            const uint32_t band = static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
            // Only whole cache lines of entries go out: the line the producer is still
            // appending to would otherwise move to the worker that reads it and back for
            // every entry. (The rest is published with the next entry, or drawn with the batch.)
            const uintptr_t first = reinterpret_cast<uintptr_t>(b.bandLists->entries[band]);
            const uintptr_t end =
                reinterpret_cast<uintptr_t>(b.bandLists->entries[band] + openCounts[band]) &
                ~uintptr_t{63};
            uint32_t count = end > first ? static_cast<uint32_t>((end - first) / sizeof(uint32_t)) : 0;
            if (count == 0 && openCounts[band] >= kEarlyEntries) {
                storeDirect(*b.bandLists, band, openCounts[band]);
                count = openCounts[band];
            }
            st.published[band].store(count, std::memory_order_release);
        }
        streamDirty[w] = 0;
    }
    if (first) {
        streamSet.value.store(static_cast<uint32_t>(set), std::memory_order_release);
        streamBatch.value.store(openBatch + 1, std::memory_order_seq_cst);
    }
    if (sleepingWorkers.value.load(std::memory_order_acquire) != 0) wakeCondition.notify_all();
}

// One early draw: the published, not yet drawn entries of the bands of the batch being
// filled that hold at least kEarlyEntries of them (another worker's home band
// kForeignEntries, unless the worker is `patient`), starting the search at the worker's home
// bands (`band` is set to the last band drawn), until kEarlyBudget entries are drawn or every
// band was looked at. Small primitives thus share a claim: each band is taken once for
// several of them, and one sweep enters the early drawing once for several bands. (What is
// left is drawn with the batch.) False when nothing was drawn.
bool BandeCore::drawStream(DrawSetup* setup, uint32_t worker, uint32_t& band, bool patient) {
    const uint64_t streaming = streamBatch.value.load(std::memory_order_seq_cst);
    if (streaming == 0) return false;
    // The set of that batch, counted busy before the batch is looked at again: its prologue
    // waits out the count once the batch has closed.
    StreamBands& st = stream[streamSet.value.load(std::memory_order_acquire) & 1];
    st.busy.fetch_add(1, std::memory_order_seq_cst);
    bool drew = false;
    uint32_t drawnEntries = 0;
    if (streamBatch.value.load(std::memory_order_seq_cst) == streaming) {
        // A full batch still drawn before it: a band waits for its prologue and for its own
        // band there.
        const uint64_t previous = st.previous.load(std::memory_order_relaxed);
        bool previousLeft = previous != 0 && batchesRetired.value.load(std::memory_order_acquire) < previous;
        if (previousLeft && prologueDone.value.load(std::memory_order_acquire) < previous) {
            st.busy.fetch_sub(1, std::memory_order_seq_cst);
            return false;
        }
        const uint64_t previousBands[2] = {st.previousBands[0].load(std::memory_order_relaxed),
                                           st.previousBands[1].load(std::memory_order_relaxed)};
        BandLists* const lists = streamLists[&st - stream].get();
        // From the worker's home bands on.
        uint32_t home1 = 0;
        homeBands(worker, band, home1);
        const uint32_t start = band;
        const uint32_t foreignLeast = patient ? kEarlyEntries : kForeignEntries;
        for (uint32_t i = 0; i < kBands && drawnEntries < kEarlyBudget; ++i) {
            const uint32_t n = (start + i) % kBands;
            // Whether band m holds enough undrawn entries, the first of them at `from`. (The
            // count is acquired: the entry at `from`, below it, may be read, see nextVisit.)
            auto wanted = [&](uint32_t m, uint32_t& from) {
                const uint32_t least = m >= start && m < home1 ? kEarlyEntries : foreignLeast;
                const uint32_t published = st.published[m].load(std::memory_order_acquire);
                from = st.drawn[m].load(std::memory_order_relaxed);
                return published >= from + least;
            };
            uint32_t undrawn = 0;
            if (!wanted(n, undrawn)) continue;
            if (previousLeft && ((previousBands[n >> 6] >> (n & 63)) & 1) != 0 &&
                bandFinished.batch[n].load(std::memory_order_acquire) < previous) {
                previousLeft = batchesRetired.value.load(std::memory_order_acquire) < previous;
                if (previousLeft) continue;
            }
            if (held[n].value.exchange(1, std::memory_order_acquire) != 0) continue;
            const uint32_t count = st.published[n].load(std::memory_order_acquire);
            const uint32_t done = st.drawn[n].load(std::memory_order_relaxed);
            if (count > done) {
                const uint32_t* entries = lists->entries[n];
                // The band this sweep is likely to draw next: the line of its first undrawn
                // entry now, that entry's record during this band's last entry. A visit's
                // first record otherwise comes from memory as the visit starts. (Only a hint:
                // another worker may take that band first.)
                const uint32_t* nextVisit = nullptr;
                if (drawnEntries + (count - done) < kEarlyBudget) {
                    for (uint32_t j = i + 1; j < kBands && nextVisit == nullptr; ++j) {
                        const uint32_t m = (start + j) % kBands;
                        uint32_t from = 0;
                        if (!wanted(m, from)) continue;
                        nextVisit = lists->entries[m] + from;
                        __builtin_prefetch(nextVisit);
                    }
                }
                // Once the batch is closed the draw stops after the current entry: its
                // prologue waits for it, and the rest goes with the batch's own claims.
                const uint32_t* reached = entries + count;
                if (!drawingSkipped())
                    guarded([&] {
                        reached = drawEntries(entries + done, entries + count, n, setup, worker, &streamBatch.value,
                                              streaming, nextVisit);
                    });
                const uint32_t drawnTo = static_cast<uint32_t>(reached - entries);
                st.drawn[n].store(drawnTo, std::memory_order_relaxed);
                earlyDraws[worker].value.store(earlyDraws[worker].value.load(std::memory_order_relaxed) + 1,
                                               std::memory_order_relaxed);
                drawnEntries += drawnTo - done;
                drew = true;
                band = n;
            }
            held[n].value.store(0, std::memory_order_release);
            if (streamBatch.value.load(std::memory_order_relaxed) != streaming) break;
        }
    }
    st.busy.fetch_sub(1, std::memory_order_seq_cst);
    return drew;
}

}  // namespace gs_bande_detail
