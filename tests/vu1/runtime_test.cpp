// The runtime's VU entries: VIF-started VU1 programs with the guest's D/T enables and VPU-STAT
// bits and their XGKICK packets reaching the GIF collector, and VU0 microprograms from VCALLMS
// on the calling context's VU0 registers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/guest_abi.h"
#include "runtime/ps2_runtime.h"
#include "vu/vif_dma.h"
#include "vu/vu1_engine.h"
#include "tests/support/host_folder.h"
#include "tests/vu1/transform_program.h"
#include "tools/vuasm/vu_assembler.h"

namespace {

void assembleInto(uint8_t* micro, const char* source) {
    const vuasm::Program p = vuasm::assemble(source);
    ASSERT_TRUE(p.ok()) << p.error;
    const auto image = p.image();
    std::memcpy(micro, image.data(), image.size());
}

class VuRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize());
        runtime.memory.gifCollectorLink = &runtime.gifCollector;
        runtime.gifCollector.setSink([this](const uint8_t* bytes, uint32_t size) {
            packets.emplace_back(bytes, bytes + size);
        });
        insideScheduler = 1;  // no scheduler: the main context is the caller's
    }
    void TearDown() override { insideScheduler = 0; }

    gvr_test::ScopedHostFolder folder;  // the core subsystems open the memory cards there
    PS2Runtime runtime;
    std::vector<std::vector<uint8_t>> packets;
};

TEST_F(VuRuntime, Vu1HonoursTheDBitEnableAndReportsTheStop) {
    assembleInto(runtime.memory.vu1Micro, R"(
        nop[d] | iaddiu vi1, vi1, 1
        nop[e] | iaddiu vi1, vi1, 2
        nop    | nop
    )");
    R5900Context& ctx = runtime.mainContext;
    ctx.fbrst = vpu::kFbrstVu1StopOnD;
    runVu1Microprogram(&runtime, false, 0, 0, 0);
    EXPECT_EQ(ctx.vpuStat & (vpu::kStatVu1StoppedD | vpu::kStatVu1StoppedT), vpu::kStatVu1StoppedD);
    EXPECT_EQ(runtime.vu1.vi[1], 1u);
    runVu1Microprogram(&runtime, true, 0, 0, 0);  // MSCNT continues after the stop
    EXPECT_EQ(ctx.vpuStat & vpu::kStatVu1StoppedD, 0u);
    EXPECT_EQ(runtime.vu1.vi[1], 3u);

    ctx.fbrst = 0;  // disabled: the D bit does nothing
    runVu1Microprogram(&runtime, false, 0, 0, 0);
    EXPECT_EQ(ctx.vpuStat & vpu::kStatVu1StoppedD, 0u);
    EXPECT_EQ(runtime.vu1.vi[1], 6u);
}

TEST_F(VuRuntime, Vu1PacketsReachTheGifCollector) {
    assembleInto(runtime.memory.vu1Micro, kTransformSource);
    fillTransformData(runtime.memory.vu1Data, 8);
    runVu1Microprogram(&runtime, false, 0, 0, 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 16u + 8 * 16);
    EXPECT_EQ(runtime.gifCollector.pendingPackets(), 0u);
}

TEST_F(VuRuntime, VcallmsRunsVu0OnTheContextsRegisters) {
    assembleInto(runtime.memory.vu0Micro, R"(
        add.xyzw vf1, vf2, vf3 | iaddiu vi1, vi1, 1
        nop[e]                 | nop
        nop                    | nop
    )");
    R5900Context& ctx = runtime.mainContext;
    ctx.vf[2] = Vec4f{1.0f, 2.0f, 3.0f, 4.0f};
    ctx.vf[3] = Vec4f{-1.0f, 1.0f, 1.0f, 1.0f};
    ctx.vi[1] = -2;
    guestVu0CallMicroprogram(&runtime, runtime.memory.getRDRAM(), &ctx, 0);
    EXPECT_EQ(ctx.vf[1].x, 0.0f);
    EXPECT_EQ(ctx.vf[1].w, 5.0f);
    EXPECT_EQ(ctx.vi[1], -1);
    EXPECT_EQ(ctx.vu0Mac, 0x0008u);     // x is zero
    EXPECT_EQ(ctx.vu0Status, 0x041u);  // Z and ZS
    EXPECT_EQ(ctx.vf[0].w, 1.0f);
}

}  // namespace

