// The guest printf formatter: reads each conversion's arguments the way the guest caller passed
// them and renders each conversion with the host's snprintf.
#include "stubs/guest_printf.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {

namespace {

// Formats guest printf text by splitting it into conversions, fetching each argument in guest form
// and letting the host's snprintf render it. The public entry points choose an argument source
// (register and stack slots, a va_list or a caller's own object) and share the one parser,
// formatWith. The parser fills a GuestConversion, which buildHostConversion turns into a host
// format string. Arguments are consumed strictly in format order, so each conversion must take
// exactly the words the guest passed for it, or all later ones shift. The helpers at the end write
// finished text to guest memory and make it printable.
constexpr uint32_t kStringArgumentLimit = 512;
constexpr uint32_t kFirstStackSlot = 8;

// One byte through the guest-pointer rule, else through the runtime's guest memory.
bool readGuestByte(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint8_t& value) {
    if (GuestPointer p = guestPointer(rdram, address)) {
        value = *p.host;
        return true;
    }
    // Addresses that guestPointer can't translate need the runtime's memory map. An exception from
    // it becomes false, so a bad guest pointer doesn't end the formatting.
    if (runtime == nullptr) return false;
    try {
        value = runtime->memory.read8(address);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Arguments in 32-bit slots: a0-a3, t0-t3, then the words above the guest's stack frame.
class SlotArguments {
public:
    // firstSlot skips the fixed parameters: a call shaped like sprintf(buffer, format, ...) starts
    // at slot 2, which is a2.
    SlotArguments(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t firstSlot)
        : rdram_(rdram), ctx_(ctx), runtime_(runtime), slot_(firstSlot) {}

    uint32_t next32() { return slot(slot_++); }
    // A 64-bit value starts at an even slot: low word first.
    uint64_t next64() {
        // An odd slot is skipped, not used for half of the value: from slot 3 the value takes
        // slots 4 and 5, and the next argument is in slot 6.
        slot_ += slot_ & 1u;
        const uint64_t low = slot(slot_);
        const uint64_t high = slot(slot_ + 1);
        slot_ += 2;
        return low | (high << 32);
    }
    std::string text(uint32_t address, uint32_t maxLength) {
        return readGuestCString(rdram_, runtime_, address, maxLength);
    }

private:
    uint32_t slot(uint32_t k) const {
        // Relies on t0-t3 directly following a0-a3 in the register numbering, so slot 7 is t3.
        if (k < kFirstStackSlot) return ctx_->gpr[reg::a0 + k].w[0];
        uint32_t value = 0;
        // The offset makes slot 8 land at sp + 16 and slot 9 at sp + 20. An unreadable word leaves
        // the initial 0.
        readGuestWord(rdram_, runtime_, ctx_->gpr[reg::sp].w[0] - 16 + 4 * k, value);
        return value;
    }

    uint8_t* rdram_;
    R5900Context* ctx_;
    PS2Runtime* runtime_;
    uint32_t slot_;
};

// Arguments from a guest va_list: 32-bit words, 64-bit values aligned to 8.
class VaListArguments {
public:
    VaListArguments(uint8_t* rdram, PS2Runtime* runtime, uint32_t vaList)
        : rdram_(rdram), runtime_(runtime), p_(vaList) {}

    uint32_t next32() {
        uint32_t value = 0;
        readGuestWord(rdram_, runtime_, p_, value);
        // The pointer moves on even when the read failed, which keeps the later arguments in step.
        p_ += 4;
        return value;
    }
    uint64_t next64() {
        // Rounds up to the next multiple of 8: 0x1004 becomes 0x1008, while 0x1000 stays.
        p_ = (p_ + 7u) & ~7u;
        uint32_t low = 0, high = 0;
        readGuestWord(rdram_, runtime_, p_, low);
        readGuestWord(rdram_, runtime_, p_ + 4, high);
        p_ += 8;
        return low | (static_cast<uint64_t>(high) << 32);
    }
    std::string text(uint32_t address, uint32_t maxLength) {
        return readGuestCString(rdram_, runtime_, address, maxLength);
    }

private:
    uint8_t* rdram_;
    PS2Runtime* runtime_;
    uint32_t p_;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Because '0' counts as a flag, leading zeros never reach the width parser, which starts at 1 to
// 9: "%08x" has flag 0 and width 8.
bool isFlag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }

// Decimal digits at format[i], saturated at the field limit.
int32_t parseDigits(std::string_view format, size_t& i) {
    // The limit is applied after each digit, so a long run of digits can't build up a huge number.
    // With no digits the result is 0, which is what a bare '.' means as a precision. i ends on the
    // first character that is not a digit.
    int32_t value = 0;
    for (; i < format.size() && isDigit(format[i]); ++i)
        value = std::min(kMaxFieldWidth, value * 10 + (format[i] - '0'));
    return value;
}

// Widths and precisions passed through '*' are guest data, so they are bounded on both sides; the
// sign survives because a negative width means left alignment.
int32_t clampField(int32_t value) { return std::clamp(value, -kMaxFieldWidth, kMaxFieldWidth); }

// Renders one conversion with the host's snprintf (measure, then render); on a host failure
// appends the plain form instead.
template <typename T, typename Plain>
void renderConversion(std::string& out, const std::string& spec, T value, Plain plain) {
    // The type of value must match the length modifier in spec, since snprintf can't check it; the
    // callers cast for this. The measured length excludes the terminator: "%05lld" with 42
    // measures 5 and needs a buffer of 6.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n < 0) {
        out += plain();
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
    // Appending by length keeps a NUL byte produced by a %c of 0.
    out.append(buffer.data(), static_cast<size_t>(n));
}

// The fallback renderings: the value alone in its conversion's base.
std::string plainSigned(int64_t value) { return std::to_string(value); }

std::string plainUnsigned(char conversion, uint64_t value) {
    // The longest result is a 64-bit octal number with 22 digits, so 32 bytes are enough.
    char text[32];
    if (conversion == 'o') std::snprintf(text, sizeof text, "%" PRIo64, value);
    else if (conversion == 'x') std::snprintf(text, sizeof text, "%" PRIx64, value);
    else if (conversion == 'X') std::snprintf(text, sizeof text, "%" PRIX64, value);
    else std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

template <typename Arguments>
std::string formatWith(const std::string* formatText, Arguments& args) {
    std::string out;
    if (formatText == nullptr) return out;
    // A NUL ends the format.
    const std::string_view format(formatText->c_str());
    out.reserve(format.size() + 32);
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // Remembers where the conversion began, so that an incomplete or unknown one can be copied
        // out as written.
        const size_t start = i;
        if (i + 1 >= format.size()) {
            out += '%';
            break;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        ++i;
        GuestConversion conv;
        while (i < format.size() && isFlag(format[i])) conv.flags += format[i++];
        if (i < format.size() && format[i] == '*') {
            conv.hasWidth = true;
            // A '*' width takes its word before a '*' precision, and both come before the value
            // itself.
            conv.width = clampField(static_cast<int32_t>(args.next32()));
            ++i;
        } else if (i < format.size() && format[i] >= '1' && format[i] <= '9') {
            conv.hasWidth = true;
            conv.width = parseDigits(format, i);
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            conv.hasPrecision = true;
            if (i < format.size() && format[i] == '*') {
                conv.precision = clampField(static_cast<int32_t>(args.next32()));
                ++i;
                // In C a negative precision counts as none given, so the flag is cleared again.
                if (conv.precision < 0) {
                    conv.hasPrecision = false;
                    conv.precision = -1;
                }
            } else {
                conv.precision = parseDigits(format, i);
            }
        }
        if (i < format.size()) {
            const char m = format[i];
            const char m2 = i + 1 < format.size() ? format[i + 1] : '\0';
            // Only "ll" and 'j' make an integer 64 bits wide. The other modifiers are stepped
            // over, and the value still takes one 32-bit word.
            if (m == 'h') {
                i += (m2 == 'h') ? 2 : 1;
            } else if (m == 'l') {
                if (m2 == 'l') {
                    conv.wide = true;
                    i += 2;
                } else {
                    ++i;
                }
            } else if (m == 'j') {
                conv.wide = true;
                ++i;
            } else if (m == 'z' || m == 't') {
                ++i;
            } else if (m == 'L') {
                conv.longDouble = true;
                ++i;
            }
        }
        // The format ended before a conversion character, so a text such as "%-5" is printed
        // literally.
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        const char conversion = format[i++];
        switch (conversion) {
        case 'd':
        case 'i': {
            // A 32-bit word is sign-extended first, so 0xFFFFFFFF prints as -1. Both widths then
            // go through the host's "ll" form, which needs just one cast.
            const int64_t value = conv.wide ? static_cast<int64_t>(args.next64())
                                            : static_cast<int64_t>(static_cast<int32_t>(args.next32()));
            renderConversion(out, buildHostConversion(conv, conversion, "ll"), static_cast<long long>(value),
                             [&] { return plainSigned(value); });
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            // Here the word is zero-extended: 0xFFFFFFFF prints as 4294967295, or as ffffffff
            // under %x, without 64-bit sign digits.
            const uint64_t value = conv.wide ? args.next64() : args.next32();
            renderConversion(out, buildHostConversion(conv, conversion, "ll"),
                             static_cast<unsigned long long>(value),
                             [&] { return plainUnsigned(conversion, value); });
            break;
        }
        case 'c': {
            const int value = static_cast<int>(args.next32() & 0xFFu);
            renderConversion(out, buildHostConversion(conv, conversion, {}), value,
                             [&] { return std::string(1, static_cast<char>(value)); });
            break;
        }
        case 's': {
            const uint32_t address = args.next32();
            // A null pointer prints as "(null)", and other strings are cut at 512 bytes, so an
            // unterminated one can't run on through guest memory.
            const std::string text =
                address == 0 ? std::string("(null)") : args.text(address, kStringArgumentLimit);
            renderConversion(out, buildHostConversion(conv, conversion, {}), text.c_str(), [&] { return text; });
            break;
        }
        case 'p': {
            const uint32_t value = args.next32();
            renderConversion(out, buildHostConversion(conv, conversion, {}),
                             reinterpret_cast<void*>(static_cast<uintptr_t>(value)),
                             [&] { return "0x" + plainUnsigned('x', value); });
            break;
        }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            // Variadic floats are passed as doubles, so these conversions always take 64 bits,
            // even with 'L'; the value is widened later only to match the host's modifier.
            const uint64_t bits = args.next64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            auto plain = [&] {
                // The largest double has 309 digits before the point; with sign, point and six
                // decimals it still fits.
                char text[512];
                std::snprintf(text, sizeof text, "%f", value);
                return std::string(text);
            };
            if (conv.longDouble)
                renderConversion(out, buildHostConversion(conv, conversion, "L"), static_cast<long double>(value),
                                 plain);
            else
                renderConversion(out, buildHostConversion(conv, conversion, {}), value, plain);
            break;
        }
        case 'n':
            // Consumes its argument; nothing is ever written to guest memory.
            args.next32();
            break;
        default:
            // An unknown conversion is echoed from its '%' through its last character and takes no
            // value, although any '*' words are already used up.
            out += format.substr(start, i - start);
            break;
        }
    }
    return out;
}

}  // namespace

std::string readGuestCString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t maxLength) {
    std::string text;
    if (address == 0) return text;
    // The 64-bit counter lets the loop end after 0xFFFFFFFF; a 32-bit one would wrap to address 0
    // and keep reading.
    for (uint64_t a = address; text.size() < maxLength && a <= 0xFFFFFFFFu; ++a) {
        uint8_t byte = 0;
        // An unreadable byte ends the string like a NUL, so the caller gets the part read so far.
        if (!readGuestByte(rdram, runtime, static_cast<uint32_t>(a), byte) || byte == 0) break;
        text += static_cast<char>(byte);
    }
    return text;
}

void readGuestWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value) {
    GuestPointer p = guestPointer(rdram, address);
    uint8_t bytes[4];
    // The direct copy needs all four bytes inside one translated window. Otherwise each byte is
    // looked up alone, which also handles a word that crosses into another window.
    if (p && p.window >= 4) {
        std::memcpy(bytes, p.host, 4);
    } else {
        for (uint32_t i = 0; i < 4; ++i)
            if (!readGuestByte(rdram, runtime, address + i, bytes[i])) return;
    }
    // value is assigned only after all four bytes were read, so callers set their own default
    // first. The word is assembled in little-endian order: bytes 78 56 34 12 give 0x12345678.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::string buildHostConversion(const GuestConversion& conversion, char conversionChar,
                                std::string_view lengthModifier) {
    std::string spec = "%";
    // A negative width becomes the '-' flag plus its absolute value: "%*d" with -8 turns into
    // "%-8lld". The flag is not added twice if the format already has it.
    if (conversion.hasWidth && conversion.width < 0 && conversion.flags.find('-') == std::string::npos)
        spec += '-';
    spec += conversion.flags;
    if (conversion.hasWidth) spec += std::to_string(conversion.width < 0 ? -static_cast<int64_t>(conversion.width)
                                                                          : conversion.width);
    if (conversion.hasPrecision) {
        spec += '.';
        spec += std::to_string(conversion.precision);
    }
    spec += lengthModifier;
    spec += conversionChar;
    return spec;
}

