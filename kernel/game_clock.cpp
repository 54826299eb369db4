// The game clock's process-wide values, the vsync callback and SetVSyncFlag registrations, and
// the vsync wait of sceGsSyncV. The clock itself (EeScheduler::runGameClock) is with the timed
// events.
#include "kernel/game_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/memory_calls.h"
#include "kernel/semaphores.h"

namespace {

// Keeps the timing values that the game clock and the guest's vsync services share, mostly as
// atomics so that threads can read and add without a lock. The host period of a vblank comes from
// a film source, then a renderer source, then the nominal period. Two diagnostic settings are read
// from the environment on first use and cached. The guest side registers a callback or a pair of
// memory words with the scheduler, or blocks in it until a later vblank.
constexpr uint32_t kDefaultVBlankMicroseconds = 16'667;
constexpr uint32_t kStallTestInterval = 120;

std::atomic<VBlankPaceSource> filmPace{nullptr};
std::atomic<VBlankPaceSource> rendererPace{nullptr};
std::atomic<uint64_t> pacingWaitMicroseconds{0};
std::atomic<int64_t> lostNanoseconds{0};
std::atomic<uint32_t> stallTestCounter{0};
// GVR_TEMPI (0 off, 1 on) and GVR_PROVA_STALLO (milliseconds), read at their first use; -1 not
// yet read.
std::atomic<int> timingLines{-1};
std::atomic<int64_t> stallMilliseconds{-1};

bool timingLinesOn() {
    int on = timingLines.load(std::memory_order_relaxed);
    if (on < 0) {
        // Only the presence of the variable counts, whatever its value. Two threads arriving
        // together read the same environment and store the same answer.
        on = std::getenv("GVR_TEMPI") != nullptr ? 1 : 0;
        timingLines.store(on, std::memory_order_relaxed);
    }
    return on == 1;
}

// A physical RAM word the vblank start may write: main RAM only, never the scratchpad.
bool ramWord(uint32_t address, uint32_t size) {
    // The mask drops the segment bits, so 0x20001000 is tested as 0x1000. A scratchpad address
    // such as 0x70000010 becomes 0x10000010, far above main RAM, and is refused. Subtracting size
    // keeps the last byte inside too.
    return address != 0 && (address & 0x1FFFFFFFu) <= ee_kernel::kGuestRamBytes - size;
}

}  // namespace

namespace game_clock_detail {
std::atomic<uint32_t> nominalPeriod{kDefaultVBlankMicroseconds};
}  // namespace game_clock_detail

uint32_t exchangeNominalVBlankMicroseconds(uint32_t microseconds) {
    // Swapping in one atomic step means that no other change can slip in between reading the old
    // period and storing the new one.
    return game_clock_detail::nominalPeriod.exchange(microseconds);
}

void setFilmPaceSource(VBlankPaceSource source) { filmPace = source; }
void setRendererPaceSource(VBlankPaceSource source) { rendererPace = source; }

int64_t pacedVBlankNanoseconds(uint32_t nominalMicroseconds) {
    // The sources answer unsigned values; anything that does not read as a positive period sets
    // no pace.
    for (VBlankPaceSource source : {filmPace.load(), rendererPace.load()}) {
        // A source that is unset or answers 0 passes the choice to the next. A value with its top
        // bit set turns negative in the cast and is passed over too.
        if (!source) continue;
        const int64_t paced = static_cast<int64_t>(source(nominalMicroseconds));
        if (paced > 0) return paced;
    }
    // Microseconds to nanoseconds, widened first: 16,667 becomes 16,667,000.
    return static_cast<int64_t>(nominalMicroseconds) * 1000;
}

GuestTimebase& guestTimebase() {
    static GuestTimebase timebase;
    return timebase;
}

uint64_t gameClockPacingWaitMicroseconds() { return pacingWaitMicroseconds.load(); }
int64_t gameClockLostNanoseconds() { return lostNanoseconds.load(); }