namespace {

TEST_F(VuRuntime, OnTheVifWorkerTheEnablesComeFromTheGameThreadsLastControlWord) {
    assembleInto(runtime.memory.vu1Micro, "nop[t] | iaddiu vi1, vi1, 1\nnop[e] | nop\nnop | nop");
    assembleInto(runtime.memory.vu0Micro, "nop[e] | nop\nnop | nop");
    runtime.mainContext.fbrst = vpu::kFbrstVu1StopOnT;
    runVu0Microprogram(&runtime, &runtime.mainContext, 0);  // a game-thread VU entry sees FBRST
    insideScheduler = 0;                                     // as the VIF worker
    runVu1Microprogram(&runtime, false, 0, 0, 0);
    EXPECT_EQ(runtime.vu1StopBits.load(), vpu::kStatVu1StoppedT);
    EXPECT_EQ(guestVpuStat(&runtime, &runtime.mainContext) & vpu::kStatVu1StoppedT, vpu::kStatVu1StoppedT);
    EXPECT_EQ(runtime.vu1.pc, 8u);
}

}  // namespace

namespace {

TEST_F(VuRuntime, Vif0MscalAndMscntRunVu0) {
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    const vuasm::Program p = vuasm::assemble(R"(
        nop    | iaddiu vi1, vi1, 1
        nop[e] | nop
        nop    | nop
        nop    | iaddiu vi1, vi1, 10
        nop[e] | nop
        nop    | nop
    )");
    ASSERT_TRUE(p.ok()) << p.error;
    std::vector<uint32_t> stream = p.mpgCodes(0);
    stream.push_back(0x14000000u);  // MSCAL 0
    stream.push_back(0x17000000u);  // MSCNT
    R5900Context& ctx = runtime.mainContext;
    ctx.vi[1] = 100;
    vif0ProcessCommands(runtime.memory, reinterpret_cast<const uint8_t*>(stream.data()), stream.size() * 4);
    EXPECT_EQ(ctx.vi[1], 111);
    EXPECT_EQ(runtime.vu0.pc, 48u);
}

}  // namespace

namespace {

size_t comparedPackets = 0;
uint32_t comparedStart = 0;

TEST_F(VuRuntime, TheEngineComparisonSeesTheStartAndThePath1Packets) {
    Vu1EngineHooks hooks;
    hooks.comparePrepare = [](const void*, const uint8_t*, const uint8_t*, uint64_t, uint32_t start, uint32_t,
                              uint32_t, uint32_t) {
        comparedStart = start;
        return true;
    };
    hooks.compare = [](const void*, const uint8_t*, const std::vector<std::vector<uint8_t>>* packets) {
        comparedPackets = packets->size();
    };
    setVu1Engine(hooks);
    assembleInto(runtime.memory.vu1Micro, kTransformSource);
    fillTransformData(runtime.memory.vu1Data, 4);
    runVu1Microprogram(&runtime, false, 0, 0, 0);
    setVu1Engine(Vu1EngineHooks{});
    EXPECT_EQ(comparedStart, 0u);
    EXPECT_EQ(comparedPackets, 1u);
    EXPECT_EQ(packets.size(), 1u);  // the own run's packet still reaches the GS side
}

}  // namespace

namespace {

// A program of 15,000 one-tag packets, about 75,000 cycles: more than one cycle budget.
constexpr const char* kLongProgram = R"(
              nop    | iaddiu vi1, vi0, 15000
        loop: nop    | xgkick vi0
              nop    | iaddi vi1, vi1, -1
              nop    | nop
              nop    | ibne vi1, vi0, loop
              nop    | nop
              nop[e] | nop
              nop    | nop
)";

