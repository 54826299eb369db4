// GSCpuBackend: life (construction, attach, reset), the three transfer directions, fills,
// single pixels, the local memory copy and the CLUT load.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "gs/cpu_backend.h"
#include "gs/banded_backend.h"
#include "gs/gs_diagnostics.h"
#include "runtime/copy_block.h"

std::atomic<uint64_t> gsPrimitivesDrawn{0};

// The pixel tables are filled here because every later pixel access calls through them without
// checking that an entry is set.
GSCpuBackend::GSCpuBackend() {
    buildGsSwizzleTables();
    gsFillPixelTables(readPixelTable, writePixelTable);
    std::memset(pageCache.data, 0, sizeof pageCache.data);
    pageCache.invalidate();
}

GSCpuBackend::~GSCpuBackend() = default;

// Passing null detaches the memory. The size check throws before any member changes, so a rejected
// call leaves the earlier attachment and transfer intact. Only the pointer is stored and the
// destructor frees nothing explicitly, so the caller must keep the block alive while it is
// attached.
void GSCpuBackend::attachMemory(uint8_t* memory, uint32_t size) {
    std::lock_guard lock(mutex);
    if (memory != nullptr && size < kGsMemoryBytes)
        throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
    localMemory = memory;
    localMemorySize = memory != nullptr ? size : 0;
    std::fill(std::begin(clutBuffer), std::end(clutBuffer), uint16_t{0});
    cbp0 = cbp1 = 0;
    pageCache.invalidate();
    transfer = TransferRegisters{};
    transferX = transferY = transferTotal = transferDone = 0;
    // State 3 means no transfer is running; writeTransfer accepts data only in state 0, so bytes
    // that arrive before a beginTransfer are ignored.
    transferState = 3;
    readBackSize = readPosition = 0;
    readBack.clear();
    partialBytes = 0;
    compareMemory.clear();
}

// Unlike attachMemory, this keeps the attached memory, its contents and the last transfer
// registers; it drops the palette, the cached pages and any transfer in progress.
void GSCpuBackend::reset() {
    std::lock_guard lock(mutex);
    std::fill(std::begin(clutBuffer), std::end(clutBuffer), uint16_t{0});
    cbp0 = cbp1 = 0;
    pageCache.invalidate();
    transferState = 3;
    transferTotal = transferDone = 0;
    readBackSize = readPosition = 0;
    readBack.clear();
    partialBytes = 0;
}

void GSCpuBackend::texFlush() {
    std::lock_guard lock(mutex);
    pageCache.invalidate();
    if (gsDumpActive()) dumpMarker("texflush", 0, 0);
}

// Takes no lock itself, so callers must already hold the mutex. An empty compareMemory turns the
// copy off, and the smaller of the two sizes bounds it.
void GSCpuBackend::syncCompareCopy() {
    if (!compareMemory.empty() && localMemory != nullptr)
        std::memcpy(compareMemory.data(), localMemory, std::min<size_t>(compareMemory.size(), localMemorySize));
}

void GSCpuBackend::beginTransfer(const TransferRegisters* registers) {
    std::lock_guard lock(mutex);
    transfer = *registers;
    if (gsDumpActive())
        dumpMarker("trasferimento", transfer.dbp,
                   uint32_t{transfer.dpsm} << 24 | uint32_t{transfer.rrw} << 12 | transfer.rrh);
    transferX = transfer.dsax;
    transferY = transfer.dsay;
    transferTotal = uint32_t{transfer.rrw} * transfer.rrh;
    transferDone = 0;
    // 0 is host to local, 1 local to host, 2 local to local and 3 none. Directions 1 and 2 do
    // their pixel work inside this call; direction 0 only arms the state and waits for
    // writeTransfer.
    transferState = transfer.xdir & 3;
    readBackSize = 0;
    // Leftover bytes of a cut pixel belong to the previous image and would shift every pixel of
    // the new one.
    partialBytes = 0;
    if (transferState == 1) {
        prepareLocalToHost();
    } else if (transferState == 2) {
        localToLocal();
        syncCompareCopy();
    }
}

