// What the banded back end's files share: its sizes and policy constants, the records of the
// queue (commands, batch items, queued primitives, band lists, batches), the spin and clock
// helpers, and the core itself: its state, and its work by concern, defined in
// banded_producer.cpp (the calling thread's queue), banded_workers.cpp (the band workers and
// their claims), banded_early.cpp (early draws), banded_copies.cpp (the shared epilogue copy
// and the feedback copy), banded_snapshots.cpp (the vblank snapshots) and banded_backend.cpp
// (GSBande's entries).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gs/banded_backend.h"
#include "gs/batch_hazards.h"
#include "gs/cpu_backend.h"

namespace gs_bande_detail {

constexpr uint32_t kPrimitiveRing = 65536;
constexpr uint32_t kDrawStateRing = 8192;
constexpr uint32_t kBatchRing = 1024;
constexpr uint32_t kClutSlots = 4096;
constexpr uint32_t kBands = 128;
constexpr uint32_t kClutEntries = 512;
constexpr uint32_t kMaxPrimitivesPerBatch = kGsBandeBatchPrimitives;
constexpr uint32_t kMaxClutItems = 2048;
constexpr int32_t kLastRow = 0x100000;
// A copy in an epilogue is split in at most this many pieces, shared by the workers waiting for it.
constexpr uint32_t kCopyChunks = 64;
constexpr uint32_t kPages = 512, kPageBytes = 8192;
// A primitive's set-up in one band, in pixels of drawing, for the estimate of a band's work.
constexpr uint32_t kSetupWeight = 32;
// The producer publishes its progress every this many primitives (see producerProgress).
constexpr uint64_t kProgressStep = 16;
// Band counts for early drawing go out every kProgressStep primitives for the first
// kStreamSteadyAfter of a batch, then every kStreamSteadyStep.
constexpr uint32_t kStreamSteadyAfter = 128;
constexpr uint64_t kStreamSteadyStep = 64;
// An early draw takes a band once it holds kEarlyEntries undrawn entries, and one sweep draws
// up to about kEarlyBudget entries.
constexpr uint32_t kEarlyEntries = 4;
constexpr uint32_t kEarlyBudget = 64;
// Another worker's home band is taken early only once it holds kForeignEntries undrawn entries
// (its own worker is behind), or by a worker idle for kForeignPatience rounds of its wait: the
// band's rows move to this worker's caches and back when their own worker draws it next.
constexpr uint32_t kForeignEntries = 32;
constexpr uint32_t kForeignPatience = 300;

enum BandCommandKind : uint32_t {
    kNone = 0,
    kWriteTransfer = 1,
    kRefreshFeedbackCopy = 2,
    kBeginTransfer = 3,
    kFillRect = 4,
    kDrawLine = 5,
    kDrawWhole = 6,
    kWritePixel = 7,
    kVSync = 8,
    kReset = 9,
};

struct BandCommand {
    std::vector<uint8_t> transferData;
    TransferRegisters transfer;
    DrawContext fillContext;
    uint32_t fillColour = 0;
    PrimitiveRecord primitive;
    uint32_t pixelPsm = 0, pixelBp = 0, pixelBw = 0, pixelX = 0, pixelY = 0, pixelValue = 0;
    uint8_t texFlushFirst = 0;
    PageSet pages;
    // VSync: per page, the bands of its batch that write it (first | last << 8), or kNoBands.
    std::vector<uint16_t> pageBands;
    // VSync: the display registers latched for this vblank (hasDisplay 1), shown with its snapshot.
    DisplayRequest display;
    uint8_t hasDisplay = 0;
};

constexpr uint16_t kNoBands = 0xFFFF;

struct BatchItem {
    Tex0Fields tex0;
    TexclutFields texclut;
    uint32_t kind = 0;
    std::unique_ptr<BandCommand> command;
};

// Whole cache lines, written past the producer's caches (see storeQueued). A triangle's set-up
// (its edges, gradients and unclipped bounds, computed once: each band it crosses only clips
// them to its rows) fills the third line; other primitives read only their first two vertices
// and so only the first two lines, and the third is neither written nor read for them.
struct alignas(64) QueuedPrimitive {
    uint64_t drawStateNumber = 0;
    uint32_t clutVersion = 0;
    uint8_t useFeedbackCopy = 0;
    uint8_t hasTriangle = 0;  // `setup` holds its set-up
    GsVertex vertices[3];
    TriangleSetup setup;
};
static_assert(sizeof(QueuedPrimitive) == 192 && offsetof(QueuedPrimitive, setup) == 136 &&
              offsetof(QueuedPrimitive, vertices) + 2 * sizeof(GsVertex) <= 128);

// Band-list entries are primitive numbers (the ring slot their low bits), with this bit set for
// a triangle, whose record fills three lines rather than two: the band that draws the entry
// before it fetches its lines in advance.
constexpr uint32_t kThreeLineEntry = 0x80000000u;

// Band-list entries per cache line.
constexpr uint32_t kLineEntries = 16;

inline void queueFence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// The primitive numbers of each band of one batch, in submission order. Sets are lent to the
// batches that hold primitives and given back when they retire, so the few in use stay warm
// in the cache and keep their capacity.
// A used band's entries are the first `count` of its list's storage (the counts are set as the
// batch closes, for its used bands only), which grows by doubling and is kept when the list is
// emptied.
struct BandLists {
    std::vector<uint32_t> lists[kBands];
    uint32_t count[kBands] = {};
    // Sets drawn early: each list's storage, on whole cache lines, which never moves (room for a
    // full batch is kept). Early draws and the bands read these, away from the counts.
    alignas(64) uint32_t* entries[kBands] = {};
};

struct BandBatch {
    BandLists* bandLists = nullptr;
    // Some of its bands were drawn while the producer was still filling it (see streamBatch).
    uint8_t streamed = 0;
    std::vector<BatchItem> items;
    uint32_t clutStart = 0;
    uint32_t clutItems = 0;
    uint32_t usedBands[kBands] = {};
    std::atomic<uint32_t> usedBandCount{0};
    uint32_t commandKind = 0;
    std::unique_ptr<BandCommand> command;
    uint64_t primitiveCounterAtClose = 0;
    uint64_t drawStateCounterAtClose = 0;
};

template <typename T>
struct alignas(64) Shared {
    std::atomic<T> value{0};
};

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spin with a pause, then yield before each re-test, until the condition holds.
template <typename Condition>
inline void spinUntil(Condition done, uint32_t pauses) {
    for (uint32_t tries = 0; !done(); ++tries) {
        if (tries < pauses) cpuPause();
        else std::this_thread::yield();
    }
}

using Clock = std::chrono::steady_clock;
inline uint64_t microsSince(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}
inline void addTo(std::atomic<uint64_t>& counter, uint64_t value) { counter.fetch_add(value, std::memory_order_relaxed); }

inline bool envSet(const char* name) { return std::getenv(name) != nullptr; }
inline bool drawingSkipped() {
    static const bool on = envSet("GVR_GSSENZADISEGNO");
    return on;
}

// The core of a GSBande: its state (the producer's, the workers', what they share) and its work.
struct alignas(64) BandeCore {
    GSCpuBackend inner;
    uint8_t* localMemory = nullptr;
    uint32_t localMemorySize = 0;
    uint32_t workerCount = 1;

