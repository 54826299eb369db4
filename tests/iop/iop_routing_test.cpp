// The facade's routing over a fake host: built-in services by the modules loaded, their
// argument blocks and replies, the SID table's duplicate rule; and the SIF library's DMA,
// commands, EE binds and reply copies.
#include <gtest/gtest.h>

#include "iop/iop_facade.h"
#include "iop/iop_service.h"
#include "iop/iop_sif.h"
#include "tests/iop/iop_test_host.h"

namespace {

using namespace iop_test;
using namespace vexa::iop::detail;

// Fills in the seven fields the tests vary and leaves the rest of the request at its defaults. The
// EE send range comes before the receive range, and a size of 0 stands for no data.
IopRpcRequest request(uint32_t sid, uint32_t function, uint32_t send, uint32_t sendSize, uint32_t receive,
                      uint32_t receiveSize) {
    IopRpcRequest r;
    r.sid = sid;
    r.function = function;
    r.sendAddress = send;
    r.sendSize = sendSize;
    r.receiveAddress = receive;
    r.receiveSize = receiveSize;
    return r;
}

// The word is copied out with memcpy, so the address needs no alignment. Nothing checks the range:
// four bytes from the address on must lie inside host.ee.
uint32_t eeWord(const TestHost& host, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, host.ee.data() + address, 4);
    return v;
}

// The same request is made before the load, while loaded and with a short buffer, so the order of
// the calls matters. The 8-byte receive area takes the version twice, at 0x100 and 0x104, and the
// word at 0x108 shows that nothing is written past the size given.
TEST(IopRouting, DbcmanAnswersItsVersionOnlyWhileLoaded) {
    TestHost host;
    IopFacade facade(host);
    EXPECT_FALSE(facade.callRpc(request(0x80001300, 0x80001363, 0, 0, 0x100, 8)).handled);
    ASSERT_EQ(facade.loadModule("rom0:DBCMAN", nullptr, 0).moduleId, 0x40000000);
    EXPECT_TRUE(facade.hasRpcServer(0x80001300));
    const IopRpcReply reply = facade.callRpc(request(0x80001300, 0x80001363, 0, 0, 0x100, 8));
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.replyAddress, 0x100u);
    EXPECT_EQ(eeWord(host, 0x100), 0x310u);
    EXPECT_EQ(eeWord(host, 0x104), 0x310u);
    EXPECT_EQ(eeWord(host, 0x108), 0u);
    EXPECT_TRUE(host.logged("[DBCMAN:HLE] check-version reply=0x310"));
    facade.callRpc(request(0x80001300, 0x80001363, 0, 0, 0x200, 3));  // no word fits
    const IopStatusSnapshot status = facade.statusSnapshot();
    ASSERT_EQ(status.services.size(), 3u);
    EXPECT_TRUE(status.services[1].active);
    ASSERT_EQ(status.services[1].metrics.size(), 4u);
    // Three calls were made, but the one before the load found no active service and is not
    // counted. The 3-byte request counts both as a query and as a failed reply.
    EXPECT_EQ(status.services[1].metrics[1].value, 2u);  // version queries
    EXPECT_EQ(status.services[1].metrics[2].value, 1u);  // failed replies

    uint32_t result = 1;
    // The id to stop is the one loadModule answered above. Stopping the module takes its SID away
    // again.
    EXPECT_TRUE(facade.stopModule(0x40000000, result));
    EXPECT_FALSE(facade.hasRpcServer(0x80001300));
}

