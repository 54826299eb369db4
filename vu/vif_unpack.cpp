// VIF1 UNPACK: the generic write loop (the reference), the thirteen format routines with their
// short path for unmasked MODE 0/3 writes, and the check mode that compares them.
#include "vu/vif_unpack.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/copy_block.h"
#include "vu/vif_bytes.h"
#include "vu/vif_dma.h"

namespace {

using vif_detail::load16;
using vif_detail::load32;
using vif_detail::store32;

// Element size of the format table for (vn, vl).
constexpr uint32_t formatElementSize(uint32_t vn, uint32_t vl) {
    // V4-5 packs four lanes into one 16-bit element, so it takes 2 bytes, where the formula would
    // give 8. The others follow lanes times width: V3-8 is (3 * 8 + 4) / 8 = 3 bytes.
    if (vn == 3 && vl == 3) return 2;
    const uint32_t width = vl == 0 ? 32 : vl == 1 ? 16 : vl == 2 ? 8 : 16;
    return ((vn + 1) * width + 4) / 8;
}

}  // namespace

VifUnpackParams makeVifUnpackParams(uint32_t code, const VifRegisters& regs) {
    VifUnpackParams p;
    p.vn = (code >> 26) & 3u;
    p.vl = (code >> 24) & 3u;
    p.useMask = (code >> 28) & 1u;
    p.zeroExtend = (code >> 14) & 1u;
    p.num = (code >> 16) & 0xFFu;
    // The field has eight bits, so 256 writes are coded as 0.
    if (p.num == 0) p.num = 256;
    p.cl = regs.cycle & 0xFFu;
    p.wl = (regs.cycle >> 8) & 0xFFu;
    // Zero becomes 1 before the counts below use it. The generic loop divides by wl, and both
    // loops close a group only when the counter p reaches wl.
    if (p.cl == 0) p.cl = 1;
    if (p.wl == 0) p.wl = 1;
    p.elementSize = formatElementSize(p.vn, p.vl);
    // With wl above cl, only the first cl writes of each group of wl read input. For num 10, wl 4
    // and cl 2, that is two full groups with 2 elements each plus min(2, 2) for the rest, so 6
    // elements serve 10 writes.
    p.inputCount = p.wl > p.cl ? (p.num / p.wl) * p.cl + std::min(p.cl, p.num % p.wl) : p.num;
    p.addr = code & 0x3FFu;
    // Bit 15 makes the address relative to TOPS. The sum wraps at 1024 quadwords, so addr stays a
    // valid index.
    if (code & 0x8000u) p.addr = (p.addr + regs.tops) % kVuDataQwords;
    p.maskRegister = regs.mask;
    p.mode = regs.mode;
    // Only the pointer is kept, so the COL words must stay alive until the unpack has run.
    p.col = regs.col;
    return p;
}

uint32_t vifUnpackInputBytes(const VifUnpackParams& p) {
    // Input is padded to whole words: three V3-8 elements are 9 bytes and occupy 12.
    return (p.inputCount * p.elementSize + 3) & ~3u;
}

// ---------------------------------------------------------------------------------------------
// The generic way: one loop for every format, decided lane by lane.

