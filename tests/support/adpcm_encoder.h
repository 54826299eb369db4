// A small encoder of the console's 4-bit ADPCM for tests: 16-byte blocks with a chosen filter,
// shift and flag byte, VAG file images around them, and sound-memory images (halfwords).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testing_support {

using AdpcmBlock = std::array<uint8_t, 16>;

// Which decoder the encoder tracks: the SPU2 voice shifts the prediction right by 6 and uses
// filter 4's coefficients for 5-7; a VAG file decoder divides by 64 toward zero and predicts
// nothing for 5-7; FFmpeg's adpcm_psx divides toward zero without the +32 rounding term.
enum class AdpcmRule { Voice, VagFile, FfmpegPsx };

namespace adpcm_flag {
inline constexpr uint8_t kEnd = 1, kRepeat = 2, kLoopStart = 4;
}

struct AdpcmHistory {
    int32_t s1 = 0, s2 = 0;
};

inline int32_t adpcmPrediction(int filter, const AdpcmHistory& h, AdpcmRule rule) {
    static constexpr int32_t k[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    if (rule != AdpcmRule::Voice && filter > 4) return 0;
    const int row = std::min(filter, 4);
    const int32_t sum = h.s1 * k[row][0] + h.s2 * k[row][1] + (rule == AdpcmRule::FfmpegPsx ? 0 : 32);
    return rule == AdpcmRule::Voice ? (sum >> 6) : sum / 64;
}

// A block from 28 given nibbles (-8..7), the header byte (shift | filter << 4) and the flags.
inline AdpcmBlock adpcmRawBlock(uint8_t header, uint8_t flags, const std::array<int, 28>& nibbles) {
    AdpcmBlock b{};
    b[0] = header;
    b[1] = flags;
    for (int i = 0; i < 28; ++i) b[2 + i / 2] |= static_cast<uint8_t>((nibbles[i] & 0xF) << (4 * (i & 1)));
    return b;
}

// Decodes one block as the chosen decoder does (the reference the encoder steers by).
inline std::array<int16_t, 28> adpcmDecodeBlock(const AdpcmBlock& b, AdpcmHistory& h, AdpcmRule rule) {
    int shift = b[0] & 0xF;
    if (shift >= 13) shift = 9;
    const int filter = (b[0] >> 4) & 7;
    std::array<int16_t, 28> out{};
    for (int i = 0; i < 28; ++i) {
        const int nibble = (b[2 + i / 2] >> (4 * (i & 1))) & 0xF;
        const int32_t d = (nibble >= 8 ? nibble - 16 : nibble) * (1 << 12) >> shift;
        const int32_t x = std::clamp(adpcmPrediction(filter, h, rule) + d, -32768, 32767);
        out[i] = static_cast<int16_t>(x);
        h.s2 = h.s1;
        h.s1 = x;
    }
    return out;
}

// Encodes 28 samples with the given filter and shift: each nibble is the residual after the
// decoder's own prediction, rounded and clamped, so the history follows the decoder's.
inline AdpcmBlock adpcmEncodeBlock(const int16_t* pcm, int filter, int shift, uint8_t flags, AdpcmHistory& h,
                                   AdpcmRule rule) {
    const int effective = shift >= 13 ? 9 : shift;
    std::array<int, 28> nibbles{};
    AdpcmHistory trial = h;
    for (int i = 0; i < 28; ++i) {
        const int32_t p = adpcmPrediction(filter, trial, rule);
        const double step = std::ldexp(1.0, 12 - effective);
        const int n = static_cast<int>(std::clamp(std::lround((pcm[i] - p) / step), -8L, 7L));
        nibbles[i] = n;
        const int32_t x = std::clamp(p + (n * (1 << 12) >> effective), -32768, 32767);
        trial.s2 = trial.s1;
        trial.s1 = x;
    }
    h = trial;
    return adpcmRawBlock(static_cast<uint8_t>((shift & 0xF) | ((filter & 7) << 4)), flags, nibbles);
}

// A VAG file image: the 48-byte header (magic "VAGp", big-endian data size and rate) and the
// blocks. dataSize defaults to the blocks' bytes.
inline std::vector<uint8_t> makeVagImage(const std::vector<AdpcmBlock>& blocks, uint32_t rate,
                                         int64_t dataSize = -1) {
    std::vector<uint8_t> v(48, 0);
    v[0] = 'V';
    v[1] = 'A';
    v[2] = 'G';
    v[3] = 'p';
    v[7] = 0x20;  // version
    const uint32_t size = dataSize < 0 ? static_cast<uint32_t>(blocks.size() * 16) : static_cast<uint32_t>(dataSize);
    for (int i = 0; i < 4; ++i) {
        v[12 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        v[16 + i] = static_cast<uint8_t>(rate >> (24 - 8 * i));
    }
    for (const AdpcmBlock& b : blocks) v.insert(v.end(), b.begin(), b.end());
    return v;
}

// The blocks as sound-memory halfwords (little-endian byte pairs).
inline std::vector<uint16_t> adpcmHalfwords(const std::vector<AdpcmBlock>& blocks) {
    std::vector<uint16_t> out;
    for (const AdpcmBlock& b : blocks)
        for (int i = 0; i < 16; i += 2) out.push_back(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
    return out;
}

}  // namespace testing_support
