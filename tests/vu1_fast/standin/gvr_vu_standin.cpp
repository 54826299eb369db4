// A stand-in gvr-vu.so for the tests: the 27 exports, with our own VU1 interpreter (taken from
// the test executable that loads it) behind them. Environment switches shape its answers:
// GVRVU_STANDIN_VERSION (the version it reports), GVRVU_STANDIN_INIT_FAIL (init fails with that
// reason; "-" for an empty reason), GVRVU_STANDIN_NO_MEMORY (no VU1 memory); gvrvu_standin_inject
// makes later programs differ from ours (1: VF1.x, 2: a data word, 3: a packet byte,
// 4: no packets, 5: the MAC flag).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vu/vu_unit.h"

namespace {

using Callback = void (*)(void*, const uint8_t*, uint32_t);
// Both arrays are handed out as raw pointers by gvrvu_code_mem and gvrvu_data_mem, so bytes a
// caller stores there are seen by the next run without any call. Their contents survive
// gvrvu_reset, which resets the unit alone.
uint8_t micro[16384];
uint8_t data[16384];
// Freed when the library is closed (each test that loads it closes it again).
std::unique_ptr<VuUnit> unit;
Callback callback = nullptr;
// gvrvu_set_top stores top and itop here, and they reach the unit as arguments of the next run.
uint32_t top = 0, itop = 0, fbrst = 0;
// Running totals since the library was loaded; gvrvu_reset does not clear them.
uint64_t totalCycles = 0, kicks = 0;
int inject = 0;

VuUnit& u() {
    if (!unit) unit = std::make_unique<VuUnit>(1);
    return *unit;
}

// Shared body of gvrvu_execute and gvrvu_continue. A start of 0xFFFFFFFF means "go on where the
// unit stopped"; other values are the address to start from. Returns the cycles this run took.
uint32_t run(uint32_t start, uint32_t budget) {
    std::vector<std::vector<uint8_t>> packets;
    VuUnit& v = u();
    v.exactOnly = 1;
    v.packetCapture = &packets;
    // The unit's cycle counter is not restarted for a run, so the cost is a difference: from 100
    // to 118 gives 18.
    const uint64_t before = v.cycle;
    if (start == 0xFFFFFFFFu)
        v.resume(micro, 16384, data, 16384, nullptr, nullptr, top, itop, budget);
    else
        v.execute(micro, 16384, data, 16384, nullptr, nullptr, start, top, itop, budget);
    // The list is a local, so the unit must not keep its address after this function returns.
    v.packetCapture = nullptr;
    // The alterations come after the program has ended and before delivery, so the run itself and
    // its cycle count stay the same as without them.
    if (inject == 1) v.vf[1][0] += 1.0f;
    if (inject == 2) data[0x3FF0] ^= 1;
    if (inject == 5) v.macFlag ^= 1;
    // Emptied before the loop, so neither the callback nor the kick count sees the packets.
    if (inject == 4) packets.clear();
    for (auto& p : packets) {
        if (inject == 3 && !p.empty()) p.back() ^= 1;
        ++kicks;
        // Packets are delivered after the whole program has run, in capture order. The bytes
        // belong to the local list, so the pointer is good for the length of the call.
        if (callback) callback(nullptr, p.data(), static_cast<uint32_t>(p.size()));
    }
    totalCycles += v.cycle - before;
    return static_cast<uint32_t>(v.cycle - before);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void gvrvu_standin_inject(int what) { inject = what; }

int gvrvu_version() {
    const char* v = std::getenv("GVRVU_STANDIN_VERSION");
    // Without the variable the version is 1; text that is not a number gives 0 from atoi.
    return v ? std::atoi(v) : 1;
}
int gvrvu_init(int, int, int, int, Callback cb, void*, char* reason, int size) {
    if (const char* fail = std::getenv("GVRVU_STANDIN_INIT_FAIL")) {
        // With "-" nothing is written, so the reason keeps what the caller put in it.
        if (std::strcmp(fail, "-") != 0 && size > 0) std::strncpy(reason, fail, static_cast<size_t>(size));
        return 0;
    }
    // Reached on success alone: a failed init leaves the earlier callback in place.
    callback = cb;
    return 1;
}
void gvrvu_shutdown() {}
void gvrvu_bind_vu1_thread() {}
void gvrvu_reset() { u().reset(); }
#ifndef GVRVU_STANDIN_LACKING
// A build with GVRVU_STANDIN_LACKING has neither this export nor gvrvu_get_acc, so looking them up
// by name fails.
void gvrvu_set_jit(int) {}
#endif
void gvrvu_set_clamp(int) {}
uint8_t* gvrvu_code_mem() { return std::getenv("GVRVU_STANDIN_NO_MEMORY") ? nullptr : micro; }
uint8_t* gvrvu_data_mem() { return std::getenv("GVRVU_STANDIN_NO_MEMORY") ? nullptr : data; }
void gvrvu_micro_written(uint32_t, uint32_t) {}
void gvrvu_write_micro(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    // An offset past the end is ignored and a long write is cut: 16 bytes at 0x3FF8 store 8.
    if (offset < sizeof micro) std::memcpy(micro + offset, bytes, std::min<size_t>(count, sizeof micro - offset));
}
void gvrvu_set_top(uint32_t t, uint32_t i) { top = t, itop = i; }
void gvrvu_set_fbrst(uint32_t f) {
    fbrst = f;
    // Bits 10 and 11 become the two enables: 0x400 sets D alone, 0xC00 sets both.
    u().dBitEnable = (f >> 10) & 1;
    u().tBitEnable = (f >> 11) & 1;
}
uint32_t gvrvu_execute(uint32_t start, uint32_t budget) { return run(start, budget); }
uint32_t gvrvu_continue(uint32_t budget) { return run(0xFFFFFFFFu, budget); }
int gvrvu_running() { return u().eBitPending || u().branchPending || u().deferredStop || u().pipelineBusy() ? 1 : 0; }
int gvrvu_take_interrupt() { return 0; }
uint32_t gvrvu_vpu_stat() { return (u().dBitStop ? 0x200u : 0u) | (u().tBitStop ? 0x400u : 0u); }
uint64_t gvrvu_cycles() { return totalCycles; }
uint64_t gvrvu_xgkick_count() { return kicks; }
uint64_t gvrvu_cache_resets() { return 0; }
uint32_t gvrvu_get_vi(int r) {
    VuUnit& v = u();
    // Registers 1 to 15 read as 16 bits, without the sign extension that gvrvu_set_vi stores.
    // Register 0 and the numbers missing from the switch read as 0.
    if (r >= 1 && r <= 15) return v.vi[r] & 0xFFFFu;
    uint32_t b;
    switch (r) {
        case 16: return v.statusFlag & 0xFFFu;
        case 17: return v.macFlag & 0xFFFFu;
        case 18: return v.clipFlag & 0xFFFFFFu;
        case 20: return v.r;
        // I, Q and P are floats; memcpy hands over their bit pattern where a cast would convert
        // the value, so 1.0 reads as 0x3F800000.
        case 21: std::memcpy(&b, &v.i, 4); return b;
        case 22: std::memcpy(&b, &v.q, 4); return b;
        case 23: std::memcpy(&b, &v.p, 4); return b;
        default: return 0;
    }
}
void gvrvu_set_vi(int r, uint32_t value) {
    VuUnit& v = u();
    // The unit keeps these sign-extended to 32 bits: 0x8000 is stored as 0xFFFF8000 and reads back
    // as 0x8000.
    if (r >= 1 && r <= 15) v.vi[r] = static_cast<uint32_t>(static_cast<int16_t>(value));
    switch (r) {
        case 16: v.statusFlag = value & 0xFFFu; break;
        case 17: v.macFlag = value & 0xFFFFu; break;
        case 18: v.clipFlag = value & 0xFFFFFFu; break;
        case 20: v.r = value; break;
        case 21: std::memcpy(&v.i, &value, 4); break;
        case 22: std::memcpy(&v.q, &value, 4); break;
        case 23: std::memcpy(&v.p, &value, 4); break;
        default: break;
    }
}
void gvrvu_get_vf(int r, float* out) { std::memcpy(out, u().vf[r & 31], 16); }
// Writes to VF0 and to numbers outside 1 to 31 are dropped, whereas gvrvu_get_vf wraps its number
// with & 31.
void gvrvu_set_vf(int r, const float* in) { if (r >= 1 && r <= 31) std::memcpy(u().vf[r], in, 16); }
#ifndef GVRVU_STANDIN_LACKING
void gvrvu_get_acc(float* out) { std::memcpy(out, u().acc, 16); }
#endif
void gvrvu_set_acc(const float* in) { std::memcpy(u().acc, in, 16); }
}
