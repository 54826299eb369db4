// The memory and string routines on guest memory: windows, wrap-around, mirrors and results.
#include "stub_fixture.h"

using namespace ps2_stubs;

namespace {

// Runs the memory and string handlers on guest RAM and the scratchpad and compares v0 and the
// touched bytes with results worked out by hand. A test places bytes with poke or putString, fills
// a0 onward with args, runs a handler through call and reads back. Registers persist between calls
// within a test, so some calls reuse earlier arguments, and v0 has to be read before the next
// handler replaces it. Several checks read one byte past the expected range to catch a store that
// runs too far.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a copy displaced by less than that
    // differs. Seed 1 starts 1, 8, 15.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

TEST_F(StubTest, MemcpyAnswersTheWholeA0Register) {
    ctx.gpr[reg::a0].d[0] = 0x00100000;
    // Set directly because args() clears the whole register before storing 32 bits, which would
    // leave no upper half to check.
    ctx.gpr[reg::a0].d[1] = 0x1122334455667788ull;
    ctx.gpr[reg::a2].d[0] = 0;  // size 0: only the result
    // The handlers share their names with C library functions. Where both are visible, the
    // StubHandler parameter of call() selects the handler; host routines are written with std::.
    call(memcpy);
    EXPECT_EQ(v0(), 0x00100000u);
    EXPECT_EQ(v0High(), 0x1122334455667788ull);
}

TEST_F(StubTest, MemcpyWrapsAtTheEndOfRamThroughMirrors) {
    const std::string tail = pattern(0x80, 1), head = pattern(0x80, 2);
    poke(0x1FFFF80, tail);
    poke(0, head);
    // Only 0x80 bytes remain from 0x01FFFF80 to the end of RAM at 0x02000000, so the other 0x80
    // must come from offset 0. The destination is the mirror of 0x200000, and v0 keeps its segment
    // bits.
    args({0x80200000, 0x01FFFF80, 0x100});
    call(memcpy);
    EXPECT_EQ(peek(0x200000, 0x100), tail + head);
    EXPECT_EQ(v0(), 0x80200000u);
}

TEST_F(StubTest, MemsetRunsFromTheScratchpadEndIntoTheStartOfRam) {
    // Past 0x70003FFF comes 0x70004000, the first byte of RAM with all of RAM as its window.
    std::memset(scratchpad, 0, 0x4000);
    // Seventeen bytes, one more than the fill reaches, so the last 0x11 shows where it stopped.
    std::memset(rdram, 0x11, 17);
    // Of the 0x20 bytes, 16 fit before 0x70004000 and 16 go to RAM. Only the low byte of 0x1FF is
    // the fill value, 0xFF.
    args({0x70003FF0, 0x1FF, 0x20});
    call(memset);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF0), 16), std::string(16, '\xFF'));
    EXPECT_EQ(peek(0, 17), std::string(16, '\xFF') + '\x11');
    EXPECT_EQ(v0(), 0x70003FF0u);
}

TEST_F(StubTest, MemclrAndMemsetUseTheirOwnArguments) {
    poke(0x5000, std::string(32, 'x'));
    // memclr takes its size from a1, memset from a2 with the value in a1. Mixing them up would
    // change the length cleared or filled. Below, 0x141 is cut to 0x41, 'A'.
    args({0x5000, 8});
    call(memclr);
    EXPECT_EQ(peek(0x5000, 9), std::string(8, '\0') + "x");
    args({0x5008, 0x141, 4});
    call(memset);
    EXPECT_EQ(peek(0x5008, 5), "AAAAx");
}

TEST_F(StubTest, OversizedCopyIsClampedToRamSize) {
    testing::internal::CaptureStderr();
    poke(0x10, "abc");
    // 0x02000010 and 0x10 name the same RAM byte, so the clamped copy leaves the data as it was.
    args({0x02000010, 0x10, 0x3000000});  // a 48 MB copy onto itself through the mirror
    call(memcpy);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peek(0x10, 3), "abc");
    EXPECT_NE(err.find("[memcpy] size clamp from 0x3000000 to 0x2000000"), std::string::npos);
}