TEST(IopRouting, McservBlocksBecomeCardCallsWithTheProtocolsAreas) {
    TestHost host;
    IopFacade facade(host);
    facade.loadModule("host0:mcserv.irx", nullptr, 0);  // no such file: accepted by name
    // Cleared so that index 0 below is the first card call an RPC makes, whatever the load did.
    host.cardCalls.clear();
    // Each card call answers 7, so the reply word tells how many calls were added up: 7 for one,
    // 14 for two.
    host.cardAnswer = [](const vexa::iop::IopMemoryCardRequest&) { return 7; };
    const uint32_t send = 0x1000, area = 0x2000;
    const uint32_t block[8] = {0, 1, 0, 0, 0, 0, 0, area};
    std::memcpy(host.ee.data() + send, block, sizeof block);
    // The 0xFF fill makes cleared bytes visible. Function 120 must zero bytes 0 to 63 and leave
    // byte 64 alone; function 1 then works at offset 144, and byte 191 is the last of 48 bytes
    // from there.
    std::memset(host.ee.data() + area, 0xFF, 256);

    facade.callRpc(request(0x80000400, 120, send, 48, 0x3000, 4));  // new GetInfo
    ASSERT_EQ(host.cardCalls.size(), 1u);
    EXPECT_EQ(host.cardCalls[0].operation, 1u);
    EXPECT_EQ(host.cardCalls[0].arguments[1], 0);
    EXPECT_EQ(host.cardCalls[0].arguments[2], static_cast<int32_t>(area));
    EXPECT_EQ(host.cardCalls[0].arguments[4], 0);
    EXPECT_EQ(host.ee[area + 63], 0);
    EXPECT_EQ(host.ee[area + 64], 0xFF);  // 64 bytes zeroed
    EXPECT_EQ(eeWord(host, 0x3000), 7u);

    facade.callRpc(request(0x80000400, 1, send, 48, 0x3000, 4));  // old GetInfo
    EXPECT_EQ(host.cardCalls[1].arguments[4], static_cast<int32_t>(area + 144));
    EXPECT_EQ(host.ee[area + 191], 0);

    // Write with 16 head bytes and no further bytes: two writes, the sum.
    const uint32_t write[6] = {5, 0, 0, 0, 0, 16};
    // This replaces the first 24 bytes of the block, and the last of its six words is the head
    // byte count of 16. The head bytes travel inside the block itself, at send + 32, which is the
    // address the first write must pass on.
    std::memcpy(host.ee.data() + send, write, sizeof write);
    facade.callRpc(request(0x80000400, 6, send, 48, 0x3000, 4));
    // Two GetInfo calls came before, so the two writes are entries 2 and 3. The second is made
    // even though its length is 0.
    ASSERT_EQ(host.cardCalls.size(), 4u);
    EXPECT_EQ(host.cardCalls[2].arguments[1], static_cast<int32_t>(send + 32));
    EXPECT_EQ(host.cardCalls[3].arguments[2], 0);
    EXPECT_EQ(eeWord(host, 0x3000), 14u);

    // An unknown function still gets a reply, -5, on each of the 40 calls, while the log stops at
    // 32 messages so that a guest repeating a bad call cannot flood it.
    for (int i = 0; i < 40; ++i) facade.callRpc(request(0x80000400, 7, send, 48, 0x3000, 4));
    EXPECT_EQ(static_cast<int32_t>(eeWord(host, 0x3000)), -5);
    EXPECT_EQ(host.count("MCSERV unknown RPC sid=0x80000400 function=0x7"), 32);
}

// Claims SID 0x80000701, which a built-in service also claims once LIBSD is loaded. It names no
// modules of its own.
class OtherService final : public IopService {
public:
    std::string_view name() const override { return "other"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return {}; }
    IopRpcReply handleRpc(const IopRpcRequest&) override { return IopRpcReply{true}; }
    // Static storage keeps the span answered by sids() valid after the call.
    static constexpr uint32_t kSids[1] = {0x80000701};
};

TEST(IopRouting, ADuplicateSidEmptiesTheTableWithAMessage) {
    TestHost host;
    IopFacade facade(host);
    // One claim on the SID is no conflict, so the error text is still empty here. The LIBSD load
    // brings in the second claim, and from then on neither service is reachable by that SID.
    facade.addService(std::make_unique<OtherService>());
    EXPECT_TRUE(facade.sidTableError().empty());
    facade.loadModule("rom0:LIBSD", nullptr, 0);
    EXPECT_EQ(facade.sidTableError(), "duplicate IOP SID 0x80000701 in core services");
    EXPECT_FALSE(facade.hasRpcServer(0x80000701));
    const auto diagnostics = facade.statusSnapshot().diagnostics;
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), facade.sidTableError()), diagnostics.end());
}

// --- the SIF library ---

class IopSifTest : public ::testing::Test {
protected:
    // The order of these members matters: the emulator takes a reference to the host, and iop
    // refers into the emulator.
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
    // Calls a sifcmd function, or a sifman one when man is set, as guest code would. Four
    // arguments go into a0 to a3 and the rest onto the stack above the 16 bytes the MIPS
    // convention reserves: with sp at 0x1F0000 the fifth is at 0x1F0010 and the sixth at 0x1F0014.
    // The answer is v0.
    uint32_t sif(uint16_t fn, std::vector<uint32_t> a, bool man = false) {
        IopCpuState c;
        c.r[29] = 0x1F0000;
        for (size_t i = 0; i < a.size(); ++i) {
            if (i < 4) c.r[4 + i] = a[i];
            else iop.memory.write32(0x1F0010 + 4 * static_cast<uint32_t>(i - 4), a[i]);
        }
        EXPECT_TRUE(man ? iop.sif.handleSifman(fn, c) : iop.sif.handleSifcmd(fn, c));
        return c.r[2];
    }
};

