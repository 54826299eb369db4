// The software GS back end: draws on the calling thread with the reference path (or both paths
// in compare mode), performs the three transfer directions, fills, single pixels and the display
// read-back with the merge circuit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gs/draw_setup.h"
#include "gs/raster_backend.h"

// Primitives drawn by every CPU back end of the process (read by the timing report).
extern std::atomic<uint64_t> gsPrimitivesDrawn;

// Compare mode (GVR_GSCONFRONTO): the counters of one group of primitives.
struct GsCompareCounts {
    uint64_t primitives = 0, differing = 0, different = 0, depths = 0;
    int32_t firstX = -1, firstY = -1;  // the first pixel that differs by 4 or more in a channel
    uint32_t fastValue = 0, referenceValue = 0;
};
std::vector<std::pair<uint32_t, GsCompareCounts>> gsCompareGroups();

class alignas(64) GSCpuBackend : public GSRasterBackend {
public:
    GSCpuBackend();
    ~GSCpuBackend() override;
    static void* operator new(std::size_t size) { return ::operator new(size, std::align_val_t{64}); }
    static void operator delete(void* p) { ::operator delete(p, std::align_val_t{64}); }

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
    bool fillRect(const DrawContext* context, uint32_t colour) override;
    uint32_t readTransfer(uint8_t* buffer, uint32_t size) override;
    uint32_t readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) override;
    void writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override;
    void copyLocalMemory(std::vector<uint8_t>& out) override;
    TransferStatus transferStatus() override;

    // Fast path (the banded back end's entry): one primitive through the rasteriser table.
    void drawPrimitiveFast(const PrimitiveRecord* record, bool flushTextureFirst);
    std::unique_ptr<DrawSetup> createDrawSetup() const;
    void rasterizePrimitive(const DrawState* state, const GsVertex* vertices, uint64_t fillKey, DrawSetup* setup,
                            int32_t firstRow, int32_t lastRow, const uint16_t* clut, uint32_t clutVersion,
                            uint8_t* memoryOverride, const uint8_t* texelSource = nullptr,
                            const TriangleSetup* preparedTriangle = nullptr);
    void prepareDrawSetup(DrawSetup* setup, const DrawState* state, const uint16_t* clut, uint32_t clutVersion);
    // A textured sprite through the sprite rasteriser of its texture format.
    void drawSprite(DrawSetup* setup, const SpriteRectangle& sprite) const;
    // The texture sampler of a prepared setup's texture (swizzle slice, pages, palette, TEXA).
    TextureSampler textureSampler(DrawSetup* setup) const;
    // The CLUT copy of a load into the given 512-entry buffer, without the CLD decision.
    void loadClutEntries(uint16_t* clut, const Tex0Fields* tex0, const TexclutFields* texclut) const;
    // The display read-back on this back end's own memory (no copy, no lock).
    DisplayFrame readDisplayDirect(const DisplayRequest* request);

    const uint16_t* clut() const { return clutBuffer; }
    // Installs a CLUT loaded elsewhere (the banded back end's ring) with its version.
    void setClut(const uint16_t* entries, uint32_t version);
    uint32_t currentClutVersion() const { return clutVersion.load(); }
    uint8_t* memory() const { return localMemory; }

private:
    void drawReference(const PrimitiveRecord* record, uint8_t* memory);
    void drawCompare(const PrimitiveRecord* record);
    void localToLocal();
    void prepareLocalToHost();
    void syncCompareCopy();

    std::vector<uint8_t> compareMemory;
    std::unique_ptr<DrawSetup> drawSetup;
    std::atomic<uint32_t> clutVersion{0};
    uint64_t referencePixels = 0;  // pixels the reference path passed to its pipeline
    std::mutex mutex;
    uint8_t* localMemory = nullptr;
    uint32_t localMemorySize = 0;
    GsReadPixelFn readPixelTable[64];
    GsWritePixelFn writePixelTable[64];
    uint16_t clutBuffer[512] = {};
    uint32_t cbp0 = 0, cbp1 = 0;
    TexturePageCache pageCache;

    TransferRegisters transfer;
    uint32_t transferX = 0, transferY = 0, transferTotal = 0, transferDone = 0, transferState = 3;
    uint64_t readBackSize = 0;
    std::vector<uint8_t> readBack;
    uint64_t readPosition = 0;
    // Bytes of a pixel cut between two writeTransfer calls (kept for the next call).
    uint8_t partialPixel[4] = {};
    uint32_t partialBytes = 0;
};
