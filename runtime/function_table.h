// The guest function table: one slot per word of guest code, each null or the host function
// that runs the guest from that pc. The generated code defines the table and its bounds and
// fills it before main; the runtime tests, looks up and replaces slots.
#pragma once

#include <cstdint>
#include <string>

struct R5900Context;
class PS2Runtime;

using GuestFunction = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Defined by the generated code (or by a test's own table).
extern GuestFunction guestFunctionTable[];
extern const uint32_t guestFunctionTableBase;   // guest pc of slot 0
extern const uint32_t guestFunctionTableEnd;    // first guest pc past the last slot
extern const uint32_t guestFunctionTableSlots;  // number of slots

// The calling thread's ring of the last 64 looked-up guest PCs.
struct GuestPcRing {
    uint32_t pcs[64] = {};
    uint64_t count = 0;  // PCs recorded so far; the next goes to pcs[count % 64]
};
// Constant-initialised, so other units reach it without a thread-local init wrapper; every
// definition is linked into the executable itself, so its offset from the thread pointer is a
// link-time constant.
extern thread_local constinit GuestPcRing guestPcRing [[gnu::tls_model("local-exec")]];

inline void recordGuestPc(uint32_t pc) {
    GuestPcRing& ring = guestPcRing;
    const uint64_t n = ring.count;
    ring.count = n + 1;
    ring.pcs[n & 63u] = pc;
}

// Slot of pc, or -1 when pc has none (the slot rule).
inline int64_t guestFunctionSlot(uint32_t pc) {
    if (guestFunctionTableSlots == 0 || (pc & 3u) != 0 || pc < guestFunctionTableBase ||
        pc >= guestFunctionTableEnd)
        return -1;
    const uint32_t slot = (pc - guestFunctionTableBase) / 4;
    return slot < guestFunctionTableSlots ? static_cast<int64_t>(slot) : -1;
}

bool isGuestFunction(PS2Runtime* runtime, uint32_t pc);

namespace detail {
// The error line of a lookup of pc without a function; returns missingFunctionStub.
GuestFunction missingGuestFunction(PS2Runtime* runtime, uint32_t pc);
}  // namespace detail

// Never null: a pc without a function prints its error line and gets missingFunctionStub.
// Inline, as it runs on every scheduler dispatch and nested guest call: the ring's two
// stores, the slot rule and one load.
inline GuestFunction lookupGuestFunction(PS2Runtime* runtime, uint32_t pc) {
    recordGuestPc(pc);
    const int64_t slot = guestFunctionSlot(pc);
    if (slot >= 0) [[likely]] {
        if (const GuestFunction fn = guestFunctionTable[slot]) [[likely]] return fn;
    }
    return detail::missingGuestFunction(runtime, pc);
}
bool replaceGuestFunction(PS2Runtime* runtime, uint32_t pc, GuestFunction fn);
void missingFunctionStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
std::string formatPcTrace();
