// The banded back end's band workers: their threads and idle waits, and each batch as they run
// it: its prologue on the worker that claims it (the batch's items and commands), its bands
// claimed one worker each (a worker's home bands first, split by the workers' measured speeds),
// its barrier, and its epilogue with the closing command on one worker. A failed worker moves
// the drawing to the calling thread.
#include "gs/banded_core.h"

#include <cstdio>
#include <cstring>

#include "gs/gs_diagnostics.h"
#include "runtime/copy_block.h"
#include "runtime/thread_start.h"

namespace gs_bande_detail {

// Stops and joins every worker; queued work is finished first.
void BandeCore::stopWorkers() {
    if (workers.empty()) return;
    waitRetired();
    stopping.store(1, std::memory_order_release);
    {
        std::lock_guard lock(wakeMutex);
        wakeCondition.notify_all();
    }
    for (std::thread& t : workers) t.join();
    workers.clear();
    started = 0;
    stopping.store(0, std::memory_order_relaxed);
}

inline void BandeCore::waitRetired() {
    spinUntil([&] { return batchesRetired.value.load(std::memory_order_acquire) == openBatch; }, 1999);
}

// Home bands from the frame's weights, which it then clears: each worker's share of the
// estimated work follows its speed (see paceShares); a frame without work keeps the last.
void BandeCore::splitHomeBands() {
    if (workerCount > 1) {
        double shares[8];
        paceShares(shares);
        if (const uint64_t ends = gs_bande_detail::homeBandEnds(frameWeights, kBands, shares, workerCount); ends != 0)
            homeEnds.value.store(ends, std::memory_order_relaxed);
    }
    std::memset(frameWeights, 0, sizeof frameWeights);
}

// Each worker's share of the next frame's work: its speed over the frames drawn so far
// (smoothed: a frame counts an eighth), so that a worker on a slower core (one it shares
// with another program, or a smaller core of the processor) gets fewer home bands and the
// others take fewer of its bands at the end of a batch, which would move their rows to
// another core's caches. A worker that drew too little in the frame to be timed keeps its
// speed; one not timed yet counts as the mean.
inline void BandeCore::paceShares(double* shares) {
    uint64_t cycles[8] = {}, work[8] = {}, allCycles = 0;
    for (uint32_t w = 0; w < workerCount; ++w) {
        const uint64_t c = pace[w].cycles.load(std::memory_order_relaxed), k = pace[w].work.load(std::memory_order_relaxed);
        cycles[w] = c - paceCycles[w];
        work[w] = k - paceWork[w];
        paceCycles[w] = c;
        paceWork[w] = k;
        allCycles += cycles[w];
    }
    double sum = 0;
    uint32_t known = 0;
    for (uint32_t w = 0; w < workerCount; ++w) {
        if (cycles[w] != 0 && cycles[w] * 16 * workerCount >= allCycles && work[w] != 0) {
            const double speed = static_cast<double>(work[w]) / static_cast<double>(cycles[w]);
            workerSpeed[w] = workerSpeed[w] == 0 ? speed : workerSpeed[w] + (speed - workerSpeed[w]) / 8;
        }
        if (workerSpeed[w] != 0) {
            sum += workerSpeed[w];
            ++known;
        }
    }
    // Within half and twice the mean, so that one odd frame moves no worker's bands far.
    const double mean = known != 0 ? sum / known : 1;
    for (uint32_t w = 0; w < workerCount; ++w)
        shares[w] = workerSpeed[w] != 0 ? std::clamp(workerSpeed[w], mean / 2, mean * 2) : mean;
}

[[gnu::noinline, gnu::cold]] void BandeCore::fallBackToCaller() {
    if (openBatchHoldsWork()) closeBatch(kNone, nullptr);
    stopWorkers();
    onCaller = 1;
    std::fprintf(stderr, "[gvr] GS: band workers stopped; drawing continues on the calling thread\n");
}

inline void BandeCore::runCommand(uint32_t kind, BandCommand* c) {
    struct VSyncRetire {
        BandeCore* core;
        ~VSyncRetire() {
            if (core) core->retireVSync();
        }
    } retire{kind == kVSync ? this : nullptr};
    struct EarlySnapshotEnd {
        BandeCore* core;
        ~EarlySnapshotEnd() {
            if (core) core->endEarlySnapshot();
        }
    } earlyEnd{kind == kVSync ? this : nullptr};
    const Clock::time_point start = Clock::now();
    struct Timed {
        uint32_t kind;
        Clock::time_point start;
        ~Timed() {
            addTo(gsBandeStatistics.commandCount[kind], 1);
            addTo(gsBandeStatistics.commandMicros[kind], microsSince(start));
        }
    } timed{kind < 10 ? kind : 0, start};
    // The inner back end's own dump lines and markers were written when the work was queued.
    GsDiagnosticsMute mute;
    if (auto hook = gs_bande_detail::commandHook.load(std::memory_order_acquire)) hook(kind);
    switch (kind) {
    case kWriteTransfer: inner.writeTransfer(c->transferData.data(), static_cast<uint32_t>(c->transferData.size())); break;
    case kBeginTransfer: inner.beginTransfer(&c->transfer); break;
    case kFillRect: inner.fillRect(&c->fillContext, c->fillColour); break;
    case kDrawLine:
        if (c->texFlushFirst) inner.texFlush();
        inner.drawPrimitive(&c->primitive);
        break;
    case kDrawWhole: inner.drawPrimitiveFast(&c->primitive, c->texFlushFirst != 0); break;
    case kWritePixel: inner.writePixel(c->pixelPsm, c->pixelBp, c->pixelBw, c->pixelX, c->pixelY, c->pixelValue); break;
    case kVSync: {
        const DisplayRequest* display = c->hasDisplay ? &c->display : nullptr;
        if (early.index >= 0) finishEarlySnapshot(display);
        else takeSnapshot(&c->pages, display);
        break;
    }
    case kReset: inner.reset(); break;
    case kRefreshFeedbackCopy: refreshFeedbackCopy(c->pages); break;
    default: break;
    }
}

void BandeCore::reportFailure(const char* what) {
    if (workerFailed.exchange(1, std::memory_order_acq_rel) == 0)
        std::fprintf(stderr, "[gvr] GS: band worker failed: %s\n", what);
}

inline void BandeCore::runPrologue(BandBatch& b) {
    uint64_t v = b.clutStart;
    for (BatchItem& item : b.items) {
        if (item.kind != 0) {
            guarded([&] { runCommand(item.kind, item.command.get()); });
            item.command.reset();
            continue;
        }
        uint16_t* next = clutSlot(v + 1);
        std::memcpy(next, clutSlot(v), kClutEntries * sizeof(uint16_t));
        guarded([&] { inner.loadClutEntries(next, &item.tex0, &item.texclut); });
        ++v;
    }
}

inline void BandeCore::drawBand(BandBatch& b, uint32_t band, DrawSetup* setup, uint32_t worker) {
    const uint32_t* list =
        b.bandLists->entries[band] != nullptr ? b.bandLists->entries[band] : b.bandLists->lists[band].data();
    // Entries drawn early are skipped.
    const uint32_t from = b.streamed ? stream[streamSetOf(b.bandLists)].drawn[band].load(std::memory_order_relaxed) : 0;
    drawEntries(list + from, list + b.bandLists->count[band], band, setup, worker);
}

// Draws the entries in order; with `stop`, returns early (the end of what was drawn) once it
// no longer reads `going`. `nextVisit`, when given, is the first entry the caller draws next
// (in another band): its record is fetched while the last entry here is drawn.
const uint32_t* BandeCore::drawEntries(const uint32_t* begin, const uint32_t* end, uint32_t band, DrawSetup* setup,
                                       uint32_t worker, const std::atomic<uint64_t>* stop, uint64_t going,
                                       const uint32_t* nextVisit) {
    const int32_t firstRow = static_cast<int32_t>(band * 8);
    const int32_t lastRow = band == kBands - 1 ? kLastRow : firstRow + 7;
    const bool measured = gsClassStatisticsOn();
    const uint64_t startCycles = gsCycleCounter(), startPixels = setup->pixelCount;
    const uint32_t* e = begin;
    for (; e != end; ++e) {
        const uint32_t p = *e;
        const QueuedPrimitive& q = primitiveRing[p % kPrimitiveRing];
        // The next entry's record comes in while this one is drawn.
        if (e + 1 != end) prefetchRecord(e[1]);
        else if (nextVisit != nullptr) prefetchRecord(*nextVisit);
        const DrawState& d = drawStateRing[q.drawStateNumber % kDrawStateRing];
        const uint64_t pixels = setup->pixelCount, cycles = measured ? gsCycleCounter() : 0;
        inner.rasterizePrimitive(&d, q.vertices, q.drawStateNumber + 1, setup, firstRow, lastRow,
                                 clutSlot(q.clutVersion), q.clutVersion, nullptr,
                                 q.useFeedbackCopy ? feedbackCopy.data() : nullptr,
                                 q.hasTriangle ? &q.setup : nullptr);
        if (measured)
            noteClassStatistics(worker, gsClassKey(d, q.useFeedbackCopy), setup->pixelCount - pixels,
                                gsCycleCounter() - cycles);
        if (stop != nullptr && stop->load(std::memory_order_relaxed) != going) {
            ++e;
            break;
        }
    }
    // Only this worker writes its counters.
    WorkerPace& p = pace[worker];
    p.cycles.store(p.cycles.load(std::memory_order_relaxed) + (gsCycleCounter() - startCycles), std::memory_order_relaxed);
    p.work.store(p.work.load(std::memory_order_relaxed) + (setup->pixelCount - startPixels) +
                     uint64_t{kSetupWeight} * static_cast<uint64_t>(e - begin),
                 std::memory_order_relaxed);
    return e;
}

inline void BandeCore::runEpilogue(BandBatch& b, uint64_t number) {
    const uint32_t v = b.clutStart + b.clutItems;
    inner.setClut(clutSlot(v), v);
    b.items.clear();
    b.clutItems = 0;
    const Clock::time_point closing = Clock::now();
    guarded([&] { runCommand(b.commandKind, b.command.get()); });
    if (gsClassStatisticsOn()) {
        noteBatchStatistics(b.usedBandCount.load(std::memory_order_relaxed),
                            static_cast<uint32_t>(b.primitiveCounterAtClose), microsSince(closing));
        if (b.commandKind == kVSync) gsClassVSync();
    }
    if (b.commandKind == kReset) {
        // The reset emptied the inner CLUT; the next batch starts from an empty slot.
        std::memset(clutSlot(v + 1), 0, kClutEntries * sizeof(uint16_t));
        inner.setClut(clutSlot(v + 1), v + 1);
    }
    b.command.reset();
    const uint32_t used = b.usedBandCount.load(std::memory_order_relaxed);
    if (b.bandLists != nullptr) {
        if (const int set = streamSetOf(b.bandLists); set >= 0) {
            // The producer takes these lists again once this batch has retired.
            for (uint32_t i = 0; i < used; ++i) {
                stream[set].published[b.usedBands[i]].store(0, std::memory_order_relaxed);
                stream[set].drawn[b.usedBands[i]].store(0, std::memory_order_relaxed);
            }
        } else {
            returnBandLists(b.bandLists);
        }
        b.bandLists = nullptr;
    }
    b.streamed = 0;
    b.usedBandCount.store(0, std::memory_order_relaxed);
    primitivesRetired.value.store(b.primitiveCounterAtClose, std::memory_order_release);
    drawStatesRetired.value.store(b.drawStateCounterAtClose, std::memory_order_release);
    bandsDone.value.store(0, std::memory_order_relaxed);
    batchesRetired.value.store(number + 1, std::memory_order_release);
}

inline void BandeCore::runBatch(uint64_t number, DrawSetup* setup, uint32_t worker) {
    BandBatch& b = batchAt(number);
    uint64_t expected = number;
    if (prologueClaimed.value.compare_exchange_strong(expected, number + 1, std::memory_order_acq_rel)) {
        if (b.streamed) {
            const StreamBands& st = stream[streamSetOf(b.bandLists)];
            spinUntil([&] { return st.busy.load(std::memory_order_seq_cst) == 0; }, 499);
        }
        runPrologue(b);
        if (b.commandKind == kVSync) guarded([&] { beginEarlySnapshot(b); });
        prologueDone.value.store(number + 1, std::memory_order_release);
    } else {
        spinUntil([&] { return prologueDone.value.load(std::memory_order_acquire) > number; }, 499);
    }
    // The worker's home bands first, then any band left, both largest first (so that each
    // worker's last claims are short and the batch's end is even). A band is taken by
    // the one worker that raises its batch mark to this batch's. A worker that finds the
    // batch retired after taking a band came late (its record may already hold a later
    // batch): it draws nothing, and the later batch's mark is higher still.
    const uint64_t mark = number + 1;
    uint32_t home0 = 0, home1 = 0;
    homeBands(worker, home0, home1);
    auto drawIfTaken = [&](uint32_t band) {
        std::atomic<uint64_t>& taken = bandTaken.batch[band];
        uint64_t seen = taken.load(std::memory_order_relaxed);
        do {
            if (seen >= mark) return;
        } while (!taken.compare_exchange_weak(seen, mark, std::memory_order_acq_rel, std::memory_order_relaxed));
        if (batchesRetired.value.load(std::memory_order_acquire) != number) return;
        if (!drawingSkipped()) guarded([&] { drawBand(b, band, setup, worker); });
        bandFinished.batch[band].store(mark, std::memory_order_release);
        noteBandDone(band);
        bandsDone.value.fetch_add(1, std::memory_order_acq_rel);
        copyReadyPages(worker);
    };
    const uint32_t used = b.usedBandCount.load(std::memory_order_relaxed);
    if (early.active.load(std::memory_order_relaxed) != 0) {
        // A vblank snapshot is taken while the batch is drawn: the home bands top to bottom,
        // so that their pages are whole one after another and copied here, from this
        // worker's caches, while it draws on (see copyReadyPages).
        uint64_t home[2] = {};
        for (uint32_t k = 0; k < used; ++k) {
            const uint32_t band = b.usedBands[k];
            if (band >= home0 && band < home1) home[band >> 6] |= uint64_t{1} << (band & 63);
        }
        for (int w = 0; w < 2; ++w)
            for (uint64_t bits = home[w]; bits != 0; bits &= bits - 1)
                drawIfTaken(static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits)));
    } else {
        for (uint32_t k = 0; k < used; ++k)
            if (b.usedBands[k] >= home0 && b.usedBands[k] < home1) drawIfTaken(b.usedBands[k]);
    }
    // Another worker's band is drawn from that worker's caches, and its rows come here: while
    // the next batch can be drawn early, that goes first (the band's own worker may still
    // take the band), and a band is taken only once nothing of it can be.
    uint32_t streamBand = 0;
    for (uint32_t k = 0; k < used; ++k) {
        const uint32_t band = b.usedBands[k];
        while (streamBatch.value.load(std::memory_order_relaxed) != 0 &&
               bandTaken.batch[band].load(std::memory_order_relaxed) < mark &&
               drawStream(setup, worker, streamBand, false)) {
        }
        drawIfTaken(band);
    }
    gsBandeStatistics.workerPixels[worker].store(setup->pixelCount, std::memory_order_relaxed);
    const Clock::time_point barrier = Clock::now();
    // Waiting for the last bands, copy the snapshot's pages that are ready: looked for again
    // only when another band is done (nothing else makes a page ready), so that the waiting
    // workers leave the snapshot's shared lines to those that finish bands.
    // The batch after a full one may be drawn early meanwhile, looked at again when the
    // producer has queued more or another band of this one is done.
    uint64_t doneSeen = ~uint64_t{0}, streamDoneSeen = ~uint64_t{0}, progressSeen = ~uint64_t{0};
    for (uint32_t tries = 0;; ++tries) {
        const uint64_t done = bandsDone.value.load(std::memory_order_acquire);
        if (done >= b.usedBandCount.load(std::memory_order_relaxed) ||
            batchesRetired.value.load(std::memory_order_acquire) != number)
            break;
        if (done != doneSeen) {
            doneSeen = done;
            if (copyReadyPages()) tries = 0;
        }
        if (streamBatch.value.load(std::memory_order_relaxed) != 0) {
            const uint64_t progress = producerProgress.value.load(std::memory_order_acquire);
            if (progress != progressSeen || done != streamDoneSeen) {
                if (drawStream(setup, worker, streamBand, false)) {
                    tries = 0;
                    continue;
                }
                progressSeen = progress;
                streamDoneSeen = done;
            }
        }
        if (tries < 499) cpuPause();
        else std::this_thread::yield();
    }
    if (batchesRetired.value.load(std::memory_order_acquire) == number) {
        expected = number;
        if (epilogueClaimed.value.compare_exchange_strong(expected, number + 1, std::memory_order_acq_rel)) {
            runEpilogue(b, number);
        } else {
            // Waiting for the epilogue, take a share of its copy when it makes one.
            for (uint32_t tries = 0; batchesRetired.value.load(std::memory_order_acquire) == number; ++tries) {
                if (helpCopy()) tries = 0;
                else if (tries < 499) cpuPause();
                else std::this_thread::yield();
            }
        }
    }
    addTo(gsBandeStatistics.workerBarrierMicros[worker], microsSince(barrier));
}

