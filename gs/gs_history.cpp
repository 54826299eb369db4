// The GS history ring, the panel snapshot and the per-frame-buffer draw statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gs/gs_state.h"
#include "runtime/ps2_memory.h"

namespace {

// Built on first call, so these statistics work at any point of program start. The lock guards the
// map below.
std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}
// Keyed by frame buffer and pixel format. Call it with statsMutex held and keep no reference past
// the unlock.
std::map<uint32_t, GsDrawStats>& statsMap() {
    static std::map<uint32_t, GsDrawStats> map;
    return map;
}

// The per-vertex registers 0x01 to 0x05 are left out, since they would soon push everything else
// out of the 512 slots; drawn vertices reach the ring through recordDraw as bounds instead.
bool keptRegister(uint8_t a) {
    switch (a) {
    case 0x00: case 0x06: case 0x07: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1C: case 0x3B:
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x47: case 0x48: case 0x4C: case 0x4D: case 0x4E:
    case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53:
        return true;
    default: return false;
    }
}

}  // namespace

// The environment is read on the first call, so setting the variable later in the process has no
// effect.
bool gsDrawStatsEnabled() {
    static const bool on = std::getenv("GVR_GSDISEGNI") != nullptr;
    return on;
}

// Only count accumulates. The other fields are overwritten, so an entry describes the latest
// primitive drawn to its frame buffer.
void noteGsDrawStats(const PrimitiveRecord& r) {
    const DrawContext& c = r.state.context;
    const PrimAttributes& p = r.state.prim;
    // The format fills the low eight bits: fbp 0x8C with fpsm 0x01 gives 0x8C01, which the report
    // splits again by shift and mask.
    const uint32_t key = c.fbp << 8 | c.fpsm;
    const GsVertex& first = r.vertices[0];
    // A record without vertices falls back to vertex 0 rather than indexing below the array.
    const GsVertex& last = r.vertices[r.vertexCount > 0 ? r.vertexCount - 1 : 0];
    std::lock_guard lock(statsMutex());
    GsDrawStats& e = statsMap()[key];
    e.count += 1;
    // The kept flags sit at their PRIM bit positions: a textured, blended sprite of context 1
    // gives 6 | 0x10 | 0x40 = 0x56.
    e.primBits = p.type | p.tme << 4 | p.abe << 6 | p.ctxt << 9;
    // Vertex positions are already in pixels while the offset is still in sixteenths, hence the
    // shift: x 2048.5 with ofx 0x7000 gives 2048 - 1792 = 256.
    e.x0 = static_cast<int32_t>(std::trunc(first.x)) - (c.ofx >> 4);
    e.y0 = static_cast<int32_t>(std::trunc(first.y)) - (c.ofy >> 4);
    e.x1 = static_cast<int32_t>(std::trunc(last.x)) - (c.ofx >> 4);
    e.y1 = static_cast<int32_t>(std::trunc(last.y)) - (c.ofy >> 4);
    e.rgba = last.rgba;
    e.u = last.u;
    e.v = last.v;
    e.s = last.s;
    e.t = last.t;
    e.tbp0 = c.tex0.tbp0;
    e.tpsm = c.tex0.tpsm;
    e.tbw = c.tex0.tbw;
    e.tcc = c.tex0.tcc;
    e.tfx = c.tex0.tfx;
    e.alpha = c.alpha;
    e.test = c.test;
    e.fbmsk = c.fbmsk;
    e.zbp = c.zbp;
    e.scax0 = c.scax0;
    e.scax1 = c.scax1;
    e.scay0 = c.scay0;
    e.scay1 = c.scay1;
}

// The result is copied before the lock is released, so the caller may walk it while drawing goes
// on.
std::map<uint32_t, GsDrawStats> copyGsDrawStats() {
    std::lock_guard lock(statsMutex());
    return statsMap();
}

