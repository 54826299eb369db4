// The IRX loader on arbitrary images, both as a file image and read out of EE memory (where the
// headers decide how far the reader reaches). Nothing is written outside IOP RAM, and a loaded
// module writes only its own range: the module arena for a relocatable module, its own addresses
// for an executable one. IOP RAM starts filled with a pattern so that the written bytes show.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "tests/support/refusing_iop_host.h"

using namespace vexa::iop;
using namespace vexa::iop::detail;

namespace {

constexpr uint8_t kPattern = 0xA5;

// EE memory is the input itself, at address 0; every other host service is absent.
class InputHost final : public gvr_test::RefusingIopHost {
public:
    InputHost(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool readGuest(uint32_t eeAddress, void* destination, uint64_t size) override {
        if (eeAddress > size_ || size > size_ - eeAddress) return false;
        if (size) std::memcpy(destination, data_ + eeAddress, size);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

const uint8_t* patternPage() {
    static const std::vector<uint8_t> page(kIopRamSize, kPattern);
    return page.data();
}

// Any byte of [from, to) that is not the pattern (memcmp over whole runs keeps this fast).
bool changed(const uint8_t* ram, uint64_t from, uint64_t to) {
    return to > from && std::memcmp(ram + from, patternPage(), to - from) != 0;
}

void loadAndCheck(IopMemory& memory, const std::vector<uint8_t>& image, uint32_t cursor) {
    // The loader only writes RAM (the register store must stay empty), so refilling
    // RAM is all the reset an input needs.
    std::memset(memory.ram(), kPattern, kIopRamSize);
    const IrxImageInfo info = parseAndRelocateIrx(image, memory, cursor);
    // Nothing reached the store of the other hardware registers.
    if (memory.registerCount() != 0) std::abort();
    if (info.status != IrxLoadStatus::Loaded) return;
    const uint64_t end = uint64_t{info.base} + info.size;
    if (end > kIopRamSize) std::abort();
    const bool inArena = info.arenaCursor != cursor;
    if (inArena && (info.base < cursor || info.arenaCursor > kIopArenaEnd || end != info.arenaCursor))
        std::abort();
    if (changed(memory.ram(), 0, info.base) || changed(memory.ram(), end, kIopRamSize)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static IopMemory* memory = new IopMemory();
    const std::vector<uint8_t> image(data, data + size);
    loadAndCheck(*memory, image, kIopArenaBase);
    // Near the end of the arena, where a module no longer fits.
    loadAndCheck(*memory, image, kIopArenaEnd - 0x800);

    InputHost host(data, size);
    std::vector<uint8_t> fromMemory;
    if (readIrxFromGuestMemory(host, 0, fromMemory)) {
        // The reader takes only bytes that exist, and as many as the headers reach.
        if (fromMemory.size() > size || !std::equal(fromMemory.begin(), fromMemory.end(), data)) std::abort();
        loadAndCheck(*memory, fromMemory, kIopArenaBase);
    }
    return 0;
}
