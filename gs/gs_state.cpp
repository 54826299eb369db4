/*
 * Turns GS register writes into drawing state, primitive records and image transfers for a
 * replaceable raster back end. applyRegister decodes each write; vertex writes fill a small queue,
 * and vertexKick turns a complete set into a draw. The register state is guarded by mutex, the
 * back end's read-back and replacement by backendMutex, and the last picture by frameMutex. Where
 * locks nest, mutex comes first. Once per vblank the display registers are latched, while
 * captureDisplayFrame reads the picture back and fetchDisplayFrame hands out a packed copy.
 */
#include "gs/gs_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gs/cpu_backend.h"
#include "gs/gpu_bridge.h"
#include "gs/gs_diagnostics.h"
#include "runtime/ps2_memory.h"

namespace {

// Extracts count bits from position lo: bits(value, 14, 6) yields bits 14 to 19. The count must
// stay below 64, or the shift is undefined.
uint64_t bits(uint64_t v, unsigned lo, unsigned count) { return (v >> lo) & ((uint64_t{1} << count) - 1); }

// Zero of either sign becomes 1.0, so a vertex does not carry a zero Q into a perspective
// division. Other patterns are taken over bit for bit.
float qFromBits(uint32_t b) {
    if (b == 0x00000000u || b == 0x80000000u) return 1.0f;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Serves both PRIM and PRMODE. PRMODE has no type of its own, so its users put the type of the
// last PRIM write back in.
PrimAttributes decodePrimAttributes(uint32_t v) {
    PrimAttributes p;
    p.type = v & 7;
    p.iip = (v >> 3) & 1;
    p.tme = (v >> 4) & 1;
    p.fge = (v >> 5) & 1;
    p.abe = (v >> 6) & 1;
    p.aa1 = (v >> 7) & 1;
    p.fst = (v >> 8) & 1;
    p.ctxt = (v >> 9) & 1;
    p.fix = (v >> 10) & 1;
    return p;
}

// Vertices per primitive for types 0 to 6: point, line, line strip, triangle, triangle strip,
// triangle fan, sprite. Type 7 has no entry, so test for it before indexing.
constexpr uint32_t kNeeded[7] = {1, 2, 2, 3, 3, 3, 2};

// While true, vertexKick builds the full record even when the bridge draws the frames, because the
// statistics are taken from it.
bool drawStatsOnly() { return gsDrawStatsEnabled(); }

}  // namespace

// The back end is created first so that reset brings it to its starting state along with the
// registers.
GsState::GsState() {
    backend = createGsRasterBackend();
    reset();
}

GsState::~GsState() = default;

// The index counts 64-bit registers, not bytes, and is not checked here: the caller keeps it below
// twenty. Returns null while no block is attached.
uint64_t* GsState::privileged(uint32_t index) const {
    // The block is twenty u64 entries in the register order (CSR at 15 is changed atomically).
    return privRegs != nullptr ? reinterpret_cast<uint64_t*>(privRegs) + index : nullptr;
}

// An atomic OR, so CSR bits that another thread changes at the same moment are not lost.
void GsState::setCsrBits(uint64_t value) {
    if (privRegs != nullptr) privRegs->csr.fetch_or(value);
}

// Swaps the memory and the register block under the lock, then starts from fresh state.
void GsState::attach(uint8_t* memory, uint32_t size, GsPrivilegedBlock* block) {
    {
        std::lock_guard lock(mutex);
        localMemory = memory;
        localMemorySize = size;
        privRegs = block;
        if (!backend) backend = createGsRasterBackend();
        backend->attachMemory(memory, size);
    }
    // reset takes the same mutex itself, so the scope above has to end first.
    reset();
}

// Restores the drawing state, drops the last picture and empties the history. Local memory and the
// privileged block stay attached.
void GsState::reset() {
    std::lock_guard lock(mutex);
    for (DrawContext& c : contexts) {
        c = DrawContext{};
        // FRAME widths count 64 pixels, so 10 means 640. The scissor limits are inclusive: 0 to
        // 639 and 0 to 447 cover 640 by 448.
        c.fbw = 10;
        c.scax0 = 0;
        c.scax1 = 639;
        c.scay0 = 0;
        c.scay1 = 447;
    }
    prim = primReg = prmodeReg = PrimAttributes{};
    // 0x80 is 1.0 in GS colour arithmetic, so the starting colour leaves a modulated texture
    // unchanged.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0x80;
    q = 1.0f;
    pendingQ = 1.0f;
    st = 0;
    u = v = 0;
    fog = fogR = fogG = fogB = 0;
    // With 1 the attributes come from PRIM; with 0 they come from PRMODE and PRIM supplies only
    // the type.
    prmodecont = 1;
    pabe = 0;
    scanmsk = dimx = dthe = colclamp = 0;
    ta0 = aem = ta1 = 0;
    texclut = TexclutFields{};
    transfer = TransferRegisters{};
    transfer.xdir = 3;
    queuedVertices = 0;
    preferredSource = PreferredSource{};
    if (backend) {
        // Pending work is pushed out and waited for before the back end is reset, so that no
        // earlier draw lands afterwards.
        backend->flush();
        backend->syncPoint(4);
        backend->reset();
    }
    {
        std::lock_guard frameLock(frameMutex);
        latestFrame.pixels.clear();
        latestFrame.width = latestFrame.height = latestFrame.displayFbp = latestFrame.sourceFbp = 0;
        latestFrame.usedPreferredSource = 0;
        latestFrameValid = 0;
    }
    resetHistoryLocked();
}

void GsState::writeRegister(uint8_t address, uint64_t value) {
    // Under the GS lock, so that the external renderer gets register writes and the GIF packets
    // of other threads (the VIF worker's) in the order the GS applies them.
    std::lock_guard lock(mutex);
    gpuBridgeWriteRegister(address, value);
    applyRegister(address, value);
}

// Starting a primitive empties the queue, so left-over vertices of an unfinished one cannot join
// the next. While PRMODE is in force only the type changes.
void GsState::writePrim(uint32_t value) {
    primReg = decodePrimAttributes(value & 0x7FF);
    if (prmodecont == 1) {
        prim = primReg;
    } else {
        prim.type = primReg.type;
    }
    queuedVertices = 0;
}

// Freezes the current colour, Q, ST and UV into the vertex, so those registers must be written
// before the position. The slot comes from queuedVertices, which vertexKick raises afterwards; the
// modulo keeps it inside the queue when type 7 lets the count run on. X 0x8008 becomes 32776 / 16
// = 2048.5.
void GsState::queueVertex(uint32_t x, uint32_t y, double z, uint8_t vertexFog) {
    GsVertex& vx = vertexQueue[queuedVertices % 6];
    vx.x = static_cast<float>(x & 0xFFFF) / 16.0f;
    vx.y = static_cast<float>(y & 0xFFFF) / 16.0f;
    vx.z = z;
    vx.rgba = uint32_t{rgba[0]} | uint32_t{rgba[1]} << 8 | uint32_t{rgba[2]} << 16 | uint32_t{rgba[3]} << 24;
    vx.q = q;
    // ST arrives as two raw floats, S in the low half and T in the high half, so the bits are
    // copied and not converted.
    uint32_t sBits = static_cast<uint32_t>(st), tBits = static_cast<uint32_t>(st >> 32);
    std::memcpy(&vx.s, &sBits, 4);
    std::memcpy(&vx.t, &tBits, 4);
    vx.u = u;
    vx.v = v;
    vx.fog = vertexFog;
}

// This decoder and the two below only store fields. Nothing moves until the direction is written
// and startTransfer runs.
void GsState::decodeBitbltbuf(uint64_t value) {
    transfer.sbp = static_cast<uint32_t>(bits(value, 0, 14));
    transfer.sbw = static_cast<uint8_t>(bits(value, 16, 6));
    transfer.spsm = static_cast<uint8_t>(bits(value, 24, 6));
    transfer.dbp = static_cast<uint32_t>(bits(value, 32, 14));
    transfer.dbw = static_cast<uint8_t>(bits(value, 48, 6));
    transfer.dpsm = static_cast<uint8_t>(bits(value, 56, 6));
}
void GsState::decodeTrxpos(uint64_t value) {
    transfer.ssax = static_cast<uint16_t>(bits(value, 0, 11));
    transfer.ssay = static_cast<uint16_t>(bits(value, 16, 11));
    transfer.dsax = static_cast<uint16_t>(bits(value, 32, 11));
    transfer.dsay = static_cast<uint16_t>(bits(value, 48, 11));
    transfer.dir = static_cast<uint8_t>(bits(value, 59, 2));
}
// Twelve bits each, so a transfer rectangle is at most 4095 by 4095 pixels.
void GsState::decodeTrxreg(uint64_t value) {
    transfer.rrw = static_cast<uint16_t>(bits(value, 0, 12));
    transfer.rrh = static_cast<uint16_t>(bits(value, 32, 12));
}
// Position, size, buffers and direction must all be in place here. The history entry follows
// beginTransfer so that it shows the status of the new transfer.
void GsState::startTransfer() {
    if (backend) backend->beginTransfer(&transfer);
    recordTransfer();
}

// Takes no lock; the caller holds the GS lock. Registers that exist once per context come as
// address pairs, and address minus the first of the pair selects the context. Unknown addresses
// change nothing.
void GsState::applyRegister(uint8_t address, uint64_t value) {
    const uint32_t lo32 = static_cast<uint32_t>(value);
    // TEX0 sets everything; TEX2 passes false and leaves base, width, size and function as they
    // were. Either one hands the CLUT fields to the back end together with the current TEXCLUT, so
    // a TEXCLUT write has to come before the TEX0 or TEX2 that should use it.
    auto tex0Of = [&](DrawContext& c, bool full) {
        Tex0Fields& t = c.tex0;
        if (full) {
            t.tbp0 = static_cast<uint32_t>(bits(value, 0, 14));
            t.tbw = static_cast<uint8_t>(bits(value, 14, 6));
            t.tw = static_cast<uint8_t>(bits(value, 26, 4));
            t.th = static_cast<uint8_t>(bits(value, 30, 4));
            t.tcc = static_cast<uint8_t>(bits(value, 34, 1));
            t.tfx = static_cast<uint8_t>(bits(value, 35, 2));
        }
        t.tpsm = static_cast<uint8_t>(bits(value, 20, 6));
        t.cbp = static_cast<uint32_t>(bits(value, 37, 14));
        t.cpsm = static_cast<uint8_t>(bits(value, 51, 4));
        t.csm = static_cast<uint8_t>(bits(value, 55, 1));
        t.csa = static_cast<uint8_t>(bits(value, 56, 5));
        t.cld = static_cast<uint8_t>(bits(value, 61, 3));
        if (backend) backend->loadClut(&t, &texclut);
    };
    DrawContext& c = contexts[address & 1];
    switch (address) {
    case 0x00: writePrim(static_cast<uint32_t>(value & 0x7FF)); break;
    case 0x01:
        rgba[0] = static_cast<uint8_t>(value);
        rgba[1] = static_cast<uint8_t>(value >> 8);
        rgba[2] = static_cast<uint8_t>(value >> 16);
        rgba[3] = static_cast<uint8_t>(value >> 24);
        q = qFromBits(static_cast<uint32_t>(value >> 32));
        break;
    case 0x02: st = value; break;
    case 0x03:
        u = static_cast<uint16_t>(bits(value, 0, 14));
        v = static_cast<uint16_t>(bits(value, 16, 14));
        break;
    case 0x04: case 0x0C:
        // These vertices carry their own fog in the top byte, which leaves 24 bits for Z. Address
        // 0x0C queues the vertex without drawing.
        queueVertex(lo32 & 0xFFFF, lo32 >> 16, static_cast<double>(bits(value, 32, 24)),
                    static_cast<uint8_t>(value >> 56));
        vertexKick(address == 0x04);
        break;
    case 0x05: case 0x0D:
        // Here Z takes the whole upper half, so the fog comes from the last write to the fog
        // register.
        queueVertex(lo32 & 0xFFFF, lo32 >> 16, static_cast<double>(static_cast<uint32_t>(value >> 32)), fog);
        vertexKick(address == 0x05);
        break;
    case 0x06: case 0x07: tex0Of(contexts[address - 0x06], true); break;
    case 0x08: case 0x09: contexts[address - 0x08].clamp = value; break;
    case 0x0A: fog = static_cast<uint8_t>(value >> 56); break;
    case 0x14: case 0x15: contexts[address - 0x14].tex1 = value; break;
    case 0x16: case 0x17: tex0Of(contexts[address - 0x16], false); break;
    case 0x18: case 0x19:
        contexts[address - 0x18].ofx = static_cast<uint16_t>(bits(value, 0, 16));
        contexts[address - 0x18].ofy = static_cast<uint16_t>(bits(value, 32, 16));
        break;
    case 0x1A: {
        // Switches the source of the attributes. The type is carried over from PRIM in both cases,
        // and the vertex queue is kept.
        prmodecont = value & 1;
        const uint8_t type = primReg.type;
        prim = prmodecont ? primReg : prmodeReg;
        prim.type = type;
        break;
    }
    case 0x1B:
        // The value is kept even while PRIM is in force, ready for a later switch by PRMODECONT.
        prmodeReg = decodePrimAttributes(static_cast<uint32_t>(value & 0x7FF));
        if (prmodecont == 0) {
            prim = prmodeReg;
            prim.type = primReg.type;
        }
        break;
    case 0x1C:
        texclut.cbw = static_cast<uint8_t>(bits(value, 0, 6));
        texclut.cou = static_cast<uint8_t>(bits(value, 6, 6));
        texclut.cov = static_cast<uint16_t>(bits(value, 12, 10));
        break;
    case 0x22: scanmsk = value; break;
    case 0x34: case 0x35: contexts[address - 0x34].miptbp1 = value; break;
    case 0x36: case 0x37: contexts[address - 0x36].miptbp2 = value; break;
    case 0x3B:
        ta0 = static_cast<uint8_t>(value);
        aem = static_cast<uint8_t>(bits(value, 15, 1));
        ta1 = static_cast<uint8_t>(value >> 32);
        break;
    case 0x3D:
        fogR = static_cast<uint8_t>(value);
        fogG = static_cast<uint8_t>(value >> 8);
        fogB = static_cast<uint8_t>(value >> 16);
        break;
    case 0x3F:
        if (backend) backend->texFlush();
        break;
    case 0x40: case 0x41: {
        DrawContext& s = contexts[address - 0x40];
        s.scax0 = static_cast<uint16_t>(bits(value, 0, 11));
        s.scax1 = static_cast<uint16_t>(bits(value, 16, 11));
        s.scay0 = static_cast<uint16_t>(bits(value, 32, 11));
        s.scay1 = static_cast<uint16_t>(bits(value, 48, 11));
        break;
    }
    case 0x42: case 0x43: contexts[address - 0x42].alpha = value; break;
    case 0x44: dimx = value; break;
    case 0x45: dthe = value; break;
    case 0x46: colclamp = value; break;
    case 0x47: case 0x48: contexts[address - 0x47].test = value; break;
    case 0x49: pabe = value & 1; break;
    case 0x4A: case 0x4B: contexts[address - 0x4A].fba = value; break;
    case 0x4C: case 0x4D: {
        DrawContext& f = contexts[address - 0x4C];
        f.fbp = static_cast<uint32_t>(bits(value, 0, 9));
        f.fbw = static_cast<uint32_t>(bits(value, 16, 6));
        f.fpsm = static_cast<uint8_t>(bits(value, 24, 6));
        f.fbmsk = static_cast<uint32_t>(value >> 32);
        break;
    }
    case 0x4E: case 0x4F: {
        DrawContext& z = contexts[address - 0x4E];
        z.zbp = static_cast<uint32_t>(bits(value, 0, 9));
        // The register holds only the low four bits of the depth format; adding 0x30 gives the
        // full code, so 1 becomes 0x31.
        z.zpsm = static_cast<uint8_t>(bits(value, 24, 4) + 0x30);
        z.zmsk = static_cast<uint8_t>(bits(value, 32, 1));
        break;
    }
    case 0x50: decodeBitbltbuf(value); break;
    case 0x51: decodeTrxpos(value); break;
    case 0x52: decodeTrxreg(value); break;
    case 0x53:
        transfer.xdir = static_cast<uint32_t>(value & 3);
        startTransfer();
        break;
    case 0x54:
        if (backend) {
            // Unpacked lowest byte first, the order of image data in memory, so both ways of
            // sending pixels can share writeTransfer.
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
            backend->writeTransfer(bytes, 8);
        }
        break;
    case 0x59: if (privRegs) storeGsRegister(privRegs->dispfb1, value); break;
    case 0x5A: if (privRegs) storeGsRegister(privRegs->display1, value); break;
    case 0x5B: if (privRegs) storeGsRegister(privRegs->dispfb2, value); break;
    case 0x5C: if (privRegs) storeGsRegister(privRegs->display2, value); break;
    case 0x5F: if (privRegs) storeGsRegister(privRegs->bgcolor, value); break;
    case 0x60:
        if (privRegs) {
            // The upper half of the value selects which id bits change: old id 0x1234, mask 0xFF
            // and data 0xABCD give 0x12CD. The label in the other half is kept, and the CSR bit is
            // raised only after the id is stored.
            const uint64_t mask = value >> 32;
            const uint64_t old = loadGsRegister(privRegs->siglblid);
            const uint64_t sig = old & 0xFFFFFFFFull;
            storeGsRegister(privRegs->siglblid, (old & ~0xFFFFFFFFull) | ((sig & ~mask) | (lo32 & mask)));
            setCsrBits(1);
        }
        break;
    case 0x61:
        // The back end is flushed and synchronised before the CSR bit is raised, so a program
        // waiting for FINISH is not told too early.
        if (backend) {
            backend->flush();
            backend->syncPoint(0);
        }
        setCsrBits(2);
        break;
    case 0x62:
        // Same masking as for the signal id, applied to the upper half. It raises no CSR bit.
        if (privRegs) {
            const uint64_t mask = value >> 32;
            const uint64_t old = loadGsRegister(privRegs->siglblid);
            const uint64_t label = old >> 32;
            storeGsRegister(privRegs->siglblid, (old & 0xFFFFFFFFull) | (((label & ~mask) | (lo32 & mask)) << 32));
        }
        break;
    default: break;
    }
    (void)c;
    // Recorded after the change, so the history entry shows the state that the write produced. For
    // 0x53 the transfer's own entry therefore comes first.
    recordRegister(address, value);
}

// Counts the vertex just queued and, once the type has enough, draws from the queue. A vertex
// without kick draws nothing, yet still moves the queue on below, so strips and fans keep their
// sequence.
void GsState::vertexKick(bool kick) {
    queuedVertices += 1;
    // Type 7 is no primitive and would index past the end of kNeeded.
    if (prim.type > 6) return;
    const uint32_t needed = kNeeded[prim.type];
    if (queuedVertices < needed) return;
    if (!kick) {
        if (frameDumpOpen.load()) dumpAssembledPrimitive(buildPrimitiveRecord(needed));
    } else if (backend) {
        // When the bridge draws the frames and no statistics are wanted, the costly record is
        // skipped and only the full-screen copy is tracked.
        if (gpuBridgeDrawsFrames() && !drawStatsOnly()) {
            notePreferredSource(currentContext(), prim, vertexQueue, needed);
        } else {
            const PrimitiveRecord record = buildPrimitiveRecord(needed);
            if (drawStatsOnly()) noteGsDrawStats(record);
            notePreferredSource(record.state.context, record.state.prim, record.vertices, record.vertexCount);
            // Asked again because the statistics can lead here while the bridge draws; the back
            // end must then not draw the primitive too.
            if (!gpuBridgeDrawsFrames()) backend->drawPrimitive(&record);
        }
        // Has to run before the switch below, which overwrites the vertices it measures.
        recordDraw(needed);
    }
    switch (prim.type) {
    // A fan keeps its centre in slot 0: after A B C, a further D gives A C D.
    case 5:
        vertexQueue[1] = vertexQueue[2];
        queuedVertices = 2;
        break;
    // A strip drops its oldest vertex: after A B C, a further D gives B C D.
    case 4:
        vertexQueue[0] = vertexQueue[1];
        vertexQueue[1] = vertexQueue[2];
        queuedVertices = 2;
        break;
    case 2:
        vertexQueue[0] = vertexQueue[1];
        queuedVertices = 1;
        break;
    // Points, lines, triangles and sprites share no vertices, so the next one starts from an empty
    // queue.
    default: queuedVertices = 0; break;
    }
}

// Copies everything a draw depends on, so later register writes cannot alter a record already
// built. The vertices are taken from slot 0 upwards, which holds because vertexKick moves the kept
// ones to the front.
PrimitiveRecord GsState::buildPrimitiveRecord(uint32_t needed) const {
    PrimitiveRecord r;
    r.vertexCount = static_cast<uint8_t>(std::min<uint32_t>(needed, 3));
    for (uint32_t i = 0; i < r.vertexCount; ++i) r.vertices[i] = vertexQueue[i];
    DrawState& s = r.state;
    s.context = currentContext();
    s.prim = prim;
    copyGeneralRegisters(s);
    s.pabe = pabe;
    s.fogR = fogR;
    s.fogG = fogG;
    s.fogB = fogB;
    // TEX0 stores the size as a power of two: tw 8 gives 256 texels, and values above 10 are held
    // at 1024.
    s.texWidth = gsTextureSize(s.context.tex0.tw);
    s.texHeight = gsTextureSize(s.context.tex0.th);
    s.linearFilter = gsLinearFilter(s.context.tex1);
    return r;
}

// Remembers a blended, textured sprite that covers the whole screen, as a candidate for the
// picture's source. A later draw into the same destination drops the memory first; if that draw
// qualifies itself, it sets it again.
void GsState::notePreferredSource(const DrawContext& c, const PrimAttributes& p, const GsVertex* vx, uint32_t count) {
    if (preferredSource.has && c.fbp == preferredSource.destFbp) preferredSource.has = 0;
    if (count < 2 || p.type != 6) return;
    auto corner = [](float f, uint16_t off) { return static_cast<int32_t>(std::trunc(f)) - (off >> 4); };
    const int32_t xa = corner(vx[0].x, c.ofx), xb = corner(vx[1].x, c.ofx);
    const int32_t ya = corner(vx[0].y, c.ofy), yb = corner(vx[1].y, c.ofy);
    const int32_t minX = std::min(xa, xb), maxX = std::max(xa, xb), minY = std::min(ya, yb), maxY = std::max(ya, yb);
    const uint32_t fix = static_cast<uint32_t>(bits(c.alpha, 32, 8));
    // Coverage is tested against 640 by 448: a sprite from 0 to 640 reaches 640 > 639 and passes,
    // one from 0 to 639 does not. A zero extent counts as one pixel.
    if (p.tme == 1 && p.abe != 0 && p.fst != 0 && p.ctxt != 0 && (c.alpha & 0xFF) == 0x64 && c.fbp != c.tex0.tbp0 &&
        (fix == 0x60 || fix == 0x80) && minX <= 0 && minY <= 0 && minX + std::max(maxX - minX, 1) > 639 &&
        minY + std::max(maxY - minY, 1) > 447) {
        preferredSource.frameFbp = c.tex0.tbp0;
        preferredSource.fbw = c.tex0.tbw;
        preferredSource.psm = c.tex0.tpsm;
        preferredSource.destFbp = c.fbp;
        preferredSource.has = 1;
    }
}

// One lock spans the bridge and the local state, so no register write from another thread falls
// between the setup and the pixels.
void GsState::uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                          uint32_t size) {
    std::lock_guard lock(mutex);
    gpuBridgeImage(bitbltbuf, trxpos, trxreg, trxdir, data, size);
    uploadImageLocked(bitbltbuf, trxpos, trxreg, trxdir, data, size);
}