// Holds the statistics lock while printing, so a thread that notes a draw waits until the loop is
// done.
void reportGsDrawStats() {
    std::lock_guard lock(statsMutex());
    std::printf("[gvr] GS: tag GIF %llu, trasferimenti immagine %llu\n", static_cast<unsigned long long>(gifTagCount.load()),
                static_cast<unsigned long long>(gifImageTagCount.load()));
    for (const auto& [key, e] : statsMap())
        std::printf("[gvr] GS disegni fbp=0x%x psm=0x%x: %llu, ultimo prim=0x%x (%d,%d)-(%d,%d) rgba=%08x tbp=0x%x "
                    "tbw=%u tpsm=0x%x tcc=%u tfx=%u uv=%u,%u st=%g,%g alpha=0x%llx test=0x%llx fbmsk=0x%x zbp=0x%x "
                    "sc=%u,%u,%u,%u\n",
                    key >> 8, key & 0xFF, static_cast<unsigned long long>(e.count), e.primBits, e.x0, e.y0, e.x1, e.y1,
                    e.rgba, e.tbp0, e.tbw, e.tpsm, e.tcc, e.tfx, e.u, e.v, static_cast<double>(e.s),
                    static_cast<double>(e.t), static_cast<unsigned long long>(e.alpha),
                    static_cast<unsigned long long>(e.test), e.fbmsk, e.zbp, e.scax0, e.scax1, e.scay0, e.scay1);
    std::fflush(stdout);
}

// The caller holds the GS lock. Old slots are not wiped; a count of zero hides them. The all-ones
// lastFrameId means no frame seen yet, so the first entry does not advance frameIndex. The pause
// flag survives.
void GsState::resetHistoryLocked() {
    historyHead = 0;
    historyCount = 0;
    nextSequence = 1;
    frameIndex = 0;
    lastFrameId = ~uint64_t{0};
}

// Claims the next slot and fills the part common to all kinds from the current state. On false,
// entry is left unset and must not be used. Takes no lock: the caller fills in its own fields
// before giving up the GS lock, or a reader could see half an entry.
bool GsState::beginHistoryEntry(GsHistoryEntry*& entry, uint8_t kind) {
    if (historyPaused_ != 0) return false;
    const uint64_t frameId = privRegs != nullptr ? loadGsRegister(privRegs->vblankCount) : 0;
    // Counts changes of the vblank number, not their distance: entries at vblanks 10, 10 and 13
    // raise frameIndex once.
    if (lastFrameId != ~uint64_t{0} && lastFrameId != frameId) frameIndex += 1;
    lastFrameId = frameId;
    GsHistoryEntry& e = history[historyHead];
    // The slot may hold an entry from the previous lap, so it is cleared before its fields are
    // set.
    e = GsHistoryEntry{};
    e.sequence = nextSequence++;
    e.frameId = frameId;
    e.frameIndex = frameIndex;
    e.kind = kind;
    e.prim = prim;
    const DrawContext& c = currentContext();
    e.fbp = c.fbp;
    e.fbw = c.fbw;
    e.fpsm = c.fpsm;
    e.fbmsk = c.fbmsk;
    e.zbp = c.zbp;
    e.zpsm = c.zpsm;
    e.zmsk = c.zmsk;
    e.tex0 = c.tex0;
    e.scax0 = c.scax0;
    e.scax1 = c.scax1;
    e.scay0 = c.scay0;
    e.scay1 = c.scay1;
    e.test = c.test;
    e.alpha = c.alpha;
    e.sbp = transfer.sbp;
    e.sbw = transfer.sbw;
    e.spsm = transfer.spsm;
    e.dbp = transfer.dbp;
    e.dbw = transfer.dbw;
    e.dpsm = transfer.dpsm;
    e.ssax = transfer.ssax;
    e.ssay = transfer.ssay;
    e.dsax = transfer.dsax;
    e.dsay = transfer.dsay;
    e.dir = transfer.dir;
    e.rrw = transfer.rrw;
    e.rrh = transfer.rrh;
    if (backend) {
        const TransferStatus s = backend->transferStatus();
        e.transferState = s.state;
        e.transferTotal = s.totalPixels;
    }
    // The head names the slot to write next and wraps from 511 to 0; the count stops at 512, after
    // which each new entry replaces the oldest.
    historyHead = (historyHead + 1) % kGsHistorySize;
    historyCount = std::min<uint64_t>(historyCount + 1, kGsHistorySize);
    entry = &e;
    return true;
}

void GsState::recordGifTag(uint32_t packetSize, uint32_t nloop, uint8_t flg, uint8_t nreg) {
    GsHistoryEntry* e;
    if (!beginHistoryEntry(e, kHistoryGifTag)) return;
    e->packetSize = packetSize;
    e->nloop = nloop;
    e->flg = flg;
    e->nreg = nreg;
}

// The filter runs before a slot is claimed, so a dropped register uses up no sequence number.
void GsState::recordRegister(uint8_t address, uint64_t value) {
    if (historyPaused_ != 0 || !keptRegister(address)) return;
    GsHistoryEntry* e;
    if (!beginHistoryEntry(e, kHistoryRegister)) return;
    e->address = address;
    e->value = value;
}

