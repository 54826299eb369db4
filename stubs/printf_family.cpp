// The printf family of the C library. The console-output routines format and discard their
// text; sprintf and its kin store into guest memory; vfprintf and puts write host streams.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "stubs/guest_printf.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {

namespace {

// The handlers take the guest's arguments from the registers and leave a 32-bit answer in v0,
// except scePrintf, which leaves v0 alone. Those with a format copy it out of guest memory, have
// formatGuestPrintf or formatGuestVprintf build the whole text as a host string, and only then
// drop, store or write it. The number handed to formatGuestPrintf is how many argument registers,
// counted from a0, precede the first variable argument. A format address of 0 is refused before
// any formatting.
constexpr uint32_t kFormatLimit = 1024;
constexpr size_t kConsoleTextLimit = 2048;
constexpr size_t kSprintfTextLimit = 255;
constexpr uint32_t kWatchReports = 64;
constexpr uint32_t kWatchFieldLimit = 64;

// sprintf calls into this band of guest RAM are reported (a debugging aid for a buffer near the
// top of RAM).
constexpr uint32_t kWatchStart = 0x1EFFFA0;
// Together with the mask in inSprintfWatch this accepts destinations from 0x1EFFFA0 to 0x1F0019F.
constexpr uint32_t kWatchSpan = 0x1FF;

// Reports made so far; only sprintf tests and raises it, and nothing resets it, so reporting ends
// for good after 64.
uint32_t watchReports = 0;

// The mask rounds down to 32 bytes and drops the mirror bits, so 0x81F00190 becomes 0x1F00180,
// which lies 0x1E0 past the start and matches. An address below the start wraps to a huge unsigned
// difference, so one comparison covers both ends.
bool inSprintfWatch(uint32_t dest) { return ((dest & 0x1FFFFE0u) - kWatchStart) <= kWatchSpan; }

// Must run before the store, since it shows guest memory as the call found it. a2 and a3 are read
// as string addresses whatever the format asks for, hence the short limit and the printable copy.
void reportSprintfWatch(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t a[4] = {argU32(ctx, reg::a0), argU32(ctx, reg::a1), argU32(ctx, reg::a2),
                           argU32(ctx, reg::a3)};
    auto quoted = [&](uint32_t address) {
        return "\"" + printableCopy(readGuestCString(rdram, runtime, address, kWatchFieldLimit)) + "\"";
    };
    char head[128];
    // Only fixed text and four hex numbers go in here, at most 83 characters; the guest's strings
    // are joined on afterwards as std::string, so their length cannot overrun the array.
    std::snprintf(head, sizeof head, "[watch:sprintf] dest=0x%x fmt@0x%x arg0=0x%x arg1=0x%x fmt=", a[0], a[1],
                  a[2], a[3]);
    stubLogLine(head + quoted(a[1]) + " s0=" + quoted(a[2]) + " s1=" + quoted(a[3]) + "\n");
}

// Console printing: the text is formatted and measured, then dropped.
void consolePrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int formatRegister,
                   const char* routine) {
    const uint32_t formatAddress = argU32(ctx, formatRegister);
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    // The guest address itself is tested because guestPointer maps address 0 to the first byte of
    // RAM, not to null.
    if (formatAddress == 0) {
        std::fprintf(stderr, "%s error: Invalid format string address provided: 0x0\n", routine);
        setReturnS32(ctx, -1);
        return;
    }
    // A format in a0 gives 1 and a format in a1 gives 2, the position just after the format.
    const std::string text =
        formatGuestPrintf(rdram, ctx, runtime, &format, static_cast<uint32_t>(formatRegister - reg::a0 + 1));
    // The answer stops at 2048: a text of 3000 characters answers 2048.
    setReturnS32(ctx, static_cast<int32_t>(std::min(text.size(), kConsoleTextLimit)));
}

// Stores the first 255 characters of the text and a NUL at the destination.
void storeSprintfText(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::string text,
                      const char* routine) {
    const uint32_t dest = argU32(ctx, reg::a0);
    // Cutting first also limits the answer: 300 characters store 255 plus the NUL, 256 bytes in
    // all, and answer 255, not 300.
    if (text.size() > kSprintfTextLimit) text.resize(kSprintfTextLimit);
    if (!writeGuestBytes(rdram, runtime, dest, reinterpret_cast<const uint8_t*>(text.c_str()),
                         static_cast<uint32_t>(text.size() + 1))) {
        // The std:: is needed, because a plain fprintf here would find the guest handler of that
        // name in ps2_stubs.
        std::fprintf(stderr, "%s error: Failed to write destination buffer at 0x%x\n", routine, dest);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, static_cast<int32_t>(text.size()));
}

}  // namespace

void printf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    consolePrintf(rdram, ctx, runtime, reg::a0, "printf");
}

// The format is the second argument; a0 is skipped and never read.
void printf_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    consolePrintf(rdram, ctx, runtime, reg::a1, "printf_r");
}

