// copyBlock copies exactly the bytes asked for, whether it takes one memcpy or copies from the
// end back: sizes either side of the smallest backward copy, with and without a head shorter than
// its 64-byte steps, each at destinations just above the source modulo 4 KiB (the backward
// copies), at the same offset, and elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/copy_block.h"

TEST(CopyBlock, CopiesExactlyTheBytesAtEveryPlacement) {
    constexpr size_t kGuard = 64;
    for (const size_t n : {size_t{16}, size_t{255}, size_t{256}, size_t{2048}, size_t{2049}, size_t{6416}, size_t{40000}}) {
        for (const uintptr_t ahead : {0u, 1u, 16u, 63u, 64u, 1024u, 4080u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, destination " << ahead << " above the source modulo 4 KiB");
            std::vector<uint8_t> source(n + 4096), target(n + 8192 + 2 * kGuard, 0xEE);
            for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
            const uint8_t* const from = source.data() + 16;
            const uintptr_t lowest = reinterpret_cast<uintptr_t>(target.data()) + kGuard;
            uint8_t* const to = reinterpret_cast<uint8_t*>(
                lowest + ((reinterpret_cast<uintptr_t>(from) + ahead - lowest) & 4095));
            copyBlock(to, from, n);
            EXPECT_TRUE(std::equal(from, from + n, to)) << "bytes differ";
            const size_t first = static_cast<size_t>(to - target.data());
            for (size_t i = 0; i < target.size(); ++i) {
                if (i < first || i >= first + n) {
                    ASSERT_EQ(target[i], 0xEE) << "byte " << i << " written outside the copy";
                }
            }
        }
    }
}

namespace {
// A source of n + 8 KiB patterned bytes in `source`, and the place in it of n bytes below which
// `to` lies `ahead` bytes above modulo 4 KiB.
const uint8_t* placedSource(std::vector<uint8_t>& source, const uint8_t* to, uintptr_t ahead, size_t n) {
    source.resize(n + 8192);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + i / 241);
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(source.data());
    return reinterpret_cast<const uint8_t*>(lowest + ((reinterpret_cast<uintptr_t>(to) - ahead - lowest) & 4095));
}
// The placements that copyBlock copies from the end back: the fills' tests reach that path.
bool runsBack(size_t n, uintptr_t ahead) { return n >= 256 && ahead != 0 && ahead < 64; }
}  // namespace

// assignBlock leaves the vector holding exactly the source's bytes, at every placement of the
// vector's buffer against the source (the buffer is reserved first, so that it stays put and
// the source can be placed against it), including the placements copied from the end back.
TEST(CopyBlock, AssignBlockFillsTheVectorAtEveryPlacement) {
    for (const size_t n : {size_t{0}, size_t{255}, size_t{256}, size_t{6416}}) {
        for (const uintptr_t ahead : {0u, 16u, 63u, 1040u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, vector " << ahead << " above the source modulo 4 KiB");
            std::vector<uint8_t> v(7, 0xEE);  // a stale size and contents
            v.reserve(n);
            const uint8_t* const buffer = v.data();
            std::vector<uint8_t> source;
            const uint8_t* const from = placedSource(source, buffer, ahead, n);
            assignBlock(v, from, n);
            ASSERT_EQ(v.size(), n);
            EXPECT_TRUE(std::equal(from, from + n, v.begin())) << "bytes differ";
            if (n != 0) {
                EXPECT_EQ(v.data(), buffer) << "the buffer moved";
            }
            EXPECT_EQ(n != 0 && copyBlockRunsBack(buffer, from, n), runsBack(n, ahead));
        }
    }
}

// appendBlock keeps what the vector held and adds exactly the source's bytes after it, at every
// placement of the vector's end against the source; a vector too small grows and keeps both.
TEST(CopyBlock, AppendBlockAddsTheBytesAtEveryPlacement) {
    constexpr size_t kHeld = 5;
    for (const size_t n : {size_t{0}, size_t{255}, size_t{256}, size_t{6416}}) {
        for (const uintptr_t ahead : {0u, 16u, 63u, 1040u}) {
            for (const bool roomy : {true, false}) {
                SCOPED_TRACE(testing::Message() << n << " bytes, vector's end " << ahead
                                                << " above the source modulo 4 KiB, room " << roomy);
                std::vector<uint8_t> v(kHeld);
                for (size_t i = 0; i < kHeld; ++i) v[i] = static_cast<uint8_t>(0xA0 + i);
                if (roomy) v.reserve(kHeld + n);
                const uint8_t* const end = v.data() + kHeld;
                std::vector<uint8_t> source;
                const uint8_t* const from = placedSource(source, end, ahead, n);
                appendBlock(v, from, n);
                ASSERT_EQ(v.size(), kHeld + n);
                for (size_t i = 0; i < kHeld; ++i) ASSERT_EQ(v[i], 0xA0 + i) << "held byte " << i;
                EXPECT_TRUE(std::equal(from, from + n, v.begin() + kHeld)) << "bytes differ";
                if (roomy && n != 0) {
                    EXPECT_EQ(v.data() + kHeld, end) << "the buffer moved";
                    EXPECT_EQ(copyBlockRunsBack(end, from, n), runsBack(n, ahead));
                }
            }
        }
    }
}
