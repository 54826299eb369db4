// The VIF0 and VIF1 command processors on arbitrary streams: register codes, MPG, UNPACK,
// DIRECT/DIRECTHL into a recording GIF sink, MSCAL/MSCNT into recording callables. Nothing
// reads past the stream or writes outside VU memory; and, as a VIF reads one stream whatever
// pieces it arrives in, VIF1 fed the stream in three pieces ends exactly as fed it whole.
// Input: a flags byte (bit 0: VIF0), two 16-bit cut points, then the stream.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/vu_fuzz_memory.h"

namespace {

struct Outcome {
    std::vector<uint8_t> vu1Data, vu1Micro, vu0Data, vu0Micro, carry;
    VifRegisters regs;
    uint32_t directRemaining = 0;
    uint8_t path3Masked = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::array<uint32_t, 3>> runs;

    bool operator==(const Outcome& o) const {
        return vu1Data == o.vu1Data && vu1Micro == o.vu1Micro && vu0Data == o.vu0Data &&
               vu0Micro == o.vu0Micro && carry == o.carry && std::memcmp(&regs, &o.regs, sizeof regs) == 0 &&
               directRemaining == o.directRemaining && path3Masked == o.path3Masked &&
               packets == o.packets && runs == o.runs;
    }
};

Outcome capture(fuzz_support::VuFuzzMemory& f, bool one) {
    f.collector.flush();
    PS2Memory& m = f.mem;
    const VifUnit& unit = one ? m.vifUnitState.vif1 : m.vifUnitState.vif0;
    Outcome o;
    o.vu1Data.assign(m.vu1Data, m.vu1Data + kVu1MemorySize);
    o.vu1Micro.assign(m.vu1Micro, m.vu1Micro + kVu1MemorySize);
    o.vu0Data.assign(m.vu0Data, m.vu0Data + kVu0MemorySize);
    o.vu0Micro.assign(m.vu0Micro, m.vu0Micro + kVu0MemorySize);
    o.carry = unit.carry;
    o.regs = unit.regs;
    o.directRemaining = m.directRemaining;
    o.path3Masked = m.path3Masked;
    o.packets = f.packets;
    o.runs = f.runs;
    return o;
}

void feed(PS2Memory& m, bool one, const uint8_t* data, size_t size) {
    // A heap copy of exactly the piece, so that a read past it is caught.
    std::vector<uint8_t> piece(data, data + size);
    const uint8_t* p = piece.empty() ? reinterpret_cast<const uint8_t*>("") : piece.data();
    if (one) vif1ProcessCommands(m, p, static_cast<uint32_t>(size));
    else vif0ProcessCommands(m, p, static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::VuFuzzMemory* f = new fuzz_support::VuFuzzMemory();
    fuzz_support::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const uint32_t cuts = in.u32();
    const uint8_t* stream = in.rest();
    const size_t length = in.restSize();
    const bool one = (flags & 1) == 0;
    size_t a = length ? (cuts & 0xFFFF) % (length + 1) : 0;
    size_t b = length ? (cuts >> 16) % (length + 1) : 0;
    if (a > b) std::swap(a, b);

    f->reset();
    feed(f->mem, one, stream, length);
    const Outcome whole = capture(*f, one);

    f->reset();
    feed(f->mem, one, stream, a);
    feed(f->mem, one, stream + a, b - a);
    feed(f->mem, one, stream + b, length - b);
    const Outcome pieces = capture(*f, one);
    // VIF0 ends a buffer at a code it does not take, so only VIF1's stream is cut-independent.
    if (one && !(whole == pieces)) std::abort();
    return 0;
}
