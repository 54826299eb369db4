// The banded back end's vblank snapshots: at each vertical blank a copy of local memory
// (only the pages that may differ from the buffer it fills) with the display registers latched
// for that vblank, so that the display, read on another thread, never reads memory being drawn.
// A vblank batch whose bands draw has its pages copied as soon as every band that writes them
// is done; three buffers, one the newest and one a reader's.
#include "gs/banded_core.h"

#include <cstring>

#include "gs/gs_diagnostics.h"
#include "runtime/copy_block.h"

namespace gs_bande_detail {

// The buffer the next snapshot fills (neither the newest one nor the one a reader holds,
// which can only become the newest), with every buffer's stale pages brought up to date.
inline int32_t BandeCore::snapshotTarget(const PageSet* written) {
    int32_t index = 0;
    {
        std::lock_guard lock(snapshotMutex);
        while (index == latestSnapshot || index == snapshotInUse) ++index;
    }
    for (PageSet& stale : snapshotStale) {
        if (written != nullptr) stale.add(*written);
        else markEveryPage(stale);
    }
    std::vector<uint8_t>& snap = displaySnapshots[index];
    if (snap.size() != localMemorySize) {
        snap.assign(localMemorySize, 0);
        markEveryPage(snapshotStale[index]);
    }
    return index;
}

inline void BandeCore::publishSnapshot(int32_t index, const DisplayRequest* display) {
    snapshotStale[index].clear();
    std::lock_guard lock(snapshotMutex);
    latestSnapshot = index;
    snapshotHasDisplay[index] = display != nullptr ? 1 : 0;
    if (display != nullptr) snapshotDisplay[index] = *display;
}

// The registers latched for the vblank being queued (null when none were).
inline const DisplayRequest* BandeCore::takeLatchedDisplay() {
    if (!displayLatched) return nullptr;
    displayLatched = 0;
    return &latchedDisplay;
}

// In the prologue of a vblank batch whose bands draw: starts its snapshot.
void BandeCore::beginEarlySnapshot(BandBatch& b) {
    const uint32_t used = b.usedBandCount.load(std::memory_order_relaxed);
    if (used == 0 || localMemory == nullptr || localMemorySize != kPages * kPageBytes || !b.command ||
        b.command->pageBands.size() != kPages)
        return;
    early.index = snapshotTarget(&b.command->pages);
    early.target = displaySnapshots[early.index].data();
    early.pages = snapshotStale[early.index];
    early.pageBands = b.command->pageBands.data();
    // Bands the batch does not use count as done.
    uint64_t done[2] = {~uint64_t{0}, ~uint64_t{0}};
    for (uint32_t i = 0; i < used; ++i) done[b.usedBands[i] >> 6] &= ~(uint64_t{1} << (b.usedBands[i] & 63));
    for (int w = 0; w < 2; ++w) early.bandsDone[w].store(done[w], std::memory_order_relaxed);
    for (std::atomic<uint64_t>& c : early.claimed) c.store(0, std::memory_order_relaxed);
    early.active.store(1, std::memory_order_seq_cst);
}

void BandeCore::noteBandDone(uint32_t band) {
    if (early.active.load(std::memory_order_relaxed) == 0) return;
    early.bandsDone[band >> 6].fetch_or(uint64_t{1} << (band & 63), std::memory_order_acq_rel);
}

// Copies the snapshot's pages whose bands are all done and no one has claimed; false when
// none was left to copy.
// With `worker` below 8, only the pages whose first band is one of that worker's home
// bands: those it drew itself, read from its own caches, and left there alone rather than
// shared with another worker's, which the next frame's drawing of them would have to
// invalidate.
bool BandeCore::copyReadyPages(uint32_t worker) {
    if (early.active.load(std::memory_order_relaxed) == 0) return false;
    uint32_t home0 = 0, home1 = kBands;
    if (worker < 8) homeBands(worker, home0, home1);
    early.inFlight.fetch_add(1, std::memory_order_seq_cst);
    bool copied = false;
    if (early.active.load(std::memory_order_seq_cst) != 0) {
        const uint64_t done[2] = {early.bandsDone[0].load(std::memory_order_acquire),
                                  early.bandsDone[1].load(std::memory_order_acquire)};
        for (uint32_t w = 0; w < 8; ++w) {
            for (uint64_t bits = early.pages.words[w] & ~early.claimed[w].load(std::memory_order_relaxed); bits != 0;
                 bits &= bits - 1) {
                const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(bits)), page = w * 64 + bit;
                const uint16_t bands = early.pageBands[page];
                if (bands != kNoBands) {
                    if ((bands & 0xFFu) < home0 || (bands & 0xFFu) >= home1) continue;
                    bool ready = true;
                    for (uint32_t band = bands & 0xFFu; band <= (bands >> 8u) && ready; ++band)
                        ready = (done[band >> 6] >> (band & 63)) & 1;
                    if (!ready) continue;
                }
                // Once the closing command has begun, the pages left are its copy's, which the
                // waiting workers share: a long run of them here would hold it up.
                if (early.active.load(std::memory_order_relaxed) == 0) break;
                if (early.claimed[w].fetch_or(uint64_t{1} << bit, std::memory_order_acq_rel) & (uint64_t{1} << bit))
                    continue;
                copyBlock(early.target + size_t{page} * kPageBytes, localMemory + size_t{page} * kPageBytes,
                          kPageBytes);
                copied = true;
            }
        }
    }
    early.inFlight.fetch_sub(1, std::memory_order_seq_cst);
    return copied;
}