// Copies one pixel at a time through the format tables, so source and destination may differ in
// format and width. Reads see pixels already written, which makes the scan order matter when the
// rectangles overlap.
void GSCpuBackend::localToLocal() {
    if (localMemory == nullptr) return;
    const uint32_t w = transfer.rrw, h = transfer.rrh;
    if (w == 0 || h == 0) {
        transferState = 3;
        return;
    }
    const GsReadPixelFn read = readPixelTable[transfer.spsm & 63];
    const GsWritePixelFn write = writePixelTable[transfer.dpsm & 63];
    const uint32_t sbw = std::max<uint32_t>(transfer.sbw, 1), dbw = std::max<uint32_t>(transfer.dbw, 1);
    for (uint32_t row = 0; row < h; ++row) {
        // Bit 0 of dir scans bottom to top and bit 1 right to left. Moving four pixels one place
        // to the right needs bit 1: going left to right, the first write would overwrite the
        // second source pixel before it was read.
        const uint32_t y = (transfer.dir & 1) ? h - 1 - row : row;
        for (uint32_t column = 0; column < w; ++column) {
            const uint32_t x = (transfer.dir & 2) ? w - 1 - column : column;
            write(localMemory, transfer.dbp, dbw, transfer.dsax + x, transfer.dsay + y,
                  read(localMemory, transfer.sbp, sbw, transfer.ssax + x, transfer.ssay + y));
        }
    }
    transferDone = transferTotal;
    transferState = 3;
}