    std::vector<QueuedPrimitive> primitiveRing = std::vector<QueuedPrimitive>(kPrimitiveRing);
    std::vector<DrawState> drawStateRing = std::vector<DrawState>(kDrawStateRing);
    std::unique_ptr<BandBatch[]> batches = std::make_unique<BandBatch[]>(kBatchRing);
    std::vector<uint16_t> clutRing = std::vector<uint16_t>(size_t{kClutSlots} * kClutEntries);

    // Batch, band and ring positions are monotonic 64-bit sequence numbers.
    Shared<uint64_t> prologueClaimed, prologueDone, batchesPublished, batchesRetired, bandsDone,
        epilogueClaimed, primitivesRetired, drawStatesRetired;
    Shared<uint32_t> sleepingWorkers;
    // Per band, the number + 1 of the last batch whose band a worker took.
    struct alignas(64) BandTaken {
        std::atomic<uint64_t> batch[kBands] = {};
    };
    BandTaken bandTaken;
    // Each worker's home bands, drawn first so that a band's rows stay in one worker's cache
    // from batch to batch (it then takes what is left anywhere): byte w of `homeEnds` is the end
    // of worker w's bands, the next worker's start (the bands split the last frame's estimated
    // work by the workers' speeds). Before the first such frame (homeEnds 0), worker w of W
    // takes bands w * S / W to (w + 1) * S / W - 1 (S: `homeSpan`, the bands the recent frames
    // reached).
    Shared<uint64_t> homeEnds;
    Shared<uint32_t> homeSpan;
    // Each worker's drawing pace, counted by the worker on a line of its own: the cycles spent
    // drawing entries and their work (pixels drawn, and kSetupWeight an entry, as the bands'
    // estimates count it). The producer reads them at each vblank to split the home bands by
    // the workers' speeds (see paceShares).
    struct alignas(64) WorkerPace {
        std::atomic<uint64_t> cycles{0}, work{0};
    };
    WorkerPace pace[8];
    // The producer's progress through the open batch (its primitive count, stored at the first
    // primitive of a batch and every kProgressStep primitives): an idle worker that sees it move
    // keeps yielding instead of sleeping, since a batch is being filled and a wake-up would delay
    // its start; it also tells the workers that early drawing may have new entries.
    Shared<uint64_t> producerProgress;
    // The running shared copy: the high 32 bits its number, bits 16 to 31 its chunk count, the
    // low 16 bits the next chunk to claim (none is left once they reach the count); the chunks
    // finished; the copy's arguments, written by the worker that runs the epilogue before it
    // publishes the number. A copy of listed pages has a chunk per `copyPiece` of them (in
    // `copyList`), so that the few pages a vblank leaves are shared out rather than falling
    // into one worker's chunk of the memory; otherwise the bytes are split in kCopyChunks.
    Shared<uint64_t> copyClaim;
    Shared<uint32_t> copyChunksDone;
    uint8_t* copyTarget = nullptr;
    const uint8_t* copySource = nullptr;
    uint32_t copyBytes = 0;
    uint32_t copyListed = 0, copyPiece = 0;
    uint16_t copyList[kPages] = {};
    uint64_t copyNumber = 0;
    // A vblank snapshot taken while its batch is drawn: a page is copied as soon as every band
    // of the batch that writes it is done (at once when none does), by the workers that finish
    // a band or wait at the barrier; the closing command copies what is left. `active` allows
    // claims; `inFlight` counts the workers inside a claim, which the closing command waits out.
    struct EarlySnapshot {
        std::atomic<uint8_t> active{0};
        std::atomic<uint32_t> inFlight{0};
        std::atomic<uint64_t> bandsDone[2] = {};
        std::atomic<uint64_t> claimed[8] = {};
        PageSet pages;
        const uint16_t* pageBands = nullptr;
        uint8_t* target = nullptr;
        int32_t index = -1;
    };
    EarlySnapshot early;
    // Early drawing: while the producer fills a batch that no earlier batch holds up and that
    // has no items yet, idle workers draw the entries of its bands queued so far, each band by
    // one worker at a time and in order. The producer publishes each band's entry count every
    // kProgressStep primitives. `streamBatch` is the batch's number + 1 while this is allowed
    // (0 otherwise) and `streamSet` the list set it fills; each set's `busy` counts the workers
    // inside an early draw of its batch, which that batch's prologue waits out. An item stops the
    // early drawing: the entries drawn so far precede it and, by the hazard tests that admitted
    // it, do not interact with it, as if it had run first.
    // The batch after one closed only because it was full may be drawn early while that one is
    // still drawn (see publishStream): a band of it only once the full batch's prologue is done
    // and its own band of that batch is (`bandFinished`), when that batch uses it.
    Shared<uint64_t> streamBatch;
    Shared<uint32_t> streamSet;
    struct alignas(64) StreamBands {
        std::atomic<uint32_t> published[kBands] = {};
        std::atomic<uint32_t> drawn[kBands] = {};
        // The number + 1 of the full batch still drawn when this set's batch began to be drawn
        // early (0: none), and the bands it uses.
        alignas(64) std::atomic<uint64_t> previous{0};
        std::atomic<uint64_t> previousBands[2] = {};
        alignas(64) std::atomic<uint32_t> busy{0};
    };
    StreamBands stream[2];
    // Each band's flag alone on its line: the workers that take other bands do not contend for it.
    struct alignas(64) Flag {
        std::atomic<uint8_t> value{0};
    };
    Flag held[kBands];
    // Per band, the number + 1 of the last batch whose band was drawn to its end.
    struct alignas(64) BandFinished {
        std::atomic<uint64_t> batch[kBands] = {};
    };
    BandFinished bandFinished;
    // The band lists of batches that may be drawn early: every list holds room for a full
    // batch, so that appending never moves entries a worker reads. Two sets, so that the batch
    // after a full one can stream while that one is drawn (the full one still holds its set
    // while its last bands are drawn); each set, once made, stays.
    static constexpr int kStreamSets = 2;
    std::unique_ptr<BandLists> streamLists[kStreamSets];
    std::atomic<uint8_t> stopping{0};
    std::atomic<uint8_t> workerFailed{0};
    std::atomic<uint64_t> closedBatches{0};
    // Counted by each worker on a line of its own, apart from what the producer reads for every
    // primitive.
    Shared<uint64_t> earlyDraws[8];

