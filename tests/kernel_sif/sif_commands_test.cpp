// SIF commands, SIF DMA, SIF registers and the sceSifSendCmd stand-in.
#include "tests/kernel_sif/sif_fixture.h"

#include <string>

#include "kernel/game_overrides.h"
#include "kernel/sif_commands.h"
#include "kernel/sound_remote.h"

namespace {

using namespace sif_test;
using kernel_test::kCodeBase;

// Guest address of the list of DMA records that sceSifSetDma reads. The records follow each other
// at 16-byte steps, so record 1 starts at 0x260010.
constexpr uint32_t kRecords = 0x260000;

// Fills in the source, destination and size at offsets 0, 4 and 8. The word at offset 12 keeps
// whatever it held.
void putRecord(SifTest& t, uint32_t index, uint32_t source, uint32_t destination, int32_t size) {
    t.put(kRecords + 16 * index, source);
    t.put(kRecords + 16 * index + 4, destination);
    t.put(kRecords + 16 * index + 8, static_cast<uint32_t>(size));
}

TEST_F(SifTest, RegistersStartFromTheirResetValues) {
    // The fixture puts back only the RPC state, so register values left by another test have to be
    // cleared here.
    resetSifCommandState();
    EXPECT_EQ(call(ps2_stubs::sceSifGetReg, {4}), 0x20000);
    EXPECT_EQ(call(ps2_stubs::sceSifGetReg, {77}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetReg, {77, 0x80000000u}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetReg, {77}), int32_t(0x80000000u));  // sign-extended
    // Setting a register returns its previous value, which is why the first set of register 77
    // gave 0 and this one gives the value stored before it.
    EXPECT_EQ(call(ps2_stubs::sceSifSetReg, {77, 5}), int32_t(0x80000000u));
    // The sregs are stored apart from the regs: index 77 is still 0 here although register 77
    // holds 5.
    EXPECT_EQ(call(ps2_stubs::sceSifGetSreg, {77}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetSreg, {77, 9}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetCmdBuffer, {0x1234}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetDataTable), 0x1234);
    // Leaving the command layer brings back the reset values: 77 and the sreg read 0, register 4
    // reads 0x20000 again and the command buffer address is gone.
    EXPECT_EQ(call(ps2_stubs::sceSifExitCmd), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetReg, {77}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetReg, {4}), 0x20000);
    EXPECT_EQ(call(ps2_stubs::sceSifGetSreg, {77}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetDataTable), 0);
}

TEST_F(SifTest, SifDmaCopiesValidRecordsAndRefusesAnyBadOne) {
    sched().syncCallingContext(&ctx, ram());
    // A count of 0, a count of 33 and a null list are all refused. Failure is 0 here, not -1,
    // because a successful call returns a transfer id of at least 1.
    EXPECT_EQ(call(ps2_stubs::sceSifSetDma, {kRecords, 0}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetDma, {kRecords, 33}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetDma, {0, 1}), 0);

    std::memcpy(ram() + 0x270000, "sif-dma!", 8);
    putRecord(*this, 0, 0x270000, 0x100000, 8);
    putRecord(*this, 1, 0x270000, 0x100010, 0);  // skipped
    const int64_t first = call(ps2_stubs::sceSifSetDma, {kRecords, 2});
    EXPECT_GE(first, 1);
    char copied[9] = {};
    ASSERT_TRUE(runtime.readIop(0x100000, copied, 8));
    EXPECT_STREQ(copied, "sif-dma!");
    // The one record with data gives two notices, the first with completed 0 and the second with
    // completed 1. The record of size 0 gives none.
    ASSERT_EQ(service->notices.size(), 2u);
    EXPECT_EQ(service->notices[0].completed, 0u);
    EXPECT_EQ(service->notices[1].completed, 1u);
    EXPECT_EQ(service->notices[1].direction, 0u);

    // Each entry breaks one rule. 0x2000001 is one byte more than 32 MiB; 0xFFFFFFF0 + 0x20 would
    // wrap round to 0x10; 0x1FFFFC + 8 is 0x200004, four bytes past the 2 MiB of IOP RAM.
    const struct {
        uint32_t source, destination;
        int32_t size;
    } bad[] = {
        {0x270000, 0x100000, 0x2000001},   // oversized
        {0xFFFFFFF0, 0x100000, 0x20},      // crosses 2^32
        {0x40000000, 0x100000, 8},         // bit 30 outside the scratchpad
        {0x270000, 0x1FFFFC, 8},           // runs past IOP RAM
    };
    // All records must be checked before the first one is copied. If they were checked one at a
    // time, the good record would already have overwritten "untouch" when the bad one was found.
    for (const auto& b : bad) {
        runtime.writeIop(0x180000, "untouch", 8);
        putRecord(*this, 0, 0x270000, 0x180000, 8);  // a good record ahead of the bad one
        putRecord(*this, 1, b.source, b.destination, b.size);
        EXPECT_EQ(call(ps2_stubs::sceSifSetDma, {kRecords, 2}), 0);
        ASSERT_TRUE(runtime.readIop(0x180000, copied, 8));
        EXPECT_STREQ(copied, "untouch");
    }
    // A list with nothing to copy still succeeds and takes an id, which makes it a way to see that
    // the four refused calls did not advance the counter.
    putRecord(*this, 0, 0x270000, 0x100000, 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetDma, {kRecords, 1}), first + 1);  // failed calls used no id
    // No transfer is left pending, because the data is already in place when sceSifSetDma returns.
    EXPECT_EQ(call(ps2_stubs::sceSifDmaStat, {1}), -1);
}

