// Memory and system calls against the 32 MB RAM and the scratchpad, with ranges at their edges.
#include "tests/kernel_sync/sync_fixture.h"

#include <numeric>

#include "kernel/memory_calls.h"

namespace sync_test {
namespace {

constexpr uint32_t kSetupHeap = 0x3D, kEndOfHeap = 0x3E, kCopy = 0x5A, kGetEntryAddress = 0x5B,
                   kGetMemorySize = 0x7F, kFindAddress = 0x83, kSetSyscall = 0x74;

using MemoryCallsTest = SyncTest;

TEST_F(MemoryCallsTest, HeapCallsReportTheHostsFixedHeap) {
    EXPECT_EQ(call(kSetupHeap, 0x100001, 0x10000), 0x100010);
    EXPECT_EQ(call(kEndOfHeap), 0x80000);
    EXPECT_EQ(call(kGetMemorySize), 0x2000000);
}

TEST(MemoryCallsHeap, WithoutAFixedHeapSetupHeapPlacesItAndTheEndFollowsTheSize) {
    struct Case {
        uint32_t start, size, end;
    };
    const Case cases[] = {
        {0x100001, 0x10000, 0x110010},
        {0x100000, 0, 0x1F00000},
        {0x100000, 0xFFFFFFFF, 0x1F00000},
        {0x100000, 0x1E00000, 0x1F00000},  // start + size reaches the ceiling
    };
    for (const Case& tc : cases) {
        PS2Runtime runtime;
        ASSERT_TRUE(runtime.memory.initialize());
        R5900Context ctx = runtime.mainContext;
        ctx.gpr[reg::a0].d[0] = tc.start;
        ctx.gpr[reg::a1].d[0] = tc.size;
        ps2_syscalls::SetupHeap(runtime.memory.getRDRAM(), &ctx, &runtime);
        EXPECT_EQ(ctx.gpr[reg::v0].w[0], (tc.start + 15) & ~15u);
        ps2_syscalls::EndOfHeap(runtime.memory.getRDRAM(), &ctx, &runtime);
        EXPECT_EQ(ctx.gpr[reg::v0].w[0], tc.end) << std::hex << tc.start << " " << tc.size;
    }
}

TEST_F(MemoryCallsTest, CopyMovesOverlappingRangesAndRefusesRangesPastTheirWindow) {
    auto pattern = [&](uint32_t address, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) ram()[address + i] = static_cast<uint8_t>(i + 1);
    };
    auto bytes = [&](const uint8_t* p, uint32_t n) { return std::vector<uint8_t>(p, p + n); };
    std::vector<uint8_t> expected(16);
    std::iota(expected.begin(), expected.end(), 1);

    pattern(0x300000, 16);
    EXPECT_EQ(call(kCopy, 0x300004, 0x300000, 16), 0);  // forward overlap
    EXPECT_EQ(bytes(ram() + 0x300004, 16), expected);
    pattern(0x300010, 16);
    EXPECT_EQ(call(kCopy, 0x80300008, 0xA0300010, 16), 0);  // backward overlap, through the kseg windows
    EXPECT_EQ(bytes(ram() + 0x300008, 16), expected);

    pattern(0x1FFFFF0, 16);
    EXPECT_EQ(call(kCopy, 0x70003FF0, 0x1FFFFF0, 16), 0);  // the last bytes of RAM into the scratchpad's
    EXPECT_EQ(bytes(runtime.memory.getScratchpad() + 0x3FF0, 16), expected);

    struct Refused {
        uint32_t destination, source, size;
    };
    const Refused refused[] = {
        {0x300000, 0x1FFFFF0, 17},  // the source runs past the end of RAM
        {0x1FFFFF1, 0x300000, 16},  // so does the destination
        {0x300000, 0x70003FF0, 17}, // past the scratchpad
        {0x300000, 0xC0000000, 4},  // only the TLB maps this
        {0x300000, 0x300100, 0xFFFFFFFF},
    };
    putWords(0x300000, {0xAAAAAAAA});
    for (const Refused& r : refused) {
        EXPECT_EQ(call(kCopy, r.destination, r.source, r.size), -1) << std::hex << r.source << " " << r.size;
        EXPECT_EQ(word(0x300000), 0xAAAAAAAAu);
    }
    EXPECT_EQ(call(kCopy, 0xC0000000, 0xC0000000, 0), 0);  // nothing to copy
}

TEST_F(MemoryCallsTest, FindAddressScansAlignedWordsAndFoldsKsegAddresses) {
    putWords(0x100000, {0x1234, 0, 0, 0, 0x1234});  // words at 0x100000 and 0x100010 are outside the scan
    putWords(0x1FFFFFC, {0x5555});
    putWords(0x100100, {0, 0x80123450});
    struct Case {
        uint32_t start, end, value, found;
    };
    const Case cases[] = {
        {0x100001, 0x100010, 0x1234, 0},
        {0x100001, 0x100014, 0x1234, 0x100010},
        {0x100000, 0x100000, 0x1234, 0},
        {0x100100, 0x100110, 0x123450, 0x100104},      // stored kseg0 address, physical value
        {0x100100, 0x100110, 0xA0123450, 0x100104},    // kseg1 value, kseg0 word
        {0x1FFFF00, 0x2000000, 0x5555, 0x1FFFFFC},     // the last word of RAM
        {0x3FFFFFF0, 0x40000010, 0x12345678, 0},       // the scan stops where RAM's windows end
    };
    for (const Case& tc : cases)
        EXPECT_EQ(static_cast<uint32_t>(call(kFindAddress, tc.start, tc.end, tc.value)), tc.found)
            << std::hex << tc.start << " " << tc.value;
}

TEST_F(MemoryCallsTest, GetEntryAddressReadsTheVectorThatSetSyscallWrote) {
    constexpr uint32_t kHandler = kCodeBase + 0x3000;
    at(kHandler, [](R5900Context& c) { c.pc = 0; });
    EXPECT_EQ(call(kSetSyscall, 0x60, kHandler), 0);
    EXPECT_EQ(call(kGetEntryAddress, 0x60), static_cast<int32_t>(kHandler));
    EXPECT_EQ(word(0x11F80 + 4 * 0x60), kHandler);
    EXPECT_EQ(call(kSetSyscall, 0x60, 0), 0);
    EXPECT_EQ(call(kGetEntryAddress, 0x60), 0);
    EXPECT_EQ(call(kGetEntryAddress, 0x10000000), 0);  // 0xC0011F80: no window
    putWords(0x1FFFFFC, {0x77});
    EXPECT_EQ(call(kGetEntryAddress, (0x1FFFFFC - 0x11F80) / 4), 0x77);  // the last word of RAM
}

TEST_F(MemoryCallsTest, QueryBootModeBuildsItsRecordsOnce) {
    R5900Context& c = host;
    auto query = [&](uint32_t mode) {
        c.gpr[reg::a0].d[0] = mode;
        ps2_syscalls::QueryBootMode(ram(), &c, &runtime);
        return c.gpr[reg::v0].w[0];
    };
    EXPECT_EQ(query(3), 0x1F30010u);
    EXPECT_EQ(word(0x1F30010), 0x01030000u);
    EXPECT_EQ(query(2), 0u);
    EXPECT_EQ(query(0x101), 0x1F30000u);
    EXPECT_EQ(query(7), 0x1F30050u);
    EXPECT_EQ(word(0x1F30050), 0x00070000u);
}

}  // namespace
}  // namespace sync_test
