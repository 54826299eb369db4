// SIF RPC client: binding, EE-side servers and queues, the call with its completion.
#include "tests/kernel_sif/sif_fixture.h"

#include <string>

namespace {

using namespace sif_test;
using namespace sif_rpc;
using kernel_test::kCodeBase;

// The SID that the fixture's fake service answers to, so calls bound to it reach the service's
// onCall. Other SIDs in these tests have no IOP server, and such calls end in the fallback reply
// or in a server registered on the EE.
constexpr uint32_t kServedSid = 0x80000701;
// The client blocks are 0x100 bytes apart, which leaves room for the 40 bytes of each.
constexpr uint32_t kClientA = 0x200000;
constexpr uint32_t kClientB = 0x200100;
constexpr uint32_t kSendBuffer = 0x210000;
constexpr uint32_t kReceiveBuffer = 0x220000;

// Plays a service that handles the request: it fills the whole receive buffer with one byte value,
// so a test can tell its data from the fallback's, and names that buffer as the place of the
// reply.
IopRpcReply servedReply(uint8_t* ram, const IopRpcRequest& request, uint8_t fill) {
    std::memset(ram + request.receiveAddress, fill, request.receiveSize);
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    return reply;
}

TEST_F(SifTest, BindingFindsTheIopServerThroughOneProxyBlock) {
    // Binding to an unknown SID is not an error. The call returns 0, and the client sees from the
    // server word, which stays 0, that nobody answers yet.
    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {kClientA, 0x1234, 0}), 0);
    EXPECT_EQ(word(kClientA + client_block::kServer), 0u);
    EXPECT_EQ(lastHistory().server, 0u);
    EXPECT_EQ(static_cast<int32_t>(word(kClientA + client_block::kSemaphore)), -1);

    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0}), 0);
    const uint32_t proxy = word(kClientA + client_block::kServer);
    EXPECT_EQ(proxy, kServerRingBase);
    // The first word of a proxy block holds the SID it stands for.
    EXPECT_EQ(word(proxy), kServedSid);
    const uint32_t firstId = word(kClientA + client_block::kRpcId);
    // Binding again gives the client a new RPC id but keeps the proxy.
    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0}), 0);
    EXPECT_NE(word(kClientA + client_block::kRpcId), firstId);
    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {kClientB, kServedSid, 0}), 0);
    EXPECT_EQ(word(kClientB + client_block::kServer), proxy);
    // Three successful binds took a single block from the ring, because the proxy is shared per
    // SID.
    EXPECT_EQ(sifRpcState().serverIndex, 1u);
}

TEST_F(SifTest, AProxySlotReusedByTheRingIsNeverWrittenThroughItsOldSid) {
    service->onCall = [this](const IopRpcRequest& r) { return servedReply(ram(), r, 0x5A); };
    call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0});
    const uint32_t proxy = word(kClientA + client_block::kServer);
    // The proxy sits in slot 0 and the ring position is 1. With 512 blocks, this many allocations
    // use slots 1 to 511 and then slot 0 again, so the last one takes over the proxy's slot.
    for (uint32_t i = 0; i < kServerBlockCount; ++i) allocScratchBlock(ram(), 0);
    // The slot now belongs to someone else, whose data even begins with the same word.
    std::memset(ram() + proxy, 0xEE, kServerBlockSize);
    put(proxy, kServedSid);

    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClientA, 1, 0, kSendBuffer, 16, kReceiveBuffer, 16, 0}), 0);
    // Starts at 4 because the test itself wrote the first word. Any other changed byte would mean
    // that the call had written through the old address.
    for (uint32_t i = 4; i < kServerBlockSize; ++i) ASSERT_EQ(ram()[proxy + i], 0xEE) << i;
    // The call noticed that its proxy was gone, took a new block and stored it in the client
    // before the service was asked, so the request already carries the new address.
    const uint32_t fresh = word(kClientA + client_block::kServer);
    EXPECT_NE(fresh, proxy);
    EXPECT_EQ(word(fresh), kServedSid);
    ASSERT_EQ(service->calls.size(), 1u);
    EXPECT_EQ(service->calls[0].server, fresh);
    EXPECT_EQ(ram()[kReceiveBuffer], 0x5A);

    call(ps2_syscalls::SifBindRpc, {kClientB, kServedSid, 0});
    EXPECT_EQ(word(kClientB + client_block::kServer), fresh);
}