TEST_F(SifTest, OtherDataComesFromIopRamWithinBounds) {
    runtime.writeIop(0x120000, "from-iop", 8);
    // A size of 0 succeeds without moving data, and the service is not told.
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0x280000, 0x120000, 0x290000, 0}), 0);
    EXPECT_TRUE(service->notices.empty());
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0x280000, 0x120000, 0x290000, 8}), 0);
    EXPECT_EQ(std::memcmp(ram() + 0x290000, "from-iop", 8), 0);
    // The first argument is a block in guest memory in which the call records the source,
    // destination and size, at offsets 16, 20 and 24.
    EXPECT_EQ(word(0x280000 + 16), 0x120000u);
    EXPECT_EQ(word(0x280000 + 20), 0x290000u);
    EXPECT_EQ(word(0x280000 + 24), 8u);
    service->notices.clear();
    // The source 0x300000 lies beyond the 2 MiB of IOP RAM. The service still gets one notice,
    // with completed 0, and direction 1 tells it from the notices of sceSifSetDma, which carry 0.
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0x280000, 0x300000, 0x290000, 8}), -1);
    ASSERT_EQ(service->notices.size(), 1u);
    EXPECT_EQ(service->notices[0].direction, 1u);
    EXPECT_EQ(service->notices[0].completed, 0u);
    // The destination may not run past the end of guest RAM.
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0, 0x120000, 0x1FFFFFC, 8}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0, 0x120000, 0x3FFFFFFC, 8}), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::sceSifGetOtherData, {0, 0x120000, 0x290000, 0x2000001}), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected oversized transfer size=0x2000001"),
              std::string::npos);
}

TEST_F(SifTest, IopHeapCallsGoToTheIopHeap) {
    const int64_t block = call(ps2_stubs::sceSifAllocIopHeap, {0x100});
    // Blocks come from 0x120000 upwards and are aligned to 64 bytes.
    EXPECT_GE(block, 0x120000);
    EXPECT_EQ(block % 64, 0);
    EXPECT_EQ(call(ps2_stubs::sceSifFreeIopHeap, {static_cast<uint32_t>(block)}), 0);
    // A block can be freed once; the second free of the same address is answered with -1.
    EXPECT_EQ(call(ps2_stubs::sceSifFreeIopHeap, {static_cast<uint32_t>(block)}), -1);
    // 0x10000000 bytes is 256 MiB, far more than the IOP has, and a failed allocation gives
    // address 0.
    EXPECT_EQ(call(ps2_stubs::sceSifAllocSysMemory, {0, 0x10000000}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSifSetIopAddr, {1, 2}), 2);
}

TEST_F(SifTest, SendCmdCopiesItsExtraDataAndAnswersOne) {
    std::memcpy(ram() + 0x2A0000, "extra", 6);
    // The fixture sets the stack pointer to 0x1F80000. The source of the extra data comes in a3,
    // but its destination and size are read from the stack, at sp + 16 and sp + 20. The 6 bytes
    // include the terminating zero.
    put(0x1F80000 + 16, 0x2B0000);
    put(0x1F80000 + 20, 6);
    EXPECT_EQ(call(ps2_syscalls::sceSifSendCmd, {0x80000010u, 0x2C0000, 16, 0x2A0000}), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(ram() + 0x2B0000), "extra");
}