std::string formatGuestPrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const std::string* format,
                              uint32_t firstSlot) {
    SlotArguments args(rdram, ctx, runtime, firstSlot);
    return formatWith(format, args);
}

std::string formatGuestVprintf(uint8_t* rdram, PS2Runtime* runtime, const std::string* format, uint32_t vaList) {
    VaListArguments args(rdram, runtime, vaList);
    return formatWith(format, args);
}

std::string formatPrintf(const std::string* format, PrintfArgumentSource& arguments) {
    return formatWith(format, arguments);
}

bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const uint8_t* bytes,
                     uint32_t count) {
    // Nothing to write counts as success, even with no usable guest memory.
    if (bytes == nullptr || count == 0) return true;
    if (rdram != nullptr) {
        bool allTranslated = true;
        for (uint32_t i = 0; i < count; ++i) {
            // The sum is formed in 64 bits so that a range past the top of the address space fails
            // instead of wrapping to 0. Bytes before that point have already been written.
            if (uint64_t{address} + i > 0xFFFFFFFFu) return false;
            GuestPointer p = guestPointer(rdram, address + i);
            if (!p) {
                allTranslated = false;
                break;
            }
            *p.host = bytes[i];
        }
        if (allTranslated) return true;
    }
    // Without a pointer for every byte, the whole text goes through the guest memory map.
    if (runtime == nullptr) return false;
    // Starts again from the first byte, so bytes stored by the loop above are written a second
    // time with the same values. A failure here also leaves the earlier bytes in place.
    for (uint32_t i = 0; i < count; ++i) {
        if (uint64_t{address} + i > 0xFFFFFFFFu) return false;
        try {
            runtime->memory.write8(address + i, bytes[i]);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

std::string printableCopy(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) {
        // The unsigned cast keeps bytes from 0x80 up from comparing as negative. Tab, line feed,
        // carriage return and printable ASCII stay; each other byte becomes one '.', so the length
        // is unchanged.
        const auto b = static_cast<unsigned char>(c);
        if (!(b == 9 || b == 10 || b == 13 || (b >= 0x20 && b <= 0x7E))) c = '.';
    }
    return copy;
}

}  // namespace ps2_stubs
