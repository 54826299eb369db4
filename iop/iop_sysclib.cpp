// sysclib: the IOP's C string and memory functions on IOP memory. Bytes go through the bus one
// at a time; every scan has a bound, and a guest count larger than IOP RAM is refused, so no
// loop runs for billions of steps.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_hle_libraries.h"
#include "iop/iop_memory.h"
#include "stubs/guest_printf.h"

namespace vexa::iop::detail {

namespace {

// Answers the sysclib imports of interpreted IOP code, one function number at a time. The
// dispatcher at the end takes its arguments from a0, a1 and a2 of the register state, works on IOP
// memory and leaves the result in v0, so the interpreted caller sees an ordinary function return.
// The helpers before it hold what several numbers share: integer parsing, formatting, appending
// and the jump buffer. Nothing is remembered between calls, as all state lives in the registers
// and in IOP memory.
constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kS0 = 16, kGp = 28, kSp = 29, kFp = 30, kRa = 31;
// setjmp's buffer: ra, sp, fp, s0-s7, gp.
constexpr uint32_t kJmpBufWords = 12;
// Bound for scans that look for a terminator, where the guest gives no count: a string without a
// NUL ends the scan after this many bytes.
constexpr uint32_t kScanBound = 0x100000;
constexpr uint32_t kCountLimit = 0x200000;  // no IOP range is larger than its RAM

// A refused count is not clamped: the callers skip the whole operation. A negative guest size such
// as 0xFFFFFFFF lands here, since the count is unsigned.
bool countAllowed(uint32_t n) { return n <= kCountLimit; }

// Letters run from 10 for a to 35 for z. The 99 for any other character is above the largest base,
// 36, so the digit loop stops there without a separate test.
int digitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    return 99;
}

// The common part of strtol and strtoul: magnitude (saturated above 32 bits), sign, overflow.
struct Parsed {
    // Held in 64 bits so that one more digit can be added to a 32-bit value before the overflow
    // test, without wrapping.
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    // Counted from the start of the text, with blanks, sign and prefix included; 0 when no number
    // was found.
    uint32_t consumed = 0;
};

Parsed parseInteger(const std::string& s, uint32_t base) {
    Parsed p;
    // Base 0 passes, as it asks for detection from the prefix. The base is unsigned, so a negative
    // one is refused here too.
    if (base == 1 || base > 36) return p;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
    // The prefix is skipped only when a hex digit follows it. In "0xg" the number is therefore the
    // single 0, with one character consumed and the x left over.
    if ((base == 0 || base == 16) && i + 1 < s.size() && s[i] == '0' && (s[i + 1] | 0x20) == 'x' &&
        i + 2 < s.size() && digitValue(s[i + 2]) < 16) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        // The leading 0 is not skipped, so it counts as a digit and a plain "0" is a valid number.
        base = i < s.size() && s[i] == '0' ? 8 : 10;
    }
    const size_t first = i;
    for (; i < s.size(); ++i) {
        const int d = digitValue(s[i]);
        if (d >= static_cast<int>(base)) break;
        p.magnitude = p.magnitude * base + static_cast<uint64_t>(d);
        // Saturating at 2^32 keeps further digits from wrapping the value, while the loop goes on
        // so that they are still consumed.
        if (p.magnitude > 0xFFFFFFFFull) {
            p.overflow = true;
            p.magnitude = 0x100000000ull;
        }
    }
    // Blanks or a sign without digits consume nothing, so a fresh result drops the sign already
    // noted.
    if (i == first) return Parsed{};
    p.consumed = static_cast<uint32_t>(i);
    return p;
}

std::string readBounded(IopMemory& memory, uint32_t address, uint32_t limit) {
    return memory.readString(address, limit);
}

// The match is tested before the terminator, so a search for 0 finds the end of the string. The
// answer 0 means not found.
uint32_t scanFor(IopMemory& memory, uint32_t address, uint8_t byte) {
    for (uint32_t i = 0; i < kScanBound; ++i) {
        const uint8_t ch = memory.read8(address + i);
        if (ch == byte) return address + i;
        if (ch == 0) return 0;
    }
    return 0;
}

// The arguments of sprintf (from register slot 2: a2, a3, then the caller's stack words at
// sp + 16 on) or of vsprintf (the words of its va_list), and the strings of %s, in IOP memory.
class IopPrintfArguments final : public ps2_stubs::PrintfArgumentSource {
public:
    // The cursor next_ has two meanings: a slot number that starts at a2, or the address of the
    // next va_list word.
    IopPrintfArguments(IopMemory& memory, const IopCpuState& c, bool fromVaList)
        : memory_(memory), c_(c), vaList_(fromVaList), next_(fromVaList ? c.r[kA2] : 2) {}

