// GIF packets through the GS state into the software back end: the whole input as one packet
// (PACKED, REGLIST and IMAGE tags, the one-step upload), the same bytes again on the packed-only
// path with the state the first left, a read-back of a local-to-host transfer, and, when the
// last byte is odd, a display capture with the circuit set from the packet's first quadword
// (the capture costs more than most packets, so only some inputs take it). GS local memory sits between
// two inaccessible pages, so any access outside it stops the run.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/cpu_backend.h"
#include "gs/gs_state.h"
#include "gs/local_memory.h"
#include "runtime/ps2_memory.h"

namespace {

class GuardedLocalMemory {
public:
    GuardedLocalMemory() {
        page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* p = ::mmap(nullptr, kGsMemoryBytes + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(p);
        if (::mprotect(base_ + page_, kGsMemoryBytes, PROT_READ | PROT_WRITE) != 0) std::abort();
    }
    uint8_t* data() const { return base_ + page_; }

private:
    uint8_t* base_ = nullptr;
    size_t page_ = 0;
};

// The software back end with every draw's scissor narrowed to 32 x 32 pixels from its own corner,
// so that an input runs in milliseconds even with coverage on every pixel compare; the frame,
// depth and texture base pointers still reach all of local memory.
class NarrowScissorBackend final : public GSRasterBackend {
public:
    void attachMemory(uint8_t* m, uint32_t size) override { cpu_.attachMemory(m, size); }
    void reset() override { cpu_.reset(); }
    void drawPrimitive(const PrimitiveRecord* record) override {
        PrimitiveRecord narrowed = *record;
        DrawContext& c = narrowed.state.context;
        c.scax1 = std::min<uint16_t>(c.scax1, static_cast<uint16_t>(c.scax0 + 31));
        c.scay1 = std::min<uint16_t>(c.scay1, static_cast<uint16_t>(c.scay0 + 31));
        cpu_.drawPrimitive(&narrowed);
    }
    void loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) override { cpu_.loadClut(tex0, texclut); }
    void beginTransfer(const TransferRegisters* registers) override { cpu_.beginTransfer(registers); }
    void writeTransfer(const uint8_t* data, uint32_t size) override { cpu_.writeTransfer(data, size); }
    void flush() override { cpu_.flush(); }
    void texFlush() override { cpu_.texFlush(); }
    void syncPoint(int32_t code) override { cpu_.syncPoint(code); }
    DisplayFrame readDisplay(const DisplayRequest* request) override { return cpu_.readDisplay(request); }
    void onVSync() override { cpu_.onVSync(); }
    bool fillRect(const DrawContext* context, uint32_t colour) override { return cpu_.fillRect(context, colour); }
    uint32_t readTransfer(uint8_t* buffer, uint32_t size) override { return cpu_.readTransfer(buffer, size); }
    uint32_t readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) override {
        return cpu_.readPixel(psm, bp, bw, x, y);
    }
    void writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override {
        cpu_.writePixel(psm, bp, bw, x, y, value);
    }
    void copyLocalMemory(std::vector<uint8_t>& out) override { cpu_.copyLocalMemory(out); }
    TransferStatus transferStatus() override { return cpu_.transferStatus(); }

private:
    GSCpuBackend cpu_;
};

struct GifHarness {
    GuardedLocalMemory memory;
    GsPrivilegedBlock block;
    GsState gs;
    GifHarness() {
        gs.replaceBackend(std::make_unique<NarrowScissorBackend>());
        gs.attach(memory.data(), kGsMemoryBytes, &block);
    }
};

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GifHarness* h = new GifHarness();
    // A heap copy of exactly the input, so that a read past the packet is caught.
    std::vector<uint8_t> packet(data, data + size);
    const uint8_t* p = packet.empty() ? nullptr : packet.data();
    const uint32_t n = static_cast<uint32_t>(size);

    std::memset(h->memory.data(), 0, kGsMemoryBytes);
    h->gs.reset();
    h->gs.processGifPacket(p, n);
    h->gs.processPackedOnlyPacket(p, n);
    uint8_t readBack[512];
    h->gs.readTransferData(readBack, sizeof readBack);

    if (size == 0 || (data[size - 1] & 1) == 0) return 0;
    GsPrivilegedBlock& b = h->block;
    storeGsRegister(b.pmode, 1);
    storeGsRegister(b.dispfb1, size >= 8 ? load64(data) : 0);
    storeGsRegister(b.display1, size >= 16 ? load64(data + 8) : 0);
    h->gs.onVSync();
    h->gs.captureDisplayFrame();
    std::vector<uint8_t> frame;
    uint32_t width = 0, height = 0, displayFbp = 0, sourceFbp = 0;
    uint8_t preferred = 0;
    h->gs.fetchDisplayFrame(frame, &width, &height, &displayFbp, &sourceFbp, &preferred);
    return 0;
}
