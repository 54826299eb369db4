// The VU1 exact check: each program runs on the exact interpreter and on the fast engine from
// the same start; registers, data memory and XGKICK packets are compared and the differences
// printed; the interpreter's outcome stays. Without a fast engine the interpreter is compared
// with itself (a second run from the same start), which the check says once.
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/copy_block.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace {

// Runs one microprogram twice from a saved start and reports where the two results part. A
// Snapshot holds the unit and its data memory: one is taken before the first run and put back
// before the second, another keeps the first run's result and is put back last. Each run collects
// its packets in its own vector, and only the interpreter's are sent on, after the comparison. The
// counters below add up over runs until the test reset clears them.
uint32_t equalPrograms = 0;
uint32_t differentPrograms = 0;
int32_t differenceLines = 0;
// Stays true once the notice is printed; the test reset does not clear it.
std::atomic<bool> selfComparisonSaid{false};

constexpr int32_t kDifferenceLineLimit = 120;

using vu_detail::bitsOf;

// Copies the whole unit except the decoded-pair cache and its key, which stay with the
// destination (the source's cache is set aside during the copy, not copied).
void assignKeepingCache(VuUnit& to, const VuUnit& from) {
    // The destination's decoded pairs are moved out by swap, so the assignment below cannot
    // overwrite them and nothing is copied.
    std::vector<VuDecodedInstruction> cache;
    cache.swap(to.decodeCache);
    const auto micro = to.cacheMicro;
    const auto mem = to.cacheMemory;
    const auto size = to.cacheMicroSize;
    const auto generation = to.cacheGeneration;
    const auto valid = to.cacheValid;
    VuUnit& source = const_cast<VuUnit&>(from);
    std::vector<VuDecodedInstruction> sourceCache;
    sourceCache.swap(source.decodeCache);
    // The assignment also overwrites the cache key fields, which is why they were saved above and
    // are written back below.
    to = source;
    sourceCache.swap(source.decodeCache);
    to.decodeCache.swap(cache);
    to.cacheMicro = micro;
    to.cacheMemory = mem;
    to.cacheMicroSize = size;
    to.cacheGeneration = generation;
    to.cacheValid = valid;
}

struct Snapshot {
    VuUnit unit{1};
    std::vector<uint8_t> data;

    Snapshot() { unit.decodeCache.clear(); }
    void take(const VuUnit& u, const uint8_t* mem, uint32_t size) {
        assignKeepingCache(unit, u);
        unit.decodeCache.clear();
        // A null memory is stored as an empty block, which makes restore leave memory alone.
        assignBlock(data, mem, mem ? size : 0);
    }
    void restore(VuUnit& u, uint8_t* mem) const {
        assignKeepingCache(u, unit);
        if (mem && !data.empty()) copyBlock(mem, data.data(), data.size());
    }
};

}  // namespace

void toggleVu1ExactCheck() {
    // fetch_xor returns the value before the flip: a 0 here means the check has just been switched
    // on.
    const uint8_t before = vu1ExactCheckRequested.fetch_xor(1);
    if (before == 0)
        std::printf("[gvr] F6: VU1 exact check on: the exact interpreter draws and the fast one is compared "
                    "with it (slow; F6 again to stop)\n");
    else
        std::printf("[gvr] F6: VU1 exact check off: the fast way again\n");
    std::fflush(stdout);
}

Vu1ExactCheckCounts vu1ExactCheckCounts() { return {equalPrograms, differentPrograms, differenceLines}; }

void resetVu1ExactCheckForTest() {
    equalPrograms = differentPrograms = 0;
    differenceLines = 0;
}

