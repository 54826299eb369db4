// The guest heap (first fit, coalescing, realloc in place or by copy), its reservation of the
// kernel's table words, and the stack area.
#include <algorithm>
#include <map>
#include <random>

#include "abi_fixture.h"

namespace {

using guest_heap_block::kAllocated;
using guest_heap_block::kFree;
using guest_heap_block::kReserved;

// Tests allocate through the runtime and then compare the whole block list, so they check how the
// heap is divided as well as the addresses returned. initGuestHeap starts over with a new heap,
// which lets one test use several.
class HeapTest : public AbiTest {
protected:
    // The list comes back by value, so a copy taken before an operation can be compared with one
    // taken after it.
    std::vector<GuestHeapBlock> blocks() { return runtime->guestHeapBlocks(); }
    // A heap well clear of the kernel's reserved words.
    void plainHeap(uint32_t base = 0x100000, uint32_t limit = 0x200000) {
        runtime->initGuestHeap(base, limit);
    }
};

// Despite its name, the free field holds one of three states (allocated, free or reserved), so it
// is compared with a state and not read as a boolean.
bool sameBlock(const GuestHeapBlock& b, uint32_t address, uint32_t size, uint8_t state) {
    return b.address == address && b.size == size && b.free == state;
}

TEST_F(HeapTest, RejectsEmptyAndHugeRequests) {
    plainHeap();
    EXPECT_EQ(runtime->guestMalloc(0, 16), 0u);
    // Rounding this size up to 16 bytes passes the 32-bit range: 0xFFFFFFF1 + 15 wraps to 0, which
    // must not be taken for a tiny block that fits.
    EXPECT_EQ(runtime->guestMalloc(0xFFFFFFF1u, 16), 0u);
    // The true product is 0x100010000, which wraps to 0x10000 in 32 bits. That would fit this
    // heap, so the overflow has to be noticed before the allocation.
    EXPECT_EQ(runtime->guestCalloc(0x10000, 0x10001, 16), 0u);
    EXPECT_EQ(runtime->guestCalloc(0, 4, 16), 0u);
}

TEST_F(HeapTest, AlignmentRules) {
    const struct {
        uint32_t requested;
        uint32_t effective;
    } cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {24, 16}, {32, 32}, {64, 64}, {4096, 4096}};
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeHeapAlignment(c.requested), c.effective) << c.requested;
    }
    plainHeap();
    ASSERT_EQ(runtime->guestMalloc(16, 16), 0x100000u);
    // The first free byte is 0x100010, and the next multiple of 64 is 0x100040. The 0x30 bytes
    // skipped must stay in the list as a free block, or they would be lost to the heap.
    EXPECT_EQ(runtime->guestMalloc(16, 64), 0x100040u);
    const auto list = blocks();
    ASSERT_GE(list.size(), 3u);
    EXPECT_TRUE(sameBlock(list[1], 0x100010, 0x30, kFree));  // the gap before the aligned block
    EXPECT_EQ(runtime->guestMalloc(16, 24), 0x100010u);       // fills the gap: 16-byte aligned
}

// The freed 32-byte block b would fit exactly, but the 64-byte hole at a has the lower address and
// must win.
TEST_F(HeapTest, FirstFitTakesTheLowestBlockNotTheBestFit) {
    plainHeap();
    const uint32_t a = runtime->guestMalloc(64, 16);
    runtime->guestMalloc(16, 16);  // keeps the two free blocks apart
    const uint32_t b = runtime->guestMalloc(32, 16);
    // Keeps b from merging with the free rest of the heap when it is freed.
    runtime->guestMalloc(16, 16);
    runtime->guestFree(a);
    runtime->guestFree(b);
    EXPECT_EQ(runtime->guestMalloc(32, 16), a);
}

TEST_F(HeapTest, HostHeapAndItsFirstBlock) {
    // This range contains the kernel's table words, so the free space is split around a reserved
    // block. The one-byte request takes 0x10 bytes, which leaves four blocks: allocated, free,
    // reserved, free.
    runtime->initGuestHeap(0x10000, 0x80000);
    EXPECT_EQ(runtime->guestMalloc(1, 16), 0x10000u);
    const auto list = blocks();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(sameBlock(list[0], 0x10000, 0x10, kAllocated));
    EXPECT_TRUE(sameBlock(list[1], 0x10010, kernel_maps::kTableBegin - 0x10010, kFree));
    EXPECT_TRUE(sameBlock(list[2], kernel_maps::kTableBegin,
                          kernel_maps::kTableEnd - kernel_maps::kTableBegin, kReserved));
    EXPECT_TRUE(sameBlock(list[3], kernel_maps::kTableEnd, 0x80000 - kernel_maps::kTableEnd,
                          kFree));
    // A guest set-up request is ignored once the host fixed the heap.
    runtime->setupGuestHeap(0x400000, 0x800000);
    EXPECT_EQ(runtime->guestHeapBase(), 0x10000u);
    EXPECT_EQ(runtime->guestHeapEnd(), 0x80000u);
}

