// The emulated GS front end: general registers decoded into fields, the two drawing contexts,
// the vertex queue and its kicks, image transfers, vsync, the display capture the window loop
// shows, and the history ring of recent GS events. It draws nothing itself: every kick becomes a
// PrimitiveRecord for the raster back end.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gs/gs_history.h"
#include "gs/gs_records.h"
#include "gs/raster_backend.h"

struct GsPrivilegedBlock;
struct GsGifTag;

// GIF tag counters of the process (parsed tags, of which IMAGE tags); changed under the GS
// lock, read by the state dump from another thread.
extern std::atomic<uint64_t> gifTagCount;
extern std::atomic<uint64_t> gifImageTagCount;

class GsState {
public:
    GsState();
    ~GsState();
    GsState(const GsState&) = delete;
    GsState& operator=(const GsState&) = delete;

    void attach(uint8_t* localMemory, uint32_t size, GsPrivilegedBlock* privRegs);
    void reset();

    // GIF packets (the collector's sink and the VU1 paths) and the packed-only fast path.
    void processGifPacket(const uint8_t* data, uint32_t size);
    bool processPackedOnlyPacket(const uint8_t* data, uint32_t size);
    void uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                     uint32_t size);
    void writeRegister(uint8_t address, uint64_t value);
    int32_t fillRect(int32_t context, uint32_t colour);
    uint32_t readTransferData(uint8_t* buffer, uint32_t size);
    uint32_t readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
    void writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value);
    void onVSync();

    // The display picture: captured once per new vblank, fetched by the window loop.
    void captureDisplayFrame();
    bool fetchDisplayFrame(std::vector<uint8_t>& out, uint32_t* width, uint32_t* height, uint32_t* displayFbp,
                           uint32_t* sourceFbp, uint8_t* usedPreferredSource);

    const DrawContext& currentContext() const { return contexts[prim.ctxt & 1]; }
    uint8_t preferredSourceOut(PreferredSource& out);
    void snapshotLocalMemory();
    // Runs f(data, size) with the snapshot held (null and 0 when there is none).
    template <typename F>
    void withLocalMemorySnapshot(F f) {
        std::lock_guard lock(snapshotMutex);
        f(vramSnapshot.empty() ? nullptr : vramSnapshot.data(), vramSnapshot.size());
    }
    void replaceBackend(std::unique_ptr<GSRasterBackend> next);

    // Panel views.
    GsDebugSnapshot debugSnapshot();
    std::vector<GsHistoryEntry> copyHistory();
    void clearHistory();
    uint8_t historyPaused();
    void setHistoryPaused(uint8_t paused);

    // Test and panel access to the decoded state (under the GS lock).
    template <typename F>
    auto inspect(F f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
    GSRasterBackend* rasterBackend() { return backend.get(); }

    // Decoded state, read by the tests and the panel through inspect().
    uint8_t* localMemory = nullptr;
    uint32_t localMemorySize = 0;
    GsPrivilegedBlock* privRegs = nullptr;
    DrawContext contexts[2];
    PrimAttributes prim, primReg, prmodeReg;
    uint8_t rgba[4] = {0x80, 0x80, 0x80, 0x80};
    float q = 1.0f, pendingQ = 1.0f;
    uint64_t st = 0;
    uint16_t u = 0, v = 0;
    uint8_t fog = 0, fogR = 0, fogG = 0, fogB = 0;
    uint8_t prmodecont = 1, pabe = 0;
    uint64_t scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
    uint8_t ta0 = 0, aem = 0, ta1 = 0;
    TexclutFields texclut;
    TransferRegisters transfer;
    GsVertex vertexQueue[6];
    uint32_t queuedVertices = 0;
    PreferredSource preferredSource;

private:
    void applyRegister(uint8_t address, uint64_t value);
    void applyPackedRegister(uint8_t descriptor, uint64_t lo, uint64_t hi);
    bool tryImageUploadPacket(const uint8_t* data, uint32_t size);
    void startTag(const GsGifTag& tag, uint32_t size);
    void applyTagPrim(const GsGifTag& tag);
    void writePrim(uint32_t value);
    void queueVertex(uint32_t x, uint32_t y, double z, uint8_t vertexFog);
    void vertexKick(bool kick);
    PrimitiveRecord buildPrimitiveRecord(uint32_t needed) const;
    // The display registers, both contexts' FRAME fields and the preferred source (GS lock held).
    DisplayRequest buildDisplayRequest() const;
    void notePreferredSource(const DrawContext& c, const PrimAttributes& p, const GsVertex* vertices, uint32_t count);
    void uploadImageLocked(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                           const uint8_t* data, uint32_t size);
    void decodeBitbltbuf(uint64_t value);
    void decodeTrxpos(uint64_t value);
    void decodeTrxreg(uint64_t value);
    void startTransfer();
    uint64_t* privileged(uint32_t index) const;
    // TEXA, TEXCLUT and the four raw registers into a record that has them by these names.
    template <typename Record>
    void copyGeneralRegisters(Record& r) const {
        r.ta0 = ta0;
        r.aem = aem;
        r.ta1 = ta1;
        r.cbw = texclut.cbw;
        r.cou = texclut.cou;
        r.cov = texclut.cov;
        r.scanmsk = scanmsk;
        r.dimx = dimx;
        r.dthe = dthe;
        r.colclamp = colclamp;
    }
    void setCsrBits(uint64_t bits);

    // History recorders (nothing while paused).
    bool beginHistoryEntry(GsHistoryEntry*& entry, uint8_t kind);
    void recordGifTag(uint32_t packetSize, uint32_t nloop, uint8_t flg, uint8_t nreg);
    void recordRegister(uint8_t address, uint64_t value);
    void recordDraw(uint32_t needed);
    void recordTransfer();
    void recordPresent(uint32_t displayFbp, uint32_t sourceFbp, uint32_t width, uint32_t height, uint8_t preferred);
    void resetHistoryLocked();

    std::recursive_mutex mutex;
    std::mutex backendMutex;
    std::mutex frameMutex;
    std::mutex snapshotMutex;
    std::vector<uint8_t> vramSnapshot;
    DisplayFrame latestFrame;
    uint8_t latestFrameValid = 0;

    GsHistoryEntry history[kGsHistorySize];
    uint64_t historyHead = 0, historyCount = 0, nextSequence = 1;
    uint32_t frameIndex = 0;
    uint64_t lastFrameId = ~uint64_t{0};
    uint8_t historyPaused_ = 1;

    std::unique_ptr<GSRasterBackend> backend;
};

// Prints the GIF counters and, with GVR_GSDISEGNI, the per-frame-buffer draw statistics.
void reportGsDrawStats();