    // Every band-list set made so far, and those not lent to a batch (the last returned on top).
    std::vector<std::unique_ptr<BandLists>> bandListSets;
    std::vector<BandLists*> freeBandLists;
    std::mutex bandListMutex;

    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    std::vector<std::thread> workers;
    uint8_t started = 0;
    uint8_t onCaller = 0;  // a worker failed: every operation now runs on the calling thread

    // Producer state.
    alignas(64) uint64_t openBatch = 0;
    uint64_t primitiveCounter = 0, drawStateCounter = 0, drawStatesPublished = 0;
    uint32_t primitivesInOpenBatch = 0, clutCounter = 0;
    DrawState lastDrawState;
    uint8_t drawStateStale = 1;
    // What queuing a primitive reads of `lastDrawState`, taken once per pushed state: the row
    // offset in pixels, the scissor's rows, its width (at least one column) and whether the
    // primitive type is a triangle.
    int32_t stateOffsetY = 0, stateScissorTop = 0, stateScissorBottom = 0;
    float stateScissorWidth = 1.0f;
    uint8_t stateTriangle = 0;
    uint8_t texFlushPending = 0;
    // The previous drawing operation sampled the feedback copy, with no TEXFLUSH, CLUT load,
    // ordinary textured primitive or whole-primitive command since; the pages copied in this run.
    uint8_t feedbackRunActive = 0;
    PageSet copiedPages;
    // The texture source of primitives that sample what they draw: local memory as it was before
    // their feedback run, page by page (created on first use, written only by closing commands).
    std::vector<uint8_t> feedbackCopy;
    // Primitives given to drawPrimitive and not yet added to the statistics: they are added at
    // each batch close and drain, so that queuing one is no locked operation (which would also
    // wait for the primitive's stores to reach the cache).
    uint64_t uncountedPrimitives = 0;
    PageSet pendingWriteHigh, pendingWriteLow, pendingReadHigh, pendingReadLow, pendingTouched;
    uint8_t pendingReads = 0;  // the read sets are not empty
    // The pages of the write sets (either part) and of the read sets lie within these ranges:
    // a primitive whose pages lie outside them skips the page-by-page tests.
    PageRange pendingWriteRange, pendingReadRange;
    // The footprint's view of `lastDrawState`.
    FootprintSetup footprintSetup;
    // The frame and depth pages the open batch's primitives of `lastDrawState` entered into the
    // page-writer tables and the pending sets (where each page has one layout signature).
    PageSet enteredFrame, enteredDepth;
    // The frame and depth pages of the draw state's whole scissor rectangle, and whether all of
    // them are entered already: then every primitive's are (its footprint lies within the scissor).
    PageRect scissorFrame, scissorDepth;
    uint8_t frameAllEntered = 0, depthAllEntered = 0;
    // The bands reached since the last vblank, and before it (for the workers' home bands).
    uint32_t frameSpan = 0, lastFrameSpan = 0;
    // The open batch's early drawing: 0 not yet allowed, 1 allowed, 2 stopped by an item.
    uint8_t streamState = 0;
    // Bands appended to since their counts were last published; the batch that last took
    // `streamLists` (it is free again once that batch has retired).
    uint64_t streamDirty[2] = {};
    uint64_t streamListsBatch[kStreamSets] = {~uint64_t{0}, ~uint64_t{0}};
    // The open batch follows one closed only because it was full (1), which may still be drawn
    // while this one is drawn early: its primitives are also tested against that batch's
    // pending sets, kept here, and one that would have closed it ends the overlap (0). The
    // full batch's bands and page-writer tag.
    uint8_t overlapOpen = 0;
    PageSet previousWriteHigh, previousWriteLow, previousReadHigh, previousReadLow;
    PageRange previousWriteRange, previousReadRange;
    uint8_t previousReads = 0;
    uint32_t previousTag = 0;
    uint64_t previousBands[2] = {};
    uint32_t queuedCbp0 = 0, queuedCbp1 = 0;
    // The open batch's estimated work per band: per primitive, its rows in the band times its
    // width there, plus a set-up share. The bands are claimed largest first, so that the last
    // claims of a batch are short.
    uint64_t bandWeights[kBands] = {};
    // The open batch's entry count per band and its used bands, kept by the producer alone and
    // handed to the batch's lists as it closes: the lists' counts are read and cleared by
    // workers, and every store to a line a worker last held would wait for that line.
    uint32_t openCounts[kBands] = {};
    uint32_t openUsedCount = 0;
    // A streamed set's entries are gathered here a cache line per band and written to the list
    // a whole line at a time past the producer's caches (see storeEntryLine): the list's lines
    // were last read by workers, and plain stores to them would each wait for those copies to
    // be dropped. A band's last, partial line is written as the batch closes; early draws
    // only read whole lines.
    alignas(64) uint32_t lineEntries[kBands][kLineEntries] = {};
    // A band's first line is published before it is whole (the batch's first entries would
    // otherwise wait for 16 of them): its entries so far are stored to the list at once and
    // `directEnd` is their end; while the batch is open the rest of that line follows the same
    // way, never rewriting entries a worker may be reading (the close writes the line whole, the
    // stored entries with the values they hold: see storeLastEntries).
    uint32_t directEnd[kBands] = {};

