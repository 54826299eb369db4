// The C library's memory and string routines on guest memory. The memory routines walk their
// ranges window by window, so a range never runs past the end of RAM or of the scratchpad in
// one step; the string routines keep each string inside the window it starts in.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/copy_block.h"
#include "stubs/guest_printf.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

namespace ps2_stubs {

namespace {

constexpr uint32_t kStrcasecmpLimit = 1024;

// A string as far as its window reaches: its length up to the terminating byte, or up to the
// window end when there is none inside the window.
struct WindowString {
    uint8_t* host = nullptr;
    uint32_t window = 0;
    uint32_t length = 0;
    bool terminated = false;
    // The bytes a search may look at: the characters and, when present, the terminator.
    uint32_t searchable() const { return length + (terminated ? 1 : 0); }
};

WindowString windowString(GuestPointer p) {
    WindowString s{p.host, p.window, 0, false};
    s.length = static_cast<uint32_t>(::strnlen(reinterpret_cast<const char*>(p.host), p.window));
    s.terminated = s.length < p.window;
    return s;
}

// strcmp over strings that end at their terminator or at their window end, whichever is first,
// looking at no more than limit positions.
int compareWindowStrings(GuestPointer a, GuestPointer b, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i) {
        const int ca = i < a.window ? a.host[i] : 0;
        const int cb = i < b.window ? b.host[i] : 0;
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

void reportBadPointer(const char* routine, uint32_t address) {
    std::fprintf(stderr, "%s error: Invalid address provided: 0x%x\n", routine, address);
}

void reportBadPointers(const char* routine, const char* firstLabel, uint32_t first, bool firstValid,
                       const char* secondLabel, uint32_t second, bool secondValid) {
    std::fprintf(stderr, "%s error: Invalid address provided.%s0x%x (host ptr valid: %d)%s0x%x (host ptr valid: %d)\n",
                 routine, firstLabel, first, firstValid ? 1 : 0, secondLabel, second, secondValid ? 1 : 0);
}

// Translates a0 and a1 for the two-pointer routines; on failure writes the routine's line.
bool translatePair(uint8_t* rdram, R5900Context* ctx, const char* routine, const char* firstLabel,
                   const char* secondLabel, GuestPointer& first, GuestPointer& second) {
    const uint32_t a0 = argU32(ctx, reg::a0);
    const uint32_t a1 = argU32(ctx, reg::a1);
    first = guestPointer(rdram, a0);
    second = guestPointer(rdram, a1);
    if (first && second) return true;
    reportBadPointers(routine, firstLabel, a0, static_cast<bool>(first), secondLabel, a1,
                      static_cast<bool>(second));
    return false;
}

bool translateDestSource(uint8_t* rdram, R5900Context* ctx, const char* routine, GuestPointer& dest,
                         GuestPointer& source) {
    return translatePair(rdram, ctx, routine, " Dest: ", ", Src: ", dest, source);
}

bool translateStrings(uint8_t* rdram, R5900Context* ctx, const char* routine, GuestPointer& first,
                      GuestPointer& second) {
    return translatePair(rdram, ctx, routine, " Str1: ", ", Str2: ", first, second);
}

// Copies count bytes within guest memory window by window; overlapping ranges are copied as
// the host's memmove does, ranges apart through copyBlock (the guest chooses where they lie, and
// one just above its source modulo 4 KiB would crawl through the host's memmove).
void copyGuestBytes(uint8_t* rdram, uint32_t dest, uint32_t source, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        GuestPointer d = guestPointer(rdram, dest + done);
        GuestPointer s = guestPointer(rdram, source + done);
        if (!d || !s) break;
        const uint32_t chunk = std::min({count - done, d.window, s.window});
        const uintptr_t to = reinterpret_cast<uintptr_t>(d.host), from = reinterpret_cast<uintptr_t>(s.host);
        if (to + chunk <= from || from + chunk <= to) copyBlock(d.host, s.host, chunk);
        else std::memmove(d.host, s.host, chunk);
        done += chunk;
    }
}

// The guest address of a search hit, as the physical RAM offset of its host pointer.
void returnHit(uint8_t* rdram, R5900Context* ctx, const uint8_t* hit) {
    setReturnS32(ctx, hit ? static_cast<int32_t>(hostPtrToPs2Addr(rdram, hit)) : 0);
}

}  // namespace

void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t size = memOpClampSize(argU32(ctx, reg::a2), "memcpy");
    copyGuestBytes(rdram, argU32(ctx, reg::a0), argU32(ctx, reg::a1), size);
    setReturnA0(ctx);
}