TEST_F(StubTest, MemmoveShiftsOverlappingRanges) {
    poke(0x6000, "abcdefgh");
    // Source and destination overlap by six bytes. A plain ascending byte copy would smear the
    // first 'a' over the whole range; the second call moves down, where the last 'g' stays behind.
    args({0x6001, 0x6000, 7});
    call(memmove);
    EXPECT_EQ(peek(0x6000, 8), "aabcdefg");
    args({0x6000, 0x6001, 7});
    call(memmove);
    EXPECT_EQ(peek(0x6000, 8), "abcdefgg");
    EXPECT_EQ(v0(), 0x6000u);
}

// A copy of a few KiB 16 bytes above its source modulo 4 KiB (the host copies such ranges from
// the end back) and the same copy overlapping its source, which moves as memmove does.
TEST_F(StubTest, MemcpyJustAboveItsSourceModulo4KiBCopiesEveryByte) {
    const std::string block = pattern(6416, 3);
    poke(0x10000, block);
    args({0x20010, 0x10000, 6416});
    call(memcpy);
    EXPECT_TRUE(peek(0x20010, 6416) == block);
    // The destination now starts 16 bytes inside the source, so the source is overwritten and only
    // the host's block still holds the expected bytes.
    args({0x10010, 0x10000, 6416});
    call(memcpy);
    EXPECT_TRUE(peek(0x10010, 6416) == block);
}

TEST_F(StubTest, MemcmpGivesTheByteDifference) {
    poke(0x7000, "ab\xF0");
    poke(0x7100, "ac\x10");
    args({0x7000, 0x7100, 2});
    call(memcmp);
    // 'b' - 'c' is -1, sign-extended through all 64 bits of v0.
    EXPECT_EQ(v0(), 0xFFFFFFFFFFFFFFFFull);
    args({0x7000, 0x7100, 1});
    call(memcmp);
    EXPECT_EQ(v0(), 0u);
    poke(0x7100, "ab\x10");
    args({0x7000, 0x7100, 3});
    call(memcmp);
    // Bytes compare as unsigned: 240 - 16 = 224. Signed bytes would give -32.
    EXPECT_EQ(v0s(), 0xF0 - 0x10);
    // A block that runs past the scratchpad: every further byte is the first byte of RAM.
    poke(0, "b");
    scratchpad[0x3FFF] = 'a';
    // The first two bytes match and the third decides: 98 - 240 = -142. Swapping the operands
    // below gives +142.
    args({0x70003FFF, 0x7000, 4});  // "abbb" against "ab\xF0": byte by byte, each address on its own
    call(memcmp);
    EXPECT_EQ(v0s(), 'b' - 0xF0);
    args({0x7000, 0x70003FFF, 4});
    call(memcmp);
    EXPECT_EQ(v0s(), 0xF0 - 'b');
}

