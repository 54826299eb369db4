// GSCpuBackend display read-back: the picture the display registers select, from the two read
// circuits and the merge circuit, with the fallbacks for a black buffer at FBP 0 and the
// preferred source. Runs on a per-thread copy of local memory so the back end's lock is held
// only for the copy.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gs/cpu_backend.h"

namespace {

// Extracts count bits of v starting at bit lo. count must stay below 64, because the mask shifts a
// 64-bit one by count; field(v, 9, 6) is (v >> 9) & 63.
uint64_t field(uint64_t v, unsigned lo, unsigned count) { return (v >> lo) & ((uint64_t{1} << count) - 1); }

struct Circuit {
    uint32_t base = 0, width = 0;
    uint8_t psm = 0;
    // Chooses the unit of base: when true, bufferToRgba multiplies it by 32 before reading, and
    // when false it passes base to the reader unchanged.
    bool pageBase = true;
    uint32_t dbx = 0, dby = 0;
};

Circuit circuitOf(uint64_t dispfb, bool allowOverride) {
    Circuit c;
    c.base = static_cast<uint32_t>(field(dispfb, 0, 9));
    // The override is parsed as hexadecimal and replaces only the base. readDisplayDirect allows
    // it for circuit 1 alone, and it is looked up again on each call.
    if (allowOverride)
        if (const char* o = std::getenv("GVR_FOTO_FBP")) c.base = static_cast<uint32_t>(std::strtoul(o, nullptr, 16));
    c.width = static_cast<uint32_t>(field(dispfb, 9, 6));
    c.psm = static_cast<uint8_t>(field(dispfb, 15, 5));
    c.dbx = static_cast<uint32_t>(field(dispfb, 32, 11));
    c.dby = static_cast<uint32_t>(field(dispfb, 43, 11));
    return c;
}

// Turns a DISPLAY register into a picture size of at most 640 x 512. DW 2559 with MAGH 3 gives
// 2560 / 4 = 640 columns, and DH 447 gives 448 rows.
void displaySize(uint64_t display, uint32_t& w, uint32_t& h) {
    const uint32_t dw = static_cast<uint32_t>(field(display, 32, 12));
    const uint32_t dh = static_cast<uint32_t>(field(display, 44, 11));
    const uint32_t magh = static_cast<uint32_t>(field(display, 23, 4));
    const uint32_t width = (dw + 1) / (magh + 1);
    // One undersized dimension is enough to replace both with 640 x 448, so a register left at
    // zero still yields a usable picture.
    if (width < 64 || dh < 63) {
        w = 640;
        h = 448;
        return;
    }
    w = std::min<uint32_t>(width, 640);
    // The clamp comes before the + 1, so the height tops out at 512, the row count of the picture
    // buffer.
    h = std::min<uint32_t>(dh, 511) + 1;
}

bool circuitOn(uint64_t pmode, int bit, uint64_t display, uint64_t dispfb) {
    if (!((pmode >> bit) & 1)) return false;
    // An enabled circuit whose size and buffer width are all zero counts as on only if its
    // horizontal magnification field is nonzero.
    if (field(display, 32, 12) == 0 && field(display, 44, 11) == 0 && field(dispfb, 9, 6) == 0)
        return field(display, 23, 4) != 0;
    return true;
}

// One buffer rectangle into a zero-filled 640 x 512 RGBA picture; false for a format the reader
// does not convert.
bool bufferToRgba(const uint8_t* memory, const Circuit& c, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                  bool alphaFromMemory, std::vector<uint8_t>& out) {
    const uint8_t psm = c.psm;
    // This check precedes any change to out, so a false result leaves the caller's vector as it
    // was.
    if (psm != 0x00 && psm != 0x01 && psm != 0x02 && psm != 0x0A) return false;
    out.assign(size_t{kDisplayStride} * kDisplayMaxRows, 0);
    const GsReadPixelFn read = gsReadPixel(psm);
    const uint32_t base = c.pageBase ? c.base * 32 : c.base;
    // A width of 0 is read as 10 units of 64 pixels, which is 640 pixels, the widest picture
    // produced here.
    const uint32_t bw = c.width == 0 ? 10 : c.width;
    // Both caps keep every pixel written below inside the fixed-size picture, whatever size the
    // caller asks for.
    width = std::min<uint32_t>(width, 640);
    height = std::min<uint32_t>(height, kDisplayMaxRows);
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = out.data() + size_t{r} * kDisplayStride;
        for (uint32_t col = 0; col < width; ++col) {
            const uint32_t p = read(memory, base, bw, x0 + col, y0 + r);
            uint8_t* px = row + col * 4;
            if (psm <= 0x01) {
                px[0] = static_cast<uint8_t>(p);
                px[1] = static_cast<uint8_t>(p >> 8);
                px[2] = static_cast<uint8_t>(p >> 16);
                // Only format 0x00 stores an alpha byte; the 24-bit format is always given 255,
                // even when alpha is wanted from memory.
                px[3] = alphaFromMemory && psm == 0x00 ? static_cast<uint8_t>(p >> 24) : 255;
            } else {
                // Repeats the top three bits at the bottom so that the five-bit range fills the
                // byte: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                auto five = [](uint32_t f) { return static_cast<uint8_t>((f << 3) | (f >> 2)); };
                px[0] = five(p & 31);
                px[1] = five((p >> 5) & 31);
                px[2] = five((p >> 10) & 31);
                px[3] = alphaFromMemory ? ((p & 0x8000) ? 0x80 : 0) : 255;
            }
        }
    }
    return true;
}