    PageWriterTables pageWriters;
    PageSet transferPages;
    // Pages the batches closed since the last vblank may have written (every page when a
    // batch held a command other than primitives), handed to the vblank command.
    PageSet writtenSinceVSync;
    uint8_t inlineTransfer = 0;

    // Display snapshots, each with the display registers of its vblank when they were latched.
    std::vector<uint8_t> displaySnapshots[3];
    DisplayRequest snapshotDisplay[3];
    uint8_t snapshotHasDisplay[3] = {};
    // Producer side: the registers latched for the next vblank.
    DisplayRequest latchedDisplay;
    uint8_t displayLatched = 0;
    // Per snapshot, the pages of local memory that may differ from it: a vblank snapshot
    // copies only those (the same bytes as a copy of everything).
    PageSet snapshotStale[3];
    std::mutex snapshotMutex;
    int32_t latestSnapshot = -1, snapshotInUse = -1;
    std::atomic<uint64_t> vsyncsRetired{0};
    uint64_t vsyncsIssued = 0;
    std::mutex paceMutex;
    std::condition_variable paceCondition;
    std::atomic<uint32_t> producerWaiting{0};
    // The estimated work per band of the batches closed since the last vblank (see bandWeights).
    uint64_t frameWeights[kBands] = {};
    // The producer's last reading of `pace` and each worker's smoothed speed (work a cycle; 0
    // until it has drawn).
    uint64_t paceCycles[8] = {}, paceWork[8] = {};
    double workerSpeed[8] = {};

