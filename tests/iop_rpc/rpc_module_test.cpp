// End to end: the EE kernel's SIF RPC client binds and calls a server that an IRX module's
// thread registered; the server function runs on the IOP interpreter, signals a semaphore that
// another IOP thread waits on, and its reply lands in EE memory.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "iop/iop_emulator_impl.h"
#include "tests/kernel_sif/sif_fixture.h"

namespace {

using namespace sif_test;
using vexa::iop::detail::IopThreadState;

constexpr uint32_t kSid = 0x80001234;
constexpr uint32_t kClient = 0x200000;
constexpr uint32_t kSend = 0x210000;
constexpr uint32_t kReceive = 0x220000;

class RpcModuleTest : public SifTest {
public:
    std::unique_ptr<HostFolders> folders;
    void SetUp() override {
        SifTest::SetUp();
        folders = std::make_unique<HostFolders>();
        std::filesystem::copy_file(std::string(GVR_TEST_BINARY_DIR) + "/guest/iop/fixrpc.irx",
                                   folders->dir.path / "host" / "fixrpc.irx");
    }
    void TearDown() override {
        folders.reset();
        SifTest::TearDown();
    }
    vexa::iop::detail::IopEmulator::Impl& iop() { return runtime.iop->emulator().impl(); }
};

TEST_F(RpcModuleTest, AnEeCallReachesTheModulesServerAndItsThreads) {
    const IopLoadOutcome loaded = runtime.iopLoadModule("host0:fixrpc.irx", nullptr, 0);
    ASSERT_EQ(loaded.moduleId, 1);
    EXPECT_EQ(loaded.startResult, 0);
    EXPECT_FALSE(runtime.iopHasRpcServer(kSid));  // the server thread has not run yet

    runtime.iopAdvance(800000);  // 100,000 IOP cycles
    ASSERT_TRUE(runtime.iopHasRpcServer(kSid));
    EXPECT_EQ(iop().kernel.thread(1)->state, IopThreadState::Sleep);  // in sceSifRpcLoop
    EXPECT_EQ(iop().kernel.thread(2)->state, IopThreadState::Sema);   // waiting for a signal

    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {kClient, kSid, 0}), 0);
    ASSERT_NE(word(kClient + sif_rpc::client_block::kServer), 0u);

    const uint32_t words[4] = {1, 2, 3, 4};
    std::memcpy(ram() + kSend, words, sizeof words);
    put(kReceive, 0xDEADBEEF);
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClient, 1, 0, kSend, 16, kReceive, 16, 0}), 0);
    EXPECT_EQ(word(kReceive), 10u);  // the sum, with no count yet
    EXPECT_EQ(word(kReceive + 4), 2u);  // the rest of the server's buffer comes back too
    EXPECT_EQ(iop().kernel.thread(2)->state, IopThreadState::Ready);  // signalled

    runtime.iopAdvance(800000);
    EXPECT_EQ(iop().kernel.thread(2)->state, IopThreadState::Sema);  // counted, waits again
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClient, 2, 0, kSend, 0, kReceive, 4, 0}), 0);
    EXPECT_EQ(word(kReceive), 1u);
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClient, 1, 0, kSend, 16, kReceive, 16, 0}), 0);
    EXPECT_EQ(word(kReceive), 11u);
    EXPECT_TRUE(service->calls.empty());  // no built-in service was asked

    // Stopping the module removes its server and threads.
    uint32_t result = 0;
    EXPECT_EQ(runtime.iopStopModule(1, result), 1);
    EXPECT_FALSE(runtime.iopHasRpcServer(kSid));
    EXPECT_EQ(iop().kernel.threadCount(), 0u);
}

}  // namespace
