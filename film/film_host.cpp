// The film handlers' road to the scheduler, the guest heap and the sound clock.
#include "film/film_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "kernel/kernel_host.h"
#include "runtime/ps2_runtime.h"

namespace {

// The one set of overrides for this program. It is built at the first call, so setFilmHostHooks
// works even from another file's static initialiser. No lock guards it, so hooks are to be put in
// place before other threads use the film_host functions.
FilmHostHooks& hooks() {
    static FilmHostHooks h;
    return h;
}

// Atomic, so that the clock can be registered on one thread and read on another without a lock.
std::atomic<FilmSoundClock> soundClock{nullptr};

}  // namespace

// Replaces the whole set, not single members: a hook left empty in h falls back to the runtime
// even if it was set before, and an empty FilmHostHooks restores all defaults.
void setFilmHostHooks(FilmHostHooks h) { hooks() = std::move(h); }

void setFilmSoundClock(FilmSoundClock clock) { soundClock.store(clock); }
bool filmSoundClockSet() { return soundClock.load() != nullptr; }
uint64_t filmSoundFrames() {
    // Loaded once, so the null test and the call use the same pointer even if the clock is
    // unregistered in between. The 0 given without a clock is also a possible count;
    // filmSoundClockSet tells the two apart.
    const FilmSoundClock clock = soundClock.load();
    return clock ? clock() : 0;
}

namespace film_host {

bool switchOn(const char* variable) {
    const char* value = std::getenv(variable);
    // Only the first character counts: "0" and "0x1" switch off, while "off" and an unset variable
    // leave the switch on.
    return !(value && value[0] == '0');
}

uint64_t vblankCount(PS2Runtime* runtime) {
    if (hooks().vblankCount) return hooks().vblankCount();
    // Without a scheduler the count stays 0 and time never advances, so callers that compare
    // against it ask hasClock first.
    return runtime && runtime->scheduler() ? runtime->scheduler()->vblankCount() : 0;
}

bool hasClock(PS2Runtime* runtime) {
    return static_cast<bool>(hooks().vblankCount) || (runtime && runtime->scheduler());
}

void wait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t key, EeResumeFunction onWake) {
    if (hooks().wait) {
        hooks().wait(key, std::move(onWake));
        // The function is declared [[noreturn]], so a hook that does return must end in an
        // exception here; otherwise control would run on into the scheduler path with onWake
        // already moved from.
        throw std::logic_error("film wait hook returned");
    }
    if (!runtime || !runtime->scheduler()) throw std::logic_error("film wait without a scheduler");
    EeScheduler& s = kernel_host::syncedScheduler(rdram, ctx, runtime);
    // The tag and key together name the waiters; wake has to pass the same pair to reach them.
    s.waitExternal(static_cast<uint8_t>(EeWaitKind::Mpeg), kFilmWaitTag, key, std::move(onWake));
}

void wake(PS2Runtime* runtime, uint32_t key, int32_t value) {
    // Returning the hook's void result keeps the runtime's scheduler from being woken as well.
    if (hooks().wake) return hooks().wake(key, value);
    if (runtime && runtime->scheduler()) runtime->scheduler()->wakeExternalWaiters(kFilmWaitTag, key, value);
}

void waitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint64_t afterCount, EeResumeFunction onWake) {
    if (hooks().waitVblank) {
        hooks().waitVblank(afterCount, std::move(onWake));
        throw std::logic_error("film vblank wait hook returned");
    }
    if (!runtime || !runtime->scheduler()) throw std::logic_error("film vblank wait without a scheduler");
    kernel_host::syncedScheduler(rdram, ctx, runtime).waitVSync(afterCount, 0, std::move(onWake));
}

void runInvocation(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, GuestInvocation& invocation) {
    if (hooks().runInvocation) {
        hooks().runInvocation(invocation);
        throw std::logic_error("film invocation hook returned");
    }
    if (!runtime || !runtime->scheduler()) throw std::logic_error("film callback without a scheduler");
    kernel_host::syncedScheduler(rdram, ctx, runtime).runGuestInvocation(invocation);
}

bool canRunInvocations(PS2Runtime* runtime) {
    return static_cast<bool>(hooks().runInvocation) || (runtime && runtime->scheduler());
}

bool hasHeap(PS2Runtime* runtime) { return static_cast<bool>(hooks().guestMalloc) || runtime; }

uint32_t guestMalloc(PS2Runtime* runtime, uint32_t size, uint32_t alignment) {
    if (hooks().guestMalloc) return hooks().guestMalloc(size, alignment);
    return runtime ? runtime->guestMalloc(size, alignment) : 0;
}

void guestFree(PS2Runtime* runtime, uint32_t address) {
    if (hooks().guestFree) return hooks().guestFree(address);
    if (runtime) runtime->guestFree(address);
}

bool isGuestFunction(PS2Runtime* runtime, uint32_t pc) {
    if (hooks().isGuestFunction) return hooks().isGuestFunction(pc);
    return runtime && kernel_host::isGuestFunction(runtime, pc);
}

uint64_t steadyNanoseconds() {
    if (hooks().steadyNanoseconds) return hooks().steadyNanoseconds();
    // The epoch of steady_clock is arbitrary, so only differences between two readings mean
    // anything.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace film_host