TEST_F(SifTest, AProxyKeepsItsSlotThrough511FurtherRingUses) {
    call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0});
    const uint32_t proxy = word(kClientA + client_block::kServer);
    // One allocation fewer than in the test above: slots 1 to 511 are used and slot 0 is not
    // reached, so the proxy is still valid.
    for (uint32_t i = 0; i < kServerBlockCount - 1; ++i) allocScratchBlock(ram(), 0);
    call(ps2_syscalls::SifBindRpc, {kClientB, kServedSid, 0});
    EXPECT_EQ(word(kClientB + client_block::kServer), proxy);
}

TEST_F(SifTest, ABlockingCallServedOnTheIopSideRepliesAndIsRecorded) {
    service->onCall = [this](const IopRpcRequest& r) { return servedReply(ram(), r, 0x77); };
    call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0});
    std::memset(ram() + kSendBuffer, 0x11, 32);
    // The arguments are the client, function number, mode, send buffer and size, receive buffer
    // and size, and end function. Mode 0 blocks, mode 1 does not wait.
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClientA, 9, 0, kSendBuffer, 32, kReceiveBuffer, 16, 0}), 0);
    ASSERT_EQ(service->calls.size(), 1u);
    const IopRpcRequest& request = service->calls[0];
    EXPECT_EQ(request.sid, kServedSid);
    EXPECT_EQ(request.function, 9u);
    EXPECT_EQ(request.sendAddress, kSendBuffer);
    EXPECT_EQ(request.sendSize, 32u);
    EXPECT_EQ(request.receiveAddress, kReceiveBuffer);
    EXPECT_EQ(request.receiveSize, 16u);
    EXPECT_GE(request.bindingSerial, 1u);
    EXPECT_EQ(ram()[kReceiveBuffer + 15], 0x77);
    // 0 means that the client is idle again; while a call is still running the answer is 1.
    EXPECT_EQ(call(ps2_syscalls::SifCheckStatRpc, {kClientA}), 0);
    const RpcHistoryEntry& entry = lastHistory();
    EXPECT_STREQ(entry.operation, "CallRpc");
    EXPECT_EQ(entry.flags, history_flag::kHle);
    // The history keeps its own copy of the received bytes, so an entry can still be read after
    // the guest has reused the buffer.
    EXPECT_EQ(entry.receiveCaptured, 16u);
    EXPECT_EQ(entry.receiveBytes[0], 0x77);
}

// The reply to an unserved call depends on the send data. With 64 bytes sent and room for 32, the
// first 32 are copied; with nothing to send, the 32 bytes are zeroed.
TEST_F(SifTest, UnservedCallsGetACopyOfTheSendDataOrZeros) {
    struct Case {
        uint32_t send;
        uint32_t sendSize;
        uint32_t receiveSize;
        uint32_t flag;
        uint8_t expected;
    } cases[] = {
        {kSendBuffer, 64, 32, history_flag::kFallbackCopy, 0x42},
        {0, 0, 32, history_flag::kFallbackZero, 0x00},
    };
    for (const Case& c : cases) {
        // Both buffers are filled again for each case. Otherwise the second case would start from
        // the first one's reply, and 0x99 would no longer mark the bytes that must stay untouched.
        std::memset(ram() + kSendBuffer, 0x42, 64);
        std::memset(ram() + kReceiveBuffer, 0x99, 64);
        EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClientA, 0x7E57, 0, c.send, c.sendSize, kReceiveBuffer,
                                                  c.receiveSize, 0}),
                  0);
        EXPECT_EQ(ram()[kReceiveBuffer], c.expected);
        EXPECT_EQ(ram()[kReceiveBuffer + 31], c.expected);
        EXPECT_EQ(ram()[kReceiveBuffer + 32], 0x99);  // nothing beyond the receive size
        EXPECT_EQ(lastHistory().flags, history_flag::kUnhandled | c.flag);
        EXPECT_EQ(sifRpcState().clients[kClientA].sid, 0u);  // a call on a never-bound client
    }
}

TEST_F(SifTest, AnUnservedCallIsTracedOnceAndCopiesAreCutAtOneMebibyte) {
    std::memset(ram() + kSendBuffer, 0xAB, 64);
    testing::internal::CaptureStderr();
    call(ps2_syscalls::SifCallRpc, {kClientA, 0x7A11, 0, kSendBuffer, 64, kReceiveBuffer, 32, 0});
    call(ps2_syscalls::SifCallRpc, {kClientA, 0x7A11, 0, kSendBuffer, 64, kReceiveBuffer, 32, 0});
    // There is no send data, so this one takes the zeroing path. 0x300000 is 3145728 bytes, and
    // the limit of 1048576 cuts it to a third.
    call(ps2_syscalls::SifCallRpc, {kClientA, 0x7A12, 0, 0, 0, 0x400000, 0x300000, 0});
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching from the front and from the back must meet at the same position, which holds only
    // if the text does not occur a second time.
    EXPECT_EQ(err.find("[IOP/RPC trace:unhandled] sid=0x0 rpc=0x7a11"), err.rfind("[IOP/RPC trace:unhandled] sid=0x0 rpc=0x7a11"));
    // The trace shows the first 16 of the 64 bytes sent.
    EXPECT_NE(err.find("sendBytes=[AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB]"), std::string::npos);
    EXPECT_NE(err.find("clamping zero size from 3145728 to 1048576 bytes (dst=0x400000)"), std::string::npos);
}

