// Shared pieces of the graphics-library tests: the stub fixture with an I/O register recorder
// that keeps the order of writes, a GS whose register writes are recorded, and helpers for
// 64-bit guest words and the game's argument registers.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "tests/stubs/stub_fixture.h"
#include "tests/support/host_folder.h"

class GfxTest : public StubTest {
protected:
    gvr_test::ScopedHostFolder folder;  // syncCoreSubsystems opens the memory cards there
    using Write = std::pair<uint32_t, uint32_t>;

    void recordIo() {
        runtime->memory.ioWriteObserverUser = &writes;
        runtime->memory.ioWriteObserver = [](void* user, uint32_t address, uint32_t value) {
            static_cast<std::vector<Write>*>(user)->emplace_back(address, value);
        };
    }
    // The recorded writes to addresses inside [low, high].
    std::vector<Write> writesIn(uint32_t low, uint32_t high) const {
        std::vector<Write> out;
        for (const Write& w : writes)
            if (w.first >= low && w.first <= high) out.push_back(w);
        return out;
    }
    // The GS's register writes from now on, in order (address, value).
    void recordGs() {
        runtime->gs.clearHistory();
        runtime->gs.setHistoryPaused(0);
    }
    std::vector<std::pair<uint8_t, uint64_t>> gsRegisterWrites() {
        std::vector<std::pair<uint8_t, uint64_t>> out;
        for (const GsHistoryEntry& e : runtime->gs.copyHistory())
            if (e.kind == kHistoryRegister) out.emplace_back(e.address, e.value);
        return out;
    }

    void putQuad(uint32_t offset, uint64_t lo, uint64_t hi) {
        std::memcpy(rdram + offset, &lo, 8);
        std::memcpy(rdram + offset + 8, &hi, 8);
    }
    void putDword(uint32_t offset, uint64_t value) { std::memcpy(rdram + offset, &value, 8); }
    uint64_t dword(uint32_t offset) const {
        uint64_t v = 0;
        std::memcpy(&v, rdram + offset, 8);
        return v;
    }
    void setFloat(int f, float value) { std::memcpy(&ctx.fpr[f], &value, 4); }
    size_t liveHeapBlocks() {
        size_t n = 0;
        for (const GuestHeapBlock& b : runtime->guestHeapBlocks()) n += b.free == guest_heap_block::kAllocated ? 1 : 0;
        return n;
    }

    std::vector<Write> writes;
};
