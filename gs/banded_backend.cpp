#include "gs/banded_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gs/batch_hazards.h"
#include "gs/cpu_backend.h"
#include "gs/gs_diagnostics.h"
#include "gs/raster_core.h"
#include "runtime/copy_block.h"

GsBandeStatistics gsBandeStatistics;

namespace gs_bande_detail {
std::atomic<void (*)(uint32_t kind)> commandHook{nullptr};
}  // namespace gs_bande_detail

namespace {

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

// A slot written with plain stores (a triangle's with one worker, and every slot under the
// thread sanitizer).
void storeQueuedPlain(QueuedPrimitive& to, uint64_t drawStateNumber, uint32_t clutVersion, uint8_t useFeedbackCopy,
                      uint8_t hasTriangle, const GsVertex* vertices) {
    to.drawStateNumber = drawStateNumber;
    to.clutVersion = clutVersion;
    to.useFeedbackCopy = useFeedbackCopy;
    to.hasTriangle = hasTriangle;
    std::memcpy(to.vertices, vertices, sizeof to.vertices);
}

// A ring slot (a triangle's only with several workers) is written with non-temporal stores:
// the workers that read it then take it from memory instead of from the producer's cache, whose
// every probe would hold up the producer.
// They are ordered only by queueFence, which precedes every store that hands slots to workers.
// The slot is assembled in registers, whole lines at a time (the set-up's padding zero), since
// clearing a copy of it first would be a slow string store; without a triangle set-up only the
// first two lines. (Plain stores under the thread sanitizer, which does not see these.)
void storeQueued(QueuedPrimitive& to, uint64_t drawStateNumber, uint32_t clutVersion, uint8_t useFeedbackCopy,
                 const GsVertex* vertices, const TriangleSetup* setup) {
    static_assert(offsetof(QueuedPrimitive, clutVersion) == 8 && offsetof(QueuedPrimitive, useFeedbackCopy) == 12 &&
                  offsetof(QueuedPrimitive, hasTriangle) == 13 && offsetof(QueuedPrimitive, vertices) == 16 &&
                  sizeof(QueuedPrimitive) == 192 && sizeof(GsVertex) * 3 == 120 && sizeof(TriangleSetup) == 48 &&
                  std::is_trivially_copyable_v<TriangleSetup>);
    const uint8_t hasTriangle = setup != nullptr ? 1 : 0;
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
    __m128i* d = reinterpret_cast<__m128i*>(&to);
    const uint64_t fields = uint64_t{clutVersion} | uint64_t{useFeedbackCopy} << 32 | uint64_t{hasTriangle} << 40;
    _mm_stream_si128(d, _mm_set_epi64x(static_cast<int64_t>(fields), static_cast<int64_t>(drawStateNumber)));
    const char* v = reinterpret_cast<const char*>(vertices);
    for (int i = 0; i < 7; ++i) _mm_stream_si128(d + 1 + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * i)));
    if (setup == nullptr) return;
    const char* t = reinterpret_cast<const char*>(setup);
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 112));
    _mm_stream_si128(d + 8, _mm_unpacklo_epi64(last, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t))));
    _mm_stream_si128(d + 9, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8)));
    _mm_stream_si128(d + 10, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 24)));
    _mm_stream_si128(d + 11, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 40)));
#else
    storeQueuedPlain(to, drawStateNumber, clutVersion, useFeedbackCopy, hasTriangle, vertices);
    if (setup != nullptr) to.setup = *setup;
#endif
}

// Band-list entries per cache line.
constexpr uint32_t kLineEntries = 16;

// A whole line of band-list entries, written as storeQueued writes a slot.
void storeEntryLine(uint32_t* to, const uint32_t* line) {
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
    for (int i = 0; i < 4; ++i)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to) + i, _mm_load_si128(reinterpret_cast<const __m128i*>(line) + i));
#else
    std::memcpy(to, line, kLineEntries * sizeof(uint32_t));
#endif
}

// A band's last, partial line of entries as its batch closes: those from `from` on are new, and
// the whole line is written past the producer's caches as storeEntryLine does (the entries
// before `from`, which a worker may be reading, get the same values again). Plain stores, which
// would each wait for a worker's copy of the line to be dropped, only of the new entries under
// the thread sanitizer.
void storeLastEntries(uint32_t* lineStart, const uint32_t* line, uint32_t from, uint32_t end) {
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
    (void)from;
    (void)end;
    storeEntryLine(lineStart, line);
#else
    std::memcpy(lineStart + from, line + from, (end - from) * sizeof(uint32_t));
#endif
}

void queueFence() {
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

// A primitive's width by window row, for the estimate of a band's work: a triangle's grows
// linearly from its top vertex to the middle one and shrinks to the bottom one; other
// primitives keep their box's width.
struct WidthProfile {
    float top = 0, middle = 0, bottom = 0, widest = 0, upper = 0, lower = 0;
    bool triangle = false;

    WidthProfile(const PrimitiveRecord& r, float boxWidth, float offsetY) : widest(boxWidth) {
        const uint8_t type = r.state.prim.type;
        if (type < 3 || type > 5) return;
        triangle = true;
        const GsVertex* v[3] = {&r.vertices[0], &r.vertices[1], &r.vertices[2]};
        if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
        if (v[2]->y < v[1]->y) std::swap(v[1], v[2]);
        if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
        top = v[0]->y - offsetY;
        middle = v[1]->y - offsetY;
        bottom = v[2]->y - offsetY;
        const float height = bottom - top;
        const float longX = height > 0 ? v[0]->x + (v[2]->x - v[0]->x) * ((middle - top) / height) : v[0]->x;
        widest = std::fabs(v[1]->x - longX);
        upper = middle > top ? widest / (middle - top) : 0;
        lower = bottom > middle ? widest / (bottom - middle) : 0;
    }

    float at(float y) const {
        if (!triangle) return widest;
        if (y <= middle) return middle > top ? (y - top) * upper : widest;
        return bottom > middle ? (bottom - y) * lower : widest;
    }
};

template <typename T>
struct alignas(64) Shared {
    std::atomic<T> value{0};
};

void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spin with a pause, then yield before each re-test, until the condition holds.
template <typename Condition>
void spinUntil(Condition done, uint32_t pauses) {
    for (uint32_t tries = 0; !done(); ++tries) {
        if (tries < pauses) cpuPause();
        else std::this_thread::yield();
    }
}

using Clock = std::chrono::steady_clock;
uint64_t microsSince(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}
void addTo(std::atomic<uint64_t>& counter, uint64_t value) { counter.fetch_add(value, std::memory_order_relaxed); }

// The producer's wait: the spin, with the time it took added to producerWaitMicros.
template <typename Condition>
void producerWait(Condition done) {
    if (done()) return;
    const Clock::time_point start = Clock::now();
    spinUntil(done, 1999);
    addTo(gsBandeStatistics.producerWaitMicros, microsSince(start));
}

bool envSet(const char* name) { return std::getenv(name) != nullptr; }
bool drawingSkipped() {
    static const bool on = envSet("GVR_GSSENZADISEGNO");
    return on;
}
bool texturedWhole() {
    static const bool on = envSet("GVR_GSTUTTOSOLO");
    return on;
}

bool indexedFormat(uint8_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }

// Whether two draw states hold the same bytes: one pass of vector compares with one branch
// (the library compare branches per block). Out of line: in line, it changed how the rest of
// the producer's path was inlined, and triangles queued slower.
[[gnu::noinline]] bool sameBytes(const DrawState& a, const DrawState& b) {
    static_assert(std::is_trivially_copyable_v<DrawState>);
#if defined(__SSE2__)
    constexpr size_t kWhole = sizeof(DrawState) / 16 * 16;
    static_assert(sizeof(DrawState) - kWhole == 8);
    const char* x = reinterpret_cast<const char*>(&a);
    const char* y = reinterpret_cast<const char*>(&b);
    __m128i differ = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + kWhole)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + kWhole)));