// Does the work of four register writes followed by the data. Without data or a back end it
// returns before touching the transfer registers.
void GsState::uploadImageLocked(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                                const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0 || !backend) return;
    decodeBitbltbuf(bitbltbuf);
    recordRegister(0x50, bitbltbuf);
    decodeTrxpos(trxpos);
    recordRegister(0x51, trxpos);
    decodeTrxreg(trxreg);
    recordRegister(0x52, trxreg);
    // The direction is set last, after buffers, position and size, because startTransfer hands all
    // of them over at once.
    transfer.xdir = static_cast<uint32_t>(trxdir & 3);
    startTransfer();
    recordRegister(0x53, trxdir);
    backend->writeTransfer(data, size);
}

// Context 0 selects the first drawing environment, and any other value the second. Returns 0
// without a back end.
int32_t GsState::fillRect(int32_t context, uint32_t colour) {
    std::lock_guard lock(mutex);
    if (!backend) return 0;
    return backend->fillRect(&contexts[context == 0 ? 0 : 1], colour) ? 1 : 0;
}

uint32_t GsState::readTransferData(uint8_t* buffer, uint32_t size) {
    std::lock_guard lock(mutex);
    return backend ? backend->readTransfer(buffer, size) : 0;
}

uint32_t GsState::readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    std::lock_guard lock(mutex);
    return backend ? backend->readPixel(psm, bp, bw, x, y) : 0;
}

