// A GS with the CPU back end over its own 4 MiB local memory, driven through registers, for
// drawing scenes with exact expected bytes.
#pragma once

#include <memory>
#include <vector>

#include "gs/cpu_backend.h"
#include "gs/gs_state.h"
#include "runtime/ps2_memory.h"

// Turns short calls into GS register writes, which GsState decodes and the CPU back end draws into
// memory, where a test reads the result. Set the frame, tests and texture first, then PRIM, then
// the vertices: a PRIM write empties the vertex queue, and the vertex that completes a primitive
// draws it. The memory and the privileged block are declared before gs because it holds pointers
// to both. Apart from frame(), the named helpers write the registers of context 1.
struct Scene {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0);
    GsPrivilegedBlock block;
    std::unique_ptr<GsState> gs = std::make_unique<GsState>();

    Scene() {
        gs->replaceBackend(std::make_unique<GSCpuBackend>());
        gs->attach(memory.data(), kGsMemoryBytes, &block);
        frame(0, 0, 1, 0x00);
        reg(0x47, uint64_t{1} << 17);  // TEST: ZTST always
        // ZBP is 0 here, the same place as the frame, so unmasked depth writes would overwrite the
        // picture.
        reg(0x4E, uint64_t{1} << 32);  // ZBUF: Z writes masked
    }
    void reg(uint8_t a, uint64_t v) { gs->writeRegister(a, v); }
    // ctx is 0 or 1 and picks FRAME_1 at 0x4C or FRAME_2 at 0x4D. One unit of fbw is 64 pixels.
    void frame(int ctx, uint32_t fbp, uint32_t fbw, uint8_t psm, uint32_t fbmsk = 0) {
        reg(0x4C + ctx, fbp | uint64_t{fbw} << 16 | uint64_t{psm} << 24 | uint64_t{fbmsk} << 32);
    }
    // The register holds the low four bits of the format and the decoder adds 0x30 again: 0x3A is
    // sent as 0x0A.
    void zbuf(uint32_t zbp, uint8_t zpsm, bool mask = false) {
        reg(0x4E, zbp | uint64_t(zpsm & 15) << 24 | uint64_t{mask} << 32);
    }
    void test(uint64_t v) { reg(0x47, v); }
    // qbits is the bit pattern of a float, such as 0x3F000000 for 0.5.
    void rgba(uint32_t c, uint32_t qbits = 0) { reg(0x01, c | uint64_t{qbits} << 32); }
    void prim(uint32_t p) { reg(0x00, p); }
    // Positions are 12.4 fixed point, so 1.5 is sent as 24. Keep x and y from 0 to below 4096, or
    // X spills into the bits of Y.
    void xyz(float x, float y, uint32_t z = 0) {
        reg(0x05, static_cast<uint64_t>(x * 16) | static_cast<uint64_t>(y * 16) << 16 | uint64_t{z} << 32);
    }
    void uv(uint32_t u16, uint32_t v16) { reg(0x03, u16 | uint64_t{v16} << 16); }
    // An axis-aligned sprite with FST texture coordinates in texels.
    void sprite(float x0, float y0, float x1, float y1, uint32_t u0 = 0, uint32_t v0 = 0, uint32_t u1 = 0,
                uint32_t v1 = 0, uint32_t z = 0) {
        // UV goes before its XYZ because the position write queues the vertex with the attributes
        // current at that moment.
        uv(u0 * 16, v0 * 16);
        xyz(x0, y0, z);
        uv(u1 * 16, v1 * 16);
        xyz(x1, y1, z);
    }
    // Host-to-local upload of raw bytes.
    void upload(uint32_t dbp, uint32_t dbw, uint8_t dpsm, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes,
                uint32_t dx = 0, uint32_t dy = 0) {
        // The first three arguments are laid out like BITBLTBUF, TRXPOS and TRXREG; the 0 after
        // them is the host-to-local direction.
        gs->uploadImage(uint64_t{dbp} << 32 | uint64_t{dbw} << 48 | uint64_t{dpsm} << 56,
                        uint64_t{dx} << 32 | uint64_t{dy} << 48, w | uint64_t{h} << 32, 0, bytes.data(),
                        static_cast<uint32_t>(bytes.size()));
    }
    uint32_t pixel(uint8_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
        return gs->readPixel(psm, bp, bw, x, y);
    }
    // Fits the frame set by the constructor; after frame() with another base or width use pixel().
    uint32_t framePixel(uint32_t x, uint32_t y, uint8_t psm = 0x00) { return pixel(psm, 0, 1, x, y); }
    void put(uint8_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
        gs->writePixel(psm, bp, bw, x, y, v);
    }
};

// tw and th are powers of two, so 8 means 256 texels. TH crosses bit 32, which is why the fields
// are widened before the shift.
inline uint64_t tex0(uint32_t tbp0, uint32_t tbw, uint8_t psm, uint32_t tw, uint32_t th, uint32_t tcc, uint32_t tfx,
                     uint32_t cbp = 0, uint32_t cpsm = 0, uint32_t csm = 0, uint32_t csa = 0, uint32_t cld = 0) {
    return tbp0 | uint64_t{tbw} << 14 | uint64_t{psm} << 20 | uint64_t{tw} << 26 | uint64_t{th} << 30 |
           uint64_t{tcc} << 34 | uint64_t{tfx} << 35 | uint64_t{cbp} << 37 | uint64_t{cpsm} << 51 |
           uint64_t{csm} << 55 | uint64_t{csa} << 56 | uint64_t{cld} << 61;
}

// Gives the place of palette entry n in the 16 x 16 CSM1 layout, where entries 8 to 15 lie below 0
// to 7 and 16 to 23 lie to their right: n = 8 gives (0, 1), n = 16 gives (8, 0) and n = 32 gives
// (0, 2).
inline void clutPosition(uint32_t n, uint32_t& x, uint32_t& y) {
    x = (n & 7) | ((n >> 1) & 8);
    y = ((n >> 3) & 1) | ((n >> 4) & 14);
}