#pragma GCC unroll 16
    for (size_t i = 0; i < kWhole; i += 16)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    return std::memcmp(&a, &b, sizeof(DrawState)) == 0;
#endif
}

// The draw-state fields whose change pushes a new ring entry.
bool sameDrawState(const DrawState& a, const DrawState& b) {
    const DrawContext &x = a.context, &y = b.context;
    const Tex0Fields &s = x.tex0, &t = y.tex0;
    return x.fbp == y.fbp && x.fbw == y.fbw && x.fpsm == y.fpsm && x.fbmsk == y.fbmsk && x.scax0 == y.scax0 &&
           x.scax1 == y.scax1 && x.scay0 == y.scay0 && x.scay1 == y.scay1 && s.tbp0 == t.tbp0 && s.tbw == t.tbw &&
           s.tpsm == t.tpsm && s.tw == t.tw && s.th == t.th && s.tcc == t.tcc && s.tfx == t.tfx && s.cbp == t.cbp &&
           s.cpsm == t.cpsm && s.csm == t.csm && s.csa == t.csa && x.ofx == y.ofx && x.ofy == y.ofy &&
           x.zbp == y.zbp && x.zpsm == y.zpsm && x.zmsk == y.zmsk && x.tex1 == y.tex1 && x.clamp == y.clamp &&
           x.alpha == y.alpha && x.test == y.test && x.fba == y.fba && a.prim.type == b.prim.type &&
           a.prim.iip == b.prim.iip && a.prim.tme == b.prim.tme && a.prim.fge == b.prim.fge &&
           a.prim.abe == b.prim.abe && a.prim.fst == b.prim.fst && a.prim.ctxt == b.prim.ctxt && a.ta0 == b.ta0 &&
           a.aem == b.aem && a.ta1 == b.ta1 && a.pabe == b.pabe && a.fogR == b.fogR && a.fogG == b.fogG &&
           a.fogB == b.fogB && a.texWidth == b.texWidth && a.texHeight == b.texHeight &&
           a.linearFilter == b.linearFilter;
}

}  // namespace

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

uint32_t gsBandeDefaultWorkers() {
    const uint32_t n = std::thread::hardware_concurrency();
    uint32_t count = std::min<uint32_t>(std::max<uint32_t>(n, 2) - 1, 6);
    if (const char* v = std::getenv("GVR_GSTHREAD")) {
        const int wanted = std::atoi(v);
        count = wanted < 2 ? 1 : wanted > 8 ? 8 : static_cast<uint32_t>(wanted);
    }
    return count;
}

struct alignas(64) GSBandeCore {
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

    __attribute__((always_inline)) void appendStreamed(BandLists& lists, uint32_t band, uint32_t count, uint32_t entry) {
        uint32_t* line = lineEntries[band];
        line[count % kLineEntries] = entry;
        if (count % kLineEntries == kLineEntries - 1) {
            if (directEnd[band] == 0) {
                storeEntryLine(lists.entries[band] + (count & ~(kLineEntries - 1)), line);
            } else {
                storeDirect(lists, band, kLineEntries);
                directEnd[band] = 0;
            }
        }
    }

    // Stores the band's entries from `directEnd` to `end` (within its first line) plainly; 0
    // again once the line is whole.
    void storeDirect(BandLists& lists, uint32_t band, uint32_t end) {
        const uint32_t from = directEnd[band];
        std::memcpy(lists.entries[band] + from, lineEntries[band] + from, (end - from) * sizeof(uint32_t));
        directEnd[band] = end;
    }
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

    explicit GSBandeCore(uint32_t workers) : workerCount(workers != 0 ? std::min<uint32_t>(workers, 8) : gsBandeDefaultWorkers()) {
        bandListSets.reserve(kBatchRing);
        freeBandLists.reserve(kBatchRing);
    }

    ~GSBandeCore() { stopWorkers(); }

    BandBatch& batchAt(uint64_t n) { return batches[n % kBatchRing]; }
    uint16_t* clutSlot(uint64_t version) { return clutRing.data() + (version % kClutSlots) * kClutEntries; }
    uint32_t batchTag() const { return static_cast<uint32_t>(openBatch + 1); }

    BandLists* borrowBandLists() {
        std::lock_guard lock(bandListMutex);
        if (freeBandLists.empty()) {
            bandListSets.push_back(std::make_unique<BandLists>());
            return bandListSets.back().get();
        }
        BandLists* lists = freeBandLists.back();
        freeBandLists.pop_back();
        return lists;
    }

    void returnBandLists(BandLists* lists) {
        std::lock_guard lock(bandListMutex);
        freeBandLists.push_back(lists);
    }

    void startWorkers() {
        if (started || onCaller) return;
        started = 1;
        std::printf("[gvr] GS: disegno su %u thread\n", workerCount);
        std::fflush(stdout);
        workers.reserve(workerCount);
        for (uint32_t i = 0; i < workerCount; ++i) workers.emplace_back([this, i] { workerMain(i); });
    }

    // Stops and joins every worker; queued work is finished first.
    void stopWorkers() {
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

    void waitRetired() {
        spinUntil([&] { return batchesRetired.value.load(std::memory_order_acquire) == openBatch; }, 1999);
    }

    bool openBatchHoldsWork() { return primitivesInOpenBatch != 0 || !batchAt(openBatch).items.empty(); }

    // Orders the open batch's used bands by estimated work, largest first (first use breaks
    // ties), and clears the estimates.
    void orderBandsByWork(BandBatch& b) {
        const uint32_t used = b.usedBandCount.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < used; ++i) frameWeights[b.usedBands[i]] += bandWeights[b.usedBands[i]];
        if (b.streamed) {
            // What is left of each band after its early draws (those still running count as left),
            // in floating point: the weights only order the bands.
            const StreamBands& st = stream[streamSetOf(b.bandLists)];
            for (uint32_t i = 0; i < used; ++i) {
                const uint32_t band = b.usedBands[i];
                const uint32_t size = b.bandLists->count[band];
                const uint32_t drawn = std::min(st.drawn[band].load(std::memory_order_relaxed), size);
                bandWeights[band] = static_cast<uint64_t>(static_cast<float>(bandWeights[band]) *
                                                          (static_cast<float>(size - drawn) / static_cast<float>(size)));
            }
        }
        for (uint32_t i = 1; i < used; ++i) {
            const uint32_t band = b.usedBands[i];
            const uint64_t weight = bandWeights[band];
            uint32_t j = i;
            for (; j > 0 && bandWeights[b.usedBands[j - 1]] < weight; --j) b.usedBands[j] = b.usedBands[j - 1];
            b.usedBands[j] = band;
        }
        for (uint32_t i = 0; i < used; ++i) bandWeights[b.usedBands[i]] = 0;
    }