void VuUnit::runExactCheck(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                           GsState* gs, PS2Memory* mem, uint32_t cycleBudget) {
    // Kept because the runs move pc; the difference lines name the program by this entry.
    const uint32_t entry = pc;
    Snapshot start;
    start.take(*this, data, size);

    std::vector<std::vector<uint8_t>> exactPackets, fastPackets;
    exactOnly = 1;
    packetCapture = &exactPackets;
    runProgram(micro, microSize, data, size, gs, mem, cycleBudget);
    Snapshot outcome;
    outcome.take(*this, data, size);

    start.restore(*this, data);
    const Vu1FastEngine fast = vu1FastEngine();
    bool ran = true;
    // Set after the restore, which copies the whole unit and so brings back the packetCapture and
    // exactOnly of the start.
    packetCapture = &fastPackets;
    if (fast != nullptr) {
        // Only the engine starts from a reset pipeline; the second interpreter run keeps the
        // restored one, so that it repeats the first exactly.
        resetPipeline();
        exactOnly = 0;
        // When the engine returns false nothing is compared or counted, but the interpreter's
        // outcome and packets still go through below.
        ran = fast(*this, micro, microSize, data, size, mem);
    } else {
        if (!selfComparisonSaid.exchange(true)) {
            std::printf("[gvr] VU1 exact check: no fast VU1 engine is built, so the interpreter is "
                        "compared with a second run of itself\n");
            std::fflush(stdout);
        }
        exactOnly = 1;
        runProgram(micro, microSize, data, size, gs, mem, cycleBudget);
    }
    packetCapture = nullptr;
    exactOnly = 0;

    if (ran) {
        const VuUnit& e = outcome.unit;
        bool differs = false;
        auto report = [&](const char* name, int index, uint32_t exact, uint32_t other) {
            differs = true;
            // The count goes on past the limit: the first 120 differences are printed, the later
            // ones only counted.
            if (differenceLines++ < kDifferenceLineLimit)
                std::printf("[gvr] VU1 DIFFERENZA ingresso 0x%x: %s %d: interprete %08x, veloce %08x\n", entry,
                            name, index, exact, other);
        };
        // Compared as bits, so equal NaN patterns match and +0 differs from -0. The index is
        // register times ten plus lane: 123 is vf12, lane 3.
        for (int r = 1; r < 32; ++r)
            for (int l = 0; l < 4; ++l)
                if (bitsOf(e.vf[r][l]) != bitsOf(vf[r][l])) report("vf", r * 10 + l, bitsOf(e.vf[r][l]), bitsOf(vf[r][l]));
        for (int r = 1; r < 16; ++r)
            if (e.vi[r] != vi[r]) report("vi", r, e.vi[r], vi[r]);
        for (int l = 0; l < 4; ++l)
            if (bitsOf(e.acc[l]) != bitsOf(acc[l])) report("acc", l, bitsOf(e.acc[l]), bitsOf(acc[l]));
        if (bitsOf(e.q) != bitsOf(q)) report("q", 0, bitsOf(e.q), bitsOf(q));
        if (bitsOf(e.i) != bitsOf(i)) report("i", 0, bitsOf(e.i), bitsOf(i));
        if (e.clipFlag != clipFlag) report("clip", 0, e.clipFlag, clipFlag);
        if (e.pc != pc) report("pc", 0, e.pc, pc);
        if (data != nullptr) {
            // Only the first differing word is reported; up to three bytes left at the end are not
            // compared.
            for (uint32_t off = 0; off + 4 <= size; off += 4) {
                uint32_t a, b;
                std::memcpy(&a, outcome.data.data() + off, 4);
                std::memcpy(&b, data + off, 4);
                if (a != b) {
                    report("dati", static_cast<int>(off), a, b);
                    break;
                }
            }
        }
        if (exactPackets != fastPackets) {
            const bool firstDiffers = !exactPackets.empty() && !fastPackets.empty() && exactPackets[0] != fastPackets[0];
            // The fields are reused: the index is the fast packet count, the first value the exact
            // count, the second whether the first packets differ. Three exact packets against two
            // with equal first ones print 2, 00000003, 00000000.
            report("pacchetti", static_cast<int>(fastPackets.size()), static_cast<uint32_t>(exactPackets.size()),
                   firstDiffers ? 1u : 0u);
        }
        (differs ? differentPrograms : equalPrograms) += 1;
        const bool summary = (equalPrograms + differentPrograms) % 2000 == 0;
        if (summary)
            std::printf("[gvr] VU1 verifica: %ld programmi uguali, %ld diversi\n", static_cast<long>(equalPrograms),
                        static_cast<long>(differentPrograms));
        if (differs || summary) std::fflush(stdout);
    }
    // The interpreter's outcome stays whole, its queued writes and transfer in flight included,
    // so that a later MSCNT continues exactly where the interpreter stopped.
    outcome.restore(*this, data);
    // The outcome was taken while capture was on, so the restore brought back exactOnly 1 and a
    // pointer to the local exactPackets; both must be cleared before returning.
    packetCapture = nullptr;
    exactOnly = 0;
    for (const auto& packet : exactPackets)
        vuSendPath1Packet(mem, gs, packet.data(), static_cast<uint32_t>(packet.size()));
}