void vifUnpackGeneric(const VifUnpackParams& prm, const uint8_t* data, uint8_t* vuData,
                      uint32_t* row) {
    // The counter i runs over quadwords written, p is the position within the current group of wl
    // writes, and j is the next input element. They advance separately because a write may use no
    // element. Any change to the results here has to be made in laneWrite and Format too, since
    // the check mode expects identical bytes.
    const uint32_t width = prm.vl == 0 ? 32 : prm.vl == 1 ? 16 : prm.vl == 2 ? 8 : 16;
    const bool v45 = prm.vn == 3 && prm.vl == 3;
    const bool undefinedFormat = prm.vl == 3 && prm.vn < 3;
    static const uint32_t zeroCol[4] = {};
    const uint32_t* col = prm.col ? prm.col : zeroCol;
    uint32_t p = 0, j = 0;
    for (uint32_t i = 0; i < prm.num; ++i) {
        // With cl at least wl, each group starts cl quadwords after the previous one: cl 4 and wl
        // 2 write addr + 0, 1, 4, 5, 8, 9. With cl below wl the writes are consecutive. Both wrap
        // at the end of data memory.
        const uint32_t q = (prm.cl >= prm.wl ? prm.addr + (i / prm.wl) * prm.cl + p : prm.addr + i) %
                           kVuDataQwords;
        uint8_t* dst = vuData + q * 16;
        // When cl is below wl, writes from position cl up to wl are fill writes without input. The
        // test on j keeps the loop from reading past the counted elements.
        const bool takes = (prm.cl >= prm.wl || p < prm.cl) && j < prm.inputCount;
        const uint8_t* element = data + size_t{j} * prm.elementSize;
        uint32_t old[4];
        // The old words are needed for lanes the format does not supply and for lanes the mask
        // protects.
        for (uint32_t c = 0; c < 4; ++c) old[c] = load32(dst + 4 * c);

        if (takes && undefinedFormat && !prm.useMask && (prm.mode == 0 || prm.mode == 3)) {
            // Formats with vl 3 and vn below 3 have no decoding. Unmasked in MODE 0 or 3, their 2,
            // 4 or 6 bytes are copied as they are, and the rest of the quadword keeps its
            // contents.
            std::memcpy(dst, element, std::min(prm.elementSize, 16u));
        } else {
            // Starting from the old words means that V2 and V3 formats leave their missing lanes
            // unchanged when no row value is added.
            uint32_t value[4] = {old[0], old[1], old[2], old[3]};
            const bool hasData = takes && !undefinedFormat;
            if (hasData) {
                if (v45) {
                    const uint32_t v = load16(element);
                    // Each 5-bit field moves to the top of a byte, and bit 15 becomes 0x80. The
                    // element 0x801F gives 0xF8, 0, 0, 0x80.
                    value[0] = (v & 0x1Fu) << 3;
                    value[1] = ((v >> 5) & 0x1Fu) << 3;
                    value[2] = ((v >> 10) & 0x1Fu) << 3;
                    value[3] = (v >> 15) << 7;
                } else {
                    for (uint32_t k = 0; k <= prm.vn; ++k) {
                        uint32_t v;
                        if (width == 32) {
                            v = load32(element + 4 * k);
                        } else if (width == 16) {
                            const uint16_t h = load16(element + 2 * k);
                            // The detour through a signed type extends the sign: 0xFFFE becomes
                            // 0xFFFFFFFE, or 0x0000FFFE with zeroExtend.
                            v = prm.zeroExtend ? h : static_cast<uint32_t>(static_cast<int16_t>(h));
                        } else {
                            const uint8_t b = element[k];
                            v = prm.zeroExtend ? b : static_cast<uint32_t>(static_cast<int8_t>(b));
                        }
                        value[k] = v;
                    }
                    // The S formats carry one value, which goes to all four lanes.
                    if (prm.vn == 0) value[1] = value[2] = value[3] = value[0];
                }
            }
            // The mask register has four rows of eight bits, so from the fourth write of a group
            // onwards the last row is used again.
            const uint32_t r = std::min(p, 3u);
            for (uint32_t c = 0; c < 4; ++c) {
                // Two bits per lane: write 1, lane 2 reads bits 12 and 13. Without a mask the
                // field is 0, which means input data.
                uint32_t f = prm.useMask ? (prm.maskRegister >> (8 * r + 2 * c)) & 3u : 0u;
                // A fill write has no input to store, so a field of 0 turns into 1 and the lane
                // takes the ROW word.
                if (!takes && f == 0) f = 1;
                uint32_t out = old[c];
                switch (f) {
                    case 0:
                        out = value[c];
                        // V4-5 never gets the ROW addition. In the other formats it also covers
                        // lanes the element does not supply, so V2 in MODE 1 writes the old word
                        // plus ROW to lanes 2 and 3.
                        if (hasData && !v45) {
                            if (prm.mode == 1) {
                                out = value[c] + row[c];
                            } else if (prm.mode == 2) {
                                // MODE 2 keeps the sum in ROW, so values accumulate from write to
                                // write: ROW 10 with inputs 1 and 2 writes 11 and then 13. MODE 1
                                // leaves ROW alone and would write 11 and 12.
                                out = value[c] + row[c];
                                row[c] = out;
                            }
                        }
                        break;
                    case 1: out = row[c]; break;
                    // COL is indexed by the position of the write in its group, not by lane,
                    // unlike ROW.
                    case 2: out = col[r]; break;
                    default: out = old[c]; break;
                }
                store32(dst + 4 * c, out);
            }
        }
        // An element is used up even when the mask discards its lanes.
        if (takes) ++j;
        if (++p == prm.wl) p = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The fast way: one routine per format. Each decodes its format with the width fixed and stores
// the common write (input, no mask, MODE 0 or 3) directly.

namespace {

// The format is fixed at compile time, so each if constexpr below leaves a single path per
// instantiation. ZX matters only for the 8-bit and 16-bit widths.
template <uint32_t VN, uint32_t VL, bool ZX>
struct Format {
    static constexpr bool kV45 = VN == 3 && VL == 3;
    static constexpr uint32_t kSize = formatElementSize(VN, VL);
    static constexpr uint32_t kLanes = VN == 0 ? 4 : VN + 1;  // lanes the format supplies

    static inline uint32_t component(const uint8_t* e, uint32_t k) {
        if constexpr (VL == 0) {
            return load32(e + 4 * k);
        } else if constexpr (VL == 1) {
            const uint16_t h = load16(e + 2 * k);
            return ZX ? uint32_t{h} : static_cast<uint32_t>(static_cast<int16_t>(h));
        } else {
            return ZX ? uint32_t{e[k]} : static_cast<uint32_t>(static_cast<int8_t>(e[k]));
        }
    }
    // The decoded element, lanes the format does not supply left as they are in v.
    static inline void decode(const uint8_t* e, uint32_t v[4]) {
        // This must give the same values as the decoding in vifUnpackGeneric.
        if constexpr (kV45) {
            const uint32_t h = load16(e);
            v[0] = (h & 0x1Fu) << 3;
            v[1] = ((h >> 5) & 0x1Fu) << 3;
            v[2] = ((h >> 10) & 0x1Fu) << 3;
            v[3] = (h >> 15) << 7;
        } else if constexpr (VN == 0) {
            v[0] = v[1] = v[2] = v[3] = component(e, 0);
        } else {
            for (uint32_t k = 0; k <= VN; ++k) v[k] = component(e, k);
        }
    }
    // The short path's store.
    static inline void store(uint8_t* dst, const uint8_t* e) {
        // 32-bit lanes need no conversion, so the element is copied as bytes. V2 and V3 write only
        // 8 or 12 bytes and leave the upper lanes untouched.
        if constexpr (VL == 0 && VN > 0) {
            std::memcpy(dst, e, 4 * (VN + 1));
        } else if constexpr (VN == 3 && VL == 1) {
            // Four 16-bit values widened to 32 bits at once.
            const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e));
            // Pairing each value with zero extends it without sign. Pairing it with itself puts a
            // copy in the upper half, and the arithmetic shift brings it down with its sign:
            // 0xFFFE becomes 0xFFFEFFFE, then 0xFFFFFFFE.
            const __m128i w = ZX ? _mm_unpacklo_epi16(h, _mm_setzero_si128())
                                 : _mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w);
        } else if constexpr (VN == 3 && VL == 2) {
            // Exactly the four bytes of the element are loaded, so the last element does not cause
            // a read beyond the input.
            const __m128i b = _mm_cvtsi32_si128(static_cast<int>(load32(e)));
            __m128i w;
            if constexpr (ZX) {
                const __m128i z = _mm_setzero_si128();
                w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z);
            } else {
                const __m128i b2 = _mm_unpacklo_epi8(b, b);
                // After two doublings each lane holds its byte four times, and the shift by 24
                // keeps one copy with its sign: 0x80 becomes 0x80808080, then 0xFFFFFF80.
                w = _mm_srai_epi32(_mm_unpacklo_epi16(b2, b2), 24);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w);
        } else if constexpr (kV45) {
            const uint32_t h = load16(e);
            const __m128i v = _mm_setr_epi32(static_cast<int>((h & 0x1Fu) << 3),
                                             static_cast<int>(((h >> 5) & 0x1Fu) << 3),
                                             static_cast<int>(((h >> 10) & 0x1Fu) << 3),
                                             static_cast<int>((h >> 15) << 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
        } else if constexpr (VN == 0) {
            const uint32_t x = component(e, 0);
            for (uint32_t c = 0; c < 4; ++c) store32(dst + 4 * c, x);
        } else {
            // Lane by lane: a whole-quadword copy from a stack array would stall on its
            // narrower stores.
            for (uint32_t k = 0; k <= VN; ++k) store32(dst + 4 * k, component(e, k));
        }
    }
};

// One write outside the short path: the per-lane decision with the mask, MODE and fill.
template <class F>
inline void laneWrite(const VifUnpackParams& prm, uint8_t* dst, const uint8_t* element,
                      bool takes, uint32_t r, uint32_t* row, const uint32_t* col) {
    uint32_t old[4];
    std::memcpy(old, dst, 16);
    uint32_t v[4] = {old[0], old[1], old[2], old[3]};
    // Decoding is skipped for fill writes, because element may then point past the end of the
    // input.
    if (takes) F::decode(element, v);
    // Without a mask all four fields read as 0, so a lane takes input, or ROW on a fill write.
    const uint32_t rowMask = prm.useMask ? (prm.maskRegister >> (8 * r)) & 0xFFu : 0u;
    uint32_t out[4];
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t f = (rowMask >> (2 * c)) & 3u;
        if (f == 0 && !takes) f = 1;
        if (f == 0) {
            uint32_t x = v[c];
            // ROW changes only in lanes that take input: a lane whose mask field is not 0 adds
            // nothing to the MODE 2 sum.
            if (!F::kV45 && prm.mode == 1) x += row[c];
            else if (!F::kV45 && prm.mode == 2) row[c] = x = x + row[c];
            out[c] = x;
        } else {
            out[c] = f == 1 ? row[c] : f == 2 ? col[r] : old[c];
        }
    }
    // The whole quadword is stored at once, and protected lanes get their old word back.
    std::memcpy(dst, out, 16);
}

