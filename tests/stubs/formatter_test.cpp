// The guest printf formatter: argument slots, the va_list form, conversions and limits.
#include <vector>

#include "stub_fixture.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kStack = 0x01F00000;

class FormatterTest : public StubTest {
protected:
    // Slot values from slot 0 (a0) on; slots 8 and up go above the stack pointer.
    std::string formatSlots(const std::string& format, const std::vector<uint32_t>& slots, uint32_t firstSlot) {
        ctx.gpr[reg::sp].w[0] = kStack;
        for (size_t k = 0; k < slots.size(); ++k) {
            if (k < 8) ctx.gpr[reg::a0 + k].w[0] = slots[k];
            else putWord(kStack + 16 + 4 * static_cast<uint32_t>(k - 8), slots[k]);
        }
        return formatGuestPrintf(rdram, &ctx, runtime.get(), &format, firstSlot);
    }
    std::string formatVa(const std::string& format, uint32_t vaList) {
        return formatGuestVprintf(rdram, runtime.get(), &format, vaList);
    }
    uint32_t putGuestString(uint32_t at, const std::string& text) {
        putString(at, text);
        return at;
    }
};

uint32_t lowWord(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return static_cast<uint32_t>(bits);
}
uint32_t highWord(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return static_cast<uint32_t>(bits >> 32);
}

struct FormatCase {
    const char* format;
    std::vector<uint32_t> slots;  // from slot 0; the format itself sits in slot 0
    const char* expected;
};