// Packs the whole rectangle into readBack at once, so readTransfer returns the pixels as they were
// when the transfer began, even if memory changes later.
void GSCpuBackend::prepareLocalToHost() {
    readBack.clear();
    readPosition = 0;
    if (localMemory == nullptr) return;
    const uint32_t bits = gsPsmBitsPerPixel(transfer.spsm);
    const uint64_t total = uint64_t{transfer.rrw} * transfer.rrh;
    // Rounds up to whole bytes: three 4-bit pixels are 12 bits and take 2 bytes. The 64-bit total
    // keeps the product with bits from overflowing.
    readBack.reserve((bits * total + 7) / 8);
    if (total == 0) {
        transferDone = 0;
        readBackSize = 0;
        return;
    }
    const GsReadPixelFn read = readPixelTable[transfer.spsm & 63];
    const uint32_t sbw = std::max<uint32_t>(transfer.sbw, 1);
    auto pixel = [&](uint64_t n) {
        const uint32_t x = static_cast<uint32_t>(n % transfer.rrw), y = static_cast<uint32_t>(n / transfer.rrw);
        return read(localMemory, transfer.sbp, sbw, transfer.ssax + x, transfer.ssay + y);
    };
    for (uint64_t n = 0; n < total; ++n) {
        if (bits == 4) {
            // Odd pixels were already packed as the high half of the byte before. Pairing follows
            // the running index, not the row, so with a width of 3 the last pixel of row 0 shares
            // a byte with the first of row 1. An unpaired last pixel gets a zero high half.
            if (n & 1) continue;
            const uint32_t lo = pixel(n) & 0xF, hi = n + 1 < total ? pixel(n + 1) & 0xF : 0;
            readBack.push_back(static_cast<uint8_t>(lo | hi << 4));
            continue;
        }
        const uint32_t v = pixel(n);
        // Lowest byte first, and only as many bytes as the format has: a 24-bit value 0x112233 is
        // stored as 33 22 11.
        for (uint32_t b = 0; b < bits / 8; ++b) readBack.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    // All pixels count as done although the host has read nothing yet; progress on the host side
    // shows in readBackSize.
    transferDone = transferTotal;
    readBackSize = readBack.size();
}

// Hands out the packed bytes in pieces and returns how many were copied. With 100 bytes waiting
// and a size of 64, successive calls return 64, 36 and then 0. The test on readBackSize also
// covers a new transfer in another direction, which zeroes that count but leaves old bytes in
// readBack.
uint32_t GSCpuBackend::readTransfer(uint8_t* buffer, uint32_t size) {
    std::lock_guard lock(mutex);
    if (buffer == nullptr || size == 0 || readBackSize == 0 || readPosition >= readBack.size()) return 0;
    const uint64_t count = std::min<uint64_t>(readBackSize, size);
    copyBlock(buffer, readBack.data() + readPosition, count);
    readPosition += count;
    readBackSize -= count;
    return static_cast<uint32_t>(count);
}

namespace {
// Bytes per pixel of host-to-local data; 0 for the 4-bit formats (two pixels a byte), -1 for
// formats a transfer does not write.
int hostPixelBytes(uint32_t psm) {
    switch (psm) {
    case 0x00: case 0x30: return 4;
    case 0x01: case 0x31: return 3;
    case 0x02: case 0x0A: case 0x32: case 0x3A: return 2;
    case 0x13: case 0x1B: return 1;
    case 0x14: case 0x24: case 0x2C: return 0;
    default: return -1;
    }
}
}  // namespace

void GSCpuBackend::writeTransfer(const uint8_t* data, uint32_t size) {
    std::lock_guard lock(mutex);
    // Runs on every return path below. It is declared after the lock, so it is destroyed first and
    // the copy still happens under the mutex.
    struct CompareSync {
        GSCpuBackend* self;
        ~CompareSync() { self->syncCompareCopy(); }
    } sync{this};
    if (data == nullptr || size == 0 || localMemory == nullptr || transferState != 0 || transfer.rrw == 0 ||
        transfer.rrh == 0 || transferTotal == 0 || transfer.dpsm > 58)
        return;
    const int bytes = hostPixelBytes(transfer.dpsm);
    if (bytes < 0) return;
    const GsWritePixelFn write = writePixelTable[transfer.dpsm & 63];
    const uint32_t dbw = std::max<uint32_t>(transfer.dbw, 1);
    const uint32_t rrw = transfer.rrw;
    // Writes the next pixel; false once the transfer is complete.
    auto put = [&](uint32_t value) {
        // The position comes from transferDone alone, so an image can continue across any number
        // of calls.
        const uint32_t row = transferDone / rrw, column = transferDone % rrw;
        write(localMemory, transfer.dbp, dbw, transfer.dsax + column, transfer.dsay + row, value);
        transferDone = std::min(transferDone + 1, transferTotal);
        if (transferDone >= transferTotal) {
            transferState = 3;
            // A zero total makes further data for this image be ignored until the next
            // beginTransfer.
            transferTotal = 0;
            partialBytes = 0;
            return false;
        }
        transferX = transfer.dsax + transferDone % rrw;
        transferY = transfer.dsay + transferDone / rrw;
        return true;
    };
    auto little = [](const uint8_t* p, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
        return v;
    };
    if (bytes == 0) {
        for (uint32_t i = 0; i < size; ++i) {
            // The low half of the byte is the earlier pixel. If the image has an odd pixel count,
            // the first put ends the transfer and the last high half is dropped.
            if (!put(data[i] & 0xF) || !put(data[i] >> 4)) return;
        }
        return;
    }
    uint32_t i = 0;
    // A pixel cut at the end of the previous call is completed first, so images sent in pieces
    // that are not whole pixels (PSMCT24 in 8-byte HWREG writes) keep every byte.
    if (partialBytes != 0) {
        while (partialBytes < static_cast<uint32_t>(bytes) && i < size) partialPixel[partialBytes++] = data[i++];
        // The call was too short to finish the pixel; the bytes gathered so far wait for the next
        // one.
        if (partialBytes < static_cast<uint32_t>(bytes)) return;
        partialBytes = 0;
        if (!put(little(partialPixel, bytes))) return;
    }
    // Whole pixels only; the remainder is kept below. With 3-byte pixels and 8-byte calls, the
    // first call writes 2 pixels and keeps 2 bytes, the second completes one, writes 2 and keeps
    // 1, and the third ends with nothing left over.
    for (; i + bytes <= size; i += bytes)
        if (!put(little(data + i, bytes))) return;
    while (i < size) partialPixel[partialBytes++] = data[i++];
}

// Returns false without touching memory when nothing is attached, the buffer width is zero or the
// format is not one of the four handled.
bool GSCpuBackend::fillRect(const DrawContext* c, uint32_t colour) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr || c->fbw == 0) return false;
    const uint8_t psm = c->fpsm;
    if (psm != 0x00 && psm != 0x01 && psm != 0x02 && psm != 0x0A) return false;
    uint32_t a = colour >> 24;
    if ((c->fba & 1) != 0 && psm != 0x01) a |= 0x80;
    const GsReadPixelFn read = readPixelTable[psm];
    const GsWritePixelFn write = writePixelTable[psm];
    uint32_t value, mask;
    if (psm <= 0x01) {
        value = a << 24 | (colour & 0xFFFFFF);
        // Set mask bits keep what is already in memory: 0xFF000000 leaves the top byte alone and
        // replaces the rest.
        mask = c->fbmsk;
    } else {
        // Each colour channel keeps its top five bits: 0xFF8040 gives 31, 16 and 8, packed as
        // 0x7E08 before the alpha bit.
        value = (a >= 0x40 ? 0x8000u : 0u) | ((colour >> 19) & 31) << 10 | ((colour >> 11) & 31) << 5 |
                ((colour >> 3) & 31);
        mask = c->fbmsk & 0xFFFF;
    }
    // fbp counts pages while the pixel functions take a block address, and a page holds 32 blocks.
    const uint32_t base = c->fbp * 32;
    const uint32_t x1 = std::max(c->scax0, c->scax1), y1 = std::max(c->scay0, c->scay1);
    for (uint32_t y = c->scay0; y <= y1; ++y)
        for (uint32_t x = c->scax0; x <= x1; ++x) {
            // Without a mask the old pixel is not needed, so the read is skipped.
            const uint32_t v = mask != 0 ? (read(localMemory, base, c->fbw, x, y) & mask) | (value & ~mask) : value;
            write(localMemory, base, c->fbw, x, y, v);
        }
    return true;
}