void memset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t size = memOpClampSize(argU32(ctx, reg::a2), "memset");
    fillGuestBytes(rdram, argU32(ctx, reg::a0), static_cast<uint8_t>(argU32(ctx, reg::a1)), size);
    setReturnA0(ctx);
}

void memclr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t size = memOpClampSize(argU32(ctx, reg::a1), "memclr");
    fillGuestBytes(rdram, argU32(ctx, reg::a0), 0, size);
    setReturnA0(ctx);
}

// Through a host buffer: the source is read in full before the destination is written, so
// overlapping ranges move correctly.
void memmove(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t size = memOpClampSize(argU32(ctx, reg::a2), "memmove");
    if (size == 0 || rdram == nullptr) {
        setReturnA0(ctx);
        return;
    }
    const uint32_t dest = argU32(ctx, reg::a0);
    const uint32_t source = argU32(ctx, reg::a1);
    std::vector<uint8_t> buffer;
    buffer.reserve(size);
    while (buffer.size() < size) {
        GuestPointer s = guestPointer(rdram, source + static_cast<uint32_t>(buffer.size()));
        const uint32_t chunk = std::min(size - static_cast<uint32_t>(buffer.size()),
                                        byteRunWindow(source + static_cast<uint32_t>(buffer.size()), s));
        if (chunk == 0) break;
        buffer.insert(buffer.end(), s.host, s.host + chunk);
    }
    uint32_t done = 0;
    const uint32_t count = static_cast<uint32_t>(buffer.size());
    while (done < count) {
        GuestPointer d = guestPointer(rdram, dest + done);
        const uint32_t chunk = std::min(count - done, byteRunWindow(dest + done, d));
        if (chunk == 0) break;
        std::memcpy(d.host, buffer.data() + done, chunk);
        done += chunk;
    }
    setReturnA0(ctx);
}

void memcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t size = memOpClampSize(argU32(ctx, reg::a2), "memcmp");
    const uint32_t first = argU32(ctx, reg::a0);
    const uint32_t second = argU32(ctx, reg::a1);
    int64_t result = 0;
    uint32_t done = 0;
    while (rdram != nullptr && done < size) {
        GuestPointer a = guestPointer(rdram, first + done);
        GuestPointer b = guestPointer(rdram, second + done);
        if (!a || !b) {
            result = (!a && !b) ? 0 : (!a ? -1 : 1);
            break;
        }
        const uint32_t chunk = std::min({size - done, byteRunWindow(first + done, a), byteRunWindow(second + done, b)});
        const auto diff = std::mismatch(a.host, a.host + chunk, b.host);
        if (diff.first != a.host + chunk) {
            result = static_cast<int64_t>(*diff.first) - static_cast<int64_t>(*diff.second);
            break;
        }
        done += chunk;
    }
    setReturnU64(ctx, static_cast<uint64_t>(result));
}

void memchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t block = argU32(ctx, reg::a0);
    const uint8_t value = static_cast<uint8_t>(argU32(ctx, reg::a1));
    const uint32_t size = argU32(ctx, reg::a2);
    uint32_t done = 0;
    while (rdram != nullptr && done < size) {
        GuestPointer p = guestPointer(rdram, block + done);
        const uint32_t chunk = std::min(size - done, byteRunWindow(block + done, p));
        if (chunk == 0) break;
        if (const void* hit = std::memchr(p.host, value, chunk)) {
            const auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p.host);
            setReturnS32(ctx, static_cast<int32_t>(block + done + offset));
            return;
        }
        done += chunk;
    }
    setReturnU64(ctx, 0);
}

// A destination window too small for the whole string takes what fits, without a terminator.
void strcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer dest, source;
    if (translateDestSource(rdram, ctx, "strcpy", dest, source)) {
        const WindowString s = windowString(source);
        std::memmove(dest.host, s.host, std::min(s.searchable(), dest.window));
    }
    setReturnA0(ctx);
}

void strncpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer dest, source;
    if (translateDestSource(rdram, ctx, "strncpy", dest, source)) {
        const uint32_t total = std::min(argU32(ctx, reg::a2), dest.window);
        const uint32_t copied = std::min(windowString(source).length, total);
        std::memmove(dest.host, source.host, copied);
        std::memset(dest.host + copied, 0, total - copied);
    }
    setReturnA0(ctx);
}

// A destination without a terminator inside its window has no end to append at.
void strcat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer dest, source;
    if (translateDestSource(rdram, ctx, "strcat", dest, source)) {
        const WindowString d = windowString(dest);
        if (d.terminated) {
            const WindowString s = windowString(source);
            std::memmove(d.host + d.length, s.host, std::min(s.searchable(), d.window - d.length));
        }
    }
    setReturnA0(ctx);
}

void strncat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer dest, source;
    if (translateDestSource(rdram, ctx, "strncat", dest, source)) {
        const WindowString d = windowString(dest);
        if (d.terminated) {
            const uint32_t room = d.window - d.length;
            const uint32_t appended = std::min({windowString(source).length, argU32(ctx, reg::a2), room});
            std::memmove(d.host + d.length, source.host, appended);
            if (appended < room) d.host[d.length + appended] = 0;
        }
    }
    setReturnA0(ctx);
}

void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer p = guestPointer(rdram, argU32(ctx, reg::a0));
    if (!p) {
        reportBadPointer("strlen", argU32(ctx, reg::a0));
        setReturnU64(ctx, 0);
        return;
    }
    setReturnS32(ctx, static_cast<int32_t>(windowString(p).length));
}

void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer a, b;
    if (!translateStrings(rdram, ctx, "strcmp", a, b)) {
        setReturnS32(ctx, a ? -1 : 1);
        return;
    }
    setReturnS32(ctx, compareWindowStrings(a, b, 0xFFFFFFFFu));
}

void strncmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer a, b;
    if (!translateStrings(rdram, ctx, "strncmp", a, b)) {
        setReturnS32(ctx, a ? -1 : 1);
        return;
    }
    setReturnS32(ctx, compareWindowStrings(a, b, argU32(ctx, reg::a2)));
}

// The first 1024 characters of each string, compared without regard to ASCII case.
void strcasecmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string a = readGuestCString(rdram, runtime, argU32(ctx, reg::a0), kStrcasecmpLimit);
    const std::string b = readGuestCString(rdram, runtime, argU32(ctx, reg::a1), kStrcasecmpLimit);
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            setReturnS32(ctx, ca - cb);
            return;
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size()));
}

void strchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer p = guestPointer(rdram, argU32(ctx, reg::a0));
    if (!p) {
        reportBadPointer("strchr", argU32(ctx, reg::a0));
        setReturnU64(ctx, 0);
        return;
    }
    const WindowString s = windowString(p);
    returnHit(rdram, ctx,
              static_cast<const uint8_t*>(std::memchr(s.host, static_cast<uint8_t>(argU32(ctx, reg::a1)),
                                                      s.searchable())));
}

void strrchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer p = guestPointer(rdram, argU32(ctx, reg::a0));
    if (!p) {
        reportBadPointer("strrchr", argU32(ctx, reg::a0));
        setReturnU64(ctx, 0);
        return;
    }
    const WindowString s = windowString(p);
    const uint8_t c = static_cast<uint8_t>(argU32(ctx, reg::a1));
    const uint8_t* hit = nullptr;
    for (uint32_t i = s.searchable(); i > 0; --i) {
        if (s.host[i - 1] == c) {
            hit = s.host + i - 1;
            break;
        }
    }
    returnHit(rdram, ctx, hit);
}

void strstr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    GuestPointer haystack, needle;
    if (!translatePair(rdram, ctx, "strstr", " Haystack: ", ", Needle: ", haystack, needle)) {
        setReturnU64(ctx, 0);
        return;
    }
    const WindowString h = windowString(haystack);
    const WindowString n = windowString(needle);
    const std::string_view hv(reinterpret_cast<const char*>(h.host), h.length);
    const std::string_view nv(reinterpret_cast<const char*>(n.host), n.length);
    const size_t at = hv.find(nv);
    returnHit(rdram, ctx, at == std::string_view::npos ? nullptr : h.host + at);
}

void rand(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, static_cast<uint32_t>(std::rand()) & 0x7FFFu);
}

void srand(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::srand(argU32(ctx, reg::a0));
    setReturnU64(ctx, 0);
}

}  // namespace ps2_stubs