void GsState::writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    std::lock_guard lock(mutex);
    if (backend) backend->writePixel(psm, bp, bw, x, y, value);
}

// The display registers are latched before the back end's own vblank work, so that it works with
// the values of this vblank.
void GsState::onVSync() {
    std::lock_guard lock(mutex);
    gpuBridgeVSync(reinterpret_cast<const uint64_t*>(privRegs));
    if (!backend) return;
    if (privRegs != nullptr) {
        const DisplayRequest request = buildDisplayRequest();
        backend->latchDisplayRegisters(&request);
    }
    backend->onVSync();
}

// Dereferences the privileged block, so callers check it first; they also hold the GS lock, which
// keeps both contexts consistent with each other.
DisplayRequest GsState::buildDisplayRequest() const {
    DisplayRequest request;
    const GsPrivilegedBlock& p = *privRegs;
    request.pmode = loadGsRegister(p.pmode);
    request.smode2 = loadGsRegister(p.smode2);
    request.dispfb1 = loadGsRegister(p.dispfb1);
    request.display1 = loadGsRegister(p.display1);
    request.dispfb2 = loadGsRegister(p.dispfb2);
    request.display2 = loadGsRegister(p.display2);
    request.bgcolor = loadGsRegister(p.bgcolor);
    request.frameCounter = loadGsRegister(p.vblankCount);
    for (int i = 0; i < 2; ++i) {
        FrameFields& f = i == 0 ? request.context1Frame : request.context2Frame;
        f.fbp = contexts[i].fbp;
        f.fbw = contexts[i].fbw;
        f.psm = contexts[i].fpsm;
        f.fbmsk = contexts[i].fbmsk;
    }
    // The tracked copy travels along for information, but both flags are cleared, so the request
    // does not offer it as a source.
    request.preferredSource = preferredSource;
    request.preferredSource.reserved = 0;
    request.preferredSource.has = 0;
    request.hasPreferredSource = 0;
    return request;
}