// Tests red, green and blue only, because alpha may be nonzero in a picture that is otherwise
// black.
bool hasColour(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
    for (uint32_t r = 0; r < height && r < kDisplayMaxRows; ++r)
        for (uint32_t c = 0; c < width && c < 640; ++c) {
            const uint8_t* p = pixels.data() + size_t{r} * kDisplayStride + c * 4;
            if (p[0] | p[1] | p[2]) return true;
        }
    return false;
}

struct CircuitRead {
    std::vector<uint8_t> pixels;
    uint32_t sourceBase = 0;
    bool usedPreferred = false;
};

// Tries the preferred source, then the circuit's own buffer, and for a black picture at base 0 the
// two context frames. It returns false only when the circuit's own format cannot be converted; a
// picture that stays black is still a success.
bool readCircuit(const uint8_t* memory, const DisplayRequest& q, const Circuit& c, uint32_t width, uint32_t height,
                 bool preferredAllowed, bool alphaFromMemory, CircuitRead& out) {
    out.usedPreferred = false;
    const PreferredSource& p = q.preferredSource;
    if (preferredAllowed && q.hasPreferredSource == 1 && p.destFbp == c.base && !(p.fbw == 0 && p.frameFbp == c.base)) {
        Circuit pc;
        pc.base = p.frameFbp;
        pc.width = p.fbw;
        pc.psm = p.psm;
        pc.pageBase = false;
        if (bufferToRgba(memory, pc, 0, 0, width, height, alphaFromMemory, out.pixels)) {
            out.sourceBase = p.frameFbp;
            out.usedPreferred = true;
            return true;
        }
    }
    // Also reached when the preferred source has a format that cannot be converted. Unlike the
    // other candidates, this read starts at the circuit's DBX and DBY origin.
    if (!bufferToRgba(memory, c, c.dbx, c.dby, width, height, alphaFromMemory, out.pixels)) return false;
    out.sourceBase = c.base;
    if (c.base != 0 || hasColour(out.pixels, width, height)) return true;
    for (const FrameFields* f : {&q.context1Frame, &q.context2Frame}) {
        // A context frame with the same base, width and format is the buffer already read above,
        // so it is passed over.
        if (f->fbp == c.base && f->fbw == c.width && f->psm == c.psm) continue;
        Circuit fc;
        fc.base = f->fbp;
        fc.width = f->fbw;
        fc.psm = f->psm;
        // A separate vector keeps the circuit's black picture in out when no candidate shows
        // colour.
        std::vector<uint8_t> pixels;
        if (bufferToRgba(memory, fc, 0, 0, width, height, alphaFromMemory, pixels) && hasColour(pixels, width, height)) {
            out.pixels.swap(pixels);
            out.sourceBase = f->fbp;
            return true;
        }
    }
    return true;
}

// Does no clamping of its own: width and height must fit the 640 x 512 picture, which displaySize
// ensures for its callers.
void opaque(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) pixels[size_t{r} * kDisplayStride + c * 4 + 3] = 255;
}

}  // namespace