// Formats and discards, answering nothing: v0 keeps its value.
void scePrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t formatAddress = argU32(ctx, reg::a0);
    // Unlike printf, a missing format gives no error line and no -1.
    if (formatAddress == 0) return;
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    formatGuestPrintf(rdram, ctx, runtime, &format, 1);
}

void sprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, reg::a0);
    const uint32_t formatAddress = argU32(ctx, reg::a1);
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    if (formatAddress == 0) {
        std::fprintf(stderr, "sprintf error: Invalid format address provided. Dest: 0x%x, Format: 0x0\n", dest);
        setReturnS32(ctx, -1);
        return;
    }
    // The band is tested first, so calls elsewhere leave the report budget untouched.
    if (inSprintfWatch(dest) && watchReports < kWatchReports) {
        reportSprintfWatch(rdram, ctx, runtime);
        ++watchReports;
    }
    // The text is complete before the first byte is stored, so a destination that overlaps the
    // format or a string argument does not disturb the formatting.
    storeSprintfText(rdram, ctx, runtime, formatGuestPrintf(rdram, ctx, runtime, &format, 2), "sprintf");
}

void vsprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, reg::a0);
    const uint32_t formatAddress = argU32(ctx, reg::a1);
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    if (formatAddress == 0) {
        std::fprintf(stderr, "vsprintf error: Invalid address provided. Dest: 0x%x, Format: 0x0\n", dest);
        setReturnS32(ctx, -1);
        return;
    }
    // The arguments come through the guest value in a2 instead of the remaining registers; the
    // 255-character cut is the same as for sprintf.
    storeSprintfText(rdram, ctx, runtime, formatGuestVprintf(rdram, runtime, &format, argU32(ctx, reg::a2)),
                     "vsprintf");
}

// Stores what fits in size bytes (a NUL included) and answers the full length.
void snprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, reg::a0);
    const uint32_t size = argU32(ctx, reg::a1);
    const uint32_t formatAddress = argU32(ctx, reg::a2);
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    // A size of 0 does not end up here; it goes on and measures the text.
    if (formatAddress == 0) {
        std::fprintf(stderr,
                     "snprintf error: Invalid address provided or size is zero. Dest: 0x%x, Format: 0x0, Size: %u\n",
                     dest, size);
        setReturnS32(ctx, -1);
        return;
    }
    std::string text = formatGuestPrintf(rdram, ctx, runtime, &format, 3);
    // Taken before the cut below, because the answer is the uncut length.
    const auto length = static_cast<uint32_t>(text.size());
    // With size 0 nothing is stored and dest is not used; without this test size - 1 would wrap to
    // 0xFFFFFFFF.
    if (size != 0) {
        // Ten characters with size 4 keep 3, store 4 bytes and answer 10; size 1 stores only the
        // NUL.
        const uint32_t kept = std::min(length, size - 1);
        text.resize(kept);
        if (!writeGuestBytes(rdram, runtime, dest, reinterpret_cast<const uint8_t*>(text.c_str()), kept + 1)) {
            std::fprintf(stderr, "snprintf error: Failed to write destination buffer at 0x%x\n", dest);
            setReturnS32(ctx, -1);
            return;
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(length));
}

void vfprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t handle = argU32(ctx, reg::a0);
    const uint32_t formatAddress = argU32(ctx, reg::a1);
    std::FILE* stream = lookupStdioHandle(handle);
    const std::string format = readGuestCString(rdram, runtime, formatAddress, kFormatLimit);
    // Either fault alone refuses the call, and the message prints both values to tell them apart.
    if (formatAddress == 0 || stream == nullptr) {
        std::fprintf(stderr,
                     "vfprintf error: Invalid file handle or format address. Handle: 0x%x (file valid: %d), "
                     "Format: 0x%x\n",
                     handle, stream ? 1 : 0, formatAddress);
        setReturnS32(ctx, -1);
        return;
    }
    const std::string text = formatGuestVprintf(rdram, runtime, &format, argU32(ctx, reg::a2));
    // Written as a C string: a NUL from a %c of 0 ends it.
    setReturnS32(ctx, std::fprintf(stream, "%s", text.c_str()));
}

// The string as far as its window reaches, and a line end, on standard output.
void puts(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t address = argU32(ctx, reg::a0);
    // A null pointer comes back only when the memory behind the address is absent; address 0 reads
    // from the start of RAM.
    GuestPointer p = guestPointer(rdram, address);
    if (!p) {
        std::fprintf(stderr, "puts error: Invalid address provided: 0x%x\n", address);
        setReturnS32(ctx, -1);
        return;
    }
    // Without a NUL the length ends at the region's edge: at 0x70003FF0 at most 16 bytes are
    // taken.
    const size_t length = ::strnlen(reinterpret_cast<const char*>(p.host), p.window);
    // An empty string writes 0 of 0 bytes, which counts as success, so its line end still goes
    // out.
    const bool written = std::fwrite(p.host, 1, length, stdout) == length && std::fputc('\n', stdout) != EOF;
    // Kept apart from the test above so that the flush happens even after a failed write.
    const bool flushed = std::fflush(stdout) == 0;
    setReturnS32(ctx, written && flushed ? 0 : -1);
}

}  // namespace ps2_stubs
