// The vector operations of the lane forms, one name per operation for the two register widths:
// 128 bits (the baseline, SSE2) and 256 bits (AVX2). Every 256-bit operation used here works on
// its two 128-bit halves apart, exactly as the 128-bit one does on its register, so a 256-bit
// register is two groups of four pixels side by side. The 256-bit forms carry the AVX2 target
// and are inlined only into code of that target (the AVX2 form of the lane loops).
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

// The register types are template arguments here: GCC notes that their may_alias attribute
// does not follow them there, which is harmless (no memory is reached through them). The
// 256-bit forms of the generic helpers are always inlined into AVX2 code, so no call passes a
// 256-bit register across targets (the note of -Wpsabi).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wpsabi"

namespace gs_raster::lanes {

// All ones in word i of row m where bit i of m is set (laneMask).
struct alignas(32) LaneMaskRow {
    int32_t word[8];
};
inline constexpr auto kLaneMasks = [] {
    struct Table {
        LaneMaskRow row[256];
    } t{};
    for (int m = 0; m < 256; ++m)
        for (int i = 0; i < 8; ++i) t.row[m].word[i] = (m >> i) & 1 ? -1 : 0;
    return t;
}();

// ---- 32-bit and 16-bit integer lanes ----
[[gnu::always_inline]] inline __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
[[gnu::always_inline]] inline __m128i sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i sub32(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
[[gnu::always_inline]] inline __m128i bitAnd(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
[[gnu::target("avx2")]] inline __m256i bitAnd(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
[[gnu::always_inline]] inline __m128i bitOr(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
[[gnu::target("avx2")]] inline __m256i bitOr(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
[[gnu::always_inline]] inline __m128i bitAndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }  // ~a & b
[[gnu::target("avx2")]] inline __m256i bitAndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
[[gnu::always_inline]] inline __m128i bitXor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
[[gnu::target("avx2")]] inline __m256i bitXor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int N> [[gnu::always_inline]] inline __m128i shiftLeft32(__m128i a) { return _mm_slli_epi32(a, N); }
template <int N> [[gnu::target("avx2")]] inline __m256i shiftLeft32(__m256i a) { return _mm256_slli_epi32(a, N); }
template <int N> [[gnu::always_inline]] inline __m128i shiftRight32(__m128i a) { return _mm_srli_epi32(a, N); }
template <int N> [[gnu::target("avx2")]] inline __m256i shiftRight32(__m256i a) { return _mm256_srli_epi32(a, N); }
template <int N> [[gnu::always_inline]] inline __m128i shiftRightSigned32(__m128i a) { return _mm_srai_epi32(a, N); }
template <int N> [[gnu::target("avx2")]] inline __m256i shiftRightSigned32(__m256i a) { return _mm256_srai_epi32(a, N); }
[[gnu::always_inline]] inline __m128i equal32(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i equal32(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(a, b); }
[[gnu::always_inline]] inline __m128i greater32(__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i greater32(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
// The larger of a and b as unsigned 32-bit values (eight lanes only).
[[gnu::target("avx2")]] inline __m256i maxUnsigned32(__m256i a, __m256i b) { return _mm256_max_epu32(a, b); }
[[gnu::always_inline]] inline __m128i multiplyAdd16(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i multiplyAdd16(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
[[gnu::always_inline]] inline __m128i packSigned32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i packSigned32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
[[gnu::always_inline]] inline __m128i packUnsigned16(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i packUnsigned16(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }
[[gnu::always_inline]] inline __m128i lower8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
[[gnu::target("avx2")]] inline __m256i lower8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
[[gnu::always_inline]] inline __m128i upper8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
[[gnu::target("avx2")]] inline __m256i upper8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
[[gnu::always_inline]] inline __m128i lower16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i lower16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
[[gnu::always_inline]] inline __m128i upper16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i upper16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
[[gnu::always_inline]] inline __m128i lower32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i lower32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
[[gnu::always_inline]] inline __m128i upper32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
[[gnu::target("avx2")]] inline __m256i upper32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
// Bytes of table t (each 128-bit half its own) picked by the bytes of i; 0 where bit 7 is set.
[[gnu::target("avx2")]] inline __m256i shuffleBytes(__m256i t, __m256i i) { return _mm256_shuffle_epi8(t, i); }
// Channel 3 of each pixel of 16-bit channels in all four channels.
[[gnu::always_inline]] inline __m128i spreadChannel3(__m128i a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xFF), 0xFF); }
[[gnu::target("avx2")]] inline __m256i spreadChannel3(__m256i a) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xFF), 0xFF);
}
[[gnu::always_inline]] inline __m128i multiply16(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i multiply16(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
// The high 16 bits of the signed 32-bit products.
[[gnu::always_inline]] inline __m128i multiplyHigh16(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i multiplyHigh16(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
[[gnu::always_inline]] inline __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
[[gnu::always_inline]] inline __m128i sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
template <int N> [[gnu::always_inline]] inline __m128i shiftLeft16(__m128i a) { return _mm_slli_epi16(a, N); }
template <int N> [[gnu::target("avx2")]] inline __m256i shiftLeft16(__m256i a) { return _mm256_slli_epi16(a, N); }
template <int N> [[gnu::always_inline]] inline __m128i shiftRight16(__m128i a) { return _mm_srli_epi16(a, N); }
template <int N> [[gnu::target("avx2")]] inline __m256i shiftRight16(__m256i a) { return _mm256_srli_epi16(a, N); }
[[gnu::always_inline]] inline __m128i greater16(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i greater16(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
[[gnu::always_inline]] inline __m128i min16(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i min16(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
[[gnu::always_inline]] inline __m128i max16(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
[[gnu::target("avx2")]] inline __m256i max16(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }

// ---- single-precision lanes ----
[[gnu::always_inline]] inline __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
[[gnu::always_inline]] inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
[[gnu::always_inline]] inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
[[gnu::always_inline]] inline __m128 div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
[[gnu::always_inline]] inline __m128 bitAnd(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 bitAnd(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
[[gnu::always_inline]] inline __m128 bitOr(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 bitOr(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }
[[gnu::always_inline]] inline __m128 bitAndNot(__m128 a, __m128 b) { return _mm_andnot_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 bitAndNot(__m256 a, __m256 b) { return _mm256_andnot_ps(a, b); }
// Ordered comparisons: false where either side is NaN.
[[gnu::always_inline]] inline __m128 atLeast(__m128 a, __m128 b) { return _mm_cmpge_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 atLeast(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
[[gnu::always_inline]] inline __m128 greater(__m128 a, __m128 b) { return _mm_cmpgt_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
// a < b ? a : b: b where either side is NaN.
[[gnu::always_inline]] inline __m128 least(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
[[gnu::target("avx2")]] inline __m256 least(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
// Truncation toward zero, INT_MIN for NaN and out of range (the x86 conversion).
[[gnu::always_inline]] inline __m128i truncate(__m128 a) { return _mm_cvttps_epi32(a); }
[[gnu::target("avx2")]] inline __m256i truncate(__m256 a) { return _mm256_cvttps_epi32(a); }
[[gnu::always_inline]] inline __m128 toFloat(__m128i a) { return _mm_cvtepi32_ps(a); }
[[gnu::target("avx2")]] inline __m256 toFloat(__m256i a) { return _mm256_cvtepi32_ps(a); }
[[gnu::always_inline]] inline __m128i asInt(__m128 a) { return _mm_castps_si128(a); }
[[gnu::target("avx2")]] inline __m256i asInt(__m256 a) { return _mm256_castps_si256(a); }
[[gnu::always_inline]] inline __m128 asFloat(__m128i a) { return _mm_castsi128_ps(a); }
[[gnu::target("avx2")]] inline __m256 asFloat(__m256i a) { return _mm256_castsi256_ps(a); }
[[gnu::always_inline]] inline int signs(__m128 a) { return _mm_movemask_ps(a); }
[[gnu::target("avx2")]] inline int signs(__m256 a) { return _mm256_movemask_ps(a); }

// ---- whole registers ----
// The register types by width, and their broadcasts, zero, memory and the 128-bit group constant.
template <int Bytes>
struct LaneWidthOf;
template <class I>
struct LaneWidth : LaneWidthOf<sizeof(I)> {};
template <>
struct LaneWidthOf<16> {
    using Float = __m128;
    static constexpr int pixels = 4;
    [[gnu::always_inline]] static __m128i zero() { return _mm_setzero_si128(); }
    [[gnu::always_inline]] static __m128i all32(int32_t v) { return _mm_set1_epi32(v); }
    [[gnu::always_inline]] static __m128i all16(int16_t v) { return _mm_set1_epi16(v); }
    [[gnu::always_inline]] static __m128 allFloat(float v) { return _mm_set1_ps(v); }
    [[gnu::always_inline]] static __m128 steps() { return _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); }
    [[gnu::always_inline]] static __m128i group(const int32_t* v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }
    [[gnu::always_inline]] static __m128i load(const uint32_t* v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }
    [[gnu::always_inline]] static void store(uint32_t* to, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(to), v); }
    [[gnu::always_inline]] static void store(float* to, __m128 v) { _mm_store_ps(to, v); }
    // Pairs of adjacent words, 16 bytes apart from p on (p, p + 4, p + 16, p + 20), in pixel order.
    [[gnu::always_inline]] static __m128i loadPairs(const uint8_t* p) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
    }
    [[gnu::always_inline]] static void storePairs(uint8_t* p, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi64(v, v));
    }
    // The words at word indices `at` from m.
    [[gnu::target("avx2")]] static inline __m128i gather(const uint8_t* m, __m128i at) {
        return _mm_i32gather_epi32(reinterpret_cast<const int*>(m), at, 4);
    }
};
template <>
struct LaneWidthOf<32> {
    using Float = __m256;
    static constexpr int pixels = 8;
    [[gnu::target("avx2")]] static __m256i zero() { return _mm256_setzero_si256(); }
    [[gnu::target("avx2")]] static __m256i all32(int32_t v) { return _mm256_set1_epi32(v); }
    [[gnu::target("avx2")]] static __m256i all16(int16_t v) { return _mm256_set1_epi16(v); }
    [[gnu::target("avx2")]] static __m256 allFloat(float v) { return _mm256_set1_ps(v); }
    [[gnu::target("avx2")]] static __m256 steps() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    // The columns of the lanes in the order of loadBlockPairs (pixels 0 1 4 5 2 3 6 7).
    [[gnu::target("avx2")]] static __m256 blockPairSteps() {
        return _mm256_setr_ps(0.0f, 1.0f, 4.0f, 5.0f, 2.0f, 3.0f, 6.0f, 7.0f);
    }
    // A constant stored twice (the two groups of four lanes).
    [[gnu::target("avx2")]] static __m256i group(const int32_t* v) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
    }
    [[gnu::target("avx2")]] static __m256i load(const uint32_t* v) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(v)); }
    [[gnu::target("avx2")]] static void store(uint32_t* to, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(to), v); }
    [[gnu::target("avx2")]] static void store(float* to, __m256 v) { _mm256_store_ps(to, v); }
    // The eight words as two reads of 32 bytes, p to p + 31 and p + 24 to p + 55 (the bytes of
    // the pairs and those between them), their pairs picked and put in pixel order.
    [[gnu::target("avx2")]] static __m256i loadPairs(const uint8_t* p) {
        return _mm256_permute4x64_epi64(loadBlockPairs(p), 0xD8);
    }
    // The same words unpermuted: pixels 0 1 4 5 2 3 6 7 (for reads picked by word indices, whose
    // indices can take the order instead).
    [[gnu::target("avx2")]] static __m256i loadBlockPairs(const uint8_t* p) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));        // 0 1 . . | 2 3 . .
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24));  // . . 4 5 | . . 6 7
        return _mm256_blend_epi32(first, second, 0xCC);
    }
    // The four 8-byte halves of v (the low half's two, then the high half's) to p plus the
    // offset of each: no permutation before the stores.
    template <int First, int Second, int Third, int Fourth>
    [[gnu::target("avx2")]] static void storeHalves(uint8_t* p, __m256i v) {
        const __m128i low = _mm256_castsi256_si128(v);
        const __m128i high = _mm256_extracti128_si256(v, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + First), low);
        _mm_storeh_pd(reinterpret_cast<double*>(p + Second), _mm_castsi128_pd(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + Third), high);
        _mm_storeh_pd(reinterpret_cast<double*>(p + Fourth), _mm_castsi128_pd(high));
    }
    // The pairs of each half stored by its two 8-byte halves (lanes 0 1 2 3 | 4 5 6 7).
    [[gnu::target("avx2")]] static void storePairs(uint8_t* p, __m256i v) { storeHalves<0, 16, 32, 48>(p, v); }
    // storePairs for lanes in the order of loadBlockPairs (0 1 4 5 | 2 3 6 7): each 8-byte half
    // to its own pair.
    [[gnu::target("avx2")]] static void storeBlockPairs(uint8_t* p, __m256i v) { storeHalves<0, 32, 16, 48>(p, v); }
    // Eight columns starting at 4 mod 8 in the order of loadBlockPairs: the pairs of the first
    // four from p, of the last four from q (in the next block).
    [[gnu::target("avx2")]] static __m256i loadBlockPairs(const uint8_t* p, const uint8_t* q) {
        const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
        const __m128i high = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 16)));
        return _mm256_set_m128i(high, low);
    }
    // The same pairs stored, or with q null the first four alone.
    [[gnu::target("avx2")]] static void storeSplitBlockPairs(uint8_t* p, uint8_t* q, __m256i v) {
        const __m128i low = _mm256_castsi256_si128(v);         // 0 1 4 5
        const __m128i high = _mm256_extracti128_si256(v, 1);   // 2 3 6 7
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), high);
        if (q != nullptr) {
            _mm_storeh_pd(reinterpret_cast<double*>(q), _mm_castsi128_pd(low));
            _mm_storeh_pd(reinterpret_cast<double*>(q + 16), _mm_castsi128_pd(high));
        }
    }
    // Eight columns starting at 4 mod 8: the pairs of the first four from p, of the last four
    // from q (in the next block).
    [[gnu::target("avx2")]] static __m256i loadPairs(const uint8_t* p, const uint8_t* q) {
        return _mm256_set_m128i(LaneWidthOf<16>::loadPairs(q), LaneWidthOf<16>::loadPairs(p));
    }
    [[gnu::target("avx2")]] static void storePairs(uint8_t* p, uint8_t* q, __m256i v) {
        LaneWidthOf<16>::storePairs(p, _mm256_castsi256_si128(v));
        LaneWidthOf<16>::storePairs(q, _mm256_extracti128_si256(v, 1));
    }
    // The pixels of `mask` of a group of pairs, the first four from p, the last four from q
    // (p + 32 in one block): by two masked stores of the 32 bytes that hold four pixels each.
    [[gnu::target("avx2")]] static void storePairsMasked(uint8_t* p, uint8_t* q, __m256i v, int mask) {
        const __m256i bits = _mm256_set1_epi32(mask);
        const __m256i low = _mm256_setr_epi32(1, 2, 256, 256, 4, 8, 256, 256);
        const __m256i high = _mm256_setr_epi32(16, 32, 256, 256, 64, 128, 256, 256);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), _mm256_cmpeq_epi32(_mm256_and_si256(bits, low), low),
                               _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 0, 0, 2, 3, 0, 0)));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(q), _mm256_cmpeq_epi32(_mm256_and_si256(bits, high), high),
                               _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(4, 5, 4, 4, 6, 7, 4, 4)));
    }
    // The same pairs, or with q null the first four alone.
    [[gnu::target("avx2")]] static void storeSplitPairs(uint8_t* p, uint8_t* q, __m256i v) {
        LaneWidthOf<16>::storePairs(p, _mm256_castsi256_si128(v));
        if (q != nullptr) LaneWidthOf<16>::storePairs(q, _mm256_extracti128_si256(v, 1));
    }
    // Whether a has no bit set within `lanes` (zeroBits), or every bit (allBits).
    [[gnu::target("avx2")]] static bool zeroBits(__m256i a, __m256i lanes) { return _mm256_testz_si256(a, lanes) != 0; }
    [[gnu::target("avx2")]] static bool allBits(__m256i a, __m256i lanes) { return _mm256_testc_si256(a, lanes) != 0; }
    // All ones in lane i where bit i of mask is set, else zero: read from a table of the 256
    // masks (one read where forming it took three operations).
    [[gnu::target("avx2")]] static __m256i laneMask(int mask) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMasks.row[mask & 255].word));
    }
    [[gnu::target("avx2")]] static __m256i gather(const uint8_t* m, __m256i at) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(m), at, 4);
    }
    // Lane i of v in every lane.
    [[gnu::target("avx2")]] static __m256i lane(__m256i v, int i) {
        return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(i));
    }
    // Lane 0 of v in every lane.
    [[gnu::target("avx2")]] static __m256i lane0(__m256i v) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(v)); }
    // Lane I of v.
    template <int I>
    [[gnu::target("avx2")]] static uint32_t word(__m256i v) {
        return static_cast<uint32_t>(_mm256_extract_epi32(v, I));
    }
    // Lanes of a where bit i of Mask is clear, of b where it is set.
    template <int Mask>
    [[gnu::target("avx2")]] static __m256i blend32(__m256i a, __m256i b) {
        return _mm256_blend_epi32(a, b, Mask);
    }
    // Words 0 to 15 of the pair (a, b) picked by the low four bits of each lane of at.
    [[gnu::target("avx2")]] static __m256i pick(__m256i a, __m256i b, __m256i at) {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(a, at)),
                                                    _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(b, at)),
                                                    _mm256_castsi256_ps(_mm256_slli_epi32(at, 28))));
    }
};

// bilinearTap on lanes: the lower coordinates (unwrapped) and the weights; the same
// subtraction, floor (floorExact), truncations and product.
template <class F, class I>
[[gnu::always_inline]] inline void taps(F c, I& lower, I& weight) {
    using W = LaneWidth<I>;
    const F x = sub(c, W::allFloat(0.5f));
    const F sign = W::allFloat(-0.0f);
    const F small = greater(W::allFloat(8388608.0f), bitAndNot(sign, x));
    F t = toFloat(truncate(x));
    t = sub(t, bitAnd(greater(t, x), W::allFloat(1.0f)));
    t = bitOr(bitAndNot(sign, t), bitAnd(sign, x));
    const F floor = bitOr(bitAnd(small, t), bitAndNot(small, x));
    lower = truncate(floor);
    weight = truncate(mul(sub(x, floor), W::allFloat(256.0f)));
}

}  // namespace gs_raster::lanes

#pragma GCC diagnostic pop

#endif
