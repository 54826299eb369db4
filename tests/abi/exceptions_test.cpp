// Guest exceptions, the memory slow paths that raise them, SYSCALL, the TLB instructions and
// the ERET hook.
#include <string>

#include "abi_fixture.h"
#include "runtime/io_registers.h"
#include "tests/support/child_process.h"
#include "vu/vif_dma.h"

namespace {

using ExceptionsTest = AbiTest;

TEST_F(ExceptionsTest, ExceptionEntryTable) {
    const struct {
        const char* name;
        uint32_t code;
        uint8_t inDelaySlot;
        uint32_t status;
        uint32_t epc;
        uint32_t cause;
        uint32_t pc;
    } cases[] = {
        {"overflow", 12, 0, 0x10001, 0x1000, 0x0000FF00 | (12 << 2), 0x80000080},
        {"overflow in delay slot", 12, 1, 0x10001, 0x0FFC, 0x8000FF00 | (12 << 2), 0x80000080},
        {"tlb load, BEV clear", 2, 0, 0x10001, 0x1000, 0x0000FF00 | (2 << 2), 0x80000000},
        {"tlb load, BEV set", 2, 0, 0x410001, 0x1000, 0x0000FF00 | (2 << 2), 0xBFC00200},
        {"address load, BEV set", 4, 0, 0x410001, 0x1000, 0x0000FF00 | (4 << 2), 0xBFC00200},
        {"address load, EXL already set", 4, 1, 0x10003, 0x0FFC, 0x8000FF00 | (4 << 2),
         0x80000080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R5900Context x;
        x.pc = 0x1000;
        x.branchPc = 0x0FFC;
        x.inDelaySlot = c.inDelaySlot;
        x.cop0Status = c.status;
        x.cop0Cause = 0x8000FF00 | (31 << 2);  // pending bits kept, old code and BD replaced
        // A marker value: the entry code must leave BadVAddr alone, as it is not told a faulting
        // address.
        x.cop0BadVAddr = 0x5555;
        raiseGuestException(runtime.get(), &x, c.code);
        EXPECT_EQ(x.cop0Epc, c.epc);
        EXPECT_EQ(x.cop0Cause, c.cause);
        // Bit 1 of Status is EXL, and the other bits must come through unchanged.
        EXPECT_EQ(x.cop0Status, c.status | 2u);
        EXPECT_EQ(x.pc, c.pc);
        EXPECT_EQ(x.inDelaySlot, 0);
        EXPECT_EQ(x.cop0BadVAddr, 0x5555u);
    }
    // One context takes three exceptions in a row, so each code must replace the one before it.
    // Codes OR-ed together would not match: 9 | 13 is 13, but 13 | 12 is 13 and not 12.
    R5900Context x;
    guestBreak(runtime.get(), rdram, &x);
    EXPECT_EQ((x.cop0Cause >> 2) & 31, 9u);
    raiseTrapException(runtime.get(), rdram, &x);
    EXPECT_EQ((x.cop0Cause >> 2) & 31, 13u);
    raiseOverflowException(runtime.get(), &x);
    EXPECT_EQ((x.cop0Cause >> 2) & 31, 12u);
}

TEST_F(ExceptionsTest, RefusedLoadsAndStoresRaiseAddressErrors) {
    ctx->pc = 0x100200;
    // 0x100002 is not a multiple of 4, so the load gives 0 and raises code 4, the address error of
    // a load, with EPC at the current pc.
    EXPECT_EQ(guestRead32(runtime.get(), rdram, ctx, 0x100002), 0u);
    EXPECT_EQ((ctx->cop0Cause >> 2) & 31, 4u);
    EXPECT_EQ(ctx->cop0Epc, 0x100200u);

    *ctx = R5900Context{};
    // The refused load sits in a delay slot here, so EPC must name the branch at 0x100200 and BD
    // must be set; resuming at the load itself would lose the branch. The address 0x100008 is
    // aligned to 8 but not to the 16 bytes a quadword needs.
    ctx->pc = 0x100204;
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100200;
    const Gpr128 zero = guestRead128(runtime.get(), rdram, ctx, 0x100008);
    EXPECT_EQ(zero.d[0] | zero.d[1], 0u);
    EXPECT_EQ(ctx->cop0Epc, 0x100200u);
    EXPECT_NE(ctx->cop0Cause & cop0::kCauseBD, 0u);

    *ctx = R5900Context{};
    // The pattern shows that a refused store writes nothing, not even the part of its range that
    // could be reached. Code 5 is the address error of a store.
    std::memset(rdram + 0x1000, 0xAB, 16);
    guestWrite64(runtime.get(), rdram, ctx, 0x1004, 0);
    EXPECT_EQ((ctx->cop0Cause >> 2) & 31, 5u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rdram[0x1000 + i], 0xAB);

    // The paths that succeed hand the access through.
    *ctx = R5900Context{};
    guestWrite32(runtime.get(), rdram, ctx, 0x70000010, 0xCAFEF00D);
    EXPECT_EQ(guestRead32(runtime.get(), rdram, ctx, 0x70000010), 0xCAFEF00Du);
    guestWrite8(runtime.get(), rdram, ctx, 0x70000020, 0x7F);
    EXPECT_EQ(guestRead8(runtime.get(), rdram, ctx, 0x70000020), 0x7F);
    // Cause was cleared with the context, so 0 proves that none of the four scratchpad accesses
    // raised anything.
    EXPECT_EQ(ctx->cop0Cause, 0u);
}

// A pending completion is collected as a side effect of guestWrite32 and not of guestWrite8. The
// first half shows the list empty after a word store; the second shows channel 1 still waiting
// after a byte store alone.
TEST_F(ExceptionsTest, OnlyTheWordStoreTakesCompletedDmaChannels) {
    postDmaCompletion(runtime->memory, 2);
    guestWrite8(runtime.get(), rdram, ctx, 0x70000000, 1);
    guestWrite32(runtime.get(), rdram, ctx, 0x70000000, 1);
    EXPECT_TRUE(runtime->memory.takePendingInterrupts().empty());  // taken by the word store

    postDmaCompletion(runtime->memory, 1);
    guestWrite8(runtime.get(), rdram, ctx, 0x70000000, 1);
    EXPECT_EQ(runtime->memory.takePendingInterrupts(), std::vector<uint32_t>{1});
}

TEST_F(ExceptionsTest, SyscallNumberComesFromV1AndRefusesDelaySlots) {
    ctx->inDelaySlot = 1;
    // A syscall in a delay slot ends in a host exception, not a guest one, so the test looks for a
    // C++ throw and not at Cause.
    EXPECT_THROW(guestSyscall(runtime.get(), rdram, ctx, 0), std::runtime_error);

    ctx->inDelaySlot = 0;
    ctx->gpr[reg::v1].w[0] = 0x1000;  // a number without a handler
    testing::internal::CaptureStderr();
    guestSyscall(runtime.get(), rdram, ctx, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The encoded value is the argument passed with the instruction, 0 here, while the number
    // looked up is 0x1000 from v1. Both must show in the message, which proves that v1 decides.
    EXPECT_NE(err.find("[Syscall TODO] encoded=0x0"), std::string::npos) << err;
    EXPECT_NE(err.find("0x1000"), std::string::npos) << err;
}

TEST_F(ExceptionsTest, TlbWriteIndexedAndRandom) {
    // The low 12 bits of EntryHi, 0xABC, must not reach the stored page number, and the all-ones
    // mask shows which bits of PageMask an entry keeps.
    ctx->cop0EntryHi = 0x12345ABC;
    ctx->cop0EntryLo0 = (0xABCDEu << 6) | 2u;
    ctx->cop0PageMask = 0xFFFFFFFF;
    const struct {
        uint32_t index;
        bool raises;
        uint32_t entry;
    } indexed[] = {{47, false, 47}, {48, true, 0}, {64 + 5, false, 5}};
    for (const auto& c : indexed) {
        SCOPED_TRACE(c.index);
        // Clearing Cause lets a value of 0 mean that this row raised nothing.
        ctx->cop0Cause = 0;
        ctx->cop0Index = c.index;
        ctx->pc = 0x100000;
        guestTlbWrite(runtime.get(), rdram, ctx);
        EXPECT_EQ((ctx->cop0Cause >> 2) & 31, c.raises ? 10u : 0u);
        if (!c.raises) {
            const TlbEntry& e = runtime->memory.tlb[c.entry];
            EXPECT_EQ(e.vpn, 0x12345000u);
            EXPECT_EQ(e.pfn, 0xABCDEu);
            EXPECT_EQ(e.pageMask, 0x1FFE000u);
            EXPECT_EQ(e.valid, 1);
        }
    }

    const struct {
        uint32_t wired;
        uint32_t random;
        uint32_t entry;
        uint32_t nextRandom;
    } randomCases[] = {{10, 5, 10, 47}, {10, 30, 30, 29}, {0, 47, 47, 46}, {0, 0, 0, 47},
                       {60, 3, 47, 47}};
    for (const auto& c : randomCases) {
        SCOPED_TRACE(testing::Message() << "wired " << c.wired << " random " << c.random);
        ctx->cop0Wired = c.wired;
        ctx->cop0Random = c.random;
        // Bit 31 must survive, while the old low bits, 63, must give way to the entry chosen.
        ctx->cop0Index = 0x80000000u | 63;
        // Each row writes a different page number, so a value left by an earlier row cannot pass
        // the last check, even where two rows share entry 47.
        ctx->cop0EntryHi = 0x00400000 + (c.random << 12);
        guestTlbWriteRandom(runtime.get(), rdram, ctx);
        EXPECT_EQ(ctx->cop0Index, 0x80000000u | c.entry);
        EXPECT_EQ(ctx->cop0Random, c.nextRandom);
        EXPECT_EQ(runtime->memory.tlb[c.entry].vpn, ctx->cop0EntryHi & 0xFFFFF000u);
    }
}

TEST_F(ExceptionsTest, TlbProbeAndRead) {
    ctx->cop0EntryHi = 0x00ABC000;
    ctx->cop0EntryLo0 = (0x123u << 6) | 2u;
    ctx->cop0PageMask = 0;
    ctx->cop0Index = 7;
    guestTlbWrite(runtime.get(), rdram, ctx);

    // No entry holds this page, so the probe sets bit 31 and keeps the rest of Index, giving
    // 0x80000015. The next probe hits entry 7 and clears bit 31; its low byte 0xFF differs from
    // what was written and does not matter.
    ctx->cop0Index = 0x15;
    ctx->cop0EntryHi = 0x00DEF000;
    guestTlbProbe(runtime.get(), rdram, ctx);
    EXPECT_EQ(ctx->cop0Index, 0x80000015u);
    ctx->cop0EntryHi = 0x00ABC0FF;
    guestTlbProbe(runtime.get(), rdram, ctx);
    EXPECT_EQ(ctx->cop0Index, 7u);

    // The low byte is not part of the page number, so the read must keep 0xFF and fill in only the
    // page from entry 7.
    ctx->cop0EntryHi = 0xFF;
    ctx->cop0EntryLo0 = 0xFC000001;  // bits outside V and the frame number are kept
    guestTlbRead(runtime.get(), rdram, ctx);
    EXPECT_EQ(ctx->cop0EntryHi, 0x00ABC0FFu);
    EXPECT_EQ(ctx->cop0EntryLo0, 0xFC000001u | (0x123u << 6) | 2u);
    ctx->cop0Index = 50;
    guestTlbRead(runtime.get(), rdram, ctx);
    EXPECT_EQ((ctx->cop0Cause >> 2) & 31, 10u);
}

TEST_F(ExceptionsTest, Vu0MicroprogramCallOutsideMicroMemoryIsRefused) {
    // Nonzero values in each field make a reset visible, and also the lack of one.
    const auto dirty = [](R5900Context& x) {
        x.vu0Mac = 1;
        x.vu0Clip = 2;
        x.vu0ClipCopy = 3;
        x.vu0Status = 4;
        x.vu0Q = 5.0f;
        x.vpuStat = 6;
        x.vu0StatExtra = 7;
    };
    dirty(*ctx);
    // Byte address 4096 is the first past VU0 micro memory. The refusal still resets the flags to
    // 0, and Q and the w part of R to 1.
    guestVu0CallMicroprogram(runtime.get(), rdram, ctx, 4096);
    EXPECT_EQ(ctx->vu0Mac | ctx->vu0Clip | ctx->vu0ClipCopy | ctx->vu0Status, 0u);
    EXPECT_EQ(ctx->vpuStat | ctx->vu0StatExtra, 0u);
    EXPECT_EQ(ctx->vu0Q, 1.0f);
    EXPECT_EQ(ctx->vu0R.w, 1.0f);

    dirty(*ctx);
    guestVu0CallMicroprogram(runtime.get(), rdram, ctx, 4095);  // runs from 4088: accepted
    // A refused call would have cleared this flag, so its old value shows that the address was
    // accepted.
    EXPECT_EQ(ctx->vu0Mac, 1u);
}

TEST_F(ExceptionsTest, EretHookClearsItsWords) {
    ctx->eretClearedWords[0] = 1;
    ctx->eretClearedWords[1] = 2;
    guestEretHook(runtime.get(), ctx);
    EXPECT_EQ(ctx->eretClearedWords[0] | ctx->eretClearedWords[1], 0u);
}

}  // namespace


namespace {

// A fault of our own behind a store (here the GS side of a GIF transfer) still reaches the
// guest as an address error, but is logged once per kind; refused guest addresses log nothing.
TEST(GuestStoreFaults, InternalFaultsAreLoggedOncePerKind) {
    // The scenario runs in a child process, so its log and exit code are its own. The string
    // returned by the body comes back as result.output and is checked in the parent.
    const auto result = testing_support::runInChild({{"GVR_VIFSINCRONO", "1"}}, [] {
        PS2Runtime runtime;
        runtime.memory.initialize();
        // Without this link the transfer would not reach the sink below, which throws to play a
        // host-side error.
        runtime.memory.gifCollectorLink = &runtime.gifCollector;
        runtime.gifCollector.setSink([](const uint8_t*, uint32_t) {
            throw std::logic_error("sink broke");
        });
        uint8_t* rdram = runtime.memory.getRDRAM();
        R5900Context ctx;
        testing::internal::CaptureStderr();
        guestWrite32(&runtime, rdram, &ctx, 0x70000002, 1);  // refused guest address: silent
        // Two passes with different pcs, 0x100400 and 0x100404, hit the same kind of error. Only
        // the first may be logged, so the line expected below carries the first pc.
        for (int i = 0; i < 2; ++i) {
            ctx.pc = 0x100400 + 4 * static_cast<uint32_t>(i);
            runtime.memory.writeIoRegister(io_reg::kDmaGif + io_reg::kMadr, 0x1000);
            runtime.memory.writeIoRegister(io_reg::kDmaGif + io_reg::kQwc, 1);
            // The address and count must be in place first, because writing STR to the channel's
            // control register starts the transfer. The exception thrown by the sink then surfaces
            // inside this guest store.
            guestWrite32(&runtime, rdram, &ctx, io_reg::kDmaGif + io_reg::kChcr, dma_chcr::kStr);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // The exception code goes in front of the log text, so the parent can check both from one
        // string: "5|" means the guest saw a store address error.
        return std::to_string((ctx.cop0Cause >> 2) & 31) + "|" + err;
    });
    ASSERT_EQ(result.exitCode, 0);
    const std::string& out = result.output;
    EXPECT_EQ(out.rfind("5|", 0), 0u) << out;
    const std::string line =
        "[gvr] internal fault in guest store at pc=0x100400 address=0x1000a000: sink broke";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("internal fault"), out.rfind("internal fault")) << out;
}

}  // namespace