uint32_t GSCpuBackend::readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr) return 0;
    return readPixelTable[psm & 63](localMemory, bp, bw, x, y);
}

void GSCpuBackend::writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr) return;
    writePixelTable[psm & 63](localMemory, bp, bw, x, y, value);
}

void GSCpuBackend::copyLocalMemory(std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr || localMemorySize == 0) {
        out.clear();
        return;
    }
    // Growing to at least double the old capacity keeps reallocations rare when the same vector is
    // reused.
    if (out.capacity() < localMemorySize) out.reserve(std::max<size_t>(localMemorySize, out.capacity() * 2));
    out.resize(localMemorySize);
    std::memcpy(out.data(), localMemory, localMemorySize);
}

TransferStatus GSCpuBackend::transferStatus() {
    std::lock_guard lock(mutex);
    TransferStatus s;
    s.x = transferX;
    s.y = transferY;
    s.totalPixels = transferTotal;
    s.donePixels = transferDone;
    s.state = transferState;
    s.bytesLeftToRead = readBackSize;
    return s;
}

namespace {
bool indexedFormat(uint8_t psm) {
    return psm == gs_psm::T8 || psm == gs_psm::T8H || psm == gs_psm::T4 || psm == gs_psm::T4HL ||
           psm == gs_psm::T4HH;
}
}  // namespace