// The vblank command of a batch whose snapshot was begun early: the pages left, shared
// with the workers waiting for the epilogue, then the buffer becomes the newest.
void BandeCore::finishEarlySnapshot(const DisplayRequest* display) {
    const int32_t index = early.index;
    endEarlySnapshot();
    PageSet left = early.pages;
    for (uint32_t w = 0; w < 8; ++w) left.words[w] &= ~early.claimed[w].load(std::memory_order_relaxed);
    sharedCopy(early.target, localMemory, localMemorySize, &left);
    publishSnapshot(index, display);
}

// No more claims; returns once the running ones are done. Also when the vblank command fails.
void BandeCore::endEarlySnapshot() {
    if (early.index < 0) return;
    early.active.store(0, std::memory_order_seq_cst);
    spinUntil([&] { return early.inFlight.load(std::memory_order_seq_cst) == 0; }, 499);
    early.index = -1;
}

// `written`: on a worker inside a vblank epilogue, the pages written since the last one;
// the waiting workers help with the copy. Null: on the calling thread, where anything may
// have changed.
void BandeCore::takeSnapshot(const PageSet* written, const DisplayRequest* display) {
    const int32_t index = snapshotTarget(written);
    std::vector<uint8_t>& snap = displaySnapshots[index];
    if (localMemory != nullptr) {
        const bool pageWise = localMemorySize == kPages * kPageBytes;
        if (written != nullptr)
            sharedCopy(snap.data(), localMemory, localMemorySize, pageWise ? &snapshotStale[index] : nullptr);
        else std::memcpy(snap.data(), localMemory, localMemorySize);
    }
    publishSnapshot(index, display);
}

// Counts a processed vertical blank (also one whose snapshot failed) and releases the producer.
void BandeCore::retireVSync() {
    vsyncsRetired.fetch_add(1, std::memory_order_acq_rel);
    if (producerWaiting.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(paceMutex);
        paceCondition.notify_all();
    }
}

}  // namespace gs_bande_detail

using namespace gs_bande_detail;

void GSBande::latchDisplayRegisters(const DisplayRequest* request) {
    core->latchedDisplay = *request;
    core->displayLatched = 1;
}

DisplayFrame GSBande::readDisplay(const DisplayRequest* request) {
    GSBandeCore& c = *core;
    int32_t s = -1;
    // A snapshot is shown with the display registers of its own vblank when they were latched:
    // the registers read now may already select a buffer the workers have not finished.
    DisplayRequest own;
    {
        std::lock_guard lock(c.snapshotMutex);
        s = c.latestSnapshot;
        c.snapshotInUse = s;
        if (s >= 0 && c.snapshotHasDisplay[s]) {
            own = c.snapshotDisplay[s];
            request = &own;
        }
    }
    DisplayFrame frame;
    if (s >= 0) {
        thread_local std::unique_ptr<GSCpuBackend> reader;
        if (!reader) reader = std::make_unique<GSCpuBackend>();
        std::vector<uint8_t>& snap = c.displaySnapshots[s];
        reader->attachMemory(snap.data(), static_cast<uint32_t>(snap.size()));
        frame = reader->readDisplayDirect(request);
        reader->attachMemory(nullptr, 0);
    } else {
        frame = c.inner.readDisplay(request);
    }
    std::lock_guard lock(c.snapshotMutex);
    c.snapshotInUse = -1;
    return frame;
}

void GSBande::onVSync() {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    const DisplayRequest* display = c.takeLatchedDisplay();
    if (c.onCaller) {
        gsDiagnosticsVSync();
        c.takeSnapshot(nullptr, display);
        c.retireVSync();
        ++c.vsyncsIssued;
        return;
    }
    if (!c.started) {
        // No worker runs: everything so far was done on this thread, so the picture is taken here.
        if (c.localMemory != nullptr) c.takeSnapshot(nullptr, display);
        return;
    }
    gsDumpsVSync();
    auto command = std::make_unique<BandCommand>();
    if (display != nullptr) {
        command->display = *display;
        command->hasDisplay = 1;
    }
    c.closeBatch(kVSync, std::move(command));
    ++c.vsyncsIssued;
    if (c.vsyncsIssued - c.vsyncsRetired.load(std::memory_order_acquire) < 3) return;
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(c.paceMutex);
    c.producerWaiting.exchange(1);
    while (c.vsyncsIssued - c.vsyncsRetired.load(std::memory_order_acquire) >= 3)
        c.paceCondition.wait_for(lock, std::chrono::milliseconds(2));
    c.producerWaiting.store(0);
    addTo(gsBandeStatistics.vsyncWaitMicros, microsSince(start));
}