TEST_F(HeapTest, FreeIgnoresUnknownAddressesAndFoldsMirrors) {
    runtime->initGuestHeap(0x10000, 0x80000);
    const uint32_t a = runtime->guestMalloc(32, 16);
    const auto before = blocks();
    // Only the exact start of an allocated block may free it, so neither of these two calls
    // changes the list.
    runtime->guestFree(a + 16);       // inside a block
    runtime->guestFree(0x50000);      // never allocated
    EXPECT_EQ(blocks().size(), before.size());
    // The segment bits are folded away before the lookup, so 0x80010000 frees the block at
    // 0x10000. The second free of the same block must then do nothing.
    runtime->guestFree(0x80000000u | a);  // kernel-segment mirror of the block
    runtime->guestFree(a);                // already free
    EXPECT_EQ(blocks()[0].free, kFree);
}

// All six orders are tried because a block may have to merge with the one before it, the one after
// it, or both. Freeing the middle one last joins both sides at once; a missed merge would leave
// more than one block.
TEST_F(HeapTest, NeighboursMergeInAnyFreeingOrder) {
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        // A fresh heap in each pass also restarts the high-water mark, so it is 0x100000 + 144
        // each time.
        plainHeap();
        uint32_t a[3];
        for (uint32_t& x : a) x = runtime->guestMalloc(48, 16);
        for (const int i : order) runtime->guestFree(a[i]);
        const auto list = blocks();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(sameBlock(list[0], 0x100000, 0x100000, kFree));
        EXPECT_EQ(runtime->guestHeapHighWater(), 0x100000u + 3 * 48);  // never goes down
    }
}

TEST_F(HeapTest, ReallocInPlaceOrByCopy) {
    // The heap has only 256 bytes, so the sizes below decide which path realloc takes.
    plainHeap(0x100000, 0x100100);
    const uint32_t a = runtime->guestMalloc(64, 16);
    std::memset(rdram + a, 0x5A, 64);
    // Shrinking keeps the address; the freed tail merges with the free rest.
    EXPECT_EQ(runtime->guestRealloc(a, 20, 16), a);
    EXPECT_TRUE(sameBlock(blocks()[1], a + 32, 0x100 - 32, kFree));
    // Growing into the free block right after it keeps the address.
    EXPECT_EQ(runtime->guestRealloc(a, 100, 16), a);
    EXPECT_TRUE(sameBlock(blocks()[0], a, 112, kAllocated));
    // Blocked by a neighbour: moves, with the old contents.
    const uint32_t b = runtime->guestMalloc(16, 16);
    // b now sits right behind a, so a cannot grow where it is. The last 128 bytes of the heap are
    // free and take the moved block exactly.
    const uint32_t moved = runtime->guestRealloc(a, 128, 16);
    ASSERT_NE(moved, 0u);
    EXPECT_NE(moved, a);
    EXPECT_EQ(rdram[moved], 0x5A);
    // Byte 19 is the last one of the 20 kept by the earlier shrink; contents past it are not
    // promised.
    EXPECT_EQ(rdram[moved + 19], 0x5A);
    // No room at all: 0, and the old block stays as it was.
    const auto before = blocks();
    // The request is larger than the whole heap. The block list is compared entry by entry, since
    // a failed realloc must not free or split anything.
    EXPECT_EQ(runtime->guestRealloc(b, 0x1000, 16), 0u);
    const auto after = blocks();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(sameBlock(after[i], before[i].address, before[i].size, before[i].free));
    }
    // Address 0 allocates, size 0 frees.
    const uint32_t c = runtime->guestRealloc(0, 16, 16);
    EXPECT_NE(c, 0u);
    // The 0 here is the normal result of freeing through realloc, not a failure.
    EXPECT_EQ(runtime->guestRealloc(c, 0, 16), 0u);
    EXPECT_EQ(runtime->guestRealloc(0x100004, 16, 16), 0u);  // not a block
}

