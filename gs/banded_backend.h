// The banded back end: every operation that changes GS local memory is queued in preallocated
// rings and carried out, in call order, by a pool of worker threads over one inner CPU back end.
// Primitives are drawn in parallel in horizontal bands of 8 rows (one worker per band at a time);
// everything else runs on exactly one worker at its place in the order. Read-backs wait for the
// queue; the displayed picture comes from a copy of local memory taken at each vertical blank.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "gs/raster_backend.h"

struct GSBandeCore;

// The most primitives one batch holds. Each batch ends in a barrier (every band drawn, then its
// closing work on one worker), and the next batch's bands wait for the same bands of this one:
// larger batches pay that less often (a game frame's thousands of primitives in a few batches).
inline constexpr uint32_t kGsBandeBatchPrimitives = 4096;

class GSBande : public GSRasterBackend {
public:
    // workers 0: the machine's logical processors less one (at most 6), or GVR_GSTHREAD (1 to 8).
    explicit GSBande(uint32_t workers = 0);
    // Waits for the queued work, stops and joins every worker.
    ~GSBande() override;

    void attachMemory(uint8_t* localMemory, uint32_t size) override;
    void reset() override;
    void drawPrimitive(const PrimitiveRecord* record) override;
    void loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) override;
    void beginTransfer(const TransferRegisters* registers) override;
    void writeTransfer(const uint8_t* data, uint32_t size) override;
    void flush() override {}
    void texFlush() override;
    void syncPoint(int32_t) override {}
    DisplayFrame readDisplay(const DisplayRequest* request) override;
    void onVSync() override;
    void latchDisplayRegisters(const DisplayRequest* request) override;
    bool fillRect(const DrawContext* context, uint32_t colour) override;
    uint32_t readTransfer(uint8_t* buffer, uint32_t size) override;
    uint32_t readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) override;
    void writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override;
    void copyLocalMemory(std::vector<uint8_t>& out) override;
    TransferStatus transferStatus() override;

    uint32_t workerCount() const;
    // Worker threads currently running (0 before the first queued effect and after a failure).
    uint32_t runningWorkers() const;
    // Batches closed so far.
    uint64_t batchesClosed() const;
    // Band draws done while their batch was still being filled.
    uint64_t earlyBandDraws() const;
    // A worker failed and the drawing now happens on the calling thread.
    bool drawingOnCaller() const;

private:
    std::unique_ptr<GSBandeCore> core;
};

// The worker count a new banded back end takes from the machine and GVR_GSTHREAD.
uint32_t gsBandeDefaultWorkers();

// Counters of every banded back end of the process, only ever increasing (but `workerPixels`,
// which holds each worker's running pixel count), kept for the once-per-second timing report,
// which prints their differences. Times are microseconds of the steady clock; the arrays of ten
// are indexed by queued command kind (0 none, 1 transfer data, 2 feedback copy, 3 transfer start,
// 4 fill, 5 line, 6 whole primitive, 7 pixel, 8 vblank, 9 reset), those of eight by worker.
struct GsBandeStatistics {
    std::atomic<uint64_t> drawnPrimitiveCount{0};  // primitives with vertices given to drawPrimitive
    std::atomic<uint64_t> batchCloseCount{0};
    std::atomic<uint64_t> drainCount{0};
    std::atomic<uint64_t> producerWaitMicros{0};  // waiting for ring space or a drain
    std::atomic<uint64_t> vsyncWaitMicros{0};     // onVSync held while three vblanks ahead
    std::atomic<uint64_t> commandCount[10] = {};
    std::atomic<uint64_t> commandMicros[10] = {};
    std::atomic<uint64_t> workerBarrierMicros[8] = {};
    std::atomic<uint64_t> workerIdleMicros[8] = {};
    std::atomic<uint64_t> workerPixels[8] = {};
};
extern GsBandeStatistics gsBandeStatistics;

namespace gs_bande_detail {
// The home bands of `workers` workers over the bands' estimated work (`bands` weights, at most
// 128): byte w of the result is the end of worker w's bands, the next one's start, where the
// running sum comes closest to the workers' shares so far of the total (`shares`, each worker's
// relative speed). 0 when there is no work or fewer than two workers.
uint64_t homeBandEnds(const uint64_t* weights, uint32_t bands, const double* shares, uint32_t workers);
// Called by a worker before it runs each queued command (by kind); a test uses it to make a
// worker fail.
extern std::atomic<void (*)(uint32_t kind)> commandHook;
}  // namespace gs_bande_detail
