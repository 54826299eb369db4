// GIF packets through the GS state into the software back end: the whole input as one packet
// (PACKED, REGLIST and IMAGE tags, the one-step upload), the same bytes again on the packed-only
// path with the state the first left, a read-back of a local-to-host transfer, and a display
// capture with the circuit set from the packet's first quadword. GS local memory sits between
// two inaccessible pages, so any access outside it stops the run.
#include <sys/mman.h>
#include <unistd.h>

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

struct GifHarness {
    GuardedLocalMemory memory;
    GsPrivilegedBlock block;
    GsState gs;
    GifHarness() {
        gs.replaceBackend(std::make_unique<GSCpuBackend>());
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
