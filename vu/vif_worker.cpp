// The VIF worker thread: runs the VIF1 command data and GIF PATH3 data that the DMA layer hands
// to it, in order, flushing the GIF packet collector after each item, and the GS's vsync work
// at each frame marker; the vblank hand-off keeps the game at most two frames ahead of it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "gs/timing_scopes.h"
#include "runtime/copy_block.h"
#include "runtime/ps2_memory.h"
#include "runtime/thread_start.h"
#include "vu/dma_area.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"
#include "vu/vif_worker_stats.h"

// Total time syncVifWorkerAtVBlank has spent waiting for the worker to catch up, in microseconds.
std::atomic<uint64_t> pacingWaitMicros{0};

namespace {
// The exclusive time and closed-scope counts of the timing categories, summed over all threads.
VifTimingTotals currentTimingTotals() {
    // Each total is read on its own with relaxed order, so the values may be from slightly
    // different moments. That is enough for statistics.
    const TimingTotals& t = timingTotals();
    VifTimingTotals v;
    v.vu1Ns = static_cast<int64_t>(t.totalSelf[kTimingVu1].load(std::memory_order_relaxed));
    v.vif1Ns = static_cast<int64_t>(t.totalSelf[kTimingVif1].load(std::memory_order_relaxed));
    v.gifNs = static_cast<int64_t>(t.totalSelf[kTimingGif].load(std::memory_order_relaxed));
    v.vu1Count = static_cast<int64_t>(t.totalCount[kTimingVu1].load(std::memory_order_relaxed));
    v.gifCount = static_cast<int64_t>(t.totalCount[kTimingGif].load(std::memory_order_relaxed));
    return v;
}
int64_t timingClockNanos() { return static_cast<int64_t>(timingNow()); }
}  // namespace

