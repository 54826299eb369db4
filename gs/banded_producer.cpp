// The banded back end's producer, on the calling thread: each primitive's draw state pushed to
// the ring when it changes, its footprint tested against the open batch's pending pages (and
// against the full batch before it, which may still be drawn), its record queued past the
// producer's caches and its number appended to the lists of the bands it crosses, with an
// estimate of each band's work; batches closed on a hazard, a command or a full batch; CLUT
// loads as batch items.
#include "gs/banded_core.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "gs/gs_diagnostics.h"
#include "gs/raster_core.h"

namespace gs_bande_detail {

namespace {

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

// The producer's wait: the spin, with the time it took added to producerWaitMicros.
template <typename Condition>
void producerWait(Condition done) {
    if (done()) return;
    const Clock::time_point start = Clock::now();
    spinUntil(done, 1999);
    addTo(gsBandeStatistics.producerWaitMicros, microsSince(start));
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

__attribute__((always_inline)) inline void BandeCore::appendStreamed(BandLists& lists, uint32_t band, uint32_t count,
                                                                     uint32_t entry) {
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

BandLists* BandeCore::borrowBandLists() {
    std::lock_guard lock(bandListMutex);
    if (freeBandLists.empty()) {
        bandListSets.push_back(std::make_unique<BandLists>());
        return bandListSets.back().get();
    }
    BandLists* lists = freeBandLists.back();
    freeBandLists.pop_back();
    return lists;
}

void BandeCore::returnBandLists(BandLists* lists) {
    std::lock_guard lock(bandListMutex);
    freeBandLists.push_back(lists);
}

// Orders the open batch's used bands by estimated work, largest first (first use breaks
// ties), and clears the estimates.
inline void BandeCore::orderBandsByWork(BandBatch& b) {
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
void BandeCore::closeBatch(uint32_t kind, std::unique_ptr<BandCommand> command, bool full) {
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

inline void BandeCore::countPrimitives() {
    if (uncountedPrimitives == 0) return;
    addTo(gsBandeStatistics.drawnPrimitiveCount, uncountedPrimitives);
    uncountedPrimitives = 0;
}

void BandeCore::drain() {
    countPrimitives();
    if (!started) return;
    addTo(gsBandeStatistics.drainCount, 1);
    if (openBatchHoldsWork()) closeBatch(kNone, nullptr);
    producerWait([&] { return batchesRetired.value.load(std::memory_order_acquire) == openBatch; });
    fallBackIfFailed();
}

// Whether the primitive would have closed the full batch before the open one (see
// overlapOpen): it samples pages that batch writes, or writes pages it samples. False once
// that batch has retired, which ends the overlap.
[[gnu::noinline]] bool BandeCore::overlapPagesMeet(const PrimitiveFootprint& f, bool samplesMemory) {
    if (!overlapLive()) return false;
    if (samplesMemory && previousWriteRange.meets(f.texture) &&
        (f.readsMeet(kHighPart, previousWriteHigh) || f.readsMeet(kLowPart, previousWriteLow)))
        return true;
    return previousReads && (previousReadRange.meets(f.frame) || previousReadRange.meets(f.depth)) &&
           (f.writesMeet(kHighPart, previousReadHigh) || f.writesMeet(kLowPart, previousReadLow));
}

// Whether a page the primitive draws had another layout in the full batch.
[[gnu::noinline]] bool BandeCore::overlapLayoutsDiffer(const PrimitiveFootprint& f, const DrawContext& c, bool frameUsed,
                                                       bool depthUsed) {
    if (!overlapLive()) return false;
    return (frameUsed && pageLayoutDiffers(pageWriters, previousTag, f.frame, c.fpsm)) ||
           (depthUsed && pageLayoutDiffers(pageWriters, previousTag, f.depth, c.zpsm));
}

inline bool BandeCore::overlapLive() {
    if (batchesRetired.value.load(std::memory_order_acquire) == openBatch) overlapOpen = 0;
    return overlapOpen != 0;
}

// The open batch is no longer drawn early before the full batch has retired.
[[gnu::noinline]] void BandeCore::endOverlap() {
    overlapOpen = 0;
    if (streamState == 1) stopStream();
}

// An item joins the open batch: its bands are no longer drawn early (the item runs first).
inline void BandeCore::stopStream() {
    if (streamState == 1) streamBatch.value.store(0, std::memory_order_seq_cst);
    streamState = 2;
}

void BandeCore::queueInline(uint32_t kind, std::unique_ptr<BandCommand> command) {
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

// Equal bytes are equal fields (tested first, the common case of a run of one state);
// otherwise the compared fields decide.
inline void BandeCore::pushDrawState(const DrawState& state) {
    if (!drawStateStale && sameBytes(state, lastDrawState)) return;
    pushChangedDrawState(state);
}

__attribute__((noinline)) void BandeCore::pushChangedDrawState(const DrawState& state) {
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
inline void BandeCore::closeWithPrimitive(uint32_t kind, const PrimitiveRecord& r) {
    feedbackRunActive = 0;
    auto command = std::make_unique<BandCommand>();
    command->primitive = r;
    command->texFlushFirst = 1;
    texFlushPending = 0;
    closeBatch(kind, std::move(command));
}

void BandeCore::drawPrimitive(const PrimitiveRecord& r) {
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
__attribute__((always_inline)) inline void BandeCore::queuePrimitive(const PrimitiveRecord& r,
                                                                     const PrimitiveFootprint& f,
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

inline void BandeCore::drawOnCaller(const PrimitiveRecord& r) {
    GsDiagnosticsMute mute;
    const uint8_t type = r.state.prim.type;
    if (type == 1 || type == 2) {
        inner.texFlush();
        inner.drawPrimitive(&r);
    } else {
        inner.drawPrimitiveFast(&r, true);
    }
}

inline bool BandeCore::clutLoadWanted(const Tex0Fields& t) {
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

void BandeCore::loadClut(const Tex0Fields& t, const TexclutFields& tc) {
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

}  // namespace gs_bande_detail