void BandeCore::workerMain(uint32_t index) {
    prepareHostThread();
    std::unique_ptr<DrawSetup> setup = inner.createDrawSetup();
    setup->pageCache = nullptr;
    uint32_t spins = 0;
    uint64_t progressSeen = 0;
    // The producer's progress at the last early-draw search that found nothing.
    uint64_t streamSeen = ~uint64_t{0};
    uint32_t streamBand = index * (kBands / 8);
    Clock::time_point idleSince{};
    for (;;) {
        const uint64_t retired = batchesRetired.value.load(std::memory_order_acquire);
        if (retired != batchesPublished.value.load(std::memory_order_acquire)) {
            if (spins != 0) addTo(gsBandeStatistics.workerIdleMicros[index], microsSince(idleSince));
            spins = 0;
            runBatch(retired, setup.get(), index);
            continue;
        }
        if (stopping.load(std::memory_order_acquire)) {
            if (spins != 0) addTo(gsBandeStatistics.workerIdleMicros[index], microsSince(idleSince));
            return;
        }
        if (streamBatch.value.load(std::memory_order_relaxed) != 0) {
            const uint64_t progress = producerProgress.value.load(std::memory_order_acquire);
            if (progress != streamSeen) {
                if (drawStream(setup.get(), index, streamBand, spins >= kForeignPatience)) {
                    if (spins != 0) addTo(gsBandeStatistics.workerIdleMicros[index], microsSince(idleSince));
                    spins = 0;
                    continue;
                }
                streamSeen = progress;
            }
        }
        if (spins == 0) {
            idleSince = Clock::now();
            progressSeen = producerProgress.value.load(std::memory_order_relaxed);
        }
        if (spins == 399) {
            // The producer is still filling a batch: yield for another round before sleeping.
            const uint64_t progress = producerProgress.value.load(std::memory_order_relaxed);
            if (progress != progressSeen) {
                progressSeen = progress;
                spins = 199;
            }
        }
        if (spins <= 198) {
            cpuPause();
        } else if (spins <= 398) {
            std::this_thread::yield();
        } else {
            std::unique_lock lock(wakeMutex);
            sleepingWorkers.value.fetch_add(1, std::memory_order_acq_rel);
            wakeCondition.wait_for(lock, std::chrono::milliseconds(2), [&] {
                return batchesPublished.value.load(std::memory_order_acquire) != retired ||
                       stopping.load(std::memory_order_acquire) ||
                       (streamBatch.value.load(std::memory_order_acquire) != 0 &&
                        producerProgress.value.load(std::memory_order_acquire) != streamSeen);
            });
            sleepingWorkers.value.fetch_sub(1, std::memory_order_acq_rel);
        }
        ++spins;
    }
}

}  // namespace gs_bande_detail

uint64_t gs_bande_detail::homeBandEnds(const uint64_t* weights, uint32_t bands, const double* shares, uint32_t workers) {
    uint64_t total = 0;
    for (uint32_t b = 0; b < bands; ++b) total += weights[b];
    double shareSum = 0;
    for (uint32_t w = 0; w < workers; ++w) shareSum += shares[w];
    if (total == 0 || workers < 2 || !(shareSum > 0)) return 0;
    uint64_t ends = 0, sum = 0;
    double reached = 0;
    uint32_t band = 0;
    for (uint32_t w = 0; w + 1 < workers; ++w) {
        reached += shares[w];
        const uint64_t target = static_cast<uint64_t>(static_cast<double>(total) * std::min(reached / shareSum, 1.0));
        while (band < bands && sum + weights[band] <= target) sum += weights[band++];
        // Take the band that crosses the share when that ends closer to it.
        if (band < bands && sum + weights[band] - target < target - sum) sum += weights[band++];
        ends |= uint64_t{band} << (8 * w);
    }
    return ends | uint64_t{bands} << (8 * (workers - 1));
}
