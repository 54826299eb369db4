// UNPACK on arbitrary codes, registers, VU memory and input, with the generic routine as the
// oracle of the format routines: wherever the fast way accepts a record, it writes the same VU
// memory and ROW as the generic way. Records come from an UNPACK code and the VIF registers, or
// (flags bit 0) have their count, input count, address and write cycle set within the ranges a
// caller may pass. Every routine reads only the input the record sizes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "vu/vif_dma.h"
#include "vu/vif_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const uint32_t code = in.u32();
    VifRegisters regs;
    regs.cycle = in.u32() & 0xFFFF;
    regs.mask = in.u32();
    regs.mode = in.u8() & 3;
    regs.tops = in.u32() & 0x3FF;
    for (uint32_t& c : regs.col) c = in.u32();
    uint32_t row[4];
    for (uint32_t& r : row) r = in.u32();
    VifUnpackParams p = makeVifUnpackParams(code, regs);
    if (flags & 1) {
        p.num = in.u8() + 1u;
        p.inputCount = in.u8() + 1u;
        p.addr = (in.u32() & 0xFFFF) % kVuDataQwords;
        p.cl = in.u8() + 1u;
        p.wl = in.u8() + 1u;
        p.mode = in.u8() & 3;
    }
    // The input exactly as long as the record says, so that a read past it is caught.
    std::vector<uint8_t> input(vifUnpackInputBytes(p));
    std::memcpy(input.data(), in.rest(), std::min(input.size(), in.restSize()));
    const size_t restAfterInput = in.restSize() > input.size() ? in.restSize() - input.size() : 0;

    // VU memory starts from the bytes after the input (repeated), so that masked lanes show.
    std::vector<uint8_t> generic(kVuDataQwords * 16, 0);
    if (restAfterInput)
        for (size_t i = 0; i < generic.size(); ++i) generic[i] = in.rest()[input.size() + i % restAfterInput];
    std::vector<uint8_t> fast = generic, dispatched = generic;
    uint32_t genericRow[4], fastRow[4], dispatchedRow[4];
    std::memcpy(genericRow, row, sizeof row);
    std::memcpy(fastRow, row, sizeof row);
    std::memcpy(dispatchedRow, row, sizeof row);
    const uint8_t* src = input.data();

    vifUnpackGeneric(p, src, generic.data(), genericRow);
    if (vifUnpackFast(p, src, fast.data(), fastRow) &&
        (fast != generic || std::memcmp(fastRow, genericRow, sizeof row) != 0))
        std::abort();
    vifUnpack(p, src, dispatched.data(), dispatchedRow);
    if (dispatched != generic || std::memcmp(dispatchedRow, genericRow, sizeof row) != 0) std::abort();
    return 0;
}
