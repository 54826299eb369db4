// The SPU2 on an arbitrary sequence of register writes and reads, DMA transfers in both
// directions (AutoDMA streams among them) from a 2 MB IOP memory, and mixed output frames:
// voices, envelopes, the stream and the reverb ring read and write only sound memory and the
// IOP memory the transfer names, and every output frame is a 16-bit value.
// Input: steps of one operation byte (bits 0-2: write, read, DMA, mix, events; for DMA bit 3 the
// core, bit 6 into sound memory, bit 7 the whole IOP memory) and its operands; the IOP memory
// holds the input itself.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/spu2.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr uint32_t kIopMemorySize = 0x200000;
constexpr uint32_t kMaxFrames = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Spu2* spu = new Spu2();
    static std::vector<uint8_t>* iop = new std::vector<uint8_t>(kIopMemorySize);
    spu->reset();
    spu->mixedSamples = 0;
    // IOP memory: the input at its start, zero after (only what the last input wrote is cleared;
    // all of it after a transfer out of sound memory).
    static size_t written = 0;
    const size_t n = std::min<size_t>(size, kIopMemorySize);
    std::memcpy(iop->data(), data, n);
    if (written > n) std::memset(iop->data() + n, 0, written - n);
    written = n;

    fuzz_support::InputReader in(data, size);
    uint32_t frames = 0;
    while (in.restSize() != 0) {
        const uint8_t op = in.u8();
        switch (op & 7) {
        case 0: {
            const uint32_t word = in.u32();
            spu->write16(word & 0xFFFF, static_cast<uint16_t>(word >> 16));
            break;
        }
        case 1: (void)spu->read16(in.u32() & 0xFFFF); break;
        case 2: {
            const uint32_t address = in.u32();
            const uint32_t words = in.u32();
            // Whole IOP memory or a shorter window ending early, as a caller may pass.
            const uint32_t window = (op & 0x80) ? kIopMemorySize : (address >> 11) & (kIopMemorySize - 1);
            const bool toSpu = (op & 0x40) != 0;
            if (!toSpu) written = kIopMemorySize;
            (void)spu->dma((op >> 3) & 1, iop->data(), window, address, words & 0xFFFF, toSpu);
            break;
        }
        case 3: {
            const uint32_t n = std::min<uint32_t>(in.u8() * 16u + 1, kMaxFrames - frames);
            for (uint32_t i = 0; i < n; ++i, ++frames) {
                int32_t left = 0, right = 0;
                spu->mixSample(left, right);
                if (left < -32768 || left > 32767 || right < -32768 || right > 32767) std::abort();
            }
            break;
        }
        default:
            while (spu->popEvent() >= 0) {
            }
            break;
        }
    }
    return 0;
}