TEST_F(SifTest, ANoWaitCallWhoseReplyCarriesBothFlagsSignalsTwice) {
    service->onCall = [this](const IopRpcRequest& r) {
        IopRpcReply reply = servedReply(ram(), r, 1);
        reply.noWaitSignal = 1;
        reply.doneSignal = 1;
        reply.servedByIop = 1;
        return reply;
    };
    sched().syncCallingContext(&ctx, ram());  // starting the scheduler clears its objects
    const int32_t sema = sched().createSema(0, 10, 0, 0);
    ASSERT_NE(sched().findSema(sema), nullptr);
    call(ps2_syscalls::SifBindRpc, {kClientA, kServedSid, 0});
    // This has to follow the bind, which sets the client's semaphore to -1.
    put(kClientA + client_block::kSemaphore, static_cast<uint32_t>(sema));
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClientA, 1, 1, 0, 0, kReceiveBuffer, 4, 0}), 0);
    // The no-wait flag and the done flag signal once each, so the count goes from 0 to 2.
    EXPECT_EQ(sched().findSema(sema)->count, 2);
    // A blocking call ignores the no-wait flag: only the done flag signals.
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {kClientA, 1, 0, 0, 0, kReceiveBuffer, 4, 0}), 0);
    EXPECT_EQ(sched().findSema(sema)->count, 3);

    // The end parameter stands in for a client semaphore of -1; an address there signals nothing.
    put(kClientA + client_block::kSemaphore, 0xFFFFFFFFu);
    put(0x1F80000, static_cast<uint32_t>(sema));  // end parameter, first stack word
    call(ps2_syscalls::SifCallRpc, {kClientA, 1, 1, 0, 0, kReceiveBuffer, 4, 0});
    // The end parameter took the place of the semaphore: both flags signal again, 3 + 2 = 5.
    EXPECT_EQ(sched().findSema(sema)->count, 5);
}

TEST_F(SifTest, BlocksOutsideGuestMemoryAreRefused) {
    // 0x1FFFFF0 + 40 is 0x2000018, which is 24 bytes past the 32 MiB of guest RAM.
    const uint32_t crossing = 0x1FFFFF0;  // a 40-byte block that runs past the end of RAM
    EXPECT_EQ(call(ps2_syscalls::SifBindRpc, {crossing, kServedSid, 0}), -1);
    EXPECT_EQ(lastHistory().flags, history_flag::kBadClient);
    EXPECT_EQ(call(ps2_syscalls::SifCallRpc, {crossing, 1, 1, 0, 0, 0, 0, 0}), -1);
    // A refused call is still recorded, and the no-wait mode is noted next to the reason for the
    // refusal.
    EXPECT_EQ(lastHistory().flags, history_flag::kBadClient | history_flag::kNoWait);
    EXPECT_EQ(lastHistory().result, -1);
    EXPECT_TRUE(service->calls.empty());
    // Only 48 bytes are left below 0x2000000 here, and 16 for the queue in the next call, which is
    // too little for either block.
    EXPECT_EQ(call(ps2_syscalls::SifRegisterRpc, {0x1FFFFD0, 5, 0, 0, 0, 0, 0}), -1);
    EXPECT_EQ(call(ps2_syscalls::SifSetRpcQueue, {0x1FFFFF0, 1}), -1);
}

TEST_F(SifTest, TheHistoryKeepsTheLatest256Events) {
    // One event more than the history holds. An event goes to slot sequence % 256, so number 257
    // replaces number 1 in slot 1, and the numbers 2 to 257 remain.
    for (int i = 0; i < 257; ++i) call(ps2_syscalls::SifBindRpc, {kClientA, 0x1234, 0});
    const SifRpcState& s = sifRpcState();
    EXPECT_EQ(s.historyCounter, 257u);
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (const RpcHistoryEntry& e : s.history) {
        lowest = std::min(lowest, e.sequence);
        highest = std::max(highest, e.sequence);
    }
    EXPECT_EQ(lowest, 2u);
    EXPECT_EQ(highest, 257u);
}

