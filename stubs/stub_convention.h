// What every library-routine handler shares: the guest-pointer rule and its windows, argument
// and result registers, the size clamp of the memory routines, the diagnostic sink and the
// logger stubs, and the stdio handle map.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr uint32_t kGuestRamSize = 0x2000000;      // 32 MB
inline constexpr uint32_t kGuestRamMask = kGuestRamSize - 1;
inline constexpr uint32_t kGuestScratchpadBase = 0x70000000;
inline constexpr uint32_t kGuestScratchpadSize = 0x4000;  // 16 KB

// The scratchpad's host pointer (the memory layer's scratchpadHostPointer); null while guest
// memory is not initialised.
uint8_t* guestScratchpad();

// A host pointer for a guest address and the bytes from it to the end of its region (RAM or
// scratchpad). No pointer: host is null and window is 0.
struct GuestPointer {
    uint8_t* host = nullptr;
    uint32_t window = 0;
    explicit operator bool() const { return host != nullptr; }
};

// The one translation of a guest address: the scratchpad at 0x70000000 (and its mirror with
// bit 31 set), RAM through the kseg mirrors and every 32 MB of the low 512 MB. Every other
// address (bit 30 set outside the scratchpad) is the first byte of RAM, with all of RAM as its
// window; so with guest memory present every address gives a pointer.
inline GuestPointer guestPointer(uint8_t* rdram, uint32_t address) {
    if (rdram == nullptr) return {};
    if ((address & 0x7FFFC000u) == kGuestScratchpadBase) {
        // 0x70000000-0x70003FFF, or 0xF0000000-0xF0003FFF
        uint8_t* scratchpad = guestScratchpad();
        if (scratchpad == nullptr) return {};
        const uint32_t offset = address & (kGuestScratchpadSize - 1);
        return {scratchpad + offset, kGuestScratchpadSize - offset};
    }
    const uint32_t offset = (address & 0x40000000u) == 0 ? address & kGuestRamMask : 0;
    return {rdram + offset, kGuestRamSize - offset};
}

// How many bytes from a guest address the pointer maps one to one, for the routines that
// translate every byte's address: an address with bit 30 set outside the scratchpad is the first
// byte of RAM and so is the address after it, hence 1 there; the whole window elsewhere.
inline uint32_t byteRunWindow(uint32_t address, const GuestPointer& p) {
    const bool firstByteOfRam = (address & 0x40000000u) != 0 && (address & 0x7FFFC000u) != kGuestScratchpadBase;
    return firstByteOfRam && p ? 1 : p.window;
}

// Out-of-line forms of the rule, for the handlers of other families.
uint8_t* ps2AddrToHostPtr(uint8_t* rdram, uint32_t address);
// The physical RAM offset of a host pointer into guest RAM; 0 with a warning line otherwise.
uint32_t hostPtrToPs2Addr(uint8_t* rdram, const void* host);

// The size a memory routine may handle in one call: at most 32 MB; larger sizes are clamped
// and reported (the first 16 times per operation name).
uint32_t memOpClampSize(uint32_t size, const char* operation);

// Writes the text to standard output as it stands and appends it to the engine log ring; an
// empty text only flushes standard output.
void stubLogLine(const std::string& text);

// A routine that only reports its first eight calls ("ps2_stub " and its name) and answers 0.
struct LoggerStub {
    uint32_t calls = 0;
    void report(const char* name, R5900Context* ctx);
};

// The host stream behind a guest stdio handle; null for handle 0 and handles not open.
std::FILE* lookupStdioHandle(uint32_t handle);
// Gives the stream the next free handle (1, 2, 3, ...; never 0) and answers it; 0 when
// kMaxStdioStreams streams are open already (the map is bounded).
inline constexpr size_t kMaxStdioStreams = 256;
uint32_t addStdioHandle(std::FILE* stream);
// Takes a handle out of the map and answers its stream; null for handle 0 and handles not open.
std::FILE* removeStdioHandle(uint32_t handle);

// --- argument and result registers ---

inline uint32_t argU32(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }
inline int32_t argS32(const R5900Context* ctx, int r) { return ctx->gpr[r].sw[0]; }

// v0 as one 128-bit store: the result in the low 64 bits, zero above.
inline void setReturnU64(R5900Context* ctx, uint64_t value) {
    ctx->gpr[reg::v0].d[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}
inline void setReturnS32(R5900Context* ctx, int32_t value) {
    setReturnU64(ctx, static_cast<uint64_t>(static_cast<int64_t>(value)));
}
inline void setReturnU32(R5900Context* ctx, uint32_t value) { setReturnU64(ctx, value); }
// Routines whose C result is their first pointer argument answer the whole a0 register.
inline void setReturnA0(R5900Context* ctx) { ctx->gpr[reg::v0] = ctx->gpr[reg::a0]; }
// Handlers that stand at a guest entry without a binding thunk return to the caller themselves.
inline void returnToCaller(R5900Context* ctx) { ctx->pc = ctx->gpr[reg::ra].w[0]; }

// --- bounded guest memory helpers ---

// Stores a 32-bit little-endian word byte by byte, each byte's address translated on its own;
// false when a byte has no pointer (the bytes before it stay written).
bool storeGuestWord(uint8_t* rdram, uint32_t address, uint32_t value);
// Fills size bytes from the guest address window by window; answers the bytes filled.
uint32_t fillGuestBytes(uint8_t* rdram, uint32_t address, uint8_t value, uint32_t size);

}  // namespace ps2_stubs
