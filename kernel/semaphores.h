// Counting semaphores of the EE kernel, the guest-block rule shared with the event flags, and
// the id allocation shared by every kind of kernel object.
#pragma once

#include <cstdint>
#include <cstring>

struct R5900Context;
class PS2Runtime;
class EeScheduler;

namespace ee_kernel {

// The kernel's results for semaphores and event flags.
inline constexpr int32_t kNoSemaphore = -408;
inline constexpr int32_t kNoEventFlag = -409;
inline constexpr int32_t kSemaZero = -419;
inline constexpr int32_t kSemaFull = -420;
inline constexpr int32_t kFlagNotMet = -421;
inline constexpr int32_t kFlagHasWaiter = -422;
inline constexpr int32_t kFlagNoBits = -423;
inline constexpr int32_t kFlagIllegalMode = -405;
inline constexpr int32_t kWaitDeleted = -425;

// The next free id from counter (1..0x7FFFFFFF, skipping ids in use, wrapping to 1), or -1 when
// every id is taken; the counter moves past the chosen id.
template <class Map>
int32_t allocateObjectId(int32_t& counter, const Map& inUse) {
    const int32_t first = counter < 1 ? 1 : counter;
    int32_t candidate = first;
    while (inUse.count(candidate) != 0) {
        candidate = candidate == 0x7FFFFFFF ? 1 : candidate + 1;
        if (candidate == first) return -1;
    }
    counter = candidate == 0x7FFFFFFF ? 1 : candidate + 1;
    return candidate;
}

// The guest-block rule: a 4-byte aligned block of size bytes that lies wholly in main RAM
// (direct, 0x20000000 and kseg windows) or in the scratchpad; null otherwise.
inline uint8_t* guestBlock(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size) {
    constexpr uint32_t kRam = 0x2000000, kScratch = 0x4000;
    if ((address & 3) != 0) return nullptr;
    if ((address & 0x7FFFC000u) == 0x70000000u) {  // 0x70000000 and its 0xF0000000 mirror
        const uint32_t offset = (address & 0x7FFFFFFCu) - 0x70000000u;
        if (!scratchpad || static_cast<uint64_t>(offset) + size > kScratch) return nullptr;
        return scratchpad + offset;
    }
    uint32_t physical;
    if (address < kRam) physical = address;
    else if ((address >= 0x20000000u && address <= 0x3FFFFFFFu) ||
             (address >= 0x80000000u && address <= 0xBFFFFFFFu))
        physical = address & 0x1FFFFFFCu;
    else
        return nullptr;
    if (!rdram || static_cast<uint64_t>(physical) + size > kRam) return nullptr;
    return rdram + physical;
}

inline uint32_t loadWord(const uint8_t* p, uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, p + offset, 4);
    return w;
}
inline void storeWord(uint8_t* p, uint32_t offset, uint32_t w) { std::memcpy(p + offset, &w, 4); }

// v0 as a whole register: the 32-bit result sign-extended, the upper half zero.
void setResult(R5900Context* ctx, int32_t value);

// After a wait call: a caller outside the run loop works on a context of its own, so it is
// handed the result the scheduler's current context received.
void passWaitResult(EeScheduler& scheduler, R5900Context* ctx);

}  // namespace ee_kernel

namespace ps2_syscalls {

void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
