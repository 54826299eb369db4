// The VIF worker thread: runs VIF1 and GIF work handed over by guest memory in order, and the
// vsync hook at each frame marker.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "runtime/ps2_memory.h"
#include "vu/vif_dma.h"

bool vifWorkerEnabled() {
    static const bool enabled = std::getenv("GVR_VIFSINCRONO") == nullptr;
    return enabled;
}

void queueToVifWorker(PS2Memory& m, VifWorkItem item) {
    {
        std::lock_guard lock(m.vifQueueMutex);
        m.vifPending.fetch_add(1, std::memory_order_acq_rel);
        m.vifQueue.push_back(std::move(item));
        if (!m.vifWorkerStarted) {
            m.vifWorkerStarted = 1;
            m.vifWorker = std::thread(vifWorkerThread, &m);
        }
    }
    m.vifQueueSignal.notify_one();
}

void queueVifFrameMarker(PS2Memory& m) {
    if (!vifWorkerEnabled()) {
        if (m.vsyncHook) m.vsyncHook();
        return;
    }
    m.queuedFrames.fetch_add(1);
    queueToVifWorker(m, VifWorkItem{VifWorkItem::Kind::FrameMarker, {}});
}

namespace {

void runWorkItem(PS2Memory& m, VifWorkItem& item) {
    switch (item.kind) {
        case VifWorkItem::Kind::Vif1Data:
            vif1ProcessCommands(m, item.bytes.data(), item.bytes.size());
            break;
        case VifWorkItem::Kind::GifData: sendGifDmaData(m, std::move(item.bytes)); break;
        case VifWorkItem::Kind::FrameMarker:
            if (m.vsyncHook) m.vsyncHook();
            break;
    }
}

}  // namespace

void vifWorkerThread(PS2Memory* memory) {
    PS2Memory& m = *memory;
    for (;;) {
        VifWorkItem item;
        {
            std::unique_lock lock(m.vifQueueMutex);
            m.vifQueueSignal.wait(lock, [&] { return m.vifWorkerStop.load() || !m.vifQueue.empty(); });
            if (m.vifWorkerStop.load()) return;
            item = std::move(m.vifQueue.front());
            m.vifQueue.pop_front();
        }
        const bool frame = item.kind == VifWorkItem::Kind::FrameMarker;
        std::string failure;
        try {
            runWorkItem(m, item);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (!failure.empty()) {
            // The item stays counted as pending: the game thread's next wait sees the failure
            // and ends the run instead of spinning.
            std::fprintf(stderr, "[vif] VIF worker failed: %s\n", failure.c_str());
            std::fflush(stderr);
            {
                std::lock_guard lock(m.vifQueueMutex);
                m.vifWorkerFailure = failure;
            }
            m.vifWorkerFailed.store(true, std::memory_order_release);
            return;
        }
        if (frame) m.queuedFrames.fetch_sub(1);
        m.vifPending.fetch_sub(1, std::memory_order_acq_rel);
    }
}
