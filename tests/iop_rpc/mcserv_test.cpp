// The built-in memory-card server behind the runtime's RPC entry: accepted by name when no IRX
// file exists, and answering the game's MCSERV calls with the card routines on a temporary
// memory-card folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/memcard.h"
#include "storage/memcard_detail.h"
#include "tests/kernel_sif/sif_fixture.h"

namespace {

using namespace sif_test;

constexpr uint32_t kSend = 0x210000;
constexpr uint32_t kReceive = 0x220000;
constexpr uint32_t kData = 0x230000;

class McservTest : public SifTest {
public:
    std::unique_ptr<HostFolders> folders;
    void SetUp() override {
        SifTest::SetUp();
        folders = std::make_unique<HostFolders>();
        memcard::detail::resetMemoryCardState();
        service->sidList = {0x8000F0F0};  // the fixture's stand-in gives up the card's ids
        runtime.iop->reset();
    }
    void TearDown() override {
        memcard::detail::resetMemoryCardState();
        folders.reset();
        SifTest::TearDown();
    }
    int32_t rpc(uint32_t function, uint32_t sendSize, uint32_t receiveSize = 4) {
        IopRpcRequest request;
        request.sid = 0x80000400;
        request.function = function;
        request.sendAddress = kSend;
        request.sendSize = sendSize;
        request.receiveAddress = kReceive;
        request.receiveSize = receiveSize;
        put(kReceive, 0xAAAAAAAA);
        lastReply = runtime.iopCallRpc(ram(), &ctx, request);
        return static_cast<int32_t>(word(kReceive));
    }
    // The 1,044-byte block of the path calls.
    void largeBlock(uint32_t flags, const std::string& path) {
        std::memset(ram() + kSend, 0, 1044);
        put(kSend + 8, flags);
        putText(kSend + 20, path);
    }
    void smallBlock(uint32_t fd, uint32_t count, uint32_t head, uint32_t buffer) {
        std::memset(ram() + kSend, 0, 48);
        put(kSend, fd);
        put(kSend + 12, count);
        put(kSend + 20, head);
        put(kSend + 24, buffer);
    }
    IopRpcReply lastReply;
};

TEST_F(McservTest, TheCardServerIsAcceptedByNameAndRunsTheCardRoutines) {
    // Inactive until the game loads the module: no built-in answer.
    EXPECT_FALSE(runtime.iopHasRpcServer(0x80000400));
    rpc(254, 0, 12);
    EXPECT_FALSE(lastReply.handled);

    const IopLoadOutcome loaded = runtime.iopLoadModule("cdrom0:\\MODULES\\MCSERV.IRX;1", nullptr, 0);
    EXPECT_EQ(loaded.moduleId, 0x40000000);
    EXPECT_EQ(loaded.startResult, 0);
    EXPECT_TRUE(runtime.iopHasRpcServer(0x80000480));

    put(kReceive + 8, 0x12345678);
    rpc(254, 0, 8);  // Init with room for two words of three
    EXPECT_TRUE(lastReply.handled);
    EXPECT_EQ(lastReply.servedByIop, 0u);
    EXPECT_EQ(word(kReceive + 4), 0x205u);
    EXPECT_EQ(word(kReceive + 8), 0x12345678u);

    largeBlock(0x40, "/SAVE");  // Open with 0x40 makes a directory
    EXPECT_EQ(rpc(2, 1044), 0);
    const std::filesystem::path card = memoryCardFolder(0);
    EXPECT_TRUE(std::filesystem::is_directory(card / "SAVE"));

    largeBlock(memcard::detail::kOpenCreate | memcard::detail::kOpenWrite, "/SAVE/DATA");
    const int32_t fd = rpc(2, 1044);
    ASSERT_GT(fd, 0);
    // Write with two head bytes from the parameter block, then the buffer's three.
    smallBlock(static_cast<uint32_t>(fd), 3, 2, kData);
    std::memcpy(ram() + kSend + 32, "ab", 2);
    std::memcpy(ram() + kData, "cde", 3);
    EXPECT_EQ(rpc(6, 48), 5);
    smallBlock(static_cast<uint32_t>(fd), 0, 0, 0);
    EXPECT_EQ(rpc(3, 48), 0);
    std::ifstream in(card / "SAVE" / "DATA", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "abcde");

    EXPECT_EQ(rpc(13, 100), -5);  // a short path block
    EXPECT_EQ(rpc(7, 48), -5);    // no such function
    EXPECT_EQ(rpc(18, 1044), 1024);
}

}  // namespace