TEST_F(StubTest, MemchrAnswersTheGuestAddressWithItsSegment) {
    poke(0x100000, "hello");
    args({0x80100000, 'o', 16});
    call(memchr);
    // The hit is at index 4, and the answer keeps the 0x80000000 segment, sign-extended to 64
    // bits. strchr differs: it answers the physical address.
    EXPECT_EQ(v0(), 0xFFFFFFFF80100004ull);
    // Only the low byte of a1 is searched for, so 0x168 finds 'h' at index 0.
    args({0x80100000, 0x100 + 'h', 16});
    call(memchr);
    EXPECT_EQ(v0(), 0xFFFFFFFF80100000ull);
    args({0x80100000, 'z', 5});
    call(memchr);
    EXPECT_EQ(v0(), 0u);
    args({0x80100000, 'o', 0});
    call(memchr);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, MemoryRoutinesWithoutGuestMemoryOnlyAnswer) {
    args({0x1000, 0x2000, 16});
    // Called directly because call() would pass the fixture's real RAM pointer and runtime.
    memcpy(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(), 0x1000u);
    memmove(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(), 0x1000u);
    memcmp(nullptr, &ctx, nullptr);
    // v0 still held 0x1000 from memmove, so the zero shows that memcmp wrote its answer.
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, StringCopiesAndLength) {
    putString(0x8000, "source");
    args({0x8100, 0x8000});
    call(strcpy);
    EXPECT_EQ(peek(0x8100, 7), std::string("source\0", 7));
    args({0x8100});
    call(strlen);
    EXPECT_EQ(v0(), 6u);

    poke(0x8200, std::string(8, 'z'));
    args({0x8200, 0x8000, 8});
    call(strncpy);
    // Six characters are followed by NUL padding up to the size of 8.
    EXPECT_EQ(peek(0x8200, 8), std::string("source\0\0", 8));
    args({0x8200, 0x8000, 3});
    poke(0x8200, std::string(8, 'z'));
    call(strncpy);
    // With size 3 no terminator is added, so the 'z' after "sou" survives.
    EXPECT_EQ(peek(0x8200, 4), "souz");

    putString(0x8300, "ab");
    args({0x8300, 0x8000});
    call(strcat);
    EXPECT_EQ(peek(0x8300, 9), std::string("absource\0", 9));
    args({0x8300, 0x8000, 2});
    call(strncat);
    // strncat takes two characters, "so", and adds a NUL after them.
    EXPECT_EQ(peek(0x8300, 11), std::string("absourceso\0", 11));
    EXPECT_EQ(v0(), 0x8300u);
}

TEST_F(StubTest, StringsEndAtTheirWindow) {
    // An unterminated string at the end of RAM or of the scratchpad is read no further.
    poke(0x1FFFFFC, "abcd");
    args({0x1FFFFFC});
    call(strlen);
    EXPECT_EQ(v0(), 4u);
    std::memset(scratchpad + 0x3FF0, 'q', 16);
    args({0x70003FF0});
    call(strlen);
    EXPECT_EQ(v0(), 16u);

    // Copies stop at the destination's window.
    putString(0x9000, "0123456789");
    // Four bytes are left in the scratchpad, so the copy ends after "0123" without a NUL.
    args({0x70003FFC, 0x9000});
    call(strcpy);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FFC), 4), "0123");
    args({0x70003FF8, 0x9000, 100});
    call(strncpy);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF8), 8), "01234567");
    // strcat onto a destination with no end inside its window changes nothing.
    args({0x70003FF0, 0x9000});
    call(strcat);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF0), 16), "qqqqqqqq01234567");
}

TEST_F(StubTest, StringComparisons) {
    putString(0xA000, "apple");
    putString(0xA100, "apricot");
    args({0xA000, 0xA100});
    call(strcmp);
    EXPECT_LT(v0s(), 0);
    args({0xA100, 0xA000});
    call(strcmp);
    EXPECT_GT(v0s(), 0);
    // Both addresses reach the same bytes through different segments.
    args({0xA000, 0x8000A000});
    call(strcmp);
    EXPECT_EQ(v0(), 0u);
    // "apple" and "apricot" first differ at index 2, so a limit of 2 finds them equal and a limit
    // of 3 reaches 'p' against 'r'.
    args({0xA000, 0xA100, 2});
    call(strncmp);
    EXPECT_EQ(v0(), 0u);
    args({0xA000, 0xA100, 3});
    call(strncmp);
    EXPECT_LT(v0s(), 0);
}