    // `full`: the batch closes only because it holds the most primitives a batch may (see overlapOpen).
    void closeBatch(uint32_t kind, std::unique_ptr<BandCommand> command, bool full = false) {
        startWorkers();
        BandBatch& b = batchAt(openBatch);
        streamDirty[0] = streamDirty[1] = 0;
        const bool streamed = isStreamLists(b.bandLists);
        uint64_t usedMask[2] = {};
        for (uint32_t i = 0; i < openUsedCount; ++i) {
            const uint32_t band = b.usedBands[i];
            usedMask[band >> 6] |= uint64_t{1} << (band & 63);
            const uint32_t count = openCounts[band];
            // A streamed list's last line, when it holds entries not stored yet (a first line
            // published early holds some already).
            const uint32_t lineStart = count & ~(kLineEntries - 1);
            const uint32_t from = std::max(lineStart, directEnd[band]);
            if (streamed && from < count)
                storeLastEntries(b.bandLists->entries[band] + lineStart, lineEntries[band], from - lineStart,
                                 count - lineStart);
            directEnd[band] = 0;
            b.bandLists->count[band] = count;
            openCounts[band] = 0;
        }
        b.usedBandCount.store(openUsedCount, std::memory_order_relaxed);
        openUsedCount = 0;
        orderBandsByWork(b);
        writtenSinceVSync.add(pendingWriteHigh);
        writtenSinceVSync.add(pendingWriteLow);
        if (kind == kVSync) {
            lastFrameSpan = frameSpan;
            frameSpan = 0;
            homeSpan.value.store(lastFrameSpan, std::memory_order_relaxed);
            splitHomeBands();
            command->pages = writtenSinceVSync;
            writtenSinceVSync.clear();
            command->pageBands.assign(kPages, kNoBands);
            // Only the pages of the batch's pending sets can have entered the page-writer tables
            // for it.
            for (uint32_t w = 0; w < kPages / 64; ++w) {
                for (uint64_t bits = pendingWriteHigh.words[w] | pendingWriteLow.words[w] | pendingTouched.words[w];
                     bits != 0; bits &= bits - 1) {
                    const uint32_t p = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
                    uint32_t top = 0, bottom = 0;
                    if (pageWriterRows(pageWriters, batchTag(), p, top, bottom))
                        command->pageBands[p] = static_cast<uint16_t>(std::min(top >> 3, kBands - 1) |
                                                                      std::min(bottom >> 3, kBands - 1) << 8);
                }
            }
        } else if (kind != kNone) {
            markEveryPage(writtenSinceVSync);
        }
        b.commandKind = kind;
        b.command = std::move(command);
        b.primitiveCounterAtClose = primitiveCounter;
        b.drawStateCounterAtClose = drawStateCounter;
        drawStatesPublished = drawStateCounter;
        batchAt(openBatch + 1).clutStart = clutCounter;
        // The rest of its bands are drawn the usual way; early draws still running end before
        // its prologue. (They go on while the batch is closed: they read only entries published
        // to them, which the close neither moves nor rewrites, and its estimates of the bands'
        // work left need not be exact.)
        if (streamState == 1) streamBatch.value.store(0, std::memory_order_seq_cst);
        streamState = 0;
        ++openBatch;
        queueFence();
        batchesPublished.value.store(openBatch, std::memory_order_release);
        primitivesInOpenBatch = 0;
        producerWait([&] { return openBatch - batchesRetired.value.load(std::memory_order_acquire) < kBatchRing - 1; });
        if (sleepingWorkers.value.load(std::memory_order_acquire) != 0) wakeCondition.notify_all();
        overlapOpen = full && kind == kNone ? 1 : 0;
        if (overlapOpen) {
            previousWriteHigh = pendingWriteHigh;
            previousWriteLow = pendingWriteLow;
            previousReadHigh = pendingReadHigh;
            previousReadLow = pendingReadLow;
            previousWriteRange = pendingWriteRange;
            previousReadRange = pendingReadRange;
            previousReads = pendingReads;
            previousTag = static_cast<uint32_t>(openBatch);  // the closed batch's batchTag()
            previousBands[0] = usedMask[0];
            previousBands[1] = usedMask[1];
        }
        pendingWriteHigh.clear();
        pendingWriteLow.clear();
        pendingReadHigh.clear();
        pendingReadLow.clear();
        pendingReads = 0;
        pendingWriteRange = PageRange{};
        pendingReadRange = PageRange{};
        pendingTouched.clear();
        enteredFrame.clear();
        enteredDepth.clear();
        frameAllEntered = depthAllEntered = 0;
        closedBatches.fetch_add(1, std::memory_order_relaxed);
        addTo(gsBandeStatistics.batchCloseCount, 1);
        countPrimitives();
    }