void GsState::captureDisplayFrame() {
    DisplayRequest request;
    std::unique_lock lock(mutex);
    // Without a back end or registers there is no picture, and the previous one is dropped so that
    // fetchDisplayFrame fails instead of returning stale pixels.
    if (!backend || privRegs == nullptr) {
        std::lock_guard frameLock(frameMutex);
        latestFrame.pixels.clear();
        latestFrame.width = latestFrame.height = 0;
        latestFrameValid = 0;
        return;
    }
    request = buildDisplayRequest();
    GSRasterBackend* current = backend.get();
    lock.unlock();

    DisplayFrame frame;
    {
        std::lock_guard backendLock(backendMutex);
        current->flush();
        current->syncPoint(2);
        frame = current->readDisplay(&request);
    }
    const bool valid = !frame.pixels.empty() && frame.width != 0 && frame.height != 0;
    // The figures are saved before the frame is moved away, since the history entry needs them;
    // the pixels are left out.
    const DisplayFrame numbers{{}, frame.width, frame.height, frame.displayFbp, frame.sourceFbp,
                               frame.usedPreferredSource};
    {
        std::lock_guard frameLock(frameMutex);
        latestFrame = std::move(frame);
        // An unusable frame still replaces the previous one and is only marked invalid.
        latestFrameValid = valid ? 1 : 0;
    }
    // frameMutex is released by now. Taking the GS lock inside it would reverse the order used by
    // reset and debugSnapshot and could deadlock.
    if (valid) {
        std::lock_guard relock(mutex);
        recordPresent(numbers.displayFbp, numbers.sourceFbp, numbers.width, numbers.height,
                      numbers.usedPreferredSource);
    }
}