namespace {

// The mutex guards only the sleep on the condition, since the frame count itself is atomic. The
// waiting flag lets the worker skip the lock when nobody sleeps.
std::mutex vblankHandoffMutex;
std::condition_variable vblankHandoffCondition;
std::atomic<uint32_t> vblankHandoffWaiting{0};

VifWorkerFrameStats& frameStats() {
    // Used by the worker thread only, hence no lock.
    static VifWorkerFrameStats stats;
    return stats;
}

void wakeHandoff() {
    if (vblankHandoffWaiting.load() == 0) return;
    // Taking the mutex keeps the notify from falling between the waiter's test of the count and
    // its going to sleep. Callers must change the count or the failure flag before calling this.
    std::lock_guard lock(vblankHandoffMutex);
    vblankHandoffCondition.notify_all();
}

// Gathers a record's bytes from its area; false when MADR does not translate.
bool gather(PS2Memory& m, DmaTransfer& t) {
    uint32_t offset = 0;
    dma_detail::Area area;
    try {
        offset = m.translateAddress(t.madr);
    } catch (const std::exception&) {
        dma_detail::reportUntranslatableMadr((t.kind & 0xFFu) == kVifWorkGif ? 2 : 1, t.madr);
        return false;
    }
    area = t.scratchpad ? dma_detail::Area{m.scratchpad, kScratchpadSize}
                        : dma_detail::Area{m.rdram, kRdramSize};
    const uint32_t length = dma_detail::transferBytes(t.qwc);
    // The bytes are copied here, on the game thread, so the game may overwrite its memory while
    // the item is still queued.
    t.data.reserve(length);
    dma_detail::walkArea(area, offset, length, [&](const uint8_t* p, uint32_t, uint32_t n) {
        appendBlock(t.data, p, n);
        return true;
    });
    return true;
}

void startWorker(PS2Memory& m) {
    // The thread exists before the worker counts as started, so a failed start leaves nothing
    // queued for a worker that is not there.
    try {
        // The thread holds a reference to m, which must therefore outlive it.
        m.vifWorker = std::thread([&m] { vifWorkerThread(m); });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
    m.vifWorkerStarted = 1;
}

void runItem(PS2Memory& m, DmaTransfer& item) {
    // The low byte of kind tells GIF data from VIF1 commands. The higher bits are flags and are
    // masked off.
    if ((item.kind & 0xFFu) == kVifWorkGif) {
        m.gifActivity = 1;
        m.gifCopyCount.fetch_add(1);
        submitGifPacket(m, 3, item.data.data(), static_cast<uint32_t>(item.data.size()), 0, 0);
    } else {
        vif1ProcessCommands(m, item.data.data(), static_cast<uint32_t>(item.data.size()));
    }
    if (m.gifCollectorLink) m.gifCollectorLink->flush();
}

}  // namespace

bool vifSynchronousMode() {
    // Being set is enough, whatever the value. It is read once, at the first call.
    static const bool on = std::getenv("GVR_VIFSINCRONO") != nullptr;
    return on;
}

bool queueToVifWorker(PS2Memory& m, std::vector<DmaTransfer>& transfers, uint8_t kind) {
    // On false the transfers are unchanged and nothing has been queued.
    if (vifSynchronousMode() || !onGameThread) return false;
    for (DmaTransfer& t : transfers) {
        t.kind = static_cast<uint16_t>((t.kind & 0xFF00u) | kind);
        // Records that already carry data are not gathered again. One whose address does not
        // translate ends up empty and is passed over below, while the others still go out.
        if (t.data.empty() && (t.qwc & 0xFFFFu) != 0 && !gather(m, t)) t.data.clear();
    }
    if (!m.vifWorkerStarted) startWorker(m);
    {
        // The lock is held for the whole batch, so its transfers stay together and in order in the
        // queue.
        std::lock_guard lock(m.vifQueueMutex);
        for (DmaTransfer& t : transfers) {
            if (t.data.empty()) continue;
            // Counted before the worker can take the item, so its decrement cannot come first.
            m.vifPending.fetch_add(1, std::memory_order_acq_rel);
            DmaTransfer item;
            item.scratchpad = t.scratchpad;
            item.madr = t.madr;
            item.qwc = t.qwc;
            item.kind = t.kind;
            item.data = std::move(t.data);
            t.data.clear();
            m.vifQueue.push_back(std::move(item));
        }
    }
    m.vifQueueSignal.notify_one();
    return true;
}

void vifWorkerThread(PS2Memory& m) {
    prepareHostThread();
    const bool timing = timingScopesOn();  // GVR_TEMPI, read when the worker starts
    for (;;) {
        DmaTransfer item;
        {
            std::unique_lock lock(m.vifQueueMutex);
            const int64_t waitStart = timing ? timingClockNanos() : 0;
            m.vifQueueSignal.wait(lock, [&] { return m.vifWorkerStop.load() || !m.vifQueue.empty(); });
            // Stop is tested before the queue, so items still waiting at that moment are not run.
            if (m.vifWorkerStop.load()) return;
            if (timing) frameStats().waiting += timingClockNanos() - waitStart;
            // The item is moved out and the lock released before it runs, so the game thread can
            // go on queueing meanwhile.
            item = std::move(m.vifQueue.front());
            m.vifQueue.pop_front();
        }
        const bool marker = (item.kind & kVifWorkFrameMarker) != 0;
        if (timing && !marker) {
            frameStats().transfers += 1;
            frameStats().bytes += static_cast<int64_t>(item.data.size());
        }
        std::string failure;
        try {
            if (marker) {
                const int64_t start = timing ? timingClockNanos() : 0;
                // The marker went through the same queue as the data, so the hook runs after the
                // transfers queued before it.
                if (m.vsyncHook) m.vsyncHook();
                if (timing) {
                    const int64_t now = timingClockNanos();
                    size_t queued;
                    {
                        std::lock_guard lock(m.vifQueueMutex);
                        queued = m.vifQueue.size();
                    }
                    std::string line;
                    if (vifFrameStatsStep(frameStats(), now, now - start,
                                          currentTimingTotals(), queued, line)) {
                        std::fputs(line.c_str(), stdout);
                        std::fflush(stdout);
                    }
                }
            } else {
                runItem(m, item);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (!failure.empty()) {
            // The item stays counted as pending: the game thread's next wait sees the failure
            // and ends the run with this message instead of waiting for ever.
            std::fprintf(stderr, "[vif] VIF worker failed: %s\n", failure.c_str());
            std::fflush(stderr);
            {
                // The message is stored before the flag is set with release order, so a thread
                // that sees the flag can read the finished message.
                std::lock_guard lock(m.vifQueueMutex);
                m.vifWorkerFailure = failure;
            }
            m.vifWorkerFailed.store(true, std::memory_order_release);
            wakeHandoff();
            return;
        }
        if (marker) {
            // The count drops before wakeHandoff, because the sleeping game thread tests it again
            // when it wakes.
            m.queuedFrames.fetch_sub(1);
            m.vifPending.fetch_sub(1, std::memory_order_acq_rel);
            wakeHandoff();
        } else {
            m.vifPending.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
}

void syncVifWorkerAtVBlank(PS2Memory& m) {
    if (!m.vsyncHook) return;
    if (m.vifWorkerStarted && onGameThread) {
        if (m.queuedFrames.load() >= 2) {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock lock(vblankHandoffMutex);
            // The flag is raised before the count is tested again. The worker lowers the count
            // first and then reads the flag, so one of the two always notices the other.
            vblankHandoffWaiting.store(1);
            while (m.queuedFrames.load() >= 2 && !m.vifWorkerFailed.load()) {
                // The deadline makes the loop look again after 2 ms even if no notify arrives.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                vblankHandoffCondition.wait_until(lock, deadline, [&] {
                    return m.queuedFrames.load() < 2 || m.vifWorkerFailed.load();
                });
            }
            vblankHandoffWaiting.store(0);
            lock.unlock();
            pacingWaitMicros.fetch_add(static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count()));
        }
        // With two frames queued the wait above lasts until one is done, and this marker makes it
        // two again. Both counts rise before the marker is queued, so the worker cannot lower them
        // first.
        m.queuedFrames.fetch_add(1);
        m.vifPending.fetch_add(1, std::memory_order_acq_rel);
        {
            std::lock_guard lock(m.vifQueueMutex);
            DmaTransfer marker;
            marker.kind = kVifWorkFrameMarker;
            m.vifQueue.push_back(std::move(marker));
        }
        m.vifQueueSignal.notify_one();
        return;
    }
    // Without a worker, or on another thread, the hook runs right here, once pending VIF work is
    // finished.
    m.waitForVifIdle();
    m.vsyncHook();
}

bool vifFrameStatsStep(VifWorkerFrameStats& s, int64_t now, int64_t handoffNs,
                       const VifTimingTotals& t, size_t stillQueued, std::string& line) {
    s.handoff = handoffNs;
    // The totals only accumulate, so the previous marker's values are subtracted to get the share
    // of this frame.
    const int64_t vu1 = t.vu1Ns - s.lastVu1Ns, vif1 = t.vif1Ns - s.lastVif1Ns,
                  gif = t.gifNs - s.lastGifNs;
    const int64_t vu1Runs = t.vu1Count - s.lastVu1Count, gifPackets = t.gifCount - s.lastGifCount;
    s.lastVu1Ns = t.vu1Ns;
    s.lastVif1Ns = t.vif1Ns;
    s.lastGifNs = t.gifNs;
    s.lastVu1Count = t.vu1Count;
    s.lastGifCount = t.gifCount;
    bool print = false;
    // The first marker has no predecessor to measure from, so it only sets the starting values.
    if (s.lastMarker != 0) {
        const double between = static_cast<double>(now - s.lastMarker) / 1e6;
        const double waiting = static_cast<double>(s.waiting) / 1e6;
        const double working = between - waiting;
        const double vu1Ms = static_cast<double>(vu1) / 1e6, vif1Ms = static_cast<double>(vif1) / 1e6,
                     gifMs = static_cast<double>(gif) / 1e6;
        const double handoff = static_cast<double>(s.handoff) / 1e6;
        const double kb = static_cast<double>(s.bytes) * (1.0 / 1024);
        s.frames += 1;
        // The first 300 measured frames only build up the averages. After that, a frame longer
        // than 20 ms is reported, up to 80 times in a run.
        if (s.reports < 80 && s.frames >= 301 && between > 20.0) {
            s.reports += 1;
            char buf[768];
            // The averages are printed before this frame is added to them, so a spike does not
            // raise its own "usually" figures.
            std::snprintf(buf, sizeof buf,
                          "[gvr-spike] VIF thread: %.1f ms between vblanks, working %.1f (usually "
                          "%.1f), waiting for work %.1f; vu1 %.1f (usually %.1f, %lld runs), vif1 "
                          "%.1f (usually %.1f), gif %.1f (usually %.1f, %lld packets), the rest "
                          "%.1f; picture handoff %.1f; %u transfers (usually %.0f), %.0f KB "
                          "(usually %.0f); %zu still queued\n",
                          between, working, s.avgWorking, waiting, vu1Ms, s.avgVu1,
                          static_cast<long long>(vu1Runs), vif1Ms, s.avgVif1, gifMs, s.avgGif,
                          static_cast<long long>(gifPackets), working - vu1Ms - vif1Ms - gifMs,
                          handoff, s.transfers, s.avgTransfers, kb, s.avgKb, stillQueued);
            line = buf;
            print = true;
        }
        // For the first 30 frames this is the plain mean: 10 and then 16 give 10 + 6 / 2 = 13.
        // From then on each frame weighs 1/30, so the averages follow slow changes.
        const double w = 1.0 / std::min<double>(s.frames, 30);
        s.avgWorking += (working - s.avgWorking) * w;
        s.avgVu1 += (vu1Ms - s.avgVu1) * w;
        s.avgVif1 += (vif1Ms - s.avgVif1) * w;
        s.avgGif += (gifMs - s.avgGif) * w;
        s.avgTransfers += (s.transfers - s.avgTransfers) * w;
        s.avgKb += (kb - s.avgKb) * w;
    }
    s.lastMarker = now;
    // The sums for one frame restart here, while the averages, the last totals and the report
    // count carry on.
    s.waiting = 0;
    s.handoff = 0;
    s.bytes = 0;
    s.transfers = 0;
    return print;
}