template <uint32_t VN, uint32_t VL, bool ZX>
void unpackFormat(const VifUnpackParams& prm, const uint8_t* data, uint8_t* vuData, uint32_t* row) {
    using F = Format<VN, VL, ZX>;
    static const uint32_t zeroCol[4] = {};
    const uint32_t* col = prm.col ? prm.col : zeroCol;
    // V4-5 ignores MODE, so it qualifies for the short path in any mode as long as there is no
    // mask.
    const bool shortPath = !prm.useMask && (F::kV45 || prm.mode == 0 || prm.mode == 3);
    const uint32_t cl = prm.cl, wl = prm.wl, num = prm.num;
    if (shortPath && cl == wl && prm.inputCount >= num) {
        // Every write takes the next element into consecutive quadwords.
        if constexpr (VN == 3 && VL == 0) {
            // The block copy needs a destination that does not cross the end of data memory.
            // Address 1020 with 8 writes would, so it goes to the loop below, which wraps after
            // quadword 1023.
            if (prm.addr + num <= kVuDataQwords) {
                copyBlock(vuData + prm.addr * 16, data, size_t{num} * 16);
                return;
            }
        }
        uint32_t q = prm.addr;
        const uint8_t* e = data;
        for (uint32_t i = 0; i < num; ++i, e += F::kSize) {
            F::store(vuData + q * 16, e);
            // Masking works as the modulo because kVuDataQwords is a power of two.
            q = (q + 1) & (kVuDataQwords - 1);
        }
        return;
    }
    // The start of the current group is carried along in base, which saves the division the
    // generic loop does for every write.
    uint32_t p = 0, j = 0, base = prm.addr;
    for (uint32_t i = 0; i < num; ++i) {
        const uint32_t q = (cl >= wl ? base + p : prm.addr + i) & (kVuDataQwords - 1);
        const bool takes = (cl >= wl || p < cl) && j < prm.inputCount;
        const uint8_t* e = data + size_t{j} * F::kSize;
        // Fill writes need the ROW words, so they go through laneWrite even when the short path is
        // allowed.
        if (takes && shortPath) F::store(vuData + q * 16, e);
        else laneWrite<F>(prm, vuData + q * 16, e, takes, p < 3 ? p : 3, row, col);
        if (takes) ++j;
        if (++p == wl) {
            p = 0;
            base += cl;
        }
    }
}

