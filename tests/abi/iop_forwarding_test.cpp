// The runtime's IOP entry points: IOP RAM ranges, the EE binding guard and the null checks.
#include "abi_fixture.h"

namespace {

using IopForwardingTest = AbiTest;

TEST_F(IopForwardingTest, IopRamRangesInAllThreeWindows) {
    uint8_t buffer[256] = {};
    // The end of IOP RAM is exclusive: 0x1FFF00 plus 256 is exactly 0x200000 and passes, while
    // starting one byte later fails. The 0x80000000 and 0xA0000000 windows keep the same limit, so
    // 0x801FFF00 behaves like 0x1FFF00. A size of 0 does not make the address 0x200000 acceptable.
    const struct {
        uint32_t address;
        uint64_t size;
        bool valid;
    } cases[] = {{0x1FFF00, 256, true},   {0x1FFF01, 256, false},  {0x801FFF00, 256, true},
                 {0xA0000000, 16, true},  {0x200000, 0, false},    {0x9FFFFFFF, 1, false},
                 {0, 0x200000, true},     {0, 0x200001, false},    {0xA01FFFFF, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(runtime->iopRangeValid(c.address, c.size), c.valid);
        // The rows with sizes around 0x200000 test only the range check, because reading them
        // would overrun the 256-byte buffer.
        if (c.size <= sizeof buffer) {
            EXPECT_EQ(runtime->readIop(c.address, buffer, c.size), c.valid);
        }
    }
    const uint8_t pattern[4] = {1, 2, 3, 4};
    // 0x80001000, 0xA0001000 and 0x1000 reach the same IOP byte, so data written through one
    // window must come back through another.
    ASSERT_TRUE(runtime->writeIop(0x80001000, pattern, 4));
    ASSERT_TRUE(runtime->readIop(0xA0001000, buffer, 4));
    EXPECT_EQ(std::memcmp(buffer, pattern, 4), 0);
    // Zeroing two of the four pattern bytes shows where the size stops: byte 1 becomes 0 and byte
    // 2 keeps its 3.
    ASSERT_TRUE(runtime->zeroIop(0x1000, 2));
    ASSERT_TRUE(runtime->readIop(0x1000, buffer, 4));
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(IopForwardingTest, IopHeapAllocatesAndFrees) {
    const uint32_t a = runtime->iopAllocMemory(100, 64);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 64, 0u);
    const uint32_t b = runtime->iopAllocMemory(16, 64);
    // 100 bytes rounded up to a multiple of 16 is 112, so a second block placed above the first
    // cannot start before a + 112. With 64-byte alignment the nearest such address is a + 128.
    EXPECT_GE(b, a + 112);
    EXPECT_EQ(runtime->iopFreeMemory(a), 1u);
    // Freeing the same address again must answer 0, since the first call already gave the block
    // back.
    EXPECT_EQ(runtime->iopFreeMemory(a), 0u);
    EXPECT_EQ(runtime->iopAllocMemory(0x100000, 64), 0u);  // more than the IOP heap holds
}

TEST_F(IopForwardingTest, MemoryMembersAnswerNothingWithoutTheIop) {
    // Without the IOP object each call has to answer 0 or false instead of reaching through the
    // empty pointer. Even address 0 with size 1 is refused, although it lies inside IOP RAM.
    runtime->iop.reset();
    uint8_t byte = 0;
    EXPECT_EQ(runtime->iopAllocMemory(16, 64), 0u);
    EXPECT_EQ(runtime->iopFreeMemory(0x120000), 0u);
    EXPECT_FALSE(runtime->readIop(0, &byte, 1));
    EXPECT_FALSE(runtime->writeIop(0, &byte, 1));
    EXPECT_FALSE(runtime->zeroIop(0, 1));
    EXPECT_FALSE(runtime->iopRangeValid(0, 1));
}

TEST_F(IopForwardingTest, NestedGuardsRestoreTheOuterBinding) {
    PS2IopHostAdapter& adapter = *runtime->iopHost;
    R5900Context outerContext, innerContext;
    uint8_t otherRam[16];
    // Serial 0 stands for no binding, which is why the RPC test below expects a stamped serial of
    // at least 1.
    EXPECT_EQ(adapter.currentBinding().serial, 0u);
    {
        IopHostEeGuard outer(adapter, &outerContext, rdram);
        const uint64_t outerSerial = outer.serial();
        {
            IopHostEeGuard inner(adapter, &innerContext, otherRam);
            EXPECT_EQ(adapter.currentBinding().context, &innerContext);
            EXPECT_EQ(adapter.currentBinding().rdram, otherRam);
            EXPECT_GT(inner.serial(), outerSerial);
        }
        // The inner guard's scope has just ended. The outer context, RAM pointer and serial must
        // all return together, and the serial goes back to its old value instead of moving on.
        EXPECT_EQ(adapter.currentBinding().context, &outerContext);
        EXPECT_EQ(adapter.currentBinding().rdram, rdram);
        EXPECT_EQ(adapter.currentBinding().serial, outerSerial);
    }
    EXPECT_EQ(adapter.currentBinding().context, nullptr);
}

TEST_F(IopForwardingTest, CallRpcStampsTheBindingSerialAndLeavesTheRecordElseAlone) {
    IopRpcRequest request;
    request.client = 0x1234;
    request.sid = 0x80000400;
    const IopRpcReply first = runtime->iopCallRpc(rdram, ctx, request);
    const uint64_t firstSerial = request.bindingSerial;
    runtime->iopCallRpc(rdram, ctx, request);
    EXPECT_GE(firstSerial, 1u);
    // Each call takes a fresh binding serial and stores it in the request, so reusing one request
    // overwrites the earlier stamp.
    EXPECT_EQ(request.bindingSerial, firstSerial + 1);
    EXPECT_EQ(request.client, 0x1234u);
    EXPECT_FALSE(first.handled);  // the card server answers only once its module is loaded
    EXPECT_EQ(runtime->iopLoadModule("rom0:SIO2MAN", nullptr, 0).moduleId, 0x40000000);  // a known name
}

}  // namespace