TEST_F(SifTest, ServersJoinTheirQueueOnceAndRepointBoundClients) {
    constexpr uint32_t queue = 0x230000, second = 0x230100, s1 = 0x231000, s2 = 0x231100;
    EXPECT_EQ(call(ps2_syscalls::SifSetRpcQueue, {queue, 7}), 0);
    EXPECT_EQ(call(ps2_syscalls::SifSetRpcQueue, {second, 8}), 0);
    EXPECT_EQ(word(queue + queue_block::kNextQueue), second);
    // Bound before any server for 0x55 exists. Registering the server then has to find this client
    // and fill in its server and buffer words, since the client does not bind again.
    call(ps2_syscalls::SifBindRpc, {kClientA, 0x55, 0});
    EXPECT_EQ(call(ps2_syscalls::SifRegisterRpc, {s1, 0x55, 0x100200, 0x240000, 0, 0x250000, queue}), 0);
    EXPECT_EQ(word(kClientA + client_block::kServer), s1);
    EXPECT_EQ(word(kClientA + client_block::kBuffer), 0x240000u);
    EXPECT_EQ(word(kClientA + client_block::kCBuffer), 0x250000u);
    // Registering the same server again must leave the list as it is. Appending it a second time
    // would link s1 to itself, and a walk along the queue would not end.
    call(ps2_syscalls::SifRegisterRpc, {s1, 0x55, 0x100200, 0x240000, 0, 0x250000, queue});
    EXPECT_EQ(word(queue + queue_block::kFirstServer), s1);
    EXPECT_EQ(word(s1 + server_block::kLink), 0u);
    call(ps2_syscalls::SifRegisterRpc, {s2, 0x56, 0, 0, 0, 0, queue});
    EXPECT_EQ(word(s1 + server_block::kLink), s2);

    // Removal returns the address of the removed block, or 0 if it was not in the queue. As s1 was
    // first, the queue's head moves on to s2.
    EXPECT_EQ(call(ps2_syscalls::SifRemoveRpc, {s1, queue}), s1);
    EXPECT_EQ(word(queue + queue_block::kFirstServer), s2);
    EXPECT_EQ(call(ps2_syscalls::SifRemoveRpc, {s1, queue}), 0);
    EXPECT_EQ(call(ps2_syscalls::SifRemoveRpcQueue, {queue}), queue);
    // The first queue was the head of the list, so its successor takes over when it goes.
    EXPECT_EQ(sifRpcState().activeQueue, second);
    EXPECT_EQ(call(ps2_syscalls::SifRemoveRpcQueue, {0x260000}), 0);
}

// A server function and an end function on the EE run as nested guest code on the caller's
// thread; the caller continues only when both have returned.
TEST_F(SifTest, GuestServerAndEndFunctionsRunBeforeTheCallerContinues) {
    constexpr uint32_t server = 0x231000, serverBuffer = 0x240000;
    constexpr uint32_t func = kCodeBase + 0x100, endFunction = kCodeBase + 0x200, after = kCodeBase + 0x10;
    std::vector<std::string> order;
    at(kCodeBase, [&](R5900Context& c) {
        // call() works on the fixture's own context. The running thread's registers are copied in
        // before the calls and back after them, so the thread keeps its stack and sees the
        // results.
        ctx = c;
        call(ps2_syscalls::SifRegisterRpc, {server, 0x66, func, serverBuffer, 0, 0, 0});
        call(ps2_syscalls::SifBindRpc, {kClientA, 0x66, 0});
        c = ctx;
        std::memcpy(ram() + kSendBuffer, "request!", 8);
        put(c.gpr[reg::sp].w[0], 0x400000);  // end parameter: an address, so no semaphore
        // The place to continue is set before SifCallRpc. The nested server and end functions run
        // first, and the thread arrives here when both have returned.
        c.pc = after;
        c.gpr[reg::a0].sd[0] = kClientA;
        c.gpr[reg::a1].sd[0] = 3;
        c.gpr[reg::a2].sd[0] = 0;
        c.gpr[reg::a3].sd[0] = kSendBuffer;
        c.gpr[reg::t0].sd[0] = 8;
        c.gpr[reg::t1].sd[0] = kReceiveBuffer;
        c.gpr[reg::t2].sd[0] = 8;
        c.gpr[reg::t3].sd[0] = endFunction;
        ps2_syscalls::SifCallRpc(ram(), &c, &runtime);
    });
    at(func, [&](R5900Context& c) {
        // The server function gets the function number in a0, its own buffer in a1 and the send
        // size in a2. The send data is already in that buffer.
        order.push_back("server a0=" + std::to_string(c.gpr[reg::a0].w[0]) + " a2=" + std::to_string(c.gpr[reg::a2].w[0]));
        EXPECT_EQ(c.gpr[reg::a1].w[0], serverBuffer);
        EXPECT_EQ(std::memcmp(ram() + serverBuffer, "request!", 8), 0);
        std::memcpy(ram() + serverBuffer, "replied!", 8);
        // With v0 at 0 the reply is taken from the server's own buffer, into which the answer was
        // just written.
        c.gpr[reg::v0].sd[0] = 0;  // the reply is taken from the server buffer
        c.pc = c.gpr[reg::ra].w[0];
    });
    at(endFunction, [&](R5900Context& c) {
        order.push_back("end a0=" + std::to_string(c.gpr[reg::a0].w[0]));
        EXPECT_EQ(std::memcmp(ram() + kReceiveBuffer, "replied!", 8), 0);
        // The status is asked through a separate context, so that the registers of the running end
        // function are left alone.
        R5900Context probe{};
        probe.gpr[reg::a0].sd[0] = kClientA;
        ps2_syscalls::SifCheckStatRpc(ram(), &probe, &runtime);
        EXPECT_EQ(probe.gpr[reg::v0].sd[0], 1);  // busy until the end function has returned
        c.pc = c.gpr[reg::ra].w[0];
    });
    at(after, [&](R5900Context& c) {
        order.push_back("after v0=" + std::to_string(c.gpr[reg::v0].sd[0]));
        stop();
    });
    runFrom(kCodeBase);
    // The end parameter reaches the end function in a0: 4194304 is 0x400000.
    EXPECT_EQ(order, (std::vector<std::string>{"server a0=3 a2=8", "end a0=4194304", "after v0=0"}));
    EXPECT_EQ(lastHistory().flags, history_flag::kServer | history_flag::kCallback);
    EXPECT_EQ(sifRpcState().clients[kClientA].busy, false);
}