TEST_F(StubTest, StrcasecmpFoldsAsciiCaseOverTheFirst1024Characters) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"ABC", "abd", -1}, {"abc", "ABC", 0}, {"Zeta", "alpha", 1}, {"", "", 0}};
    for (const Case& c : cases) {
        putString(0xB000, c.a);
        putString(0xB800, c.b);
        args({0xB000, 0xB800});
        call(strcasecmp);
        EXPECT_EQ((v0s() > 0) - (v0s() < 0), c.sign) << c.a << " / " << c.b;
    }
    putString(0xB000, "abc");
    putString(0xB800, "ABCD");
    args({0xB000, 0xB800});
    call(strcasecmp);
    // A string that ends first gives exactly -1 here, not a character difference.
    EXPECT_EQ(v0s(), -1);

    // The strings differ only in character 1025, just past the limit, so they count as equal.
    putString(0xC000, std::string(1024, 'k') + "X");
    putString(0xC800, std::string(1024, 'K') + "y");
    args({0xC000, 0xC800});
    call(strcasecmp);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, SearchesAnswerPhysicalAddresses) {
    putString(0x100000, "path/to/file");
    args({0x80100000, '/'});
    call(strchr);
    EXPECT_EQ(v0(), 0x100004u);
    // Uses the arguments still in a0 and a1 from strchr; the last '/' is at index 7.
    call(strrchr);
    EXPECT_EQ(v0(), 0x100007u);
    args({0x80100000, 0});
    call(strchr);
    // Searching for 0 finds the terminator at index 12.
    EXPECT_EQ(v0(), 0x10000Cu);
    args({0x80100000, 'q'});
    call(strchr);
    EXPECT_EQ(v0(), 0u);

    putString(0x100100, "to/f");
    args({0x20100000, 0x100100});
    call(strstr);
    EXPECT_EQ(v0(), 0x100005u);
    putString(0x100100, "nope");
    call(strstr);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StubTest, SearchHitInTheScratchpadAnswersZeroWithAWarning) {
    std::memcpy(scratchpad + 0x10, "xyz", 4);
    testing::internal::CaptureStderr();
    args({0x70000010, 'y'});
    call(strchr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The same answer as a miss, so the warning is what tells the two apart.
    EXPECT_EQ(v0(), 0u);
    EXPECT_NE(err.find("Warning: hostPtrToPs2Addr failed"), std::string::npos);
}

TEST_F(StubTest, BadPointersAreReportedWithTheirArguments) {
    args({0x1234, 0x5678, 4});
    testing::internal::CaptureStderr();
    strlen(nullptr, &ctx, nullptr);
    // Each result is saved at once because the next handler overwrites v0.
    const uint64_t lengthResult = v0();
    strcpy(nullptr, &ctx, nullptr);
    const uint64_t copyResult = v0();
    strcmp(nullptr, &ctx, nullptr);
    const int64_t compareResult = v0s();
    strstr(nullptr, &ctx, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lengthResult, 0u);
    EXPECT_EQ(copyResult, 0x1234u);
    EXPECT_EQ(compareResult, 1);
    EXPECT_EQ(err,
              "strlen error: Invalid address provided: 0x1234\n"
              "strcpy error: Invalid address provided. Dest: 0x1234 (host ptr valid: 0), Src: 0x5678 (host ptr valid: 0)\n"
              "strcmp error: Invalid address provided. Str1: 0x1234 (host ptr valid: 0), Str2: 0x5678 (host ptr valid: 0)\n"
              "strstr error: Invalid address provided. Haystack: 0x1234 (host ptr valid: 0), Needle: 0x5678 (host ptr valid: 0)\n");

    // With memory every address has a pointer: bit 30 set is the first byte of RAM.
    poke(0, std::string("q\0", 2));
    poke(0x1000, std::string("q\0", 2));
    testing::internal::CaptureStderr();
    args({0x1000, 0x40000000});
    call(strcmp);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StubTest, RandStaysInFifteenBitsAndFollowsTheSeed) {
    args({1234});
    call(srand);
    EXPECT_EQ(v0(), 0u);
    uint64_t first[8];
    for (uint64_t& r : first) {
        call(rand);
        r = v0();
        EXPECT_LE(r, 0x7FFFu);
    }
    // Seeding again with the same value must replay the eight recorded numbers.
    args({1234});
    call(srand);
    for (uint64_t r : first) {
        call(rand);
        EXPECT_EQ(v0(), r);
    }
}

}  // namespace
