// Diagnostic views of the GS: the history ring entry, the panel's draw-state snapshot and the
// per-frame-buffer drawing statistics (GVR_GSDISEGNI).
#pragma once

#include <cstdint>
#include <map>

#include "gs/gs_records.h"

inline constexpr uint32_t kGsHistorySize = 512;

enum GsHistoryKind : uint8_t { kHistoryGifTag = 0, kHistoryRegister = 1, kHistoryDraw = 2, kHistoryTransfer = 3,
                               kHistoryPresent = 4 };

struct GsHistoryEntry {
    uint64_t sequence = 0, frameId = 0;
    uint32_t frameIndex = 0;
    uint8_t kind = 0;
    uint8_t address = 0;
    uint64_t value = 0;
    uint32_t packetSize = 0, nloop = 0;
    uint8_t flg = 0, nreg = 0;
    PrimAttributes prim;
    uint32_t fbp = 0, fbw = 0;
    uint8_t fpsm = 0;
    uint32_t fbmsk = 0, zbp = 0;
    uint8_t zpsm = 0, zmsk = 0;
    Tex0Fields tex0;
    uint16_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
    uint64_t test = 0, alpha = 0;
    uint32_t vertexCount = 0;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    double zMin = 0, zMax = 0;
    uint8_t alphaMin = 0, alphaMax = 0;
    uint32_t sbp = 0;
    uint8_t sbw = 0, spsm = 0;
    uint32_t dbp = 0;
    uint8_t dbw = 0, dpsm = 0;
    uint16_t ssax = 0, ssay = 0, dsax = 0, dsay = 0;
    uint8_t dir = 0;
    uint16_t rrw = 0, rrh = 0;
    uint32_t transferState = 3, transferTotal = 0;
    uint32_t displayFbp = 0, sourceFbp = 0, width = 0, height = 0;
    uint8_t preferred = 0;
};

struct GsDebugSnapshot {
    DrawContext contexts[2];
    PrimAttributes prim;
    uint8_t ta0 = 0, aem = 0, ta1 = 0;
    uint8_t cbw = 0, cou = 0;
    uint16_t cov = 0;
    uint64_t scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
    TransferRegisters transfer;  // xdir not used
    uint32_t transferState = 3, transferX = 0, transferY = 0, totalPixels = 0, donePixels = 0;
    PreferredSource preferredSource;
    uint32_t frameWidth = 0, frameHeight = 0, displayFbp = 0, sourceFbp = 0;
    uint8_t usedPreferredSource = 0, latestFrameValid = 0;
    uint64_t bytesLeftToRead = 0;
};

struct GsDrawStats {
    uint64_t count = 0;
    uint32_t primBits = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t rgba = 0, u = 0, v = 0;
    float s = 0, t = 0;
    uint32_t tbp0 = 0, tpsm = 0, tbw = 0, tcc = 0, tfx = 0;
    uint64_t alpha = 0, test = 0;
    uint32_t fbmsk = 0, zbp = 0;
    uint32_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
};

// GVR_GSDISEGNI is set (read once per process).
bool gsDrawStatsEnabled();
// Adds one drawn record to its frame buffer's entry.
void noteGsDrawStats(const PrimitiveRecord& record);
// A copy of the statistics map, taken under its mutex.
std::map<uint32_t, GsDrawStats> copyGsDrawStats();
