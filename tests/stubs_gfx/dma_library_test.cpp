// The DMA library on the emulated DMAC: channel lookup, register writes in order, the byte size
// rule capped at the 16-bit QWC, completion of sends the DMAC did not run, the
// send marks of sceDmaSync, the environment record, and GVR_SHADOWFIX per child process.
#include "tests/stubs_gfx/gfx_fixture.h"
#include "tests/support/child_process.h"

#include <string>

namespace {

constexpr uint32_t kVif1 = 0x10009000, kGif = 0x1000A000;

class DmaLibrary : public GfxTest {};

TEST_F(DmaLibrary, ChannelArgumentForms) {
    putWord(0x10, 0x10009000);
    putWord(0x104, 0x1000A000);  // the second word of a channel record
    const struct {
        uint32_t argument, base;
    } cases[] = {{2, kGif}, {kGif, kGif}, {0x1000A010, kGif}, {9, 0x1000D400}, {0x10, kVif1},
                 {0x100, kGif}, {0x12345678, 0}, {0x01FFFFFE, 0}, {0x40001000, 0}};
    for (const auto& c : cases) {
        args({c.argument});
        call(ps2_stubs::sceDmaGetChan);
        EXPECT_EQ(v0(), c.base) << std::hex << c.argument;
    }
}

TEST_F(DmaLibrary, ChainSendWritesTheChannelInOrder) {
    putQuad(0x200000, 0x70000000, 0);  // end tag, no data
    recordIo();
    args({1, 0x80200000});
    call(ps2_stubs::sceDmaSend);
    EXPECT_EQ(v0s(), 0);
    const std::vector<Write> expected = {
        {kVif1 + 0x20, 0}, {kVif1 + 0x10, 0}, {kVif1 + 0x30, 0x200000}, {kVif1, 0x185}};
    EXPECT_EQ(writesIn(kVif1, kVif1 + 0xFF), expected);

    const struct {
        uint32_t tag, tadr;
    } tags[] = {{0xF0000100, 0x70000100}, {0x70000100, 0x70000100}, {0x80123450, 0x00123450}};
    for (const auto& t : tags) {
        writes.clear();
        args({1, t.tag});
        call(ps2_stubs::sceDmaSend);
        const auto w = writesIn(kVif1 + 0x30, kVif1 + 0x30);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].second, t.tadr);
    }
}

TEST_F(DmaLibrary, NormalSendSizeRuleCapsAtTheQwcLimit) {
    recordIo();
    // Below 0x10000 the size is a quadword count, from there on a byte count (rounded up), and
    // one transfer of at most 0xFFFF quadwords.
    const struct {
        uint32_t size, qwc;
    } cases[] = {{0x20, 0x20},       {0x21, 0x21},       {0xFFFF, 0xFFFF},  {0x10000, 0x1000},
                 {0x10001, 0x1001},  {0x20000, 0x2000},  {0x200000, 0xFFFF}, {0xFFFFFFFF, 0xFFFF}};
    for (const auto& c : cases) {
        writes.clear();
        args({0, 0x00300000, c.size});
        call(ps2_stubs::sceDmaSendN);
        EXPECT_EQ(v0s(), 0);
        const std::vector<Write> expected = {{0x10008020, c.qwc}, {0x10008010, 0x300000}, {0x10008030, 0x300000},
                                             {0x10008000, 0x181}};
        EXPECT_EQ(writesIn(0x10008000, 0x100080FF), expected) << std::hex << c.size;
    }
}

TEST_F(DmaLibrary, BadChannelsAndMissingRuntimeFail) {
    args({0x12345678, 0x100000, 0x10});
    call(ps2_stubs::sceDmaSendN);
    EXPECT_EQ(v0s(), -1);
    args({2, 0x100000});
    ps2_stubs::sceDmaSend(rdram, &ctx, nullptr);
    EXPECT_EQ(v0s(), -1);
    args({2, 0});
    ps2_stubs::sceDmaSync(rdram, &ctx, nullptr);
    EXPECT_EQ(v0s(), -1);
}