// Reads the vertices straight from the queue, so vertexKick has to call it before it shifts the
// queue for the next primitive.
void GsState::recordDraw(uint32_t needed) {
    if (historyPaused_ != 0 || needed == 0) return;
    GsHistoryEntry* e;
    if (!beginHistoryEntry(e, kHistoryDraw)) return;
    e->vertexCount = needed;
    const uint32_t n = std::min<uint32_t>(needed, 6);
    const GsVertex& v0 = vertexQueue[0];
    // The bounds start from a real vertex, because the zero defaults would drag each minimum to 0.
    // They stay in GS coordinates, with XYOFFSET not subtracted.
    e->xMin = e->xMax = v0.x;
    e->yMin = e->yMax = v0.y;
    e->zMin = e->zMax = v0.z;
    e->alphaMin = e->alphaMax = static_cast<uint8_t>(v0.rgba >> 24);
    for (uint32_t i = 1; i < n; ++i) {
        const GsVertex& vx = vertexQueue[i];
        const uint8_t a = static_cast<uint8_t>(vx.rgba >> 24);
        e->xMin = std::min(e->xMin, vx.x);
        e->xMax = std::max(e->xMax, vx.x);
        e->yMin = std::min(e->yMin, vx.y);
        e->yMax = std::max(e->yMax, vx.y);
        e->zMin = std::min(e->zMin, vx.z);
        e->zMax = std::max(e->zMax, vx.z);
        e->alphaMin = std::min(e->alphaMin, a);
        e->alphaMax = std::max(e->alphaMax, a);
    }
}

// The common part already carries the transfer registers and status, so nothing is added and the
// result can be ignored.
void GsState::recordTransfer() {
    GsHistoryEntry* e;
    beginHistoryEntry(e, kHistoryTransfer);
}

// The draw state in this entry is that of the moment of recording; the picture itself may have
// been requested earlier.
void GsState::recordPresent(uint32_t displayFbp, uint32_t sourceFbp, uint32_t width, uint32_t height,
                            uint8_t preferred) {
    GsHistoryEntry* e;
    if (!beginHistoryEntry(e, kHistoryPresent)) return;
    e->displayFbp = displayFbp;
    e->sourceFbp = sourceFbp;
    e->width = width;
    e->height = height;
    e->preferred = preferred;
}

// Returns the entries oldest first. With head 3 and count 3 the start is (3 + 512 - 3) % 512 = 0;
// with a full ring and head 100 it is 100, the slot to be overwritten next.
std::vector<GsHistoryEntry> GsState::copyHistory() {
    std::lock_guard lock(mutex);
    std::vector<GsHistoryEntry> out;
    out.reserve(historyCount);
    const uint64_t start = (historyHead + kGsHistorySize - historyCount) % kGsHistorySize;
    for (uint64_t i = 0; i < historyCount; ++i) out.push_back(history[(start + i) % kGsHistorySize]);
    return out;
}

void GsState::clearHistory() {
    std::lock_guard lock(mutex);
    resetHistoryLocked();
}

uint8_t GsState::historyPaused() {
    std::lock_guard lock(mutex);
    return historyPaused_;
}

// Events during a pause are dropped, not queued; the entries already in the ring stay readable.
void GsState::setHistoryPaused(uint8_t paused) {
    std::lock_guard lock(mutex);
    historyPaused_ = paused;
}

// Holds the GS lock for the register state and then adds frameMutex for the picture's numbers.
// Keep that order, which reset also uses, or the two could deadlock.
GsDebugSnapshot GsState::debugSnapshot() {
    std::lock_guard lock(mutex);
    GsDebugSnapshot s;
    s.contexts[0] = contexts[0];
    s.contexts[1] = contexts[1];
    s.prim = prim;
    copyGeneralRegisters(s);
    s.transfer = transfer;
    if (backend) {
        const TransferStatus t = backend->transferStatus();
        s.transferState = t.state;
        s.transferX = t.x;
        s.transferY = t.y;
        s.totalPixels = t.totalPixels;
        s.donePixels = t.donePixels;
        s.bytesLeftToRead = t.bytesLeftToRead;
    }
    s.preferredSource = preferredSource;
    s.preferredSource.reserved = 0;
    std::lock_guard frameLock(frameMutex);
    s.frameWidth = latestFrame.width;
    s.frameHeight = latestFrame.height;
    s.displayFbp = latestFrame.displayFbp;
    s.sourceFbp = latestFrame.sourceFbp;
    s.usedPreferredSource = latestFrame.usedPreferredSource;
    s.latestFrameValid = latestFrameValid;
    return s;
}
