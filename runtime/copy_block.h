// Copies between host buffers whose placement against each other nobody chose: a packet into
// a transfer buffer, guest data into VU or scratchpad memory, GS memory pages into a snapshot,
// and vectors filled from such buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether copyBlock copies `n` bytes from `from` to `to` from the end back (see below).
inline bool copyBlockRunsBack(const void* to, const void* from, size_t n) {
    const uintptr_t ahead = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095;
    return n >= 256 && ahead != 0 && ahead < 64;
}

// std::memcpy of `n` bytes between buffers that do not overlap. Where the destination lies 1 to
// 63 bytes above the source modulo 4 KiB, a forward copy's every load follows a store of its
// own to the same low twelve address bits, and the processor holds the load until it can tell
// the two apart: the C library's copy of a few KiB runs five to twenty-five times slower there.
// Such a copy runs from the end back, 64 bytes a step (four loads, then their four stores), so
// that the stores in flight lie above the loads.
inline void copyBlock(void* to, const void* from, size_t n) {
#if defined(__SSE2__)
    if (copyBlockRunsBack(to, from, n)) {
        auto* const t = static_cast<unsigned char*>(to);
        const auto* const f = static_cast<const unsigned char*>(from);
        size_t i = n;
        for (; i >= 64; i -= 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i - 16));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i - 32));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i - 48));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i - 64));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i - 16), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i - 32), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i - 48), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i - 64), d);
        }
        std::memcpy(t, f, i);
        return;
    }
#endif
    std::memcpy(to, from, n);
}

// v := the `n` bytes at `from`, which lie outside v. v's buffer is made before the copy, so
// that a placement copyBlock takes from the end back is seen; there v is sized first (the fill
// of its new bytes does not meet the slow placement) and copied into by copyBlock.
inline void assignBlock(std::vector<uint8_t>& v, const void* from, size_t n) {
    if (v.capacity() < n) {
        v.clear();
        v.reserve(n);
    }
    const auto* const f = static_cast<const uint8_t*>(from);
    if (!copyBlockRunsBack(v.data(), from, n)) {
        v.assign(f, f + n);
        return;
    }
    v.resize(n);
    copyBlock(v.data(), from, n);
}

// The same for `n` bytes appended to v. A buffer too small for them grows geometrically, as
// std::vector's own append would (a chain of small pieces must not copy v once per piece).
inline void appendBlock(std::vector<uint8_t>& v, const void* from, size_t n) {
    const size_t at = v.size();
    if (v.capacity() - at < n) v.reserve(std::max(2 * v.capacity(), at + n));
    const auto* const f = static_cast<const uint8_t*>(from);
    if (!copyBlockRunsBack(v.data() + at, from, n)) {
        v.insert(v.end(), f, f + n);
        return;
    }
    v.resize(at + n);
    copyBlock(v.data() + at, from, n);
}