template <uint32_t VN, uint32_t VL>
void unpackBoth(const VifUnpackParams& prm, const uint8_t* data, uint8_t* vuData, uint32_t* row) {
    // The run-time flag picks the instantiation once here, so the inner loops do not test it.
    if (prm.zeroExtend) unpackFormat<VN, VL, true>(prm, data, vuData, row);
    else unpackFormat<VN, VL, false>(prm, data, vuData, row);
}

}  // namespace

// 32-bit values and V4-5 have nothing to extend, so these routines ignore zeroExtend and need one
// instantiation only.
void unpackS32(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackFormat<0, 0, false>(p, d, m, r); }
void unpackV2_32(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackFormat<1, 0, false>(p, d, m, r); }
void unpackV3_32(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackFormat<2, 0, false>(p, d, m, r); }
void unpackV4_32(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackFormat<3, 0, false>(p, d, m, r); }
void unpackS16(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<0, 1>(p, d, m, r); }
void unpackV2_16(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<1, 1>(p, d, m, r); }
void unpackV3_16(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<2, 1>(p, d, m, r); }
void unpackV4_16(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<3, 1>(p, d, m, r); }
void unpackS8(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<0, 2>(p, d, m, r); }
void unpackV2_8(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<1, 2>(p, d, m, r); }
void unpackV3_8(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<2, 2>(p, d, m, r); }
void unpackV4_8(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackBoth<3, 2>(p, d, m, r); }
void unpackV4_5(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) { unpackFormat<3, 3, false>(p, d, m, r); }