// Copies the last picture without the row padding. The output pointers may be null; on failure the
// buffer is emptied and the given outputs are set to 0.
bool GsState::fetchDisplayFrame(std::vector<uint8_t>& out, uint32_t* width, uint32_t* height, uint32_t* displayFbp,
                                uint32_t* sourceFbp, uint8_t* usedPreferredSource) {
    std::lock_guard frameLock(frameMutex);
    auto fail = [&] {
        out.clear();
        if (width) *width = 0;
        if (height) *height = 0;
        if (displayFbp) *displayFbp = 0;
        if (sourceFbp) *sourceFbp = 0;
        if (usedPreferredSource) *usedPreferredSource = 0;
        return false;
    };
    if (latestFrameValid != 1 || latestFrame.pixels.empty()) return fail();
    const uint32_t w = latestFrame.width, h = latestFrame.height;
    const size_t rowBytes = size_t{w} * 4;
    out.assign(rowBytes * h, 0);
    for (uint32_t r = 0; r < h; ++r) {
        const size_t from = size_t{r} * kDisplayStride;
        // A row must fit the stride and lie inside the stored pixels: width 640 needs 2560 bytes
        // and fits, 641 needs 2564 and fails.
        if (rowBytes > kDisplayStride || from + rowBytes > latestFrame.pixels.size() ||
            (r + 1) * rowBytes > out.size())
            return fail();
        std::memcpy(out.data() + r * rowBytes, latestFrame.pixels.data() + from, rowBytes);
    }
    if (width) *width = w;
    if (height) *height = h;
    if (displayFbp) *displayFbp = latestFrame.displayFbp;
    if (sourceFbp) *sourceFbp = latestFrame.sourceFbp;
    if (usedPreferredSource) *usedPreferredSource = latestFrame.usedPreferredSource;
    return true;
}

