// Exit handlers, SetSyscall overrides and their table words in guest RAM, and the heap's
// reservation that keeps those words and heap blocks apart.
#include "abi_fixture.h"

namespace {

using KernelMapsTest = AbiTest;

TEST_F(KernelMapsTest, ExitHandlersComeBackOnceInRegistrationOrder) {
    runtime->addExitHandler(7, 0x1000, 1);
    runtime->addExitHandler(7, 0x2000, 2);
    runtime->addExitHandler(8, 0x3000, 3);
    // Reading the handlers for 7 also removes them, so the result has to be kept: the second read
    // below finds an empty list.
    const auto handlers = runtime->exitHandlers(7);
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_EQ(handlers[0].function, 0x1000u);
    EXPECT_EQ(handlers[1].argument, 2u);
    EXPECT_TRUE(runtime->exitHandlers(7).empty());
    runtime->clearExitHandlers(8);
    EXPECT_TRUE(runtime->exitHandlers(8).empty());
}

TEST_F(KernelMapsTest, OverrideInstallAndRemoveKeepItsTableWord) {
    // The odd starting value shows that a failed lookup leaves the output argument untouched.
    uint32_t handler = 0xDEAD;
    EXPECT_FALSE(runtime->findSyscallOverride(0x3C, handler));
    EXPECT_EQ(handler, 0xDEADu);
    runtime->setSyscallOverride(rdram, 0x3C, 0x123456);
    // Table words are four bytes each, counted from 0x11F80: 0x11F80 + 4 x 0x3C = 0x12070.
    EXPECT_EQ(readWord(0x12070), 0x123456u);
    EXPECT_TRUE(runtime->findSyscallOverride(0x3C, handler));
    EXPECT_EQ(handler, 0x123456u);
    // A handler of 0 removes the override, clearing both the map entry and its table word.
    runtime->setSyscallOverride(rdram, 0x3C, 0);
    EXPECT_EQ(readWord(0x12070), 0u);
    EXPECT_FALSE(runtime->findSyscallOverride(0x3C, handler));
}

TEST_F(KernelMapsTest, OnlyDispatchableNumbersHaveATableWord) {
    // Numbers from -255 to 254 have a word at 0x11F80 + 4 x number, so -1 gives 0x11F7C and 254
    // gives 0x12378. The last two rows would still land inside guest RAM, at 0 and at 0x7FFFC, so
    // a check against the RAM size alone would let them through.
    const struct {
        int32_t number;
        bool hasWord;
        uint32_t offset;
    } cases[] = {{-1, true, 0x11F7C}, {-255, true, 0x11B84}, {254, true, 0x12378},
                 {-256, false, 0}, {255, false, 0}, {-18400, false, 0}, {112671, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        uint32_t offset = 0;
        EXPECT_EQ(syscallTableWordOffset(c.number, offset), c.hasWord);
        if (c.hasWord) {
            EXPECT_EQ(offset, c.offset);
        }
        runtime->setSyscallOverride(rdram, c.number, 0xABC0);
        uint32_t handler = 0;
        EXPECT_TRUE(runtime->findSyscallOverride(c.number, handler));  // kept in the map
    }
    EXPECT_EQ(readWord(0), 0u);  // -18400 would have written here
}

TEST_F(KernelMapsTest, RewriteClearsStaleWordsAndWritesTheTableAddress) {
    runtime->setSyscallOverride(rdram, 5, 0x1111);
    runtime->setSyscallOverride(nullptr, 5, 0);  // removed without RAM: the word stays
    // The opposite mismatch to number 5: an entry in the map whose word was not written. The
    // rewrite has to settle both.
    runtime->setSyscallOverride(nullptr, 6, 0x2222);
    EXPECT_EQ(readWord(0x11F80 + 20), 0x1111u);
    runtime->writeKernelTablesToRam(rdram);
    EXPECT_EQ(readWord(0x11F80 + 20), 0u);
    EXPECT_EQ(readWord(0x11F80 + 24), 0x2222u);
    // The two words carry the halves of the table address: 0x8001 above 0x1F80 makes 0x80011F80,
    // which is the table at 0x11F80 seen through the 0x80000000 window.
    EXPECT_EQ(readWord(0x2F0), 0x8001u);
    EXPECT_EQ(readWord(0x2F8), 0x1F80u);

    const auto wordsBefore = runtime->kernelRamWords;
    // Clearing this word makes a stray write visible: a rewrite with null RAM must neither restore
    // it nor change the record of written words.
    writeWord(0x2F0, 0);
    runtime->writeKernelTablesToRam(nullptr);
    EXPECT_EQ(readWord(0x2F0), 0u);
    EXPECT_EQ(runtime->kernelRamWords, wordsBefore);
}

TEST_F(KernelMapsTest, HostHeapNeverOverlapsTheTableWords) {
    runtime->initGuestHeap(0x10, 0x80000);  // a heap that also covers 0x2F0..0x300
    std::vector<uint32_t> blocks;
    // Allocating until the answer is 0 uses up the heap, so any gap in the reservation would be
    // handed out as a block.
    for (uint32_t a; (a = runtime->guestMalloc(16, 16)) != 0;) blocks.push_back(a);
    ASSERT_GT(blocks.size(), 1000u);
    for (const uint32_t a : blocks) {
        // Both ranges exclude their end, so a block ending exactly where the reserved words begin
        // is allowed.
        ASSERT_FALSE(a + 16 > kernel_maps::kKernelWordsBegin && a < kernel_maps::kKernelWordsEnd);
        ASSERT_FALSE(a + 16 > kernel_maps::kTableBegin && a < kernel_maps::kTableEnd);
        std::memset(rdram + a, 0xFF, 16);  // the guest fills its blocks
    }
    runtime->setSyscallOverride(rdram, 0x3C, 0x123456);
    runtime->setSyscallOverride(rdram, -0x7F, 0x654321);
    runtime->writeKernelTablesToRam(rdram);
    for (const uint32_t a : blocks) {
        for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(rdram[a + i], 0xFF) << std::hex << a;
    }
    EXPECT_EQ(readWord(0x12070), 0x123456u);
    runtime->guestFree(kernel_maps::kTableBegin);  // the reservation cannot be freed
    // The heap is still full, so this allocation could succeed only if the free above had released
    // the reserved range.
    EXPECT_EQ(runtime->guestMalloc(16, 16), 0u);
}

}  // namespace
