// The host adapter's EE-side slots reached through the IopHost interface: EE address
// translation, IOP memory through the runtime, scratch blocks, the guest heap, the guest
// function table and the unsupported slot; and what each answers without a runtime.
#include "tests/kernel_sif/sif_fixture.h"

namespace {

using namespace sif_test;

// Reaches the adapter through its interface, using the runtime that the fixture owns.
class HostAdapterTest : public SifTest {
public:
    vexa::iop::IopHost& host() { return *runtime.iopHost; }
};

TEST_F(HostAdapterTest, TranslatesEeAddressesByTheGuestRule) {
    // RAM is 32 MB and repeats, so 0x02000010 wraps to 0x10. Scratchpad addresses answer false, up
    // to the last word of its 16 KB. An address that belongs to neither, such as 0x70004000 just
    // past the scratchpad, answers true with offset 0 and is not masked into RAM.
    const struct {
        uint32_t address;
        bool ram;
        uint32_t offset;
    } cases[] = {
        {0x00100000, true, 0x100000},   {0x01FFFFFF, true, 0x1FFFFFF},  {0x02000010, true, 0x10},
        {0x80100000, true, 0x100000},   {0xA1FFFFF0, true, 0x1FFFFF0},  {0x70000010, false, 0},
        {0xF0003FFC, false, 0},         {0x70004000, true, 0},          {0x40000000, true, 0},
        {0xFFFFFFFF, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        // Preset to a value no case expects, so a translation that left the offset unwritten would
        // show, also when the answer is false.
        uint32_t offset = 0xDEAD;
        EXPECT_EQ(host().translateGuest(c.address, offset), c.ram);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST_F(HostAdapterTest, IopMemoryGoesThroughTheRuntimeAndStaysInRam) {
    const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Written through the KSEG0 mirror and read back through KSEG1, both meaning physical 0x1000.
    ASSERT_TRUE(host().writeIop(0x80001000, pattern, 8));
    uint8_t back[8] = {};
    ASSERT_TRUE(host().readIop(0xA0001000, back, 8));
    EXPECT_EQ(std::memcmp(back, pattern, 8), 0);
    ASSERT_TRUE(host().zeroIop(0x1002, 2));
    ASSERT_TRUE(host().readIop(0x1000, back, 8));
    // The bytes on either side of the zeroed pair must survive, so the clear keeps to its odd
    // start and length.
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[4], 5);

    // Ranges that leave the 2 MB, sizes of 4 GB and more, and a null buffer are refused.
    EXPECT_FALSE(host().writeIop(0x1FFFFC, pattern, 8));
    // A size of exactly 4 GB would become 0 if cut to 32 bits and then pass a range check.
    EXPECT_FALSE(host().readIop(0x1000, back, 0x100000000ull));
    EXPECT_FALSE(host().zeroIop(0, 0x200001));
    EXPECT_FALSE(host().readIop(0x1000, nullptr, 4));

    uint32_t physical = 7;
    EXPECT_TRUE(host().iopRangeValid(0xA0001234, physical));
    EXPECT_EQ(physical, 0x1234u);
    // The last byte of RAM is still valid; the address after it is refused and resets the output
    // to 0.
    EXPECT_TRUE(host().iopRangeValid(0x801FFFFF, physical));
    EXPECT_EQ(physical, 0x1FFFFFu);
    EXPECT_FALSE(host().iopRangeValid(0x200000, physical));
    EXPECT_EQ(physical, 0u);
}

TEST_F(HostAdapterTest, ScratchBlocksHeapAndFunctionTable) {
    // Filled with a nonzero byte first, so that the zero found at offset 127 proves the allocation
    // cleared both 64-byte blocks to the end.
    std::memset(ram() + sif_rpc::kServerRingBase, 0xCC, 128);
    const uint32_t server = host().allocScratchBlock(2);
    EXPECT_EQ(server, sif_rpc::kServerRingBase);
    EXPECT_EQ(ram()[server + 127], 0);
    // A request for one block comes from a different ring than a request for two.
    EXPECT_EQ(host().allocScratchBlock(1), sif_rpc::kPacketRingBase);

    const uint32_t block = host().guestAlloc(100, 64);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 64, 0u);
    EXPECT_GE(block, 0x10000u);
    EXPECT_LT(block + 100, 0x80000u);
    host().guestFree(block);
    EXPECT_EQ(host().guestAlloc(100, 64), block);  // freed, so first fit finds it again
    // Rounding this size up to the alignment, or adding it to a block address, could wrap past 32
    // bits; the request must fail with 0.
    EXPECT_EQ(host().guestAlloc(0xFFFFFFF0u, 16), 0u);

    at(0x100010, [](R5900Context&) {});
    EXPECT_TRUE(host().isGuestFunction(0x100010));
    // Just the registered address counts: the next word, an address inside the instruction and one
    // far below are not functions.
    EXPECT_FALSE(host().isGuestFunction(0x100014));
    EXPECT_FALSE(host().isGuestFunction(0x100012));
    EXPECT_FALSE(host().isGuestFunction(0x10));

    uint32_t out = 9;
    EXPECT_FALSE(host().unsupported(1, 2, 3, 4, 5, 6, &out));
    // The output is cleared even though the call is refused, and the null pointer below shows that
    // it is optional.
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(host().unsupported(1, 2, 3, 4, 5, 6, nullptr));
}

TEST_F(HostAdapterTest, MemoryCardCallsRefuseUnknownOperations) {
    HostFolders folders;
    vexa::iop::IopMemoryCardRequest request;
    request.operation = 15;
    // The failure is -1, compared here as its unsigned bit pattern.
    EXPECT_EQ(static_cast<uint32_t>(host().memoryCardCall(request)), 0xFFFFFFFFu);
    request.operation = 0;  // sceMcInit: the result the card state holds afterwards
    EXPECT_EQ(host().memoryCardCall(request), 0);
}

TEST(HostAdapterWithoutRuntime, AnswersFailures) {
    PS2IopHostAdapter adapter(nullptr);
    vexa::iop::IopHost& host = adapter;
    uint8_t byte = 0;
    uint32_t physical = 5;
    EXPECT_FALSE(host.readIop(0, &byte, 1));
    EXPECT_FALSE(host.writeIop(0, &byte, 1));
    EXPECT_FALSE(host.zeroIop(0, 1));
    EXPECT_FALSE(host.iopRangeValid(0, physical));
    // The output is reset from 5 to 0 on failure, so a caller does not go on with an old address.
    EXPECT_EQ(physical, 0u);
    EXPECT_EQ(host.allocScratchBlock(1), 0u);
    EXPECT_EQ(host.guestAlloc(16, 16), 0u);
    // Has no result to check; it has to return without touching the absent runtime.
    host.guestFree(0x10000);
    uint32_t offset = 0;
    EXPECT_TRUE(host.translateGuest(0x00123456, offset));  // needs no memory
    EXPECT_EQ(offset, 0x123456u);
}

}  // namespace