TEST_F(DmaLibrary, SendTheDmacDidNotRunIsFinishedOnce) {
    // DMAC switched off: the start is ignored; the library finishes the channel itself.
    runtime->memory.writeIoRegister(0x1000E000, 0);
    putQuad(0x200000, 0x70000000, 0);
    args({2, 0x200000});
    call(ps2_stubs::sceDmaSend);
    EXPECT_EQ(runtime->memory.peekIoRegister(kGif) & 0x100, 0u);

    // A send the DMAC ran: its completion is raised by the send and not left in the list for
    // the next guest store to raise again.
    runtime->memory.writeIoRegister(0x1000E000, 1);
    putQuad(0x200000, 0x70000002, 0);  // end tag with a REGLIST packet behind it
    putQuad(0x200010, 1 | uint64_t{1} << 15 | uint64_t{1} << 58 | uint64_t{1} << 60, 0x1);
    putQuad(0x200020, 0x80808080, 0);
    args({2, 0x200000});
    call(ps2_stubs::sceDmaSend);
    EXPECT_EQ(runtime->memory.peekIoRegister(kGif) & 0x100, 0u);
    EXPECT_TRUE(runtime->memory.takePendingInterrupts().empty());
}

TEST_F(DmaLibrary, SyncConsumesTheSendMark) {
    putQuad(0x200000, 0x70000000, 0);
    args({1, 0x200000});
    call(ps2_stubs::sceDmaSend);
    args({1, 1});
    call(ps2_stubs::sceDmaSync);
    EXPECT_EQ(v0s(), 1);
    call(ps2_stubs::sceDmaSync);
    EXPECT_EQ(v0s(), 0);

    args({1, 0x200000});
    call(ps2_stubs::sceDmaSend);
    args({1, 0});
    call(ps2_stubs::sceDmaSync);
    EXPECT_EQ(v0s(), 0);
    args({1, 1});
    call(ps2_stubs::sceDmaSync);
    EXPECT_EQ(v0s(), 0);
}

TEST_F(DmaLibrary, EnvironmentRecord) {
    const uint8_t env[20] = {3, 1, 0, 2, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0};
    std::memcpy(rdram + 0x1000, env, 20);
    recordIo();
    args({0x1000});
    call(ps2_stubs::sceDmaPutEnv);
    EXPECT_EQ(v0s(), 0);
    const uint32_t dctrl = runtime->memory.peekIoRegister(0x1000E000);
    EXPECT_EQ((dctrl >> 4) & 3, 3u);
    EXPECT_EQ((dctrl >> 6) & 3, 1u);
    EXPECT_EQ(dctrl & 0x302, 0x102u);  // release on, cycle 1
    const std::vector<Write> expected = {{0x1000E000, dctrl}, {0x1000E020, 0x11}, {0x1000E030, 0x22},
                                         {0x1000E050, 0x33}, {0x1000E040, 0x44}};
    EXPECT_EQ(writesIn(0x1000E000, 0x1000E0FF), expected);

    args({0x2000});
    call(ps2_stubs::sceDmaGetEnv);
    EXPECT_EQ(v0(), 0x2000u);
    EXPECT_EQ(std::memcmp(rdram + 0x2000, env, 20), 0);

    const struct {
        uint8_t index, value;
        int32_t result;
    } bad[] = {{0, 10, -1}, {1, 10, -2}, {2, 10, -3}, {3, 7, -4}};
    for (const auto& b : bad) {
        std::memcpy(rdram + 0x1000, env, 20);
        rdram[0x1000 + b.index] = b.value;
        writes.clear();
        args({0x1000});
        call(ps2_stubs::sceDmaPutEnv);
        EXPECT_EQ(v0s(), b.result);
        EXPECT_TRUE(writes.empty());
    }
    // A record that would run past the end of RAM.
    args({0x01FFFFF0});
    call(ps2_stubs::sceDmaPutEnv);
    EXPECT_EQ(v0s(), -1);
    EXPECT_TRUE(writes.empty());

    runtime->memory.writeIoRegister(0x1000E060, 0x4567);
    args({0xFFFFFFFF});
    call(ps2_stubs::sceDmaPutStallAddr);
    EXPECT_EQ(v0(), 0x4567u);
    EXPECT_EQ(runtime->memory.peekIoRegister(0x1000E060), 0x4567u);
}

