// The game clock's process-wide values and sources: the nominal vblank period that the GS reset
// routine sets, the paced period of a film or of the external GS renderer, the timebase shared
// with the sound side, the pacing and lost-time totals; and the guest's vsync services.
#pragma once

#include <atomic>
#include <cstdint>

struct R5900Context;
class PS2Runtime;
class EeScheduler;

namespace game_clock_detail {
extern std::atomic<uint32_t> nominalPeriod;
}  // namespace game_clock_detail

// Nominal vblank period in microseconds: 16,667 until the game sets a video mode; 20,000 for PAL.
// Inline: the IOP's clock step compares it at every accounting step.
inline uint32_t nominalVBlankMicroseconds() {
    return game_clock_detail::nominalPeriod.load(std::memory_order_relaxed);
}
// Stores a new period (the GS reset routine's mode change) and answers the previous one.
uint32_t exchangeNominalVBlankMicroseconds(uint32_t microseconds);

// A source of a paced vblank period: (nominal period in us) -> ns per vblank, 0 for none.
using VBlankPaceSource = uint64_t (*)(uint32_t nominalMicroseconds);
// The film pacing and the external renderer register themselves here; a film's pace comes first.
void setFilmPaceSource(VBlankPaceSource source);
void setRendererPaceSource(VBlankPaceSource source);
// The host period of the next vblank (ns): the film's, else the renderer's, else the nominal.
int64_t pacedVBlankNanoseconds(uint32_t nominalMicroseconds);

// Game time shared with the sound side's pacing; written only by the game clock.
struct GuestTimebase {
    std::atomic<uint64_t> gameTimeNanoseconds{0};
    std::atomic<uint64_t> lastVBlankNanoseconds{0};  // steady-clock time of the latest vblank start
    std::atomic<uint64_t> periodNanoseconds{0};      // the current paced period
};
GuestTimebase& guestTimebase();

// Microseconds GameThread waited for vblank host deadlines; nanoseconds dropped by catch-up.
uint64_t gameClockPacingWaitMicroseconds();
int64_t gameClockLostNanoseconds();

namespace game_clock_detail {
void addPacingWait(uint64_t microseconds);
// Adds dropped time; with GVR_TEMPI prints the running total.
void addLostTime(int64_t nanoseconds, int64_t nowNanoseconds);
// GVR_PROVA_STALLO milliseconds (read once), 0 when unset or not positive; and whether this
// vblank start is one of the stall test's (every 120th).
int64_t stallTestMilliseconds();
bool stallTestDue();
// Returns both settings (read again at their next use), the stall test's count and the totals
// of waited and lost time to their start state, as in a process just started; for tests.
void resetForTests();
}  // namespace game_clock_detail

// The blocking body of the sceGsSyncV routine: waits for the next vblank start; never returns.
[[noreturn]] void waitForNextVSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t result);
// The runtime's vblank count.
uint64_t vblankCountOf(PS2Runtime* runtime);

namespace ps2_syscalls {

void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
