// The VAG file decoder on arbitrary files: a file that is not a VAG is refused; otherwise the
// samples are 28 per 16-byte block, of only the blocks both the header counts and the file holds.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/vag_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<int16_t> pcm;
    uint32_t rate = 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
    if (!decodeVag(data, n, pcm, rate)) {
        if (!pcm.empty()) std::abort();
        return 0;
    }
    const uint32_t declared = (uint32_t{data[12]} << 24) | (uint32_t{data[13]} << 16) | (uint32_t{data[14]} << 8) | data[15];
    // The block count is (size + 15) / 16 in 32 bits, as the console library computes it.
    const uint64_t blocks = std::min<uint64_t>(static_cast<uint32_t>(declared + 15) / 16, (n - 48) / 16);
    if (pcm.size() != blocks * 28 || rate == 0) std::abort();
    return 0;
}
