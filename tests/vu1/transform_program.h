// A VU1 transform microprogram with its data: count vertices (x, y, z, w) from quadword 16 are
// multiplied by the matrix in quadwords 0-3, divided by their w, converted to 12.4 fixed point
// and written behind a PACKED GIF tag at quadword 512, which is kicked to PATH1 at the end.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr const char* kTransformSource = R"(
        nop                          | lq.xyzw vf10, 0(vi0)
        nop                          | lq.xyzw vf11, 1(vi0)
        nop                          | lq.xyzw vf12, 2(vi0)
        nop                          | lq.xyzw vf13, 3(vi0)
        nop                          | ilw.x vi1, 4(vi0)        # vertex count
        nop                          | iaddiu vi2, vi0, 16      # input
        nop                          | iaddiu vi3, vi0, 512     # output: tag, then vertices
        nop                          | lq.xyzw vf20, 5(vi0)     # the GIF tag
        nop                          | iadd vi4, vi3, vi0
        nop                          | sqi.xyzw vf20, (vi3++)
loop:   nop                          | lqi.xyzw vf1, (vi2++)
        mulax.xyzw acc, vf10, vf1x   | nop
        madday.xyzw acc, vf11, vf1y  | nop
        maddaz.xyzw acc, vf12, vf1z  | nop
        maddw.xyzw vf2, vf13, vf1w   | nop
        nop                          | div q, vf0w, vf2w
        nop                          | waitq
        mulq.xyz vf3, vf2, q         | nop
        ftoi4.xyzw vf4, vf3          | iaddi vi1, vi1, -1
        nop                          | sqi.xyzw vf4, (vi3++)
        nop                          | ibne vi1, vi0, loop
        nop                          | nop
        nop                          | xgkick vi4
        nop[e]                       | nop
        nop                          | nop
)";

// One quadword of VU1 data memory.
inline void putQuad(uint8_t* data, uint32_t q, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    std::memcpy(data + q * 16, v, 16);
}

// The matrix (quadwords 0-3: scale 2, translation (10, 20, 30), w' = 2) and the vertex count
// (quadword 4) that the transform and the programs built on it read.
inline void fillTransformMatrix(uint8_t* data, uint32_t count) {
    putQuad(data, 0, 2, 0, 0, 0);
    putQuad(data, 1, 0, 2, 0, 0);
    putQuad(data, 2, 0, 0, 2, 0);
    putQuad(data, 3, 10, 20, 30, 2);
    const uint32_t countWord[4] = {count, 0, 0, 0};
    std::memcpy(data + 4 * 16, countWord, 16);
}

// Fills VU1 data memory for count vertices (at most 400): the matrix above, vertex
// n = (n, -n, 1, 1), so vertex n lands at (n + 5, 10 - n, 16).
inline void fillTransformData(uint8_t* data, uint32_t count) {
    auto quad = [&](uint32_t q, float x, float y, float z, float w) { putQuad(data, q, x, y, z, w); };
    fillTransformMatrix(data, count);
    const uint64_t tag[2] = {count | (1ull << 15) | (1ull << 60), 0x5};  // PACKED, EOP, one register: XYZ2
    std::memcpy(data + 5 * 16, tag, 16);
    for (uint32_t n = 0; n < count; ++n) quad(16 + n, static_cast<float>(n), -static_cast<float>(n), 1, 1);
}