    // Home bands from the frame's weights, which it then clears: each worker's share of the
    // estimated work follows its speed (see paceShares); a frame without work keeps the last.
    void splitHomeBands() {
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
    void paceShares(double* shares) {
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

    void countPrimitives() {
        if (uncountedPrimitives == 0) return;
        addTo(gsBandeStatistics.drawnPrimitiveCount, uncountedPrimitives);
        uncountedPrimitives = 0;
    }

    void drain() {
        countPrimitives();
        if (!started) return;
        addTo(gsBandeStatistics.drainCount, 1);
        if (openBatchHoldsWork()) closeBatch(kNone, nullptr);
        producerWait([&] { return batchesRetired.value.load(std::memory_order_acquire) == openBatch; });
        fallBackIfFailed();
    }

    // After a worker failed: wait for the queue, stop the workers and draw on the caller from now on.
    // One load on the hot paths; the fall-back itself out of line.
    __attribute__((always_inline)) void fallBackIfFailed() {
        if (workerFailed.load(std::memory_order_acquire) && !onCaller) [[unlikely]]
            fallBackToCaller();
    }
    [[gnu::noinline, gnu::cold]] void fallBackToCaller() {
        if (openBatchHoldsWork()) closeBatch(kNone, nullptr);
        stopWorkers();
        onCaller = 1;
        std::fprintf(stderr, "[gvr] GS: band workers stopped; drawing continues on the calling thread\n");
    }

    // Whether the primitive would have closed the full batch before the open one (see
    // overlapOpen): it samples pages that batch writes, or writes pages it samples. False once
    // that batch has retired, which ends the overlap.
    [[gnu::noinline]] bool overlapPagesMeet(const PrimitiveFootprint& f, bool samplesMemory) {
        if (!overlapLive()) return false;
        if (samplesMemory && previousWriteRange.meets(f.texture) &&
            (f.readsMeet(kHighPart, previousWriteHigh) || f.readsMeet(kLowPart, previousWriteLow)))
            return true;
        return previousReads && (previousReadRange.meets(f.frame) || previousReadRange.meets(f.depth)) &&
               (f.writesMeet(kHighPart, previousReadHigh) || f.writesMeet(kLowPart, previousReadLow));
    }

    // Whether a page the primitive draws had another layout in the full batch.
    [[gnu::noinline]] bool overlapLayoutsDiffer(const PrimitiveFootprint& f, const DrawContext& c, bool frameUsed, bool depthUsed) {
        if (!overlapLive()) return false;
        return (frameUsed && pageLayoutDiffers(pageWriters, previousTag, f.frame, c.fpsm)) ||
               (depthUsed && pageLayoutDiffers(pageWriters, previousTag, f.depth, c.zpsm));
    }

    bool overlapLive() {
        if (batchesRetired.value.load(std::memory_order_acquire) == openBatch) overlapOpen = 0;
        return overlapOpen != 0;
    }

    // The open batch is no longer drawn early before the full batch has retired.
    [[gnu::noinline]] void endOverlap() {
        overlapOpen = 0;
        if (streamState == 1) stopStream();
    }

    // An item joins the open batch: its bands are no longer drawn early (the item runs first).
    void stopStream() {
        if (streamState == 1) streamBatch.value.store(0, std::memory_order_seq_cst);
        streamState = 2;
    }

    void queueInline(uint32_t kind, std::unique_ptr<BandCommand> command) {
        if (pageSetsIntersect(transferPages, pendingWriteHigh) || pageSetsIntersect(transferPages, pendingWriteLow) ||
            pageSetsIntersect(transferPages, pendingReadHigh) || pageSetsIntersect(transferPages, pendingReadLow) ||
            pageSetsIntersect(transferPages, pendingTouched))
            closeBatch(kNone, nullptr);
        startWorkers();
        stopStream();
        markEveryPage(writtenSinceVSync);
        BatchItem item;
        item.kind = kind;
        item.command = std::move(command);
        batchAt(openBatch).items.push_back(std::move(item));
    }

    // --- The producer's primitive path ---

    // Equal bytes are equal fields (tested first, the common case of a run of one state);
    // otherwise the compared fields decide.
    void pushDrawState(const DrawState& state) {
        if (!drawStateStale && sameBytes(state, lastDrawState)) return;
        pushChangedDrawState(state);
    }

    __attribute__((noinline)) void pushChangedDrawState(const DrawState& state) {
        if (!drawStateStale && sameDrawState(state, lastDrawState)) return;
        drawStateStale = 0;
        lastDrawState = state;
        const uint64_t n = drawStateCounter + 1;
        if (started && n - drawStatesRetired.value.load(std::memory_order_acquire) >= kDrawStateRing - 1) {
            // Close the batch even when it holds no primitive: draw states pushed for culled
            // primitives are only retired once a batch that counts them is closed.
            if (primitivesInOpenBatch != 0 || drawStateCounter != drawStatesPublished) closeBatch(kNone, nullptr);
            producerWait([&] { return n - drawStatesRetired.value.load(std::memory_order_acquire) < kDrawStateRing - 1; });
        }
        drawStateCounter = n;
        drawStateRing[n % kDrawStateRing] = state;
        const DrawContext& c = state.context;
        stateOffsetY = c.ofy >> 4;
        stateScissorTop = c.scay0;
        stateScissorBottom = c.scay1;
        stateScissorWidth = static_cast<float>(std::max(c.scax1 - c.scax0 + 1, 1));
        stateTriangle = state.prim.type >= 3 && state.prim.type <= 5 ? 1 : 0;
        prepareFootprint(state, footprintSetup);
        const FootprintSetup& p = footprintSetup;
        scissorFrame = PageRect{};
        scissorDepth = PageRect{};
        if (p.scax0 >= 0 && p.scay0 >= 0 && p.scax0 <= p.scax1 && p.scay0 <= p.scay1) {
            const uint32_t x0 = static_cast<uint32_t>(p.scax0), x1 = static_cast<uint32_t>(p.scax1);
            const uint32_t y0 = static_cast<uint32_t>(p.scay0), y1 = static_cast<uint32_t>(p.scay1);
            scissorFrame = PageRect{p.frameBase, p.perRow, y0 >> p.frameHeightShift, y1 >> p.frameHeightShift,
                                    x0 >> p.frameWidthShift, x1 >> p.frameWidthShift};
            scissorDepth = PageRect{p.depthBase, p.perRow, y0 >> p.depthHeightShift, y1 >> p.depthHeightShift,
                                    x0 >> p.depthWidthShift, x1 >> p.depthWidthShift};
        }
        enteredFrame.clear();
        enteredDepth.clear();
        frameAllEntered = depthAllEntered = 0;
    }

    // A primitive drawn by one worker at its place in the order, with the texture page cache
    // emptied first so that it samples what the banded primitives would.
    void closeWithPrimitive(uint32_t kind, const PrimitiveRecord& r) {
        feedbackRunActive = 0;
        auto command = std::make_unique<BandCommand>();
        command->primitive = r;
        command->texFlushFirst = 1;
        texFlushPending = 0;
        closeBatch(kind, std::move(command));
    }

    void drawPrimitive(const PrimitiveRecord& r) {
        if (r.vertexCount == 0) return;
        dumpPrimitiveLine(r);
        ++uncountedPrimitives;
        fallBackIfFailed();
        if (onCaller) {
            drawOnCaller(r);
            return;
        }
        const uint8_t type = r.state.prim.type;
        if (type == 1 || type == 2) {
            closeWithPrimitive(kDrawLine, r);
            return;
        }
        pushDrawState(r.state);
        const PrimitiveFootprint f = computeFootprint(footprintSetup, r.vertices);
        if (f.culled) return;
        // Frame and Z on one page in two layouts: the primitive's own rows fall into other
        // bands in each, so it is drawn whole, in order, on one worker. (Z pages are only
        // gathered when depth is written or tested.)
        if ((f.zMask | f.zTouchMask) != 0 && pageRectsMeet(f.frame, f.depth)) {
            if (gsDumpActive()) dumpStateRun(r, 'B');
            closeWithPrimitive(kDrawWhole, r);
            return;
        }
        const bool textured = r.state.prim.tme != 0;
        uint8_t useFeedbackCopy = 0;
        char letter = 'B';
        if (textured) {
            const bool feedback = f.samplesOwnWrites();
            if (texturedWhole()) {
                closeWithPrimitive(kDrawWhole, r);
                return;
            }
            if (feedback && !f.inPlace) {
                // A primitive that samples what it draws reads the feedback copy, so its bands
                // can be drawn in parallel: the pages it samples are copied after everything
                // queued before it, once per run (a TEXFLUSH starts a new run).
                if (texFlushPending || !feedbackRunActive) copiedPages.clear();
                texFlushPending = 0;
                feedbackRunActive = 1;
                PageSet fresh;
                addPageRect(fresh, f.copy);
                for (int w = 0; w < 8; ++w) fresh.words[w] &= ~copiedPages.words[w];
                addPageRect(copiedPages, f.copy);
                if (!fresh.empty()) {
                    auto command = std::make_unique<BandCommand>();
                    command->pages = fresh;
                    closeBatch(kRefreshFeedbackCopy, std::move(command));
                    letter = 'F';
                } else {
                    letter = 'S';
                }
                useFeedbackCopy = 1;
            } else {
                feedbackRunActive = 0;
                if (pendingWriteRange.meets(f.texture) &&
                    (f.readsMeet(kHighPart, pendingWriteHigh) || f.readsMeet(kLowPart, pendingWriteLow)))
                    closeBatch(kNone, nullptr);
            }
        }
        // (Nothing to test while the open batch samples no texture.)
        if (pendingReads && (pendingReadRange.meets(f.frame) || pendingReadRange.meets(f.depth)) &&
            (f.writesMeet(kHighPart, pendingReadHigh) || f.writesMeet(kLowPart, pendingReadLow)))
            closeBatch(kNone, nullptr);
        if (overlapOpen && overlapPagesMeet(f, textured && !useFeedbackCopy)) endOverlap();
        const DrawContext& c = r.state.context;
        // Pixel writers rewrite whole 32-bit words even when a mask keeps some bits, so a page
        // keeps one layout for both of its parts. The writers are entered as they are tested
        // (frame and Z share no page here); on a conflict the batch closes and they are entered
        // again for the next one.
        const bool frameUsed = (f.frameMask | f.frameTouchMask) != 0;
        const bool depthUsed = (f.zMask | f.zTouchMask) != 0;
        auto enterWriters = [&] {
            bool conflict = frameUsed && updatePageWriters(pageWriters, batchTag(), f.frame, c.fpsm);
            if (depthUsed && updatePageWriters(pageWriters, batchTag(), f.depth, c.zpsm)) conflict = true;
            return conflict;
        };
        // Pages an earlier primitive of this batch and draw state entered are entered already,
        // with the same parts and layout.
        const FootprintSetup& p = footprintSetup;
        const bool entered = primitivesInOpenBatch < kMaxPrimitivesPerBatch &&
                             (!frameUsed || (p.frameUnique && (frameAllEntered || pageRectWithin(f.frame, enteredFrame)))) &&
                             (!depthUsed || (p.depthUnique && (depthAllEntered || pageRectWithin(f.depth, enteredDepth))));
        if (!entered) {
            // A full batch is tested as well: the next batch may be drawn while it is, as long as
            // their primitives would have shared one batch (its pages entered for the full one
            // are never read for it again).
            // (The full batch's layouts are looked at before this one's entries replace them.)
            const bool full = primitivesInOpenBatch >= kMaxPrimitivesPerBatch;
            if (!full && overlapOpen && overlapLayoutsDiffer(f, c, frameUsed, depthUsed)) endOverlap();
            const bool conflict = enterWriters();
            if (full || conflict) {
                closeBatch(kNone, nullptr, !conflict);
                enterWriters();
            }
            f.addWrites(kHighPart, pendingWriteHigh);
            f.addWrites(kLowPart, pendingWriteLow);
            if (f.frameWrites) pendingWriteRange.add(f.frame);
            if (f.depthWrites) pendingWriteRange.add(f.depth);
            f.addTouched(pendingTouched);
            if (frameUsed && p.frameUnique) {
                addPageRect(enteredFrame, f.frame);
                frameAllEntered = !scissorFrame.empty() && pageRectWithin(scissorFrame, enteredFrame);
            }
            if (depthUsed && p.depthUnique) {
                addPageRect(enteredDepth, f.depth);
                depthAllEntered = !scissorDepth.empty() && pageRectWithin(scissorDepth, enteredDepth);
            }
        }
        // What a feedback primitive samples is its copy: later writes of the batch do not reach it.
        if (!useFeedbackCopy && f.textureReads != 0 && !f.texture.empty()) {
            f.addReads(kHighPart, pendingReadHigh);
            f.addReads(kLowPart, pendingReadLow);
            pendingReadRange.add(f.texture);
            pendingReads = 1;
        }
        if (gsDumpActive()) dumpStateRun(r, letter);
        queuePrimitive(r, f, useFeedbackCopy);
    }

    // The footprint gives the vertices' bounds (taken once for both); the state's fields come
    // from the copies taken when it was pushed (a state equal to the last pushed one has the
    // same values: sameDrawState compares each of them).
    __attribute__((always_inline)) void queuePrimitive(const PrimitiveRecord& r, const PrimitiveFootprint& f,
                                                       uint8_t useFeedbackCopy) {
        startWorkers();
        if (primitivesInOpenBatch >= kMaxPrimitivesPerBatch) closeBatch(kNone, nullptr);
        producerWait(
            [&] { return primitiveCounter - primitivesRetired.value.load(std::memory_order_acquire) < kPrimitiveRing - 1; });
        const GsVertex* v = r.vertices;
        const int32_t oy = stateOffsetY;
        const float minY = f.minY, maxY = f.maxY, minX = f.minX, maxX = f.maxX;
        // A NaN row bound gives no rows (as its integer conversion did before).
        if (minY != minY || maxY != maxY) return;
        const int32_t top = std::max<int32_t>(f.rowFloor - oy - 1, stateScissorTop);
        const int32_t bottom = std::min<int32_t>(f.rowCeil - oy + 1, stateScissorBottom);
        if (top > bottom) return;
        QueuedPrimitive& slot = primitiveRing[primitiveCounter % kPrimitiveRing];
        if (stateTriangle && workerCount > 1) {
            // A degenerate triangle draws nothing in any band. With several workers the set-up
            // is written past the producer's caches as well, whole lines (see storeQueued).
            TriangleSetup t;
            if (!gs_detail::triangleGradients(v, r.state.context.ofx >> 4, oy, t)) return;
            t.vertices = slot.vertices;
            storeQueued(slot, drawStateCounter, clutCounter, useFeedbackCopy, v, &t);
        } else if (stateTriangle) {
            // A lone worker reads a triangle's lines at once, from the producer's cache: plain
            // stores, since its bands draw little per entry and would wait for memory.
            storeQueuedPlain(slot, drawStateCounter, clutCounter, useFeedbackCopy, 1, v);
            if (!gs_detail::triangleGradients(slot.vertices, r.state.context.ofx >> 4, oy, slot.setup)) return;
        } else {
            storeQueued(slot, drawStateCounter, clutCounter, useFeedbackCopy, v, nullptr);
        }
        // The last band also holds every row below 1,023.
        BandBatch& b = batchAt(openBatch);
        if (b.bandLists == nullptr) b.bandLists = takeBandLists();
        const bool streamable = isStreamLists(b.bandLists);
        const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(top) >> 3, kBands - 1);
        const uint32_t last = std::min<uint32_t>(static_cast<uint32_t>(bottom) >> 3, kBands - 1);
        uint32_t used_ = openUsedCount;
        if (last + 1 > frameSpan) {
            frameSpan = last + 1;
            if (frameSpan > lastFrameSpan) homeSpan.value.store(frameSpan, std::memory_order_relaxed);
        }
        const WidthProfile profile(r, maxX - minX + 1.0f, static_cast<float>(oy));
        const float scissorWidth = stateScissorWidth;
        // Only an estimate: NaN counts as one column, huge widths as the scissor's.
        auto widthAt = [&](float w) { return static_cast<uint32_t>(w >= 1.0f ? std::min(w, scissorWidth) : 1.0f); };
        const uint32_t boxWidth = widthAt(profile.widest);
        BandLists& lists = *b.bandLists;
        uint32_t* const counts = openCounts;
        const uint32_t entry = (static_cast<uint32_t>(primitiveCounter) & ~kThreeLineEntry) |
                               (stateTriangle ? kThreeLineEntry : 0);
        auto noteUsed = [&](uint32_t band) { b.usedBands[used_++] = band; };
        // The estimated work: per band, its rows times the width there, plus a set-up share. A
        // band between the first and the last holds 8 of the rows.
        auto rowsIn = [&](uint32_t band) {
            return static_cast<uint32_t>(std::max<int32_t>(std::min<int32_t>(bottom, static_cast<int32_t>(band * 8 + 7)) -
                                                               std::max<int32_t>(top, static_cast<int32_t>(band * 8)) + 1,
                                                           1));
        };
        if (streamable && first == last) {
            // One band (a small primitive): one entry, one weight.
            const uint32_t count = counts[first];
            if (count == 0) noteUsed(first);
            appendStreamed(lists, first, count, entry);
            counts[first] = count + 1;
            bandWeights[first] += profile.triangle ? uint64_t{rowsIn(first)} * widthAt(profile.at(static_cast<float>(first * 8) + 3.5f)) + kSetupWeight
                                                   : uint64_t{rowsIn(first)} * boxWidth + kSetupWeight;
        } else if (streamable && !profile.triangle) {
            // A box over several bands: each band takes 8 rows' weight as it takes the entry, and
            // the end bands are corrected to their rows (in modular arithmetic, the same sums).
            const uint64_t inner = uint64_t{8} * boxWidth + kSetupWeight;
            for (uint32_t band = first; band <= last; ++band) {
                const uint32_t count = counts[band];
                if (count == 0) noteUsed(band);
                appendStreamed(lists, band, count, entry);
                counts[band] = count + 1;
                bandWeights[band] += inner;
            }
            bandWeights[first] += uint64_t{rowsIn(first)} * boxWidth + kSetupWeight - inner;
            bandWeights[last] += uint64_t{rowsIn(last)} * boxWidth + kSetupWeight - inner;
        } else {
            if (streamable) {
                // A streamed set's lists hold room for a full batch.
                for (uint32_t band = first; band <= last; ++band) {
                    const uint32_t count = counts[band];
                    if (count == 0) noteUsed(band);
                    appendStreamed(lists, band, count, entry);
                    counts[band] = count + 1;
                }
            } else {
                for (uint32_t band = first; band <= last; ++band) {
                    const uint32_t count = counts[band];
                    if (count == 0) noteUsed(band);
                    // A pooled set's lists grow.
                    std::vector<uint32_t>& list = lists.lists[band];
                    if (count == list.size()) list.resize(std::max<size_t>(16, list.size() * 2));
                    list.data()[count] = entry;
                    counts[band] = count + 1;
                }
            }
            if (profile.triangle) {
                for (uint32_t band = first; band <= last; ++band) {
                    const uint32_t rows = band == first || band == last ? rowsIn(band) : 8;
                    bandWeights[band] +=
                        uint64_t{rows} * widthAt(profile.at(static_cast<float>(band * 8) + 3.5f)) + kSetupWeight;
                }
            } else {
                const uint64_t inner = uint64_t{8} * boxWidth + kSetupWeight;
                for (uint32_t band = first + 1; band < last; ++band) bandWeights[band] += inner;
                bandWeights[first] += uint64_t{rowsIn(first)} * boxWidth + kSetupWeight;
                if (last != first) bandWeights[last] += uint64_t{rowsIn(last)} * boxWidth + kSetupWeight;
            }
        }
        if (streamable) {
            // Bands first to last (below 128) as bits of the two words.
            static_assert(kBands == 128);
            const uint64_t all = ~uint64_t{0};
            if (last < 64) {
                streamDirty[0] |= (all << first) & (all >> (63 - last));
            } else if (first >= 64) {
                streamDirty[1] |= (all << (first - 64)) & (all >> (127 - last));
            } else {
                streamDirty[0] |= all << first;
                streamDirty[1] |= all >> (127 - last);
            }
        }
        openUsedCount = used_;
        ++primitiveCounter;
        ++primitivesInOpenBatch;
        // The first primitive of a batch is published at once, so that early drawing can begin;
        // once the workers hold a few hundred primitives' bands, the counts go out less often.
        // A batch that waits for an earlier one to retire before it may be drawn early looks
        // again at every step (the batch after a full one starts late in its filling).
        if (primitiveCounter % kProgressStep == 0 || primitivesInOpenBatch == 1) {
            if (streamable && streamState != 2 &&
                (streamState == 0 || primitivesInOpenBatch < kStreamSteadyAfter ||
                 primitiveCounter % kStreamSteadyStep == 0))
                publishStream(b);
            producerProgress.value.store(primitiveCounter, std::memory_order_release);
        }
    }

    bool isStreamLists(const BandLists* lists) const { return streamSetOf(lists) >= 0; }
    int streamSetOf(const BandLists* lists) const {
        if (lists == nullptr) return -1;
        return lists == streamLists[0].get() ? 0 : lists == streamLists[1].get() ? 1 : -1;
    }

    bool streamListsFree(int set) {
        return streamListsBatch[set] == ~uint64_t{0} ||
               batchesRetired.value.load(std::memory_order_acquire) > streamListsBatch[set];
    }

    // Lists that may be drawn early when no unretired batch holds them, else a pooled set.
    BandLists* takeBandLists() {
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
    void publishStream(BandBatch& b) {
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

    void drawOnCaller(const PrimitiveRecord& r) {
        GsDiagnosticsMute mute;
        const uint8_t type = r.state.prim.type;
        if (type == 1 || type == 2) {
            inner.texFlush();
            inner.drawPrimitive(&r);
        } else {
            inner.drawPrimitiveFast(&r, true);
        }
    }

    // --- CLUT loads ---

    bool clutLoadWanted(const Tex0Fields& t) {
        if (!indexedFormat(t.tpsm)) return false;
        switch (t.cld) {
        case 1: return true;
        case 2: queuedCbp0 = t.cbp; return true;
        case 3: queuedCbp1 = t.cbp; return true;
        case 4:
            if (queuedCbp0 == t.cbp) return false;
            queuedCbp0 = t.cbp;
            return true;
        case 5:
            if (queuedCbp1 == t.cbp) return false;
            queuedCbp1 = t.cbp;
            return true;
        default: return false;
        }
    }

    void loadClut(const Tex0Fields& t, const TexclutFields& tc) {
        fallBackIfFailed();
        if (!clutLoadWanted(t)) return;
        if (gsDumpActive()) dumpMarker("clut", t.cbp, t.cld);
        if (onCaller) {
            Tex0Fields always = t;
            always.cld = 1;
            GsDiagnosticsMute mute;
            inner.loadClut(&always, &tc);
            return;
        }
        // The CLUT may straddle two pages.
        const uint32_t p0 = t.cbp >> 5, p1 = (t.cbp + 4) >> 5;
        if (pendingWriteHigh.test(p0) || pendingWriteLow.test(p0) || pendingWriteHigh.test(p1) ||
            pendingWriteLow.test(p1))
            closeBatch(kNone, nullptr);
        startWorkers();
        if (batchAt(openBatch).items.size() >= kMaxClutItems) closeBatch(kNone, nullptr);
        stopStream();
        BatchItem item;
        item.tex0 = t;
        item.texclut = tc;
        BandBatch& b = batchAt(openBatch);
        b.items.push_back(std::move(item));
        ++b.clutItems;
        ++clutCounter;
        feedbackRunActive = 0;
    }

    // --- Worker side ---

    // Copies one claimed chunk of the running shared copy; false when none is left to claim.
    bool helpCopy() {
        uint64_t claim = copyClaim.value.load(std::memory_order_acquire);
        while ((claim & 0xFFFFu) < ((claim >> 16) & 0xFFFFu)) {
            if (!copyClaim.value.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
            // The copy cannot finish before this chunk is counted, so its arguments stay put.
            const uint32_t chunk = static_cast<uint32_t>(claim & 0xFFFFu);
            if (copyListed == 0) {
                const uint32_t piece = (copyBytes + kCopyChunks - 1) / kCopyChunks;
                const uint32_t offset = std::min(copyBytes, chunk * piece);
                copyBlock(copyTarget + offset, copySource + offset, std::min(piece, copyBytes - offset));
            } else {
                // Runs of consecutive pages of the chunk's part of the list.
                for (uint32_t i = chunk * copyPiece, end = std::min(i + copyPiece, copyListed); i < end;) {
                    const uint32_t p = copyList[i];
                    uint32_t q = p + 1;
                    for (++i; i < end && copyList[i] == q; ++i) ++q;
                    copyBlock(copyTarget + size_t{p} * kPageBytes, copySource + size_t{p} * kPageBytes,
                              size_t{q - p} * kPageBytes);
                }
            }
            copyChunksDone.value.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
        return false;
    }

    // A copy on a worker inside an epilogue, split with the workers that wait for it.
    // `pages`: only those (whole pages of local memory, `bytes` its full size), else every byte.
    void sharedCopy(uint8_t* target, const uint8_t* source, uint32_t bytes, const PageSet* pages) {
        copyTarget = target;
        copySource = source;
        copyBytes = bytes;
        copyListed = 0;
        uint32_t chunks = kCopyChunks;
        if (pages != nullptr) {
            for (uint32_t w = 0; w < kPages / 64; ++w)
                for (uint64_t bits = pages->words[w]; bits != 0; bits &= bits - 1)
                    copyList[copyListed++] = static_cast<uint16_t>(w * 64 + __builtin_ctzll(bits));
            if (copyListed == 0) return;
            copyPiece = (copyListed + kCopyChunks - 1) / kCopyChunks;
            chunks = (copyListed + copyPiece - 1) / copyPiece;
        }
        copyChunksDone.value.store(0, std::memory_order_relaxed);
        copyClaim.value.store(++copyNumber << 32 | uint64_t{chunks} << 16, std::memory_order_release);
        while (helpCopy()) {
        }
        spinUntil([&] { return copyChunksDone.value.load(std::memory_order_acquire) == chunks; }, 499);
    }

    static void markEveryPage(PageSet& set) {
        for (uint64_t& w : set.words) w = ~uint64_t{0};
    }

    // The buffer the next snapshot fills (neither the newest one nor the one a reader holds,
    // which can only become the newest), with every buffer's stale pages brought up to date.
    int32_t snapshotTarget(const PageSet* written) {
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

    void publishSnapshot(int32_t index, const DisplayRequest* display) {
        snapshotStale[index].clear();
        std::lock_guard lock(snapshotMutex);
        latestSnapshot = index;
        snapshotHasDisplay[index] = display != nullptr ? 1 : 0;
        if (display != nullptr) snapshotDisplay[index] = *display;
    }

    // The registers latched for the vblank being queued (null when none were).
    const DisplayRequest* takeLatchedDisplay() {
        if (!displayLatched) return nullptr;
        displayLatched = 0;
        return &latchedDisplay;
    }

    // In the prologue of a vblank batch whose bands draw: starts its snapshot.
    void beginEarlySnapshot(BandBatch& b) {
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

    void noteBandDone(uint32_t band) {
        if (early.active.load(std::memory_order_relaxed) == 0) return;
        early.bandsDone[band >> 6].fetch_or(uint64_t{1} << (band & 63), std::memory_order_acq_rel);
    }

    // Copies the snapshot's pages whose bands are all done and no one has claimed; false when
    // none was left to copy.
    // With `worker` below 8, only the pages whose first band is one of that worker's home
    // bands: those it drew itself, read from its own caches, and left there alone rather than
    // shared with another worker's, which the next frame's drawing of them would have to
    // invalidate.
    bool copyReadyPages(uint32_t worker = 8) {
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
    void finishEarlySnapshot(const DisplayRequest* display) {
        const int32_t index = early.index;
        endEarlySnapshot();
        PageSet left = early.pages;
        for (uint32_t w = 0; w < 8; ++w) left.words[w] &= ~early.claimed[w].load(std::memory_order_relaxed);
        sharedCopy(early.target, localMemory, localMemorySize, &left);
        publishSnapshot(index, display);
    }

    // No more claims; returns once the running ones are done. Also when the vblank command fails.
    void endEarlySnapshot() {
        if (early.index < 0) return;
        early.active.store(0, std::memory_order_seq_cst);
        spinUntil([&] { return early.inFlight.load(std::memory_order_seq_cst) == 0; }, 499);
        early.index = -1;
    }

    // `written`: on a worker inside a vblank epilogue, the pages written since the last one;
    // the waiting workers help with the copy. Null: on the calling thread, where anything may
    // have changed.
    void takeSnapshot(const PageSet* written = nullptr, const DisplayRequest* display = nullptr) {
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

    // A closing command, on a worker inside an epilogue: the copy is made whole the first time
    // (and when the memory's size changed), then page by page, shared with the waiting workers.
    void refreshFeedbackCopy(const PageSet& pages) {
        if (localMemory == nullptr) return;
        if (feedbackCopy.size() != localMemorySize) {
            feedbackCopy.assign(localMemory, localMemory + localMemorySize);
            return;
        }
        sharedCopy(feedbackCopy.data(), localMemory, localMemorySize,
                   localMemorySize == kPages * kPageBytes ? &pages : nullptr);
    }

    // Counts a processed vertical blank (also one whose snapshot failed) and releases the producer.
    void retireVSync() {
        vsyncsRetired.fetch_add(1, std::memory_order_acq_rel);
        if (producerWaiting.load(std::memory_order_acquire) != 0) {
            std::lock_guard lock(paceMutex);
            paceCondition.notify_all();
        }
    }

    void runCommand(uint32_t kind, BandCommand* c) {
        struct VSyncRetire {
            GSBandeCore* core;
            ~VSyncRetire() {
                if (core) core->retireVSync();
            }
        } retire{kind == kVSync ? this : nullptr};
        struct EarlySnapshotEnd {
            GSBandeCore* core;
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

    void reportFailure(const char* what) {
        if (workerFailed.exchange(1, std::memory_order_acq_rel) == 0)
            std::fprintf(stderr, "[gvr] GS: band worker failed: %s\n", what);
    }

    void runPrologue(BandBatch& b) {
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

    void drawBand(BandBatch& b, uint32_t band, DrawSetup* setup, uint32_t worker) {
        const uint32_t* list =
            b.bandLists->entries[band] != nullptr ? b.bandLists->entries[band] : b.bandLists->lists[band].data();
        // Entries drawn early are skipped.
        const uint32_t from = b.streamed ? stream[streamSetOf(b.bandLists)].drawn[band].load(std::memory_order_relaxed) : 0;
        drawEntries(list + from, list + b.bandLists->count[band], band, setup, worker);
    }

    // Fetches the queued record of a band-list entry ahead (the third line only for a triangle's
    // set-up): the producer wrote it from another core, past its caches.
    void prefetchRecord(uint32_t entry) const {
        const char* record = reinterpret_cast<const char*>(&primitiveRing[entry % kPrimitiveRing]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
        if (entry & kThreeLineEntry) __builtin_prefetch(record + 128);
    }

    // Draws the entries in order; with `stop`, returns early (the end of what was drawn) once it
    // no longer reads `going`. `nextVisit`, when given, is the first entry the caller draws next
    // (in another band): its record is fetched while the last entry here is drawn.
    const uint32_t* drawEntries(const uint32_t* begin, const uint32_t* end, uint32_t band, DrawSetup* setup,
                                uint32_t worker, const std::atomic<uint64_t>* stop = nullptr, uint64_t going = 0,
                                const uint32_t* nextVisit = nullptr) {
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

    void runEpilogue(BandBatch& b, uint64_t number) {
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

    void runBatch(uint64_t number, DrawSetup* setup, uint32_t worker) {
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

    // One early draw: the published, not yet drawn entries of the bands of the batch being
    // filled that hold at least kEarlyEntries of them (another worker's home band
    // kForeignEntries, unless the worker is `patient`), starting the search at the worker's home
    // bands (`band` is set to the last band drawn), until kEarlyBudget entries are drawn or every
    // band was looked at. Small primitives thus share a claim: each band is taken once for
    // several of them, and one sweep enters the early drawing once for several bands. (What is
    // left is drawn with the batch.) False when nothing was drawn.
    bool drawStream(DrawSetup* setup, uint32_t worker, uint32_t& band, bool patient) {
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

    void workerMain(uint32_t index) {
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
};

GSBande::GSBande(uint32_t workers) : core(std::make_unique<GSBandeCore>(workers)) {}

GSBande::~GSBande() {
    core->drain();
    core->stopWorkers();
}

uint32_t GSBande::workerCount() const { return core->workerCount; }
uint32_t GSBande::runningWorkers() const { return static_cast<uint32_t>(core->workers.size()); }
uint64_t GSBande::batchesClosed() const { return core->closedBatches.load(std::memory_order_relaxed); }
uint64_t GSBande::earlyBandDraws() const {
    uint64_t sum = 0;
    for (const auto& count : core->earlyDraws) sum += count.value.load(std::memory_order_relaxed);
    return sum;
}
bool GSBande::drawingOnCaller() const { return core->onCaller != 0; }

void GSBande::attachMemory(uint8_t* memory, uint32_t size) {
    GSBandeCore& c = *core;
    c.drain();
    c.inner.attachMemory(memory, size);
    c.localMemory = memory;
    c.localMemorySize = memory != nullptr ? size : 0;
    // The inner back end emptied its CLUT: continue from a new, empty slot.
    ++c.clutCounter;
    std::memset(c.clutSlot(c.clutCounter), 0, kClutEntries * sizeof(uint16_t));
    c.batchAt(c.openBatch).clutStart = c.clutCounter;
    c.inner.setClut(c.clutSlot(c.clutCounter), c.clutCounter);
    c.drawStateStale = 1;
    c.queuedCbp0 = c.queuedCbp1 = 0;
    c.feedbackRunActive = 0;  // other memory: the next feedback primitive copies afresh
    // The picture before the first vertical blank: the memory as attached (the workers are idle
    // here), so that the display, read on another thread, never reads memory being drawn.
    if (memory != nullptr) {
        c.takeSnapshot();
    } else {
        std::lock_guard lock(c.snapshotMutex);
        c.latestSnapshot = -1;
    }
}

void GSBande::reset() {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    c.queuedCbp0 = c.queuedCbp1 = 0;
    if (!c.started) {
        c.inner.reset();
        ++c.clutCounter;
        std::memset(c.clutSlot(c.clutCounter), 0, kClutEntries * sizeof(uint16_t));
        c.batchAt(c.openBatch).clutStart = c.clutCounter;
        if (!c.onCaller) c.inner.setClut(c.clutSlot(c.clutCounter), c.clutCounter);
        return;
    }
    // The epilogue of this batch empties the slot after the last CLUT version in it.
    ++c.clutCounter;
    c.closeBatch(kReset, std::make_unique<BandCommand>());
    c.drain();
}

void GSBande::drawPrimitive(const PrimitiveRecord* record) { core->drawPrimitive(*record); }

void GSBande::loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) { core->loadClut(*tex0, *texclut); }

void GSBande::beginTransfer(const TransferRegisters* registers) {
    GSBandeCore& c = *core;
    if (gsDumpActive())
        dumpMarker("trasferimento", registers->dbp,
                   uint32_t{registers->dpsm} << 24 | uint32_t{registers->rrw} << 12 | registers->rrh);
    c.fallBackIfFailed();
    if (c.onCaller) {
        GsDiagnosticsMute mute;
        c.inner.beginTransfer(registers);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    command->transfer = *registers;
    c.inlineTransfer = registers->xdir == 0 ? 1 : 0;
    if (registers->xdir != 0) {
        c.closeBatch(kBeginTransfer, std::move(command));
        return;
    }
    c.transferPages = transferDestinationPages(*registers);
    c.queueInline(kBeginTransfer, std::move(command));
}

void GSBande::writeTransfer(const uint8_t* data, uint32_t size) {
    GSBandeCore& c = *core;
    if (data == nullptr || size == 0) return;
    c.fallBackIfFailed();
    if (c.onCaller) {
        c.inner.writeTransfer(data, size);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    assignBlock(command->transferData, data, size);
    if (c.inlineTransfer) c.queueInline(kWriteTransfer, std::move(command));
    else c.closeBatch(kWriteTransfer, std::move(command));
}

void GSBande::texFlush() {
    core->texFlushPending = 1;
    if (gsDumpActive()) dumpMarker("texflush", 0, 0);
}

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

bool GSBande::fillRect(const DrawContext* context, uint32_t colour) {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    if (c.onCaller) return c.inner.fillRect(context, colour);
    auto command = std::make_unique<BandCommand>();
    command->fillContext = *context;
    command->fillColour = colour;
    c.closeBatch(kFillRect, std::move(command));
    return true;
}

uint32_t GSBande::readTransfer(uint8_t* buffer, uint32_t size) {
    core->drain();
    return core->inner.readTransfer(buffer, size);
}

uint32_t GSBande::readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    core->drain();
    return core->inner.readPixel(psm, bp, bw, x, y);
}

void GSBande::writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    if (c.onCaller) {
        c.inner.writePixel(psm, bp, bw, x, y, value);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    command->pixelPsm = psm;
    command->pixelBp = bp;
    command->pixelBw = bw;
    command->pixelX = x;
    command->pixelY = y;
    command->pixelValue = value;
    c.closeBatch(kWritePixel, std::move(command));
}

void GSBande::copyLocalMemory(std::vector<uint8_t>& out) {
    core->drain();
    core->inner.copyLocalMemory(out);
}

TransferStatus GSBande::transferStatus() {
    core->drain();
    return core->inner.transferStatus();
}