TEST_F(HeapTest, CallocClearsTheRequestedBytes) {
    plainHeap();
    // Dirty memory makes the zeros meaningful. 3 x 7 is 21 bytes in a 32-byte block, and byte 21
    // keeps its 0xEE because only the requested bytes are cleared.
    std::memset(rdram + 0x100000, 0xEE, 64);
    const uint32_t a = runtime->guestCalloc(3, 7, 16);
    ASSERT_EQ(a, 0x100000u);
    for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(rdram[a + i], 0) << i;
    EXPECT_EQ(rdram[a + 21], 0xEE);  // beyond count x size, inside the rounded block
}

TEST_F(HeapTest, LazySetUpFromTheRequestedBase) {
    // Reading the bounds does not build the heap; base and end stay equal until the first
    // allocation does it.
    EXPECT_EQ(runtime->guestHeapBase(), 0x100000u);  // not ready: the requested base
    EXPECT_EQ(runtime->guestHeapEnd(), 0x100000u);
    EXPECT_EQ(runtime->guestMalloc(16, 16), 0x100000u);
    EXPECT_EQ(runtime->guestHeapEnd(), 0x1F00000u);
    // Unlike a heap fixed by the host, one built on first use can be replaced. The base 0x80400003
    // folds to 0x400003 and rounds up to 0x400010, and the earlier allocation is gone, leaving one
    // block.
    runtime->setupGuestHeap(0x80400003, 0x500000);  // guest set-up rebuilds, folding the mirror
    EXPECT_EQ(runtime->guestHeapBase(), 0x400010u);
    EXPECT_EQ(runtime->guestHeapEnd(), 0x500000u);
    EXPECT_EQ(blocks().size(), 1u);
}

// Random malloc/calloc/realloc/free against a model of the allocated blocks and their
// contents; after every step the block list must tile the heap exactly, never hold two free
// neighbours, keep the reserved words reserved, and every allocation must be the first fit.
TEST_F(HeapTest, ModelBasedRandomOperations) {
    runtime->initGuestHeap(0x10000, 0x80000);
    struct Live {
        uint32_t size;  // requested bytes, filled with the tag
        uint8_t tag;
    };
    // The model maps each block's start address to what was asked for and how it was filled. It
    // holds requested sizes, so rounding is applied when it is compared with the heap.
    std::map<uint32_t, Live> live;
    // A constant seed repeats the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    const uint32_t alignments[] = {0, 1, 8, 16, 24, 32, 64, 256, 4096};
    uint32_t highWater = runtime->guestHeapHighWater();
    uint8_t nextTag = 1;

    // Works out the answer from the block list, so it must run before the allocation changes that
    // list. It returns 0 when nothing fits, as guestMalloc does.
    const auto expectedFirstFit = [&](uint32_t size, uint32_t alignment) -> uint32_t {
        const uint32_t r = (size + 15) & ~15u;
        const uint32_t a = normalizeHeapAlignment(alignment);
        for (const GuestHeapBlock& b : blocks()) {
            if (b.free != kFree) continue;
            // Rounds the block's start up to the alignment: 0x10010 at 64 becomes 0x10040. The
            // mask works only for powers of two, which normalizeHeapAlignment provides, and 64-bit
            // sums cannot wrap.
            const uint64_t p = (uint64_t{b.address} + a - 1) & ~uint64_t{a - 1};
            if (uint64_t{b.address} + b.size >= p + r) return static_cast<uint32_t>(p);
        }
        return 0;
    };
    const auto fill = [&](uint32_t address, uint32_t size) {
        // Setting the low bit keeps the tag from being 0, so old contents can never pass for
        // memory cleared by calloc.
        const uint8_t tag = nextTag++ | 1;
        std::memset(rdram + address, tag, size);
        live[address] = {size, tag};
    };
    const auto randomSize = [&] {
        const uint32_t pick = rng() % 10;
        // About one request in ten may be large, up to 60000 bytes, which helps fill the heap so
        // that failures come up as well.
        return pick == 0 ? 1 + rng() % 60000 : 1 + rng() % 700;
    };

    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = rng() % 10;
        if (op < 4) {
            const uint32_t size = randomSize();
            const uint32_t alignment = alignments[rng() % std::size(alignments)];
            const uint32_t expected = expectedFirstFit(size, alignment);
            const uint32_t address = runtime->guestMalloc(size, alignment);
            ASSERT_EQ(address, expected);
            if (address != 0) {
                ASSERT_EQ(address % normalizeHeapAlignment(alignment), 0u);
                fill(address, size);
            }
        } else if (op < 5) {
            const uint32_t count = 1 + rng() % 8, size = 1 + rng() % 100;
            const uint32_t address = runtime->guestCalloc(count, size, 16);
            if (address != 0) {
                for (uint32_t i = 0; i < count * size; ++i) ASSERT_EQ(rdram[address + i], 0);
                fill(address, count * size);
            }
        } else if (op < 8 && !live.empty()) {
            auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
            runtime->guestFree(it->first);
            live.erase(it);
        } else if (!live.empty()) {
            auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
            const uint32_t oldAddress = it->first;
            // A copy is needed, because the map entry is erased before the new contents are
            // recorded.
            const Live old = it->second;
            const uint32_t size = randomSize();
            const uint32_t address = runtime->guestRealloc(oldAddress, size, 16);
            // The size is at least 1, so 0 can only mean that there was no room. The model keeps
            // the old entry, and the checks below then confirm its block and contents.
            if (address == 0) {
                ASSERT_TRUE(live.count(oldAddress));  // old block untouched
            } else {
                const uint32_t kept = std::min(size, old.size);
                for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(rdram[address + i], old.tag);
                // Erasing must come before filling: when the block stays in place both use the
                // same key, and the other order would delete the new entry.
                live.erase(oldAddress);
                fill(address, size);
            }
        } else {
            // Block starts are multiples of 16, so an offset of 4 never hits one. The range covers
            // the heap from end to end, reserved words included.
            runtime->guestFree(0x10000 + 16 * (rng() % 0x7000) + 4);  // never a block start
        }

        const auto list = blocks();
        ASSERT_FALSE(list.empty());
        ASSERT_EQ(list.front().address, 0x10000u);
        ASSERT_EQ(list.back().address + list.back().size, 0x80000u);
        size_t allocated = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                // Each block must begin where the one before it ends. Together with the two end
                // checks above, this rules out gaps and overlaps.
                ASSERT_EQ(list[i - 1].address + list[i - 1].size, list[i].address);
                ASSERT_FALSE(list[i - 1].free == kFree && list[i].free == kFree);
            }
            if (list[i].free == kReserved) {
                ASSERT_TRUE(list[i].address == kernel_maps::kTableBegin &&
                            list[i].size == kernel_maps::kTableEnd - kernel_maps::kTableBegin);
            } else if (list[i].free == kAllocated) {
                ++allocated;
                const auto it = live.find(list[i].address);
                ASSERT_NE(it, live.end());
                ASSERT_EQ(list[i].size, (it->second.size + 15) & ~15u);
                // Sampling each 97th byte, beginning with the first, keeps 4000 steps quick and
                // still catches a block overwritten by a neighbour.
                for (uint32_t k = 0; k < it->second.size; k += 97) {
                    ASSERT_EQ(rdram[list[i].address + k], it->second.tag);
                }
            }
        }
        // Each allocated block was found in the model above, so equal counts mean that no live
        // block is missing from the heap.
        ASSERT_EQ(allocated, live.size());
        const uint32_t hw = runtime->guestHeapHighWater();
        ASSERT_GE(hw, highWater);
        highWater = hw;
    }
}