// Decides from cld whether the palette is reloaded; loadClutEntries does the copying. Textures
// that are not indexed leave the palette and both remembered addresses alone.
void GSCpuBackend::loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr || !indexedFormat(tex0->tpsm)) return;
    bool load = false;
    switch (tex0->cld) {
    case 1: load = true; break;
    case 2: load = true; cbp0 = tex0->cbp; break;
    case 3: load = true; cbp1 = tex0->cbp; break;
    // Modes 4 and 5 load only when the address differs from the remembered one, so the comparison
    // must come before the assignment. A repeat with the same cbp is skipped even if the memory
    // there has changed.
    case 4: load = cbp0 != tex0->cbp; cbp0 = tex0->cbp; break;
    case 5: load = cbp1 != tex0->cbp; cbp1 = tex0->cbp; break;
    default: break;
    }
    if (!load) return;
    if (gsDumpActive()) dumpMarker("clut", tex0->cbp, tex0->cld);
    // Reached only once a load is decided, so a skipped one leaves the version as it was.
    clutVersion.fetch_add(1);
    loadClutEntries(clutBuffer, tex0, texclut);
}

// Fills the caller's buffer, which must hold 512 entries. 16-bit colours take one entry each;
// wider ones are split, low half at e and high half at e + 256. Takes no lock.
void GSCpuBackend::loadClutEntries(uint16_t* clut, const Tex0Fields* tex0, const TexclutFields* texclut) const {
    const uint8_t cpsm = tex0->cpsm;
    if (localMemory == nullptr || (cpsm != 0x00 && cpsm != 0x01 && cpsm != 0x02 && cpsm != 0x0A)) return;
    const bool fourBit = tex0->tpsm == gs_psm::T4 || tex0->tpsm == gs_psm::T4HL || tex0->tpsm == gs_psm::T4HH;
    const uint32_t entries = fourBit ? 16 : 256;
    const GsReadPixelFn read = readPixelTable[cpsm];
    const bool sixteen = cpsm == 0x02 || cpsm == 0x0A;
    const uint32_t csa = tex0->csa & 31, csa4 = tex0->csa & 15;
    // In this case csa skips the start of the palette in both source and destination: csa 4 loads
    // entries 64 to 255 and leaves 0 to 63 untouched.
    const uint32_t first = (!fourBit && !sixteen && tex0->csm == 0) ? csa4 * 16 : 0;
    for (uint32_t n = first; n < entries; ++n) {
        uint32_t value;
        if (tex0->csm == 0) {
            // The palette lies in memory as 8x2 tiles, two side by side: entry 8 is at (0,1), 16
            // at (8,0) and 32 at (0,2).
            const uint32_t x = (n & 7) | ((n >> 1) & 8), y = ((n >> 3) & 1) | ((n >> 4) & 14);
            value = read(localMemory, tex0->cbp, 1, x, y);
        } else {
            // Here the palette is a plain row of pixels starting at cou * 16 on line cov.
            value = read(localMemory, tex0->cbp, std::max<uint32_t>(texclut->cbw, 1), texclut->cou * 16u + n,
                         texclut->cov);
        }
        if (sixteen) {
            // Wraps within the 512 entries: csa 31 with n 16 lands on entry 0.
            clut[(csa * 16 + n) & 511] = static_cast<uint16_t>(value);
        } else {
            // Otherwise csa moves the destination in steps of 16 and wraps at 256: csa 3 with n 5
            // gives entry 53, with its high half at 309.
            const uint32_t e = first != 0 || (!fourBit && tex0->csm == 0) ? n : (csa4 * 16 + n) & 255;
            clut[e] = static_cast<uint16_t>(value);
            clut[e + 256] = static_cast<uint16_t>(value >> 16);
        }
    }
}

// Replaces the whole palette, so entries must supply as many bytes as clutBuffer holds. The
// version is taken from the caller instead of being counted up.
void GSCpuBackend::setClut(const uint16_t* entries, uint32_t version) {
    std::memcpy(clutBuffer, entries, sizeof clutBuffer);
    clutVersion.store(version);
}

std::unique_ptr<GSRasterBackend> createGsRasterBackend() {
    // Only the presence of either variable matters, not its value; even an empty one selects
    // GSCpuBackend.
    if (std::getenv("GVR_GSSINCRONO") != nullptr || std::getenv("GVR_GSCONFRONTO") != nullptr)
        return std::make_unique<GSCpuBackend>();
    return std::make_unique<GSBande>();
}