// sceDmaSendI(9, 0x100000, 4 quadwords) as interleave or, with GVR_SHADOWFIX=0, as chain send.
std::string interleaveSendWrites() {
    PS2Runtime runtime;
    if (!runtime.memory.initialize()) return "no memory";
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    runtime.memory.ioWriteObserverUser = &writes;
    runtime.memory.ioWriteObserver = [](void* user, uint32_t a, uint32_t v) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(a, v);
    };
    R5900Context ctx{};
    ctx.gpr[reg::a0].w[0] = 9;
    ctx.gpr[reg::a1].w[0] = 0x100000;
    ctx.gpr[reg::a2].w[0] = 4;
    ps2_stubs::sceDmaSendI(runtime.memory.getRDRAM(), &ctx, &runtime);
    std::string out;
    for (const auto& [a, v] : writes) {
        if (a < 0x1000D400 || a > 0x1000D430) continue;
        char line[48];
        std::snprintf(line, sizeof line, "%x=%x ", a, v);
        out += line;
    }
    return out;
}

TEST(DmaLibraryEnv, ShadowFixSwitchesScratchpadInterleave) {
    const auto on = testing_support::runInChild({{"GVR_SHADOWFIX", nullptr}}, interleaveSendWrites);
    EXPECT_EQ(on.output, "1000d420=4 1000d410=100000 1000d430=100000 1000d400=189 ");
    const auto off = testing_support::runInChild({{"GVR_SHADOWFIX", "0"}}, interleaveSendWrites);
    EXPECT_EQ(off.output, "1000d420=0 1000d410=0 1000d430=100000 1000d400=185 ");
}

}  // namespace

namespace {

// On the game thread with the VIF worker on: a long VIF1 chain is handed to the worker, and the
// waits of sceDmaSync and sceGsSyncPath return only when the worker has finished it.
std::string pendingWorkAfterWaits() {
    const gvr_test::ScopedHostFolder folder;
    PS2Runtime runtime;
    if (!runtime.memory.initialize() || !runtime.syncCoreSubsystems()) return "no memory";
    runtime.memory.markGameThread();
    uint8_t* rdram = runtime.memory.getRDRAM();
    const uint64_t tag = 0x70000000u | 0x8000;  // end tag, 32,768 quadwords of VIF NOPs
    std::memcpy(rdram + 0x200000, &tag, 8);
    std::string out;
    for (auto sync : {ps2_stubs::sceDmaSync, ps2_stubs::sceGsSyncPath}) {
        R5900Context ctx{};
        ctx.gpr[reg::a0].w[0] = 1;
        ctx.gpr[reg::a1].w[0] = 0x200000;
        ps2_stubs::sceDmaSend(rdram, &ctx, &runtime);
        ctx.gpr[reg::a0].w[0] = sync == ps2_stubs::sceDmaSync ? 1 : 0;
        ctx.gpr[reg::a1].w[0] = 0;
        sync(rdram, &ctx, &runtime);
        out += std::to_string(ctx.gpr[reg::v0].sw[0]) + ":" + std::to_string(runtime.memory.vifPending.load()) + " ";
    }
    return out;
}

TEST(DmaLibraryWorker, WaitsEndWithTheWorkerIdle) {
    const auto r = testing_support::runInChild({{"GVR_VIFSINCRONO", nullptr}}, pendingWorkAfterWaits);
    EXPECT_EQ(r.output, "0:0 0:0 ");
}

}  // namespace