    uint32_t next32() override {
        if (vaList_) {
            const uint32_t value = memory_.read32(next_);
            next_ += 4;
            return value;
        }
        return slot(next_++);
    }
    // A 64-bit value takes an even slot, or an 8-byte aligned place of the va_list: low word first.
    uint64_t next64() override {
        // From slot 3 the value moves to slot 4, the word at sp + 16, and a3 is skipped. A va_list
        // cursor at 0x1004 moves to 0x1008.
        if (vaList_) next_ = (next_ + 7u) & ~7u;
        else next_ += next_ & 1u;
        // Read in its own statement because each next32 call moves the cursor, and C++ does not
        // fix the order of two calls inside one expression.
        const uint64_t low = next32();
        return low | uint64_t{next32()} << 32;
    }
    std::string text(uint32_t address, uint32_t maxLength) override { return memory_.readString(address, maxLength); }

private:
    // The stack index needs no correction for the four register slots: the calling convention
    // reserves their 16 bytes at sp, so slot 4 is sp + 16.
    uint32_t slot(uint32_t k) const { return k < 4 ? c_.r[kA0 + k] : memory_.read32(c_.r[kSp] + 4 * k); }

    IopMemory& memory_;
    const IopCpuState& c_;
    bool vaList_;
    uint32_t next_;
};

// sprintf and vsprintf: the text formatted at a0 with its NUL, cut where IOP RAM ends; answers
// its length.
uint32_t formatToIopMemory(IopMemory& m, const IopCpuState& c, bool fromVaList) {
    const std::string format = readBounded(m, c.r[kA1], 4096);
    IopPrintfArguments arguments(m, c, fromVaList);
    std::string text = ps2_stubs::formatPrintf(&format, arguments);
    const uint32_t p = iopPhysicalAddress(c.r[kA0]);
    if (p >= kIopRamSize) return 0;
    // With 4 bytes left before the end of RAM, the text is cut to 3 characters and its NUL. The
    // subtraction cannot wrap because the start was checked first.
    if (text.size() + 1 > kIopRamSize - p) text.resize(kIopRamSize - p - 1);
    text.push_back('\0');
    m.writeBlock(c.r[kA0], text.data(), text.size());
    return static_cast<uint32_t>(text.size() - 1);
}

// setjmp: the callee-saved registers, sp, ra and gp into the buffer at a0; answers 0.
void saveJumpBuffer(IopMemory& m, IopCpuState& c) {
    c.r[kV0] = 0;
    if (!iopAddressRangeValid(c.r[kA0], 4 * kJmpBufWords)) return;
    // The order must match the indices in restoreJumpBuffer: 0 to 2 for ra, sp and fp, 3 to 10 for
    // s0 to s7, 11 for gp.
    const uint32_t words[kJmpBufWords] = {c.r[kRa], c.r[kSp], c.r[kFp], c.r[kS0], c.r[kS0 + 1], c.r[kS0 + 2],
                                          c.r[kS0 + 3], c.r[kS0 + 4], c.r[kS0 + 5], c.r[kS0 + 6], c.r[kS0 + 7],
                                          c.r[kGp]};
    for (uint32_t i = 0; i < kJmpBufWords; ++i) m.write32(c.r[kA0] + 4 * i, words[i]);
}

// longjmp: the registers back from the buffer at a0, so that the return goes to where setjmp
// was called, answering a1 (1 for 0). A buffer outside RAM makes no jump.
void restoreJumpBuffer(IopMemory& m, IopCpuState& c) {
    // The answer 0 is kept for the direct return of setjmp, which is how the caller tells the two
    // returns apart.
    const uint32_t value = c.r[kA1] == 0 ? 1 : c.r[kA1];
    const uint32_t buffer = c.r[kA0];
    c.r[kV0] = value;
    if (!iopAddressRangeValid(buffer, 4 * kJmpBufWords)) return;
    uint32_t words[kJmpBufWords];
    for (uint32_t i = 0; i < kJmpBufWords; ++i) words[i] = m.read32(buffer + 4 * i);
    c.r[kRa] = words[0];
    c.r[kSp] = words[1];
    c.r[kFp] = words[2];
    for (uint32_t i = 0; i < 8; ++i) c.r[kS0 + i] = words[3 + i];
    c.r[kGp] = words[11];
}

}  // namespace