DisplayFrame GSCpuBackend::readDisplayDirect(const DisplayRequest* request) {
    DisplayFrame frame;
    if (localMemory == nullptr) return frame;
    const DisplayRequest& q = *request;
    const Circuit c1 = circuitOf(q.dispfb1, true), c2 = circuitOf(q.dispfb2, false);
    uint32_t w1, h1, w2, h2;
    displaySize(q.display1, w1, h1);
    displaySize(q.display2, w2, h2);
    const bool on1 = circuitOn(q.pmode, 0, q.display1, q.dispfb1);
    const bool on2 = circuitOn(q.pmode, 1, q.display2, q.dispfb2);
    if (!on1 && !on2) return frame;
    const bool interlaced = (q.smode2 & 1) != 0, frameMode = ((q.smode2 >> 1) & 1) != 0;

    // If either circuit cannot be read, control drops out of this block and the single-circuit
    // path below shows circuit 1.
    if (on1 && on2) {
        CircuitRead a, b;
        if (readCircuit(localMemory, q, c1, w1, h1, false, true, a) &&
            readCircuit(localMemory, q, c2, w2, h2, false, true, b)) {
            const uint32_t w = std::max(w1, w2), h = std::max(h1, h2);
            std::vector<uint8_t> out(size_t{kDisplayStride} * kDisplayMaxRows, 0);
            const uint8_t alp = static_cast<uint8_t>(field(q.pmode, 8, 8));
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t c = 0; c < w; ++c) {
                    // The background colour goes down first, so it remains wherever neither
                    // circuit covers the combined rectangle.
                    uint8_t* px = out.data() + size_t{r} * kDisplayStride + c * 4;
                    px[0] = static_cast<uint8_t>(q.bgcolor);
                    px[1] = static_cast<uint8_t>(q.bgcolor >> 8);
                    px[2] = static_cast<uint8_t>(q.bgcolor >> 16);
                    px[3] = alp;
                }
            // With PMODE bit 7 clear, circuit 2 replaces the background inside its own rectangle;
            // with it set, circuit 1 blends over the background alone.
            if (!((q.pmode >> 7) & 1))
                for (uint32_t r = 0; r < h2; ++r)
                    std::memcpy(out.data() + size_t{r} * kDisplayStride, b.pixels.data() + size_t{r} * kDisplayStride,
                                size_t{w2} * 4);
            const bool mmod = (q.pmode >> 5) & 1;
            for (uint32_t r = 0; r < h1; ++r)
                for (uint32_t c = 0; c < w1; ++c) {
                    uint8_t* o = out.data() + size_t{r} * kDisplayStride + c * 4;
                    const uint8_t* s = a.pixels.data() + size_t{r} * kDisplayStride + c * 4;
                    // The weight runs from 0 to 255. The fixed value is used as it is, while
                    // memory alpha is doubled, so 0x80 gives 256, clamped to 255, and means fully
                    // opaque.
                    const int32_t k = mmod ? alp : std::min(2 * s[3], 255);
                    // Moves the lower layer toward circuit 1 by k / 255: from 100 toward 200 with
                    // k = 51 gives 100 + 5100 / 255 = 120.
                    for (int i = 0; i < 3; ++i)
                        o[i] = static_cast<uint8_t>(std::clamp(o[i] + (s[i] - o[i]) * k / 255, 0, 255));
                }
            opaque(out, w, h);
            // Shows one field by doubling the rows of the current parity. With parity 1, output
            // rows 0 and 1 both come from row 1, and rows 2 and 3 from row 3.
            if (interlaced && !frameMode && h >= 2) {
                const uint32_t parity = q.frameCounter & 1;
                std::vector<uint8_t> field2(out.size(), 0);
                for (uint32_t i = 0; 2 * i < h; ++i) {
                    // The clamp matters for an odd height: with h = 5, parity 1 and i = 2 the
                    // source would be row 5, so row 4 is used.
                    const uint32_t src = std::min(parity + 2 * i, h - 1);
                    for (uint32_t d = 2 * i; d <= 2 * i + 1 && d < h; ++d)
                        std::memcpy(field2.data() + size_t{d} * kDisplayStride, out.data() + size_t{src} * kDisplayStride,
                                    size_t{w} * 4);
                }
                out.swap(field2);
            }
            frame.pixels = std::move(out);
            frame.width = w;
            frame.height = h;
            frame.displayFbp = c1.base;
            frame.sourceFbp = a.sourceBase;
            return frame;
        }
    }
    const Circuit& c = on1 ? c1 : c2;
    const uint32_t w = on1 ? w1 : w2, h = on1 ? h1 : h2;
    const bool fieldMode = interlaced && frameMode;
    CircuitRead read;
    // In field mode only half the rows are read, rounded up, because each is shown twice below.
    // For h = 449 that is 225 rows, and the last output row, 448, takes row 224.
    if (!readCircuit(localMemory, q, c, w, fieldMode ? (h + 1) / 2 : h, true, false, read)) return frame;
    if (fieldMode) {
        std::vector<uint8_t> doubled(read.pixels.size(), 0);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(doubled.data() + size_t{r} * kDisplayStride, read.pixels.data() + size_t{r / 2} * kDisplayStride,
                        size_t{w} * 4);
        read.pixels.swap(doubled);
    }
    opaque(read.pixels, w, h);
    frame.pixels = std::move(read.pixels);
    frame.width = w;
    frame.height = h;
    frame.displayFbp = c.base;
    frame.sourceFbp = read.sourceBase;
    frame.usedPreferredSource = read.usedPreferred ? 1 : 0;
    return frame;
}

DisplayFrame GSCpuBackend::readDisplay(const DisplayRequest* request) {
    thread_local std::vector<uint8_t> copy;
    thread_local std::unique_ptr<GSCpuBackend> reader;
    copyLocalMemory(copy);
    if (copy.empty()) return DisplayFrame{};
    if (!reader) reader = std::make_unique<GSCpuBackend>();
    // The reader keeps a raw pointer into this thread's copy, so it must be attached again
    // whenever the vector's storage has moved.
    if (reader->localMemory != copy.data()) reader->attachMemory(copy.data(), static_cast<uint32_t>(copy.size()));
    return reader->readDisplayDirect(request);
}