bool vifUnpackFast(const VifUnpackParams& p, const uint8_t* data, uint8_t* vuData, uint32_t* row) {
    using Routine = void (*)(const VifUnpackParams&, const uint8_t*, uint8_t*, uint32_t*);
    // Indexed by vn + 4 * vl: V3-16 is 2 + 4 = 6. The three empty entries are the undefined
    // formats, which the first test below turns away.
    static constexpr Routine kRoutines[16] = {
        unpackS32, unpackV2_32, unpackV3_32, unpackV4_32, unpackS16, unpackV2_16,
        unpackV3_16, unpackV4_16, unpackS8, unpackV2_8, unpackV3_8, unpackV4_8,
        nullptr, nullptr, nullptr, unpackV4_5};
    if (p.vn > 3 || p.vl > 3 || (p.vl == 3 && p.vn < 3)) return false;
    // The routines step through the input by their own fixed size, so a record with a different
    // elementSize is left to the generic way.
    if (p.elementSize != formatElementSize(p.vn, p.vl)) return false;
    if (p.wl == 0 || p.cl == 0) return false;
    kRoutines[p.vn + 4 * p.vl](p, data, vuData, row);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The check mode.

namespace vif_unpack_detail {
// Only checkedUnpack calls through this pointer. With the check mode off, vifUnpack calls
// vifUnpackFast directly.
FastWay checkedFastWay = vifUnpackFast;
}

namespace {

// Atomic, so that unpacks on several threads can share the counters. The second group restarts
// with each report, while differencesSinceStart keeps the total.
struct CheckCounters {
    std::atomic<uint32_t> perKind[512] = {};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> fast{0}, generic{0}, checked{0}, differences{0};
    std::atomic<uint64_t> differencesSinceStart{0};
    std::atomic<uint64_t> lastReport{0};
};

CheckCounters& checkCounters() {
    static CheckCounters counters;
    return counters;
}

bool checkModeOn() {
    // The environment is read at the first call only, so setting the variable later has no effect.
    static const bool on = [] {
        const char* v = std::getenv("GVR_UNPACKVERIFICA");
        return v != nullptr && v[0] == '1';
    }();
    return on;
}

uint64_t monotonicNanos() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const char* widthName(uint32_t vl) {
    static const char* const kNames[4] = {"32", "16", "8", "5"};
    return kNames[vl & 3u];
}

void checkedUnpack(const VifUnpackParams& prm, const uint8_t* data, uint8_t* vuData, uint32_t* row) {
    CheckCounters& k = checkCounters();
    // The index combines format, mask, mode and the relation of cl to wl. V3-16 with mask, MODE 1
    // and cl above wl is 2 + 4 + 16 + 32 + 128 = 182.
    const uint32_t kind = ((prm.vn & 3u) + 4 * (prm.vl & 3u) + 16 * (prm.useMask & 1u) +
                           32 * (prm.mode & 3u) + (prm.cl > prm.wl ? 128 : prm.cl < prm.wl ? 256 : 0)) &
                          511u;
    const uint32_t kindBefore = k.perKind[kind].fetch_add(1);
    const uint64_t callsBefore = k.calls.fetch_add(1);
    const bool eligible = prm.vn <= 3 && prm.vl <= 3 && !(prm.vl == 3 && prm.vn < 3);

    if (kindBefore == 0) {
        char name[16];
        if (prm.vn == 0) std::snprintf(name, sizeof name, "S-%s", widthName(prm.vl));
        else std::snprintf(name, sizeof name, "V%u-%s", prm.vn + 1, widthName(prm.vl));
        std::printf("[gvr-unpack] new kind %u: %s%s, mode %u, cl %u wl %u, %s\n", kind, name,
                    prm.useMask ? " with mask" : "", prm.mode & 3u, prm.cl, prm.wl,
                    eligible ? "fast way" : "generic way");
        std::fflush(stdout);
    }
    // The clock is read on one call in 1024 to keep the cost low. The first such call only sets
    // the starting time. Later, the compare-exchange lets a single thread print the report once
    // five seconds have passed.
    if (callsBefore % 1024 == 0) {
        const uint64_t now = monotonicNanos();
        uint64_t last = k.lastReport.load();
        if (last == 0) {
            k.lastReport.compare_exchange_strong(last, now);
        } else if (now - last >= 5000000000ull && k.lastReport.compare_exchange_strong(last, now)) {
            const uint64_t f = k.fast.exchange(0), g = k.generic.exchange(0),
                           c = k.checked.exchange(0), d = k.differences.exchange(0);
            std::printf("[gvr-unpack] last %.1f s: %llu fast, %llu generic, %llu checked against the "
                        "old way, %llu differences (since the start %llu)\n",
                        static_cast<double>(now - last) / 1e9, static_cast<unsigned long long>(f),
                        static_cast<unsigned long long>(g), static_cast<unsigned long long>(c),
                        static_cast<unsigned long long>(d),
                        static_cast<unsigned long long>(k.differencesSinceStart.load()));
            std::fflush(stdout);
        }
    }
    if (!eligible) {
        vifUnpackGeneric(prm, data, vuData, row);
        k.generic.fetch_add(1);
        return;
    }
    // The first 64 calls of each kind are compared, and after that one call in 256, counted over
    // all kinds. The remaining calls take the fast way alone.
    if (kindBefore >= 64 && callsBefore % 256 != 0) {
        if (vif_unpack_detail::checkedFastWay(prm, data, vuData, row)) {
            k.fast.fetch_add(1);
        } else {
            vifUnpackGeneric(prm, data, vuData, row);
            k.generic.fetch_add(1);
        }
        return;
    }
    // One 16 KB buffer per thread, allocated at its first comparison and then reused.
    thread_local const std::unique_ptr<uint8_t[]> scratchBlock(new uint8_t[kVuDataQwords * 16]);
    uint8_t* scratch = scratchBlock.get();
    uint32_t rowCopy[4];
    // Memory and ROW must be copied before either way runs, so that both start from the same
    // state. The generic way works on the copies and the fast way on the real data.
    copyBlock(scratch, vuData, kVuDataQwords * 16);
    std::memcpy(rowCopy, row, sizeof rowCopy);
    vifUnpackGeneric(prm, data, scratch, rowCopy);
    const bool accepted = vif_unpack_detail::checkedFastWay(prm, data, vuData, row);
    k.checked.fetch_add(1);
    // All of data memory is compared, not just the addressed quadwords, so a write to a wrong
    // place shows up as well.
    if (accepted && std::memcmp(scratch, vuData, kVuDataQwords * 16) == 0 &&
        std::memcmp(rowCopy, row, sizeof rowCopy) == 0) {
        k.fast.fetch_add(1);
        return;
    }
    const uint64_t before = k.differencesSinceStart.fetch_add(1);
    k.differences.fetch_add(1);
    if (before < 8) {
        // If only ROW differs, this search runs to the end and the message gives byte 16384.
        uint32_t first = 0;
        while (first < kVuDataQwords * 16 && scratch[first] == vuData[first]) ++first;
        std::printf("[gvr-unpack] DIFFERENCE kind %u (vn %u vl %u mask %u mode %u cl %u wl %u num %u "
                    "addr 0x%x): first different byte %u%s, the old way's result is kept\n",
                    kind, prm.vn, prm.vl, static_cast<unsigned>(prm.useMask), prm.mode, prm.cl,
                    prm.wl, prm.num, prm.addr, first, accepted ? "" : " (fast way refused)");
        std::fflush(stdout);
    }
    // The generic result replaces the fast one in both memory and ROW, so the game continues with
    // the reference values.
    copyBlock(vuData, scratch, kVuDataQwords * 16);
    std::memcpy(row, rowCopy, sizeof rowCopy);
    k.fast.fetch_add(1);
}

}  // namespace

void vifUnpack(const VifUnpackParams& p, const uint8_t* data, uint8_t* vuData, uint32_t* row) {
    if (checkModeOn()) {
        checkedUnpack(p, data, vuData, row);
        return;
    }
    // A refusal comes before anything is written, so the generic way starts from unchanged memory
    // and ROW.
    if (!vifUnpackFast(p, data, vuData, row)) vifUnpackGeneric(p, data, vuData, row);
}