// The ids show what counts as a transfer: the DMA takes 1 and the command 2, the refused calls
// answer 0 and use none up, and the last DMA therefore gets 3.
TEST_F(IopSifTest, DmaAndCommandsShareTransferIdsAndCheckTheirSources) {
    iop.memory.writeBlock(0x5000, "abcdefgh", 8);
    const uint32_t one[4] = {0x5000, 0x100, 8, 0};
    iop.memory.writeBlock(0x6000, one, 16);
    EXPECT_EQ(sif(7, {0x6000, 1}, true), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(host.ee.data() + 0x100), 8), "abcdefgh");

    const uint32_t packet[4] = {0, 0, 0, 0x77};
    iop.memory.writeBlock(0x7000, packet, 16);
    EXPECT_EQ(sif(12, {0x80000010, 0x7000, 16, 0, 0, 0}), 2u);
    ASSERT_EQ(host.sifCommands.size(), 1u);
    EXPECT_EQ(host.sifCommands[0].id, 0x80000010u);
    EXPECT_EQ(host.sifCommands[0].packet[0], 16u);  // size word rewritten
    EXPECT_EQ(host.sifCommands[0].packet[12], 0x77u);  // option word kept
    // Fifteen bytes cannot hold the four header words, and 113 is over the upper limit. Neither
    // packet reaches the host.
    EXPECT_EQ(sif(12, {1, 0x7000, 15, 0, 0, 0}), 0u);
    EXPECT_EQ(sif(12, {1, 0x7000, 113, 0, 0, 0}), 0u);
    EXPECT_EQ(host.sifCommands.size(), 1u);

    // The second source was never written: nothing is copied, the first included.
    const uint32_t two[8] = {0x5000, 0x200, 8, 0, 0x9000, 0x300, 8, 0};
    iop.memory.writeBlock(0x6000, two, 32);
    EXPECT_EQ(sif(7, {0x6000, 2}, true), 0u);
    EXPECT_EQ(host.ee[0x200], 0);
    // The same table with a count of 1 leaves out the bad second entry, so the first one goes
    // through.
    EXPECT_EQ(sif(7, {0x6000, 1}, true), 3u);
}

TEST_F(IopSifTest, BindsToTheEeAreMarkedAndRepliesAreClampedToRam) {
    const uint8_t zeros[40]{};
    iop.memory.writeBlock(0x8000, zeros, 40);
    // The SID is given without its top bit, and the record gets 0x701 | 0x80000000 at offset 36.
    sif(15, {0x8000, 0x00000701});
    EXPECT_EQ(iop.memory.read32(0x8000 + 36), 0x80000701u);
    EXPECT_TRUE(host.logged("[IOP] sceSifBindRpc to EE sid=0x701 (marked bound)"));

    // A server whose function returns an address 128 bytes below the end of RAM.
    poke(iop, 0x1000, {as::lui(2, 0x801F), as::ori(2, 2, 0xFF80), as::ret, as::nop});
    // The buffer address 0xA0010000 masks to 0x10000 in RAM, where the send data is looked for
    // below.
    sif(17, {0x9000, 0x80000100, 0x1000, 0xA0010000, 0, 0, 0});  // KSEG1 buffer
    std::memset(host.ee.data() + 0x400, 0x11, 64);
    // The function answers 0x801FFF80, which is 0x1FFF80 in RAM, so 128 of the 256 bytes asked for
    // exist. The 0xEE fill proves that the remainder is cleared and not merely skipped.
    std::memset(host.ee.data() + 0x800, 0xEE, 256);
    const IopRpcReply reply = emulator.callRpc(request(0x80000100, 1, 0x400, 64, 0x800, 256));
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.noWaitSignal, 1);
    EXPECT_EQ(reply.doneSignal, 1);
    EXPECT_EQ(reply.servedByIop, 1u);
    EXPECT_EQ(iop.memory.read8(0x10000), 0x11);  // the send data reached the masked buffer
    EXPECT_EQ(host.ee[0x800 + 255], 0);          // the part beyond RAM is cleared
    EXPECT_EQ(iop.memory.read32(0x9000 + 32), 0x80000100u);
    // A server is removed by the address of its record, not by its SID.
    sif(24, {0x1234});  // matches no record
    EXPECT_TRUE(emulator.hasRpcServer(0x80000100));
    sif(24, {0x9000});
    EXPECT_FALSE(emulator.hasRpcServer(0x80000100));
}

TEST_F(IopSifTest, EeCommandsReachTheHandlerAModuleAdded) {
    // The handler copies the packet's word 4 to 0x3000 and its data argument to 0x3004.
    poke(iop, 0x1000, {as::lw(8, 4, 16), as::lui(9, 0), as::sw(8, 9, 0x3000), as::sw(5, 9, 0x3004), as::ret,
                       as::nop});
    // Sixteen header bytes and one data word; the handler reads that word at offset 16.
    uint8_t packet[20]{};
    packet[16] = 0x42;
    EXPECT_FALSE(emulator.deliverSifCommand(0x12, packet, sizeof packet));
    // The third argument, 0x99, is handed to the handler in a1 on each delivery, with the packet
    // address in a0.
    sif(10, {0x12, 0x1000, 0x99});  // sceSifAddCmdHandler
    EXPECT_TRUE(emulator.deliverSifCommand(0x12, packet, sizeof packet));
    EXPECT_EQ(iop.memory.read32(0x3000), 0x42u);
    EXPECT_EQ(iop.memory.read32(0x3004), 0x99u);
    EXPECT_FALSE(emulator.deliverSifCommand(0x12, packet, 8));  // shorter than a header
    sif(11, {0x12});
    EXPECT_FALSE(emulator.deliverSifCommand(0x12, packet, sizeof packet));
}

}  // namespace
