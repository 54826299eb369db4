/*
 * Turns a VAG image into PCM in one pass. decodeVag checks the magic, reads the big-endian header
 * fields, and bounds the block count by the image before it sizes the output. Each 16-byte block
 * then yields 28 samples, and the last two outputs carry over from block to block as the
 * predictor's history, so blocks must be decoded in order from the first.
 */
#include "audio/vag_decoder.h"

#include <algorithm>

#include "audio/spu2_detail.h"

namespace {

constexpr uint32_t kHeaderBytes = 48;
constexpr uint32_t kBlockBytes = 16;
constexpr uint32_t kDefaultRate = 44100;

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool decodeVag(const uint8_t* data, uint32_t size, std::vector<int16_t>& pcm, uint32_t& sampleRate) {
    if (data == nullptr || size < kHeaderBytes) return false;
    const bool magic = (data[0] == 'V' && data[1] == 'A' && data[2] == 'G' && data[3] == 'p') ||
                       (data[0] == 'p' && data[1] == 'G' && data[2] == 'A' && data[3] == 'V');
    if (!magic) return false;

    const uint32_t rate = bigEndian32(data + 16);
    sampleRate = rate != 0 ? rate : kDefaultRate;
    // Rounds a partial block up: 20 bytes give (20 + 15) / 16 = 2 blocks.
    const uint32_t blocks = (bigEndian32(data + 12) + 15) / 16;
    // The header's count is outside input: only the blocks the image holds are decoded or reserved.
    const uint32_t blocksInImage = (size - kHeaderBytes) / kBlockBytes;
    const uint32_t n = std::min(blocks, blocksInImage);
    pcm.clear();
    pcm.reserve(size_t{n} * 28);
    if (n == 0) return true;

    int32_t s1 = 0, s2 = 0;
    for (uint32_t b = 0; b < n; ++b) {
        const uint8_t* block = data + kHeaderBytes + size_t{b} * kBlockBytes;
        int shift = block[0] & 0xF;
        // Shifts 13 to 15 act as 9, which also keeps 12 - shift from going negative below.
        if (shift >= 13) shift = 9;
        const int filter = (block[0] >> 4) & 7;
        const int32_t c1 = filter <= 4 ? spu2_detail::kAdpcmFilters[filter][0] : 0;
        const int32_t c2 = filter <= 4 ? spu2_detail::kAdpcmFilters[filter][1] : 0;
        for (int i = 0; i < 28; ++i) {
            // The low nibble comes first: samples 0 and 1 are the low and high halves of byte 2.
            // Byte 1 is not read, so no mark in it ends the decoding.
            const int nibble = (block[2 + i / 2] >> (4 * (i & 1))) & 0xF;
            const int32_t v = nibble >= 8 ? nibble - 16 : nibble;
            int32_t x = v * (1 << (12 - shift));
            // Division truncating toward zero, unlike the voice decoder's shift.
            if (filter >= 1 && filter <= 4) x += (s1 * c1 + s2 * c2 + 32) / 64;
            x = std::clamp(x, -32768, 32767);
            // The history takes the clamped value, so prediction continues from what was output.
            pcm.push_back(static_cast<int16_t>(x));
            s2 = s1;
            s1 = x;
        }
    }
    return true;
}