// FLUSHE, FLUSH and FLUSHA wait for the VU1 program that the cycle budget cut, and so does an
// MPG, which would otherwise overwrite microcode that is still running: every packet of the
// first program arrives and the second, uploaded over it, runs as uploaded. On the game
// thread's path (the VIF1 stream handled where it is written) and on the VIF worker.
TEST_F(VuRuntime, FlushCodesAndMpgFinishTheProgramTheBudgetCut) {
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    std::mutex sinkMutex;
    runtime.gifCollector.setSink([&](const uint8_t* bytes, uint32_t size) {
        std::lock_guard lock(sinkMutex);
        packets.emplace_back(bytes, bytes + size);
    });
    const vuasm::Program first = vuasm::assemble(kLongProgram);
    const vuasm::Program second = vuasm::assemble("nop | iaddiu vi5, vi0, 7\nnop[e] | nop\nnop | nop");
    ASSERT_TRUE(first.ok() && second.ok()) << first.error << second.error;
    const uint64_t tag[2] = {1ull << 15, 0};  // NLOOP 0, EOP: a packet of the tag alone
    std::memcpy(runtime.memory.vu1Data, tag, 16);

    const struct {
        const char* name;
        uint32_t wait;  // the code between the two programs, 0 for none
    } codes[] = {{"FLUSHE", 0x10000000u}, {"FLUSH", 0x11000000u}, {"FLUSHA", 0x13000000u}, {"MPG alone", 0}};
    for (const bool onWorker : {false, true}) {
        for (const auto& c : codes) {
            SCOPED_TRACE(std::string(c.name) + (onWorker ? " on the VIF worker" : " on the game thread"));
            packets.clear();
            runtime.vu1.vi[5] = 0;
            std::vector<uint32_t> stream = first.mpgCodes(0);
            stream.push_back(0x14000000u);  // MSCAL 0
            if (c.wait) stream.push_back(c.wait);
            const size_t waitEnd = stream.size();
            const std::vector<uint32_t> upload = second.mpgCodes(0);
            stream.insert(stream.end(), upload.begin(), upload.end());
            stream.push_back(0x14000000u);  // MSCAL 0: the second program
            auto send = [&](size_t begin, size_t end) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data() + begin);
                const uint32_t size = static_cast<uint32_t>((end - begin) * 4);
                if (!onWorker) return vif1ProcessCommands(runtime.memory, bytes, size);
                std::thread([&] {  // a game thread of its own hands the data to the worker
                    runtime.memory.markGameThread();
                    std::vector<DmaTransfer> transfer(1);
                    transfer[0].qwc = (size + 15) / 16;
                    transfer[0].data.assign(bytes, bytes + size);
                    ASSERT_TRUE(queueToVifWorker(runtime.memory, transfer, kVifWorkVif1));
                    runtime.memory.waitForVifIdle();
                }).join();
            };
            send(0, waitEnd);
            if (c.wait) {  // the code itself saw the program to its end
                EXPECT_EQ(packets.size(), 15000u);
                EXPECT_EQ(runtime.vu1.cutMidProgram, 0u);
            }
            send(waitEnd, stream.size());
            EXPECT_EQ(packets.size(), 15000u);
            EXPECT_EQ(runtime.vu1.vi[1], 0u);
            EXPECT_EQ(runtime.vu1.vi[5], 7u);
            EXPECT_EQ(runtime.vu1.cutMidProgram, 0u);
        }
    }
}

// A VIF1 MSCAL while the program before it is still running (cut by its cycle budget): the
// running program is finished first, so every one of its 15,000 packets arrives (about 75,000
// cycles, more than one budget), and then the second program runs.
TEST_F(VuRuntime, MscalFinishesTheProgramTheBudgetCut) {
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    runtime.gifCollector.setSink([this](const uint8_t* bytes, uint32_t size) { packets.emplace_back(bytes, bytes + size); });
    const vuasm::Program p = vuasm::assemble(R"(
              nop    | iaddiu vi1, vi0, 15000
        loop: nop    | xgkick vi0
              nop    | iaddi vi1, vi1, -1
              nop    | nop
              nop    | ibne vi1, vi0, loop
              nop    | nop
              nop[e] | nop
              nop    | nop
        second:
              nop    | iaddiu vi5, vi0, 7
              nop[e] | nop
              nop    | nop
    )");
    ASSERT_TRUE(p.ok()) << p.error;
    const uint64_t tag[2] = {1ull << 15, 0};  // NLOOP 0, EOP: a packet of the tag alone
    std::memcpy(runtime.memory.vu1Data, tag, 16);
    std::vector<uint32_t> stream = p.mpgCodes(0);
    stream.push_back(0x14000000u);      // MSCAL 0
    stream.push_back(0x14000000u | 8);  // MSCAL at pair 8, the second program
    vif1ProcessCommands(runtime.memory, reinterpret_cast<const uint8_t*>(stream.data()),
                        static_cast<uint32_t>(stream.size() * 4));
    EXPECT_EQ(packets.size(), 15000u);
    EXPECT_EQ(runtime.vu1.vi[1], 0u);
    EXPECT_EQ(runtime.vu1.vi[5], 7u);
    EXPECT_EQ(runtime.vu1.cutMidProgram, 0u);
}

}  // namespace