    // What the files share in line: the few accessors, and what the hot paths of more than one of
    // them call.
    BandBatch& batchAt(uint64_t n) { return batches[n % kBatchRing]; }
    uint16_t* clutSlot(uint64_t version) { return clutRing.data() + (version % kClutSlots) * kClutEntries; }
    uint32_t batchTag() const { return static_cast<uint32_t>(openBatch + 1); }
    bool openBatchHoldsWork() { return primitivesInOpenBatch != 0 || !batchAt(openBatch).items.empty(); }

    // After a worker failed: wait for the queue, stop the workers and draw on the caller from now on.
    // One load on the hot paths; the fall-back itself out of line.
    __attribute__((always_inline)) void fallBackIfFailed() {
        if (workerFailed.load(std::memory_order_acquire) && !onCaller) [[unlikely]]
            fallBackToCaller();
    }

    bool isStreamLists(const BandLists* lists) const { return streamSetOf(lists) >= 0; }
    int streamSetOf(const BandLists* lists) const {
        if (lists == nullptr) return -1;
        return lists == streamLists[0].get() ? 0 : lists == streamLists[1].get() ? 1 : -1;
    }

    static void markEveryPage(PageSet& set) {
        for (uint64_t& w : set.words) w = ~uint64_t{0};
    }