// The fields are copied even when the result is 0, so check the result before using them.
uint8_t GsState::preferredSourceOut(PreferredSource& out) {
    std::lock_guard lock(mutex);
    out = preferredSource;
    return preferredSource.has;
}

void GsState::snapshotLocalMemory() {
    // The GS lock keeps the back end from being replaced while it is read; drawing waits.
    std::lock_guard lock(mutex);
    std::lock_guard backendLock(backendMutex);
    if (!backend) return;
    backend->syncPoint(3);
    std::vector<uint8_t> copy;
    backend->copyLocalMemory(copy);
    // Locked only for the swap, so a reader of the snapshot does not wait for the slow copy.
    std::lock_guard snapLock(snapshotMutex);
    vramSnapshot.swap(copy);
}

// A null argument selects the CPU back end. Both locks are held throughout, so neither register
// writes nor a read-back run during the exchange.
void GsState::replaceBackend(std::unique_ptr<GSRasterBackend> next) {
    std::lock_guard lock(mutex);
    std::lock_guard backendLock(backendMutex);
    if (!next) next = std::make_unique<GSCpuBackend>();
    // The old back end finishes its work and its memory is written back, so the new one continues
    // from the same contents. The smaller of the two sizes bounds the copy.
    if (backend) {
        backend->flush();
        backend->syncPoint(4);
        if (localMemory != nullptr) {
            std::vector<uint8_t> copy;
            backend->copyLocalMemory(copy);
            if (!copy.empty() && copy.data() != localMemory)
                std::memcpy(localMemory, copy.data(), std::min<size_t>(copy.size(), localMemorySize));
        }
    }
    std::unique_ptr<GSRasterBackend> old = std::move(backend);
    backend = std::move(next);
    // The old back end is destroyed before the new one is given the local memory, so two do not
    // work on it at once.
    old.reset();
    backend->attachMemory(localMemory, localMemorySize);
}