TEST_F(HeapTest, StackAreaIsCutDownwardAndRunsOut) {
    runtime->setGuestStackArea(0x80000, 0x100000);
    // Stacks of 0x4000 bytes are cut from the top, and the result is the stack's upper end less
    // 16: 0x100000 - 16 is 0xFFFF0. The area holds 32 of them, the last at 0x83FF0, so the 33rd
    // request gets 0.
    EXPECT_EQ(runtime->allocGuestStack(16384, 16), 0xFFFF0u);
    EXPECT_EQ(runtime->allocGuestStack(16384, 16), 0xFBFF0u);
    uint32_t last = 0;
    for (int i = 2; i < 32; ++i) last = runtime->allocGuestStack(16384, 16);
    EXPECT_EQ(last, 0x83FF0u);
    EXPECT_EQ(runtime->allocGuestStack(16384, 16), 0u);
    EXPECT_EQ(runtime->allocGuestStack(0, 16), 0u);
    runtime->setGuestStackArea(0, 0x3000000);  // clamped to the end of RAM
    // Rounding this size up would wrap past 32 bits to a small number, so the request must be
    // refused and leave the area's top where it was.
    EXPECT_EQ(runtime->allocGuestStack(0xFFFFFFF8u, 16), 0u);
    // 0x2000000 - 0x100 is aligned down to 0x1FFF000, which becomes the new top of the area. The
    // result still counts from the old top, 16 bytes below 0x2000000.
    EXPECT_EQ(runtime->allocGuestStack(0x100, 4096), 0x1FFFFF0u);
    EXPECT_EQ(runtime->stackAreaTop, 0x1FFF000u);
}

}  // namespace