// Clamps to the signed range. A magnitude of exactly 0x80000000 is valid with a minus sign, and it
// is negated in 64 bits because its positive form does not fit in 32. A saturated magnitude
// exceeds both limits, so the overflow flag is not needed.
int32_t iopStrtol(const std::string& text, uint32_t base, uint32_t& consumed) {
    const Parsed p = parseInteger(text, base);
    consumed = p.consumed;
    if (!p.negative) return p.magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<int32_t>(p.magnitude);
    if (p.magnitude > 0x80000000ull) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(p.magnitude));
}

// A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF. Overflow is tested first and gives
// the maximum whatever the sign.
uint32_t iopStrtoul(const std::string& text, uint32_t base, uint32_t& consumed) {
    const Parsed p = parseInteger(text, base);
    consumed = p.consumed;
    if (p.overflow) return 0xFFFFFFFFu;
    const auto value = static_cast<uint32_t>(p.magnitude);
    return p.negative ? 0u - value : value;
}

// Appends the string at source to the string at destination, at most `limit` characters.
void appendIopString(IopMemory& memory, uint32_t destination, uint32_t source, uint32_t limit) {
    uint32_t end = 0;
    while (end < kScanBound && memory.read8(destination + end) != 0) ++end;
    limit = std::min(limit, kScanBound);
    uint32_t copied = 0;
    for (; copied < limit; ++copied) {
        const uint8_t ch = memory.read8(source + copied);
        memory.write8(destination + end + copied, ch);
        if (ch == 0) return;
    }
    // Reached when the limit ends the copy before a NUL, so the terminator comes on top of the
    // limit: "cdef" appended to "ab" with limit 2 writes c, d and a NUL.
    memory.write8(destination + end + copied, 0);
}