namespace game_clock_detail {

void addPacingWait(uint64_t microseconds) { pacingWaitMicroseconds.fetch_add(microseconds); }

void addLostTime(int64_t nanoseconds, int64_t nowNanoseconds) {
    // fetch_add returns the total before the addition, so the amount is added again to print a
    // figure that includes it.
    const int64_t total = lostNanoseconds.fetch_add(nanoseconds) + nanoseconds;
    if (!timingLinesOn()) return;
    std::printf("[ee] t %.1f orologio del gioco: perso in tutto %.0f ms\n", static_cast<double>(nowNanoseconds) / 1e9,
                static_cast<double>(total) / 1e6);
    std::fflush(stdout);
}

int64_t stallTestMilliseconds() {
    int64_t ms = stallMilliseconds.load(std::memory_order_relaxed);
    if (ms < 0) {
        const char* text = std::getenv("GVR_PROVA_STALLO");
        char* end = nullptr;
        const long long value = text ? std::strtoll(text, &end, 10) : 0;
        // "250" gives 250, while "abc", which leaves end at text, and "-5" give 0. Storing 0 also
        // ends the lookups, since only -1 means not yet read.
        ms = text && end != text && value > 0 ? static_cast<int64_t>(value) : int64_t{0};
        stallMilliseconds.store(ms, std::memory_order_relaxed);
    }
    return ms;
}

bool stallTestDue() {
    if (stallTestMilliseconds() <= 0) return false;
    // The count moves only while the test is on. The 120th call finds 119, adds 1 and gets
    // remainder 0, so it is due; the next is the 240th.
    return (stallTestCounter.fetch_add(1) + 1) % kStallTestInterval == 0;
}

void resetForTests() {
    timingLines.store(-1);
    stallMilliseconds.store(-1);
    stallTestCounter.store(0);
    lostNanoseconds.store(0);
    pacingWaitMicroseconds.store(0);
}

}  // namespace game_clock_detail

uint32_t EeScheduler::setVSyncCallback(uint32_t function, uint32_t gp) {
    const uint32_t previous = vsyncCallbackPc_;
    vsyncCallbackPc_ = function;
    vsyncCallbackGp_ = gp;
    vsyncCallbackSp_ = 0;
    return previous;
}

void EeScheduler::setVSyncFlag(uint32_t flagAddress, uint32_t countAddress) {
    vsyncFlagAddress_ = flagAddress;
    vsyncCountAddress_ = countAddress;
    // Without guest memory the addresses are still registered, but nothing is cleared.
    if (!rdram_) return;
    if (ramWord(flagAddress, 4)) std::memset(rdram_ + (flagAddress & 0x1FFFFFFFu), 0, 4);
    if (ramWord(countAddress, 8)) std::memset(rdram_ + (countAddress & 0x1FFFFFFFu), 0, 8);
}

void waitForNextVSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t result) {
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    scheduler.syncCallingContext(ctx, rdram);
    // Passing the count as it stands now makes the wait end at a vblank after this call, not at
    // one already counted.
    scheduler.waitVSync(scheduler.vblankCount(), result, nullptr);
}

uint64_t vblankCountOf(PS2Runtime* runtime) {
    EeScheduler* scheduler = runtime ? &kernel_host::scheduler(runtime) : nullptr;
    return scheduler ? scheduler->vblankCount() : 0;
}

namespace ps2_syscalls {

void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t flag = ctx->gpr[reg::a0].w[0];
    const uint32_t count = ctx->gpr[reg::a1].w[0];
    uint8_t* scratchpad = kernel_host::scratchpad(runtime);
    // Zero means no address and is accepted. Otherwise the flag must be aligned to 4 bytes and the
    // count to 8, so a count at 0x1004 is refused. Both are checked before either is registered,
    // so a refused call leaves the earlier registration in place.
    const bool flagOk = flag == 0 || ((flag & 3) == 0 && ee_kernel::guestSpan(rdram, scratchpad, flag, 4));
    const bool countOk = count == 0 || ((count & 7) == 0 && ee_kernel::guestSpan(rdram, scratchpad, count, 8));
    if (!flagOk || !countOk) {
        ee_kernel::setResult(ctx, -1);
        return;
    }
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    scheduler.syncCallingContext(ctx, rdram);
    scheduler.setVSyncFlag(flag, count);
    ee_kernel::setResult(ctx, 0);
}

}  // namespace ps2_syscalls
