// DMA starts of the VIF0, VIF1 and GIF channels over a chain laid out in guest RAM (and the
// scratchpad) from the input: every tag id, call/ret nesting, TTE, TIE, loops, data past the end
// of an area. The walk ends within its tag and byte bounds, reads only guest memory, and the
// channel completes (STR clear) once its transfer ran; a TLB miss in the data throws to the
// caller, as it does for the guest.
// Input: channel byte, CHCR, TADR, MADR, QWC, ASR0, ASR1 (32 bits each), then the bytes put at
// RAM address 0, whose first 16 KB also fill the scratchpad.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/io_registers.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/vu_fuzz_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::VuFuzzMemory* f = new fuzz_support::VuFuzzMemory();
    static constexpr uint32_t kBases[3] = {0x10008000, 0x10009000, 0x1000A000};
    fuzz_support::InputReader in(data, size);
    const uint8_t select = in.u8();
    const uint32_t chcr = in.u32() | dma_chcr::kStr;
    const uint32_t tadr = in.u32(), madr = in.u32(), qwc = in.u32(), asr0 = in.u32(), asr1 = in.u32();
    const uint32_t base = kBases[select % 3];

    f->reset();
    f->putRam(in.rest(), in.restSize());
    std::memcpy(f->mem.scratchpad, in.rest(), std::min<size_t>(in.restSize(), kScratchpadSize));
    PS2Memory& m = f->mem;
    m.writeIoRegister(base + io_reg::kMadr, madr);
    m.writeIoRegister(base + io_reg::kQwc, qwc);
    m.writeIoRegister(base + io_reg::kTadr, tadr);
    m.writeIoRegister(base + io_reg::kAsr0, asr0);
    m.writeIoRegister(base + io_reg::kAsr1, asr1);
    try {
        m.writeIoRegister(base, chcr);
    } catch (const std::runtime_error&) {
        return 0;  // a TLB miss in the chain's data reaches the guest as an address error
    }
    f->collector.flush();
    if (m.peekIoRegister(base) & dma_chcr::kStr) std::abort();
    return 0;
}