    // Runs one piece of deferred work; a failure is reported once and the drawing moves to the caller.
    template <typename Work>
    void guarded(Work work) {
        try {
            work();
        } catch (const std::exception& e) {
            reportFailure(e.what());
        } catch (...) {
            reportFailure("unknown exception");
        }
    }

    // Fetches the queued record of a band-list entry ahead (the third line only for a triangle's
    // set-up): the producer wrote it from another core, past its caches.
    void prefetchRecord(uint32_t entry) const {
        const char* record = reinterpret_cast<const char*>(&primitiveRing[entry % kPrimitiveRing]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
        if (entry & kThreeLineEntry) __builtin_prefetch(record + 128);
    }

    // The worker's home bands, first to end (see homeEnds).
    void homeBands(uint32_t worker, uint32_t& first, uint32_t& end) const {
        if (const uint64_t ends = homeEnds.value.load(std::memory_order_relaxed); ends != 0) {
            first = worker == 0 ? 0 : static_cast<uint32_t>(ends >> (8 * (worker - 1))) & 0xFFu;
            end = static_cast<uint32_t>(ends >> (8 * worker)) & 0xFFu;
            return;
        }
        const uint32_t span = std::min(homeSpan.value.load(std::memory_order_relaxed), kBands);
        first = worker * span / workerCount;
        end = (worker + 1) * span / workerCount;
    }

    // Stores the band's entries from `directEnd` to `end` (within its first line) plainly; 0
    // again once the line is whole.
    void storeDirect(BandLists& lists, uint32_t band, uint32_t end) {
        const uint32_t from = directEnd[band];
        std::memcpy(lists.entries[band] + from, lineEntries[band] + from, (end - from) * sizeof(uint32_t));
        directEnd[band] = end;
    }

    // Starts the workers with the first queued work (the test in line: queuing a primitive calls it).
    void startWorkers() {
        if (started || onCaller) return;
        started = 1;
        std::printf("[gvr] GS: disegno su %u thread\n", workerCount);
        std::fflush(stdout);
        workers.reserve(workerCount);
        for (uint32_t i = 0; i < workerCount; ++i) workers.emplace_back([this, i] { workerMain(i); });
    }

    // The rest by concern, each in its own file; those declared inline are called only from
    // there.
    // Made and stopped with its GSBande (banded_backend.cpp).
    explicit BandeCore(uint32_t workers);
    ~BandeCore();

    // The producer: the draw-state ring, each primitive's footprint and hazard tests against the
    // open batch, its queuing into the ring and the bands' lists, batches and their closing, CLUT
    // loads (banded_producer.cpp).
    __attribute__((always_inline)) inline void appendStreamed(BandLists& lists, uint32_t band, uint32_t count,
                                                              uint32_t entry);
    BandLists* borrowBandLists();
    void returnBandLists(BandLists* lists);
    inline void orderBandsByWork(BandBatch& b);
    void closeBatch(uint32_t kind, std::unique_ptr<BandCommand> command, bool full = false);
    inline void countPrimitives();
    void drain();
    [[gnu::noinline]] bool overlapPagesMeet(const PrimitiveFootprint& f, bool samplesMemory);
    [[gnu::noinline]] bool overlapLayoutsDiffer(const PrimitiveFootprint& f, const DrawContext& c, bool frameUsed,
                                                bool depthUsed);
    inline bool overlapLive();
    [[gnu::noinline]] void endOverlap();
    inline void stopStream();
    void queueInline(uint32_t kind, std::unique_ptr<BandCommand> command);
    inline void pushDrawState(const DrawState& state);
    __attribute__((noinline)) void pushChangedDrawState(const DrawState& state);
    inline void closeWithPrimitive(uint32_t kind, const PrimitiveRecord& r);
    void drawPrimitive(const PrimitiveRecord& r);
    __attribute__((always_inline)) inline void queuePrimitive(const PrimitiveRecord& r, const PrimitiveFootprint& f,
                                                              uint8_t useFeedbackCopy);
    inline void drawOnCaller(const PrimitiveRecord& r);
    inline bool clutLoadWanted(const Tex0Fields& t);
    void loadClut(const Tex0Fields& t, const TexclutFields& tc);

    // The band workers: their threads, each batch's prologue, bands claimed home bands first,
    // epilogue, and the closing commands (banded_workers.cpp).
    void stopWorkers();
    inline void waitRetired();
    void splitHomeBands();
    inline void paceShares(double* shares);
    [[gnu::noinline, gnu::cold]] void fallBackToCaller();
    inline void runCommand(uint32_t kind, BandCommand* c);
    void reportFailure(const char* what);
    inline void runPrologue(BandBatch& b);
    inline void drawBand(BandBatch& b, uint32_t band, DrawSetup* setup, uint32_t worker);
    const uint32_t* drawEntries(const uint32_t* begin, const uint32_t* end, uint32_t band, DrawSetup* setup,
                                uint32_t worker, const std::atomic<uint64_t>* stop = nullptr, uint64_t going = 0,
                                const uint32_t* nextVisit = nullptr);
    inline void runEpilogue(BandBatch& b, uint64_t number);
    inline void runBatch(uint64_t number, DrawSetup* setup, uint32_t worker);
    void workerMain(uint32_t index);

    // Early draws: the lists a batch may be drawn from while it is filled, the producer's
    // publishing of their counts, and the workers' draws of them (banded_early.cpp).
    inline bool streamListsFree(int set);
    BandLists* takeBandLists();
    void publishStream(BandBatch& b);
    bool drawStream(DrawSetup* setup, uint32_t worker, uint32_t& band, bool patient);

    // Copies an epilogue shares with the waiting workers, and the feedback copy (banded_copies.cpp).
    bool helpCopy();
    void sharedCopy(uint8_t* target, const uint8_t* source, uint32_t bytes, const PageSet* pages);
    void refreshFeedbackCopy(const PageSet& pages);

    // Vblank snapshots of local memory and their display registers (banded_snapshots.cpp).
    inline int32_t snapshotTarget(const PageSet* written);
    inline void publishSnapshot(int32_t index, const DisplayRequest* display);
    inline const DisplayRequest* takeLatchedDisplay();
    void beginEarlySnapshot(BandBatch& b);
    void noteBandDone(uint32_t band);
    bool copyReadyPages(uint32_t worker = 8);
    void finishEarlySnapshot(const DisplayRequest* display);
    void endEarlySnapshot();
    void takeSnapshot(const PageSet* written = nullptr, const DisplayRequest* display = nullptr);
    void retireVSync();
};

}  // namespace gs_bande_detail

// What GSBande holds (declared in banded_backend.h).
struct GSBandeCore : gs_bande_detail::BandeCore {
    using BandeCore::BandeCore;
};
