// The guest printf formatter and the bounded readers and writer of guest memory that the printf
// family, fprintf and strcasecmp share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct R5900Context;
class PS2Runtime;

namespace ps2_stubs {

// Widths and precisions are clamped to this, so that a guest format cannot ask the host for a
// field of gigabytes.
inline constexpr int32_t kMaxFieldWidth = 4096;

// The state of one conversion, reset at each '%' that starts one.
struct GuestConversion {
    std::string flags;  // space, '#', '+', '-', '0' in the order written
    bool hasWidth = false;
    int32_t width = -1;
    bool hasPrecision = false;
    int32_t precision = -1;
    bool wide = false;        // ll or j: integer conversions take 64 bits
    bool longDouble = false;  // L
};

// The bytes from address up to (not including) the first NUL, at most maxLength of them; empty
// for address 0. Bytes without a host pointer are read through the runtime's guest memory.
std::string readGuestCString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t maxLength);
// The little-endian word at address into value; value is left alone when it cannot be read.
void readGuestWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value);

// Register-slot form: arguments from slot firstSlot on (slot 0 is a0, slots 8 and up on the
// guest stack). An absent (null) format gives the empty text.
std::string formatGuestPrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                              const std::string* format, uint32_t firstSlot);
// va_list form: arguments from the guest va_list at vaList.
std::string formatGuestVprintf(uint8_t* rdram, PS2Runtime* runtime, const std::string* format,
                               uint32_t vaList);
// The arguments of a printf call made by any guest processor, and the memory its %s
// conversions read: next64 takes a 64-bit value where the caller's convention puts it.
class PrintfArgumentSource {
public:
    virtual uint32_t next32() = 0;
    virtual uint64_t next64() = 0;
    // The bytes at address up to the first NUL, at most maxLength of them.
    virtual std::string text(uint32_t address, uint32_t maxLength) = 0;

protected:
    ~PrintfArgumentSource() = default;
};
// The same formatter over such a source; an absent (null) format gives the empty text.
std::string formatPrintf(const std::string* format, PrintfArgumentSource& arguments);
// The host printf conversion for a guest one (flags, width, precision, length and letter).
std::string buildHostConversion(const GuestConversion& conversion, char conversionChar,
                                std::string_view lengthModifier);

// Stores count bytes at the guest address, byte by byte. When a byte has no host pointer the
// whole range goes through the runtime's guest memory map instead. False when the range would
// pass 0xFFFFFFFF or a store through the memory map fails (a TLB miss, no runtime).
bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const uint8_t* bytes,
                     uint32_t count);
// The text with every byte other than tab, line feed, carriage return and 0x20-0x7E made '.'.
std::string printableCopy(std::string_view text);

}  // namespace ps2_stubs
