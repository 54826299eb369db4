// What the film handlers use of the EE scheduler, the guest heap and the sound clock, in one
// place. By default these go to the runtime; tests put a fake scheduler in their place.
#pragma once

#include <cstdint>
#include <functional>

#include "kernel/ee_scheduler.h"

class PS2Runtime;

// Wake values of a film player's waiters: look again, or the player was deleted.
inline constexpr int32_t kFilmWakeLookAgain = 0;
inline constexpr int32_t kFilmWakeDeleted = -425;
inline constexpr uint32_t kFilmWaitTag = 1;
inline constexpr uint8_t kFilmStreamCallbackKind = 3;

struct FilmHostHooks {
    std::function<uint64_t()> vblankCount;
    // Blocks the calling guest thread on the film player's key; does not return.
    std::function<void(uint32_t key, EeResumeFunction onWake)> wait;
    std::function<void(uint32_t key, int32_t value)> wake;
    // Blocks the calling guest thread until the vblank count passes afterCount; does not return.
    std::function<void(uint64_t afterCount, EeResumeFunction onWake)> waitVblank;
    // Starts the guest call on the calling thread; does not return.
    std::function<void(GuestInvocation& invocation)> runInvocation;
    std::function<uint32_t(uint32_t size, uint32_t alignment)> guestMalloc;
    std::function<void(uint32_t address)> guestFree;
    std::function<bool(uint32_t pc)> isGuestFunction;
    std::function<uint64_t()> steadyNanoseconds;
};
// Members left empty use the runtime.
void setFilmHostHooks(FilmHostHooks hooks);

// The count of stereo frames the SPU2 has made (48,000 a second): the sound clock that the
// film pacing follows. The sound side registers it; without one no drift is corrected.
using FilmSoundClock = uint64_t (*)();
void setFilmSoundClock(FilmSoundClock clock);
bool filmSoundClockSet();
uint64_t filmSoundFrames();

namespace film_host {

// A switch read from the environment: on unless the variable is set and begins with '0'.
bool switchOn(const char* variable);

uint64_t vblankCount(PS2Runtime* runtime);
// The game clock in 32.32 vblank units.
inline uint64_t gameClock(PS2Runtime* runtime) { return vblankCount(runtime) << 32; }
bool hasClock(PS2Runtime* runtime);
[[noreturn]] void wait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t key,
                       EeResumeFunction onWake);
void wake(PS2Runtime* runtime, uint32_t key, int32_t value);
[[noreturn]] void waitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint64_t afterCount,
                             EeResumeFunction onWake);
[[noreturn]] void runInvocation(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                GuestInvocation& invocation);
bool canRunInvocations(PS2Runtime* runtime);
bool hasHeap(PS2Runtime* runtime);
uint32_t guestMalloc(PS2Runtime* runtime, uint32_t size, uint32_t alignment);
void guestFree(PS2Runtime* runtime, uint32_t address);
bool isGuestFunction(PS2Runtime* runtime, uint32_t pc);
uint64_t steadyNanoseconds();

}  // namespace film_host