// Returns false for a number it does not handle, with registers and memory unchanged. A refused
// count is still a handled call and returns true.
bool handleSysclibImport(IopMemory& m, uint16_t fn, IopCpuState& c) {
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1], a2 = c.r[kA2];
    switch (fn) {
    case 4: saveJumpBuffer(m, c); return true;
    case 5: restoreJumpBuffer(m, c); return true;
    case 8: case 9: case 18: case 35: case 37: case 43: v0 = 0; return true;
    // The argument is reduced to an unsigned byte because toupper and tolower are undefined for
    // negative values other than EOF.
    case 6: v0 = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(a0 & 0xFF))) & 0xFF; return true;
    case 7: v0 = static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(a0 & 0xFF))) & 0xFF; return true;
    case 10:
        v0 = 0;
        if (!countAllowed(a2)) return true;
        for (uint32_t i = 0; i < a2; ++i)
            if (m.read8(a0 + i) == (a1 & 0xFF)) {
                v0 = a0 + i;
                break;
            }
        return true;
    case 11:
    case 15:
        v0 = 0;
        if (!countAllowed(a2)) return true;
        for (uint32_t i = 0; i < a2; ++i) {
            const uint8_t x = m.read8(a0 + i), y = m.read8(a1 + i);
            if (x != y) {
                // Bytes are compared as unsigned, so 0x80 against 0x01 gives 127, not a negative
                // result.
                v0 = static_cast<uint32_t>(int32_t{x} - int32_t{y});
                break;
            }
        }
        return true;
    case 12:
        if (countAllowed(a2))
            for (uint32_t i = 0; i < a2; ++i) m.write8(a0 + i, m.read8(a1 + i));
        v0 = a0;
        return true;
    // The source is read in full before anything is written, so overlapping ranges keep their
    // content. Moving 3 bytes of "abcd" up by one gives "aabc", where the ascending copy of case
    // 12 gives "aaaa".
    case 13:
        if (countAllowed(a2) && a2 > 0) {
            std::vector<uint8_t> bytes(a2);
            for (uint32_t i = 0; i < a2; ++i) bytes[i] = m.read8(a1 + i);
            if (iopAddressRangeValid(a0, a2)) m.writeBlock(a0, bytes.data(), a2);
        }
        v0 = a0;
        return true;
    case 14:
        if (countAllowed(a2))
            for (uint32_t i = 0; i < a2; ++i) m.write8(a0 + i, static_cast<uint8_t>(a1));
        v0 = a0;
        return true;
    // The source comes first here, in a0, and the destination is a1, the reverse of case 12.
    case 16:
        if (countAllowed(a2))
            for (uint32_t i = 0; i < a2; ++i) m.write8(a1 + i, m.read8(a0 + i));
        v0 = 0;
        return true;
    case 17:
        if (countAllowed(a1))
            for (uint32_t i = 0; i < a1; ++i) m.write8(a0 + i, 0);
        v0 = 0;
        return true;
    case 19:
    case 42: v0 = formatToIopMemory(m, c, fn == 42); return true;
    case 20: appendIopString(m, a0, a1, kScanBound); v0 = a0; return true;
    case 21:
    case 25: v0 = scanFor(m, a0, static_cast<uint8_t>(a1)); return true;
    case 22:
    case 29: {
        // The two comparisons differ just in their limit: one runs to the scan bound, the other to
        // the guest's count.
        const uint32_t limit = fn == 22 ? kScanBound : std::min(a2, kScanBound);
        v0 = 0;
        for (uint32_t i = 0; i < limit; ++i) {
            const uint8_t x = m.read8(a0 + i), y = m.read8(a1 + i);
            if (x != y) {
                v0 = static_cast<uint32_t>(int32_t{x} - int32_t{y});
                break;
            }
            // The bytes are equal at this point, so a 0 ends both strings and what lies behind it
            // is not compared.
            if (x == 0) break;
        }
        return true;
    }
    case 23:
        // strcpy copies until the NUL; the bound only keeps a missing terminator inside RAM's size.
        for (uint32_t i = 0; i < kCountLimit; ++i) {
            const uint8_t ch = m.read8(a1 + i);
            m.write8(a0 + i, ch);
            if (ch == 0) break;
        }
        v0 = a0;
        return true;
    // One scan serves three functions. Case 24 counts the bytes before the first member of the
    // set, 33 counts the leading members, and 31 answers the address of the first member. For
    // "aab" and the set "a" they give 0, 2 and a0.
    case 24:
    case 33:
    case 31: {
        const std::string set = readBounded(m, a1, 4096);
        uint32_t i = 0;
        for (; i < kScanBound; ++i) {
            const uint8_t ch = m.read8(a0 + i);
            const bool member = ch != 0 && set.find(static_cast<char>(ch)) != std::string::npos;
            if (fn == 31) {
                if (ch == 0) {
                    v0 = 0;
                    return true;
                }
                if (member) {
                    v0 = a0 + i;
                    return true;
                }
            } else if (ch == 0 || member != (fn == 33)) {
                break;
            }
        }
        v0 = fn == 31 ? 0 : i;
        return true;
    }
    case 26:
    case 32: {
        v0 = 0;
        for (uint32_t i = 0; i < kScanBound; ++i) {
            const uint8_t ch = m.read8(a0 + i);
            // Later matches replace earlier ones, and the test comes before the end check, so a
            // search for 0 answers the terminator's address.
            if (ch == static_cast<uint8_t>(a1)) v0 = a0 + i;
            if (ch == 0) break;
        }
        return true;
    }
    case 27: v0 = static_cast<uint32_t>(readBounded(m, a0, kScanBound).size()); return true;
    case 28: appendIopString(m, a0, a1, a2); v0 = a0; return true;
    case 30: {
        if (countAllowed(a2)) {
            bool ended = false;
            for (uint32_t i = 0; i < a2; ++i) {
                // After the source's NUL the rest of the count is filled with zeros and the source
                // is no longer read. A source of a2 or more characters gets no terminator.
                const uint8_t ch = ended ? 0 : m.read8(a1 + i);
                m.write8(a0 + i, ch);
                ended = ended || ch == 0;
            }
        }
        v0 = a0;
        return true;
    }
    case 34: {
        const std::string needle = readBounded(m, a1, 4096);
        if (needle.empty()) {
            v0 = a0;
            return true;
        }
        const std::string hay = readBounded(m, a0, kScanBound);
        const size_t at = hay.find(needle);
        v0 = at == std::string::npos ? 0 : a0 + static_cast<uint32_t>(at);
        return true;
    }
    case 36:
    case 38: {
        const std::string text = readBounded(m, a0, 4096);
        uint32_t consumed = 0;
        v0 = fn == 36 ? static_cast<uint32_t>(iopStrtol(text, a2, consumed)) : iopStrtoul(text, a2, consumed);
        // An end pointer of 0 means the caller does not want it. For "12x" in base 10 it receives
        // a0 + 2.
        if (a1 != 0) m.write32(a1, a0 + consumed);
        return true;
    }
    case 40: {
        // The count is in bytes and is rounded down to whole words, so 7 copies a single word.
        const uint32_t words = a2 >> 2;
        if (countAllowed(words))
            for (uint32_t i = 0; i < words; ++i) m.write32(a0 + 4 * i, m.read32(a1 + 4 * i));
        v0 = a0;
        return true;
    }
    case 41: {
        const uint32_t words = a2 >> 2;
        if (countAllowed(words))
            for (uint32_t i = 0; i < words; ++i) m.write32(a0 + 4 * i, a1);
        // The fill value is the full word in a1, unlike case 14, which stores its low byte.
        v0 = a0;
        return true;
    }
    default: return false;
    }
}

}  // namespace vexa::iop::detail
