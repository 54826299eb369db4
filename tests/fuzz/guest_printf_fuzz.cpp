// The guest printf formatter on arbitrary formats and argument words: any width, precision,
// length or conversion gives text of bounded size and reads only guest memory.
#include <cstring>
#include <cstdlib>
#include <string>

#include "runtime/ps2_runtime.h"
#include "stubs/guest_printf.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PS2Runtime* runtime = [] {
        auto* r = new PS2Runtime();
        r->memory.initialize();
        return r;
    }();
    fuzz_support::InputReader in(data, size);
    R5900Context ctx = runtime->mainContext;
    for (int r = 4; r <= 11; ++r) ctx.gpr[r].d[0] = in.u32();  // a0..a3, t0..t3
    ctx.gpr[29].d[0] = 0x1F00000;                                // sp: stack slots in RAM
    uint8_t* ram = runtime->memory.getRDRAM();
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t word = in.u32();
        std::memcpy(ram + 0x1F00000 + 4 * i, &word, 4);
    }
    const std::string format(reinterpret_cast<const char*>(in.rest()), in.restSize());
    const std::string out = ps2_stubs::formatGuestPrintf(ram, &ctx, runtime, &format, 1);
    // Widths and precisions are clamped, so the text grows at most linearly with the format.
    if (out.size() > 8192 * (format.size() + 1)) std::abort();
    return 0;
}
