// The heap routines on the runtime's guest heap, and the process and library routines.
#include "stub_fixture.h"
#include "tests/support/child_process.h"

using namespace ps2_stubs;

namespace {

// Runs the guest heap, conversion, file status, ioctl and exit handlers through the fixture: args
// loads the argument registers, call runs the handler, and v0 holds the answer. The reentrant
// forms take an extra record in a0, which moves their other arguments up by one register. The heap
// tests rely on first-fit placement, where a freed block is the next one handed out, so the order
// of their allocations and frees matters. Many cases fill v0 or memory with a marker first, so
// that a stored zero can be told from a value left alone.
TEST_F(StubTest, PlainAndReentrantHeapRoutinesTakeTheirArgumentsWhereTheyAre) {
    args({40});
    call(malloc);
    const uint32_t a = static_cast<uint32_t>(v0());
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(v0High(), 0u);

    args({0xDEAD0000, 40});  // malloc_r: a0 is the reentrancy record
    call(malloc_r);
    const uint32_t b = static_cast<uint32_t>(v0());
    EXPECT_NE(b, 0u);
    EXPECT_NE(b, a);

    args({0xDEAD0000, b});
    call(free_r);
    args({0xDEAD0000, 40});
    call(malloc_r);
    EXPECT_EQ(v0(), b);  // first fit takes the freed block again

    ctx.gpr[reg::v0].d[0] = 0x55;
    args({a});
    call(free);
    EXPECT_EQ(v0(), 0x55u);  // free leaves v0 alone
    args({0});
    call(free);
    EXPECT_EQ(v0(), 0x55u);
}

TEST_F(StubTest, MemalignHonoursPowerOfTwoAlignmentsAboveSixteen) {
    // A 16-byte block first leaves the heap's next free address off every larger boundary, so an
    // alignment that was not honoured shows.
    for (const uint32_t alignment : {32u, 128u, 4096u}) {
        for (const StubHandler handler : {memalign, memalign_r}) {
            args({16});
            call(malloc);
            if (handler == memalign) args({alignment, 10});
            else args({0, alignment, 10});
            call(handler);
            const uint32_t block = static_cast<uint32_t>(v0());
            // Zero is a multiple of any alignment, so a failed allocation would pass the next
            // check if it were not caught here.
            ASSERT_NE(block, 0u);
            EXPECT_EQ(block % alignment, 0u) << alignment;
        }
    }
    // Any other alignment is replaced by 16: the block lands where malloc's would.
    for (const uint32_t alignment : {24u, 48u, 8u}) {
        args({16});
        call(malloc);
        const uint32_t spacer = static_cast<uint32_t>(v0());
        // Finds out where the next 16-byte block would go, then frees it so that memalign meets
        // the same heap.
        args({16});
        call(malloc);
        const uint32_t expected = static_cast<uint32_t>(v0());
        args({expected});
        call(free);
        // 24 and 48 are not powers of two, and 8 is one but lies below 16; in each case the
        // fallback must return the probed address.
        args({alignment, 10});
        call(memalign);
        EXPECT_EQ(static_cast<uint32_t>(v0()), expected) << alignment;
        ASSERT_NE(spacer, 0u);
    }
}

TEST_F(StubTest, CallocZeroesAndRefusesOverflowingProducts) {
    args({64});
    call(malloc);
    const uint32_t dirty = static_cast<uint32_t>(v0());
    // The request below is 4 * 16 = 64 bytes, the size of this freed block, so first fit reuses it
    // and the zeros must come from calloc itself.
    std::memset(rdram + dirty, 0xAB, 64);
    args({dirty});
    call(free);

    args({4, 16});
    call(calloc);
    const uint32_t block = static_cast<uint32_t>(v0());
    ASSERT_NE(block, 0u);
    EXPECT_EQ(peek(block, 64), std::string(64, '\0'));

    // The product is 0x100010000, whose low 32 bits are 0x10000: a wrapped multiplication would
    // look like a modest request and succeed.
    args({0x10000, 0x10001});
    call(calloc);
    EXPECT_EQ(v0(), 0u);
    args({0, 0x10000, 0x10001});
    call(calloc_r);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, ReallocKeepsContentsAndSizeZeroFrees) {
    args({16});
    call(malloc);
    const uint32_t block = static_cast<uint32_t>(v0());
    putString(block, "keep me");
    args({block, 4096});
    call(realloc);
    const uint32_t grown = static_cast<uint32_t>(v0());
    ASSERT_NE(grown, 0u);
    // Eight bytes include the terminator, so the whole old string must have moved with the block.
    EXPECT_EQ(peek(grown, 8), std::string("keep me\0", 8));
    args({0, grown, 0});
    call(realloc_r);
    EXPECT_EQ(v0(), 0u);
    // A null pointer makes realloc allocate. Rounding 0xFFFFFFF8 up to a multiple of 16 in 32 bits
    // would wrap to 0, so the size has to be refused before that.
    args({0, 0xFFFFFFF8});
    call(realloc);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, HeapRoutinesWithoutRuntimeAnswerZero) {
    const StubHandler handlers[] = {malloc, memalign, calloc, realloc, malloc_r};
    for (StubHandler h : handlers) {
        ctx.gpr[reg::v0].d[0] = 0x77;
        args({16, 16, 16});
        h(rdram, &ctx, nullptr);
        EXPECT_EQ(v0(), 0u);
    }
    args({0x100000});
    free(rdram, &ctx, nullptr);  // nothing to free, nothing happens
}

TEST_F(StubTest, TrivialRoutinesAnswerTheirConstants) {
    const struct {
        StubHandler handler;
        uint64_t expected;
    } cases[] = {{getpid, 1}, {malloc_extend_top, 0}, {malloc_trim_r, 0}, {sceIDC, 0}, {sceSDC, 0},
                 {sceDevVif0Reset, 0}, {sceDevVu0Reset, 0}, {sceFsInit, 0}, {sceFsReset, 0}};
    for (const auto& c : cases) {
        ctx.gpr[reg::v0].d[0] = 0x99;
        ctx.gpr[reg::v0].d[1] = 0x99;
        call(c.handler);
        EXPECT_EQ(v0(), c.expected);
        EXPECT_EQ(v0High(), 0u);
    }
    ctx.gpr[reg::v0].d[0] = 0x99;
    call(__malloc_lock);
    call(__malloc_unlock);
    // The lock routines return nothing and must leave v0 as it was.
    EXPECT_EQ(v0(), 0x99u);
}

TEST_F(StubTest, MbtowcConvertsOneByte) {
    const uint32_t wide = 0x1000, string = 0x2000;
    poke(string, std::string("A\0", 2));
    putWord(wide, 0xFFFFFFFF);
    args({0, wide, string, 1});
    call(mbtowc_r);
    // The result is the number of bytes consumed, and the byte is stored as a full word: 'A' gives
    // 0x00000041.
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(word(wide), 0x41u);

    poke(string, std::string(1, '\0'));
    putWord(wide, 0xFFFFFFFF);
    // The argument registers still hold the values from the first call. A zero byte yields 0 but
    // is stored all the same.
    call(mbtowc_r);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(word(wide), 0u);

    putWord(wide, 0xFFFFFFFF);
    args({0, wide, string, 0});  // length 0: nothing is read or stored
    call(mbtowc_r);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(word(wide), 0xFFFFFFFFu);
    args({0, wide, 0, 1});
    call(mbtowc_r);
    EXPECT_EQ(v0(), 0u);
    args({0, 0, 0x2000, 1});  // no memory behind the string
    mbtowc_r(nullptr, &ctx, runtime.get());
    EXPECT_EQ(v0s(), -1);
}

TEST_F(StubTest, StatFillsAZeroRecordForEveryPath) {
    const uint32_t buffer = 0x3000;
    std::memset(rdram + buffer, 0xCC, 144);
    // No text was placed at the path address; the result does not depend on the path.
    args({0x1234, buffer});
    call(stat);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(peek(buffer, 128), std::string(128, '\0'));
    // The record is exactly 128 bytes long, so the byte right after it must keep its marker.
    EXPECT_EQ(static_cast<uint8_t>(rdram[buffer + 128]), 0xCC);

    args({3, buffer});
    fstat(nullptr, &ctx, runtime.get());
    EXPECT_EQ(v0s(), -1);
}

TEST_F(StubTest, StatRecordAtTheEndOfRamStaysInsideRam) {
    // The record would run past the end of RAM: it continues at the start of RAM instead.
    std::memset(rdram, 0xCC, 128);
    std::memset(rdram + 0x1FFFFC0, 0xCC, 64);
    // This address maps to RAM offset 0x1FFFFC0, 64 bytes before the end, so the 128-byte record
    // splits into two halves of 64.
    args({0, 0x81FFFFC0});
    call(stat);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(peek(0x1FFFFC0, 64), std::string(64, '\0'));
    EXPECT_EQ(peek(0, 64), std::string(64, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(rdram[64]), 0xCC);
}

TEST_F(StubTest, IoctlClearsTheWordOnlyForRequestOne) {
    const uint32_t word_at = 0x4000;
    putWord(word_at, 0x12345678);
    args({3, 2, word_at});
    // Request 2 is answered with success too, but its argument word is not touched.
    call(sceIoctl);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(word(word_at), 0x12345678u);
    args({3, 1, word_at});
    call(sceIoctl);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(word(word_at), 0u);
    // A null argument pointer is accepted: the request still answers 0.
    args({3, 1, 0});
    call(sceIoctl);
    EXPECT_EQ(v0(), 0u);
    // Bit 30 set: the word at the start of RAM.
    putWord(0, 0x12345678);
    args({3, 1, 0xC0000000});
    call(sceIoctl);
    EXPECT_EQ(v0(), 0u);
    // All four byte addresses from 0xC0000000 on map to RAM offset 0, so four zero writes clear
    // only the lowest byte, 0x78, of the little-endian word.
    EXPECT_EQ(word(0), 0x12345600u);  // each byte's address is the first byte of RAM
    args({3, 1, word_at});
    sceIoctl(nullptr, &ctx, runtime.get());
    EXPECT_EQ(v0s(), -1);
}

TEST_F(StubTest, ExitAsksTheRunToStopOnceAndReturns) {
    testing::internal::CaptureStdout();
    ctx.gpr[reg::v0].d[0] = 5;
    // The handler only requests the stop and returns to its caller, so the test can go on and call
    // it again.
    call(exit);
    EXPECT_EQ(v0(), 0u);
    call(exit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(runtime->stopRequested.load());
    size_t lines = 0;
    for (size_t at = out.find("[gvr] PS2Runtime::requestStop pc=0x"); at != std::string::npos;
         at = out.find("[gvr] PS2Runtime::requestStop", at + 1))
        ++lines;
    // The second exit finds the stop already requested and prints no further line.
    EXPECT_EQ(lines, 1u);
    exit(rdram, &ctx, nullptr);  // no runtime: only the result
    EXPECT_EQ(v0(), 0u);
}

}  // namespace
