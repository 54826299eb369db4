// The records GsState hands to its drawing back ends: the decoded drawing contexts, the
// primitive record with its draw state, the transfer registers and status, and the display
// request and frame. Every back end draws from these records alone.
#pragma once

#include <cstdint>
#include <vector>

// TEX0 group of a context (TEX2 changes only tpsm and the CLUT fields).
struct Tex0Fields {
    uint32_t tbp0 = 0;
    uint8_t tbw = 0, tpsm = 0, tw = 0, th = 0, tcc = 0, tfx = 0;
    uint32_t cbp = 0;
    uint8_t cpsm = 0, csm = 0, csa = 0, cld = 0;
};

struct TexclutFields {
    uint8_t cbw = 0, cou = 0;
    uint16_t cov = 0;
};

// One of the two drawing environments (index 0 is context 1).
struct DrawContext {
    uint32_t fbp = 0, fbw = 0;
    uint8_t fpsm = 0;
    uint32_t fbmsk = 0;
    uint16_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
    Tex0Fields tex0;
    uint16_t ofx = 0, ofy = 0;
    uint32_t zbp = 0;
    uint8_t zpsm = 0x30, zmsk = 0;
    uint64_t tex1 = 0, miptbp1 = 0, miptbp2 = 0, clamp = 0, alpha = 0, test = 0, fba = 0;
};

// The effective PRIM of a kick (PRIM or PRMODE by PRMODECONT).
struct PrimAttributes {
    uint8_t type = 0, iip = 0, tme = 0, fge = 0, abe = 0, aa1 = 0, fst = 0, ctxt = 0, fix = 0;
};

struct GsVertex {
    float x = 0.0f, y = 0.0f;  // XYZ X, Y / 16; XYOFFSET not subtracted
    double z = 0.0;            // exact 24- or 32-bit Z
    uint32_t rgba = 0;         // R in the low byte
    float q = 1.0f, s = 0.0f, t = 0.0f;
    uint16_t u = 0, v = 0;  // 12.4 fixed point
    uint8_t fog = 0;
};

// Everything of a kick but its vertices; the fast path and the banded back end take it apart
// from the vertices, so it has this one layout wherever it stands.
struct DrawState {
    DrawContext context;
    PrimAttributes prim;
    uint8_t ta0 = 0, aem = 0, ta1 = 0;
    uint8_t cbw = 0, cou = 0;
    uint16_t cov = 0;
    uint8_t pabe = 0;
    uint64_t scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
    uint8_t fogR = 0, fogG = 0, fogB = 0;
    uint16_t texWidth = 1, texHeight = 1;
    uint8_t linearFilter = 0;
};

struct PrimitiveRecord {
    GsVertex vertices[3];
    uint8_t vertexCount = 0;
    DrawState state;
};

struct TransferRegisters {
    uint32_t sbp = 0;
    uint8_t sbw = 0, spsm = 0;
    uint32_t dbp = 0;
    uint8_t dbw = 0, dpsm = 0;
    uint16_t ssax = 0, ssay = 0, dsax = 0, dsay = 0;
    uint8_t dir = 0;
    uint16_t rrw = 0, rrh = 0;
    uint32_t xdir = 3;
};

struct TransferStatus {
    uint32_t x = 0, y = 0, totalPixels = 0, donePixels = 0, state = 3;
    uint64_t bytesLeftToRead = 0;
};

// FRAME of a drawing context as the display read-back sees it.
struct FrameFields {
    uint32_t fbp = 0, fbw = 0;
    uint8_t psm = 0;
    uint32_t fbmsk = 0;
};

// The last full-screen textured copy sprite (the game composes its picture with it).
struct PreferredSource {
    uint32_t frameFbp = 0, fbw = 0;
    uint8_t psm = 0;
    uint32_t reserved = 0;
    uint32_t destFbp = 0;
    uint8_t has = 0;
};

struct DisplayRequest {
    uint64_t pmode = 0, smode2 = 0, dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0, bgcolor = 0;
    uint64_t frameCounter = 0;  // bit 0: the field of an interlaced picture
    FrameFields context1Frame, context2Frame;
    PreferredSource preferredSource;
    uint8_t hasPreferredSource = 0;
};

inline constexpr uint32_t kDisplayStride = 2560;  // 640 RGBA pixels per row
inline constexpr uint32_t kDisplayMaxRows = 512;

struct DisplayFrame {
    std::vector<uint8_t> pixels;  // RGBA8, rows kDisplayStride apart
    uint32_t width = 0, height = 0, displayFbp = 0, sourceFbp = 0;
    uint8_t usedPreferredSource = 0;
};

// Derived record fields: texture size and the bilinear flag.
inline uint16_t gsTextureSize(uint8_t log2) { return static_cast<uint16_t>(1u << (log2 < 10 ? log2 : 10)); }
inline uint8_t gsLinearFilter(uint64_t tex1) {
    const uint32_t mmin = (tex1 >> 6) & 7;
    return ((tex1 >> 5) & 1) != 0 || mmin == 1 || ((tex1 >> 8) & 1) != 0 ? 1 : 0;
}