// A no-wait call with end function `lower + offset`, where `lower` is guest code: whether `lower`
// ran and the completion semaphore's count afterwards.
struct SifEndFunctionTest : SifTest {
    // Runs one complete call from scripted guest code. The SID has no server and both sizes are 0,
    // so nothing but the end function and the semaphore can leave a trace.
    std::pair<bool, int32_t> runWithEndFunctionAbove(uint32_t offset) {
        constexpr uint32_t lower = kCodeBase + 0x300, after = kCodeBase + 0x10;
        bool lowerRan = false;
        int32_t sema = 0;
        at(kCodeBase, [&](R5900Context& c) {
            sema = sched().createSema(0, 5, 0, 0);
            ctx = c;
            call(ps2_syscalls::SifBindRpc, {kClientA, 0x1234, 0});
            // Written after the bind, which would otherwise overwrite it with -1.
            put(kClientA + client_block::kSemaphore, static_cast<uint32_t>(sema));
            c = ctx;
            c.pc = after;
            c.gpr[reg::a0].sd[0] = kClientA;
            c.gpr[reg::a1].sd[0] = 1;
            c.gpr[reg::a2].sd[0] = 1;
            c.gpr[reg::a3].sd[0] = 0;
            c.gpr[reg::t0].sd[0] = 0;
            c.gpr[reg::t1].sd[0] = 0;
            c.gpr[reg::t2].sd[0] = 0;
            c.gpr[reg::t3].sd[0] = lower + offset;
            ps2_syscalls::SifCallRpc(ram(), &c, &runtime);
        });
        at(lower, [&](R5900Context& c) {
            lowerRan = true;
            // A pc of 0 ends the end function, and the thread goes on at after.
            c.pc = 0;
        });
        at(after, [&](R5900Context&) { stop(); });
        runFrom(kCodeBase);
        return {lowerRan, sched().findSema(sema)->count};
    }
};

// lower + 0x10000 is not guest code itself, so the address 0x10000 below it is tried, and that is
// lower.
TEST_F(SifEndFunctionTest, AnEndFunctionAbove0x10000OfGuestCodeRunsAtTheLowerAddress) {
    // The end function ran, so no semaphore stands in for it.
    EXPECT_EQ(runWithEndFunctionAbove(0x10000), std::make_pair(true, 0));
}

TEST_F(SifEndFunctionTest, AnEndFunctionThatIsNotGuestCodeIsReplacedByItsSemaphore) {
    // Going down by 0x10000 once leads to lower + 0x10000, which is no guest code either. Nothing
    // runs, and the semaphore is signalled once instead, so that a waiting guest would still be
    // woken.
    EXPECT_EQ(runWithEndFunctionAbove(0x20000), std::make_pair(false, 1));
}

}  // namespace