TEST_F(FormatterTest, ConversionsFromRegisterSlots) {
    const FormatCase cases[] = {
        {"%d %d", {0, 0xFFFFFFFF, 5}, "-1 5"},
        {"%x %u %d", {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "ffffffff 4294967295 -1"},
        {"%hd %ld %zu", {0, 0x12345, 7, 9}, "74565 7 9"},
        {"%lld", {0, 0, 1, 2}, "8589934593"},          // slot 1 skipped: 64-bit values start even
        {"%d %lld %d", {0, 3, 0xFFFFFFFF, 0xFFFFFFFF, 4}, "3 -1 4"},
        {"%jx", {0, 0, 0x89ABCDEF, 0x01234567}, "123456789abcdef"},
        {"%X|%o|%#x", {0, 0xBEEF, 8, 255}, "BEEF|10|0xff"},
        {"%05d|%-4d|%+d|% d", {0, 42, 7, 3, 9}, "00042|7   |+3| 9"},
        {"%.3d|%8.3d", {0, 5, 6}, "005|     006"},
        {"%c%c%c", {0, 'a', 0x142, 'c'}, "aBc"},
        {"%*d|%*d", {0, 4, 7, 0xFFFFFFFB, 8}, "   7|8    "},
        {"%-*d|", {0, 0xFFFFFFFD, 1}, "1  |"},
        {"100%% %d", {0, 1}, "100% 1"},
        {"%q %b %y %d", {0, 12}, "%q %b %y 12"},       // unknown conversions take nothing
        {"%-5q|%d", {0, 3}, "%-5q|3"},
        {"%n%d", {0, 0x100, 6}, "6"},                  // %n takes its slot and writes nothing
        {"tail %", {0}, "tail %"},
        {"tail %-0", {0}, "tail %-0"},
        {"tail %5.2l", {0}, "tail %5.2l"},
        {"%p|%12p", {0, 0x1234ABCD, 0x10}, "0x1234abcd|        0x10"},  // the host's rendering
        {"", {0}, ""},
        {"%d %d %d %d %d %d %d %d %d %d", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1 2 3 4 5 6 7 8 9 10"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = formatSlots(c.format, c.slots, 1);
        if (c.expected) {
            EXPECT_EQ(out, c.expected);
        }
        else EXPECT_FALSE(out.empty());
    }
}

TEST_F(FormatterTest, DoublesTakeAnEvenSlotPair) {
    // Slot 1 is skipped; the double is in slots 2 and 3; the next argument is slot 4.
    EXPECT_EQ(formatSlots("%f %d", {0, 0xDEAD, lowWord(2.5), highWord(2.5), 9}, 1), "2.500000 9");
    EXPECT_EQ(formatSlots("%.2f|%Lf|%e|%g", {0, 0, lowWord(1.5), highWord(1.5), lowWord(1.5), highWord(1.5),
                                             lowWord(1000.0), highWord(1000.0), lowWord(0.25), highWord(0.25)},
                          1),
              "1.50|1.500000|1.000000e+03|0.25");
    // From slot 2 (fprintf, sprintf) the pair is slots 2 and 3 at once.
    EXPECT_EQ(formatSlots("%.1f", {0, 0, lowWord(-3.0), highWord(-3.0)}, 2), "-3.0");
}

TEST_F(FormatterTest, StackSlotsLieAboveTheFrame) {
    std::vector<uint32_t> slots = {0, 1, 2, 3, 4, 5, 6, 7, 0x88, 0x99};
    EXPECT_EQ(formatSlots("%x %x", slots, 8), "88 99");
    EXPECT_EQ(word(kStack + 16), 0x88u);
    EXPECT_EQ(word(kStack + 20), 0x99u);
    // A stack word that cannot be read counts as 0.
    ctx.gpr[reg::sp].w[0] = 0x40000000;
    const std::string format = "%x";
    EXPECT_EQ(formatGuestPrintf(rdram, &ctx, runtime.get(), &format, 8), "0");
}

TEST_F(FormatterTest, StringArguments) {
    const uint32_t s = putGuestString(0x10000, "guest text");
    EXPECT_EQ(formatSlots("[%s]", {0, s}, 1), "[guest text]");
    EXPECT_EQ(formatSlots("[%s]", {0, 0}, 1), "[(null)]");
    EXPECT_EQ(formatSlots("[%12s|%-12s|%.5s]", {0, s, s, s}, 1), "[  guest text|guest text  |guest]");
    EXPECT_EQ(formatSlots("[%.*s]", {0, 0xFFFFFFFF, s}, 1), "[guest text]");  // negative precision: none
    EXPECT_EQ(formatSlots("[%.*s]", {0, 3, s}, 1), "[gue]");
    // Cut at 512 characters before width and precision apply.
    const uint32_t longText = putGuestString(0x20000, std::string(600, 'L'));
    EXPECT_EQ(formatSlots("%s", {0, longText}, 1), std::string(512, 'L'));
    EXPECT_EQ(formatSlots("%520s", {0, longText}, 1), std::string(8, ' ') + std::string(512, 'L'));
}

TEST_F(FormatterTest, HugeWidthsAndPrecisionsAreClamped) {
    EXPECT_EQ(formatSlots("%2147483647d", {0, 1}, 1).size(), static_cast<size_t>(kMaxFieldWidth));
    EXPECT_EQ(formatSlots("%99999999999999d|%d", {0, 1, 2}, 1).size(), static_cast<size_t>(kMaxFieldWidth) + 2);
    EXPECT_EQ(formatSlots("%*d", {0, 0x80000000, 1}, 1), "1" + std::string(kMaxFieldWidth - 1, ' '));
    EXPECT_EQ(formatSlots("%.*d", {0, 0x7FFFFFFF, 1}, 1), std::string(kMaxFieldWidth - 1, '0') + "1");
}

TEST_F(FormatterTest, CharacterZeroIsKept) {
    const std::string out = formatSlots("a%cb", {0, 0}, 1);
    EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST_F(FormatterTest, VaListAlignsSixtyFourBitArguments) {
    const uint32_t p = 0x30000;  // a multiple of 8
    putWord(p, 0xFFFFFFFE);
    putWord(p + 4, 0xEEEEEEEE);  // skipped
    putWord(p + 8, 1);
    putWord(p + 12, 2);
    putWord(p + 16, 77);
    EXPECT_EQ(formatVa("%d %lld %d", p), "-2 8589934593 77");
    putWord(p + 8, lowWord(0.5));
    putWord(p + 12, highWord(0.5));
    putWord(p + 16, 5);
    EXPECT_EQ(formatVa("%.1f %d", p + 4), "0.5 5");  // p + 4 aligns up to p + 8 first
    putWord(p + 24, lowWord(4.0));
    putWord(p + 28, highWord(4.0));
    EXPECT_EQ(formatVa("%d %g", p + 16), "5 4");
}

TEST_F(FormatterTest, AbsentFormatGivesNothing) {
    EXPECT_EQ(formatGuestPrintf(rdram, &ctx, runtime.get(), nullptr, 1), "");
    EXPECT_EQ(formatGuestVprintf(rdram, runtime.get(), nullptr, 0x1000), "");
}

TEST_F(FormatterTest, HostConversionIsRebuiltInOrder) {
    GuestConversion c;
    c.flags = "0+";
    c.hasWidth = true;
    c.width = -7;
    c.hasPrecision = true;
    c.precision = 2;
    EXPECT_EQ(buildHostConversion(c, 'd', "ll"), "%-0+7.2lld");
    c.flags = "-";
    EXPECT_EQ(buildHostConversion(c, 'f', "L"), "%-7.2Lf");
    EXPECT_EQ(buildHostConversion(GuestConversion{}, 's', {}), "%s");
}

TEST_F(FormatterTest, CStringReaderFollowsEachAddress) {
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0, 100), "");
    putString(0x40000, "abcdef");
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0x80040000, 100), "abcdef");
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0x40000, 3), "abc");
    // Past the end of RAM the next address is RAM offset 0 through the mirror.
    poke(0x1FFFFFE, "xy");
    putString(0, "z");
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0x1FFFFFE, 100), "xyz");
    // Past the scratchpad, 0x70004000 is the first byte of RAM.
    std::memcpy(scratchpad + 0x3FFE, "pq", 2);
    // Each byte is translated on its own, so every byte past it is that same first byte.
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0x70003FFE, 5), "pqzzz");
    // Without the RAM pointer the runtime's guest memory serves the bytes.
    EXPECT_EQ(readGuestCString(nullptr, runtime.get(), 0x40000, 100), "abcdef");
    EXPECT_EQ(readGuestCString(nullptr, nullptr, 0x40000, 100), "");
    // The last address of the space (the first byte of RAM) ends the string.
    EXPECT_EQ(readGuestCString(rdram, runtime.get(), 0xFFFFFFFF, 100), "z");
}

TEST_F(FormatterTest, WordReaderAssemblesAcrossWindows) {
    uint32_t value = 0;
    putWord(0x50000, 0x11223344);
    readGuestWord(rdram, runtime.get(), 0xA0050000, value);
    EXPECT_EQ(value, 0x11223344u);
    poke(0x1FFFFFE, "\x01\x02");
    poke(0, "\x03\x04");
    readGuestWord(rdram, runtime.get(), 0x1FFFFFE, value);
    EXPECT_EQ(value, 0x04030201u);
    std::memcpy(scratchpad + 0x3FFE, "\x05\x06", 2);
    readGuestWord(rdram, nullptr, 0x70003FFE, value);  // out of the scratchpad into RAM offset 0
    EXPECT_EQ(value, 0x03030605u);
    value = 0xABCD;
    readGuestWord(nullptr, nullptr, 0x50000, value);  // nothing to read from
    EXPECT_EQ(value, 0xABCDu);
}

}  // namespace