// First goes through the cases in which no handler can run, then lets scripted guest code dispatch
// a packet and checks what the handler receives and that nothing stays allocated.
TEST_F(SifTest, CommandsReachTheirGuestHandlerWithACopyOfThePacket) {
    resetSifCommandState();
    constexpr uint32_t handler = kCodeBase + 0x40;
    uint8_t packet[16];
    for (int i = 0; i < 16; ++i) packet[i] = static_cast<uint8_t>(0xC0 + i);
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x12, packet, 16));  // no handler
    call(ps2_stubs::sceSifAddCmdHandler, {0x12, handler + 0x1000, 0});
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x12, packet, 16));  // not guest code
    call(ps2_stubs::sceSifAddCmdHandler, {0x12, handler, 0xDA7A});
    call(ps2_stubs::sceSifAddCmdHandler, {0x80000012u, 0, 0});
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x80000012u, packet, 16));  // handler 0
    // The handler is valid by now, so it is the packet size alone that makes these two calls fail:
    // 15 and 113 bytes are refused, while 16 is accepted below.
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x12, packet, 15));
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x12, packet, 113));
    // Counted before the dispatch, so that a packet copy that was never freed would show up at the
    // end.
    const size_t heapBlocks = runtime.guestHeapBlocks().size();

    bool ran = false;
    uint32_t copy = 0;
    at(kCodeBase, [&](R5900Context& c) {
        EXPECT_TRUE(ps2_stubs::dispatchSifCommand(ram(), &runtime, 0x12, packet, 16));
        // This is where the thread goes on once it is done with the dispatch and the handler.
        c.pc = kCodeBase + 0x10;
    });
    at(handler, [&](R5900Context& c) {
        ran = true;
        // The handler gets the guest address of the packet copy in a0 and, in a1, the data word
        // given when it was added.
        copy = c.gpr[reg::a0].w[0];
        EXPECT_EQ(c.gpr[reg::a1].w[0], 0xDA7Au);
        EXPECT_EQ(std::memcmp(ram() + copy, packet, 16), 0);
        // A pc of 0 ends the handler's run.
        c.pc = 0;
    });
    // Keeps coming back to the same address until the handler has run, so the test does not depend
    // on whether that happens during the dispatch or after it.
    at(kCodeBase + 0x10, [&](R5900Context& c) {
        if (ran) stop();
        else c.pc = kCodeBase + 0x10;
    });
    runFrom(kCodeBase);
    EXPECT_TRUE(ran);
    EXPECT_NE(copy, 0u);
    EXPECT_EQ(runtime.guestHeapBlocks().size(), heapBlocks);  // the copy was freed
}

}  // namespace

namespace {

using namespace sif_test;

// Every handler of these calls is reachable by its name and, for the SIF DMA and register calls,
// by its kernel-call number.
TEST(SifHandlers, NamesAndNumbersReachTheirHandlers) {
    for (const char* name : {"SifInitRpc", "SifBindRpc", "SifCallRpc", "sceSifCallRpc", "SifRegisterRpc",
                             "SifCheckStatRpc", "SifSetRpcQueue", "SifRemoveRpcQueue", "SifRemoveRpc",
                             "sceRpcGetPacket", "sceSifSendCmd", "SifLoadModule", "SifStopModule",
                             "sceSifLoadModuleBuffer", "SifLoadElfPart", "sceSifLoadElf", "sceSifLoadElfPart",
                             "fioOpen", "fioClose", "fioRead", "fioWrite", "fioLseek", "fioMkdir", "fioChdir",
                             "fioRmdir", "fioGetstat", "fioRemove", "sceSifSetDma", "isceSifSetDma",
                             "sceSifGetOtherData", "sceSifAddCmdHandler", "sceSifBindRpc", "sceSdRemote",
                             "sceSdRemoteInit", "sceSSyn_SetOutputMode", "sceSifAllocIopHeap"})
        EXPECT_NE(resolveOverrideHandler(name), nullptr) << name;
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x77), ps2_stubs::sceSifSetDma);
    // A negated call number leads to the same handler as the positive one.
    EXPECT_EQ(ps2_syscalls::syscallHandler(static_cast<uint32_t>(-0x77)), ps2_stubs::sceSifSetDma);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x76), ps2_stubs::sceSifDmaStat);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x78), ps2_stubs::sceSifSetDChain);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x79), ps2_stubs::sceSifSetReg);
    EXPECT_EQ(ps2_syscalls::syscallHandler(static_cast<uint32_t>(-0x7A)), ps2_stubs::sceSifGetReg);
}

TEST_F(SifTest, TheHostAdapterSharesTheScratchRings) {
    const uint32_t first = runtime.iopHost->allocScratchBlock(0);
    EXPECT_EQ(first, sif_rpc::kServerRingBase);
    call(ps2_syscalls::SifBindRpc, {0x200000, 0x80000701u, 0});
    // The bind took the block after the one handed to the host adapter, 128 bytes further on. With
    // separate counters both would have been given the same block.
    EXPECT_EQ(word(0x200000 + sif_rpc::client_block::kServer), sif_rpc::kServerRingBase + 128);
    // Kind 1 draws from the packet ring, which has its own position and 64-byte blocks, so the two
    // server blocks used above do not move it.
    EXPECT_EQ(runtime.iopHost->allocScratchBlock(1), sif_rpc::kPacketRingBase);
    EXPECT_EQ(runtime.iopHost->allocScratchBlock(1), sif_rpc::kPacketRingBase + 64);
}

}  // namespace
