// The CD stream model and the sceCdSt* handlers.
#include "storage/cd_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "film/cd_stream_hooks.h"
#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "storage/cd_calls.h"
#include "storage/cd_drive.h"
#include "storage/cd_internal.h"
#include "stubs/stub_convention.h"

namespace {

// Models the drive's read-ahead with two sector counters, produced and consumed; no data is read
// ahead, and sectors are copied from the disc layer when the guest takes them. sceCdStInit sets
// the buffer and bank sizes, sceCdStStart seeks and starts, and later calls first run
// advanceCdStream to turn passed vblanks into produced sectors. continueCdStRead does the copying
// for both read modes and suspends a blocking read until enough has arrived. Without a clock there
// is no pacing and reads are served at once. State is guarded by cdStateMutex, which must be
// recursive because handlers call locking functions while holding it.
constexpr uint32_t kNoEnd = 0xFFFFFFFF;
// Time is counted in 1/60000 s so that a vblank is a whole number of ticks and no rounding error
// builds up.
constexpr uint64_t kTicksPerSecond = 60000;
constexpr uint32_t kStreamLogLimit = 32;

CdStreamClock& overrideClock() {
    static CdStreamClock c;
    return c;
}

EeScheduler* schedulerOf(PS2Runtime* runtime) { return runtime ? runtime->scheduler() : nullptr; }

// The model runs with a clock: the fake one, or a runtime with its scheduler.
bool haveClock(PS2Runtime* runtime) { return overrideClock().vblankCount || schedulerOf(runtime); }

// The override wins over the scheduler even when both exist; without either the count is 0.
uint64_t vblankNow(PS2Runtime* runtime) {
    if (overrideClock().vblankCount) return overrideClock().vblankCount();
    EeScheduler* s = schedulerOf(runtime);
    return s ? s->vblankCount() : 0;
}

// Every vblank counts as 1001/60000 s, whatever the video mode: the drive's output follows the
// vblank count, not the length of a vblank.
constexpr uint64_t kTicksPerVblank = 1001;

// Gives 0 rather than a huge unsigned number should consumed ever be ahead.
uint64_t buffered(const CdStreamState& s) { return s.produced > s.consumed ? s.produced - s.consumed : 0; }

bool hasEnd(const CdStreamState& s) { return s.endLbn != kNoEnd; }

// Sectors a read may take now: whole banks, or everything when the rest of the file is buffered.
uint64_t availableSectors(const CdStreamState& s) {
    // With banks of 16 and 40 sectors buffered, 32 are available while more of the file is to
    // come. If exactly 40 remain to the end, all 40 are, otherwise the last 8 could not be read.
    const uint64_t b = buffered(s);
    if (b == 0) return 0;
    const uint32_t position = cdDriveState().readPosition;
    if (hasEnd(s) && s.endLbn >= position && s.produced >= s.consumed + (s.endLbn - position))
        return std::min<uint64_t>(b, 0xFFFFFFFFu);
    const uint64_t bank = std::max<uint32_t>(s.sectorsPerBank, 1);
    return std::min<uint64_t>(b, 0xFFFFFFFFu) / bank * bank;
}

// Sectors per second. The -1 that sceCdStStart passes for an unreadable mode also takes the
// default.
uint32_t rateForSpindle(int spindle) {
    switch (spindle) {
    case 2: return 675;
    case 3: return 1350;
    case 11: return 1080;
    default: return 2700;  // 4 to 10, and every other value
    }
}

// Writes the caller's error word when it translates to a whole word.
void storeErrorWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    // Address 0 means that the caller wants no error word.
    if (address == 0) return;
    ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    if (p && p.window >= 4) std::memcpy(p.host, &value, 4);
}

}  // namespace

CdStreamState& cdStreamState() {
    static CdStreamState s;
    return s;
}

// A clock with an empty vblankCount hands timing back to the scheduler.
void setCdStreamClock(CdStreamClock clock) { overrideClock() = std::move(clock); }

// Throws away what was buffered but keeps started, paused and rate, so a running stream goes on
// filling from the new position.
void cdSeekTo(uint32_t lbn, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    CdStreamState& s = cdStreamState();
    cdDriveState().readPosition = lbn;
    const MappedCdFile* f = findMappedCdFile(lbn);
    // An LBN inside a mapped file ends the stream at that file's end; elsewhere the end is unknown
    // and reads are not cut short.
    s.endLbn = f ? f->firstLbn + f->sectorCount : kNoEnd;
    s.produced = s.consumed = s.remainder = 0;
    // Starting from the current vblank keeps time before the seek from being credited to the new
    // position.
    s.lastVblank = haveClock(runtime) ? vblankNow(runtime) : 0;
}

// Puts everything back to defaults except endLbn. Takes no lock itself, so the caller should hold
// cdStateMutex.
void resetCdStream() {
    CdStreamState& s = cdStreamState();
    const uint32_t end = s.endLbn;
    s = CdStreamState{};
    s.endLbn = end;
}

// Credits the sectors that arrived since the last call. The caller holds cdStateMutex.
void advanceCdStream(PS2Runtime* runtime) {
    CdStreamState& s = cdStreamState();
    if (!haveClock(runtime) || !s.started || s.paused) return;
    const uint64_t now = vblankNow(runtime);
    // Several calls within one vblank add nothing after the first.
    if (now <= s.lastVblank) return;
    // A gap of more than 2^32 vblanks (years) is taken as 2^32; the buffer is full long before.
    const uint64_t elapsed = std::min<uint64_t>(now - s.lastVblank, uint64_t{1} << 32);
    s.lastVblank = now;
    // At 2700 sectors/s one vblank gives 2700 * 1001 = 2702700, that is 45 sectors with 2700 left
    // in remainder for the next call.
    const uint64_t acc = elapsed * s.rate * kTicksPerVblank + s.remainder;
    s.remainder = acc % kTicksPerSecond;
    if (acc < kTicksPerSecond) return;
    const uint64_t whole = acc / kTicksPerSecond;
    const uint64_t cap = std::max<uint32_t>(s.bufferSectors, 1);
    const uint64_t b = buffered(s);
    // Filling stops at the buffer size, and below also at the end of the file.
    uint64_t add = std::min(b > cap ? 0 : cap - b, whole);
    const uint32_t position = cdDriveState().readPosition;
    if (hasEnd(s) && s.endLbn >= position) {
        // readPosition and consumed advance together, so this is the value of produced at which
        // the rest of the file is buffered.
        const uint64_t limit = s.consumed + (s.endLbn - position);
        if (limit != std::numeric_limits<uint64_t>::max()) add = std::min(add, limit > s.produced ? limit - s.produced : 0);
    }
    s.produced += add;
    // When the buffer or the file's end held the drive back, the fraction is dropped, so idle time
    // does not count towards later sectors.
    if (whole > add) s.remainder = 0;
}

// The first vblank by which the given number of further sectors has arrived, counting the saved
// remainder. At 2700 sectors/s, 100 sectors need 6000000 / 2702700, rounded up to 3 vblanks. The
// wait is at least 1, so a sleeper cannot wake in the same vblank and spin.
uint64_t cdStreamWakeVblank(PS2Runtime* runtime, uint32_t sectors) {
    const CdStreamState& s = cdStreamState();
    const uint64_t now = vblankNow(runtime);
    if (sectors == 0 || s.rate == 0) return now;
    const uint64_t need = uint64_t{sectors} * kTicksPerSecond;
    const uint64_t deficit = need > s.remainder ? need - s.remainder : 0;
    const uint64_t perVblank = uint64_t{s.rate} * kTicksPerVblank;
    const uint64_t wait = (deficit + perVblank - 1) / perVblank;
    return now + std::max<uint64_t>(wait, 1);
}

// Runs for a new read and again after each sleep; request is passed by value and carries delivered
// across the sleeps. v0 gets the sectors delivered, which may be fewer than requested.
void continueCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, CdStReadContinuation request) {
    std::lock_guard lock(cdStateMutex());
    CdStreamState& s = cdStreamState();
    CdDriveState& drive = cdDriveState();
    bool errorWritten = false;
    const bool clock = haveClock(runtime);
    // Tested again after a sleep: if sceCdStStop ran meanwhile, the read returns what it had
    // delivered.
    if (s.started && request.requested != 0) {
        while (request.delivered < request.requested) {
            const uint32_t rest = request.requested - request.delivered;
            uint32_t take = rest;
            if (hasEnd(s)) {
                // At the end of the file the read finishes short, and the film side is told that
                // the stream has drained.
                if (s.endLbn <= drive.readPosition) {
                    onCdStreamDrained(runtime);
                    break;
                }
                take = std::min(rest, s.endLbn - drive.readPosition);
            }
            advanceCdStream(runtime);
            const uint64_t chunk = clock ? availableSectors(s) : take;
            if (clock && chunk == 0) {
                // Sleep until the vblank at which a bank (or the rest) will have arrived.
                const uint64_t need = std::min<uint64_t>(std::max<uint32_t>(s.sectorsPerBank, 1), take);
                const uint64_t have = buffered(s);
                const uint32_t deficit = static_cast<uint32_t>(need > have ? need - have : 1);
                const uint64_t target = cdStreamWakeVblank(runtime, deficit);
                // Everything is captured by value, since this runs after the handler has returned.
                // A negative v0 from the wait ends the read without another pass.
                auto resume = [rdram, runtime, request](R5900Context& woken) {
                    if (woken.gpr[reg::v0].sw[0] >= 0) continueCdStRead(rdram, &woken, runtime, request);
                };
                if (overrideClock().waitVSync) {
                    overrideClock().waitVSync(target - 1, resume);
                    return;
                }
                if (EeScheduler* scheduler = schedulerOf(runtime)) scheduler->waitVSync(target - 1, -1, resume);
                break;  // nothing to wait with: the read ends with what it has
            }
            // The buffer's window bounds the whole read: it never runs on into a mirror of RAM.
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, take));
            const ps2_stubs::GuestPointer base = ps2_stubs::guestPointer(rdram, request.buffer);
            const uint64_t offset = uint64_t{request.delivered} * kCdSectorSize;
            const uint64_t room = base && base.window > offset ? (base.window - offset) / kCdSectorSize : 0;
            n = static_cast<uint32_t>(std::min<uint64_t>(n, room));
            uint8_t* const destination = n ? base.host + offset : nullptr;
            // chunk and take are above 0 here, so n is 0 just when the guest buffer has no room
            // for another whole sector. Sectors copied earlier still count in v0.
            if (n == 0) {
                drive.errorFlag = 1;
                storeErrorWord(rdram, request.errorAddress, 0xFFFFFFFFu);
                errorWritten = true;
                break;
            }
            const uint32_t first = drive.readPosition;
            // On failure neither the position nor the counters move, so a later read starts again
            // at the same sector.
            if (!readCdSectorsByLbn(first, n, destination, uint64_t{n} * kCdSectorSize)) {
                storeErrorWord(rdram, request.errorAddress, drive.errorFlag ? 0xFFFFFFFFu : 0);
                errorWritten = true;
                break;
            }
            // Position and consumed must move by the same amount, as the end-of-file sums rely on
            // it. Without a clock produced moves too, which leaves the buffered amount unchanged.
            drive.readPosition += n;
            if (!clock) s.produced += n;
            s.consumed += n;
            request.delivered += n;
            const bool ended = hasEnd(s) && drive.readPosition >= s.endLbn;
            noteFilmStreamBytes(n * kCdSectorSize, ended);
            if (drive.streamReadLogs < kStreamLogLimit) {
                ++drive.streamReadLogs;
                std::fprintf(stderr, "[sceCdStRead] requested=%u accumulated=%u chunk=%u buffered=%llu lbn=0x%x end=0x%x\n",
                             request.requested, request.delivered, n,
                             static_cast<unsigned long long>(clock ? availableSectors(s) : take), first, s.endLbn);
            }
            if (ended) break;
        }
    }
    // Keeps a word written by a failure above from being cleared.
    if (!errorWritten) storeErrorWord(rdram, request.errorAddress, 0);
    ps2_stubs::setReturnS32(ctx, static_cast<int32_t>(request.delivered));
}

namespace cd_detail {
// Unlike resetCdStream, this gives up endLbn as well.
void resetStream() { cdStreamState() = CdStreamState{}; }
}  // namespace cd_detail

namespace ps2_stubs {

void sceCdStInit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    const uint32_t sectors = argU32(ctx, reg::a0), banks = argU32(ctx, reg::a1), buffer = argU32(ctx, reg::a2);
    // Since banks may not exceed sectors, a bank holds at least 1 sector. The buffer address is
    // tested but not kept: reads copy straight to the caller's own buffer.
    if (sectors == 0 || banks == 0 || buffer == 0 || banks > sectors) {
        setReturnS32(ctx, 0);
        return;
    }
    CdStreamState& s = cdStreamState();
    s.started = s.paused = 0;
    s.bufferSectors = sectors;
    // Rounded down: 100 sectors in 3 banks give banks of 33.
    s.sectorsPerBank = std::max<uint32_t>(sectors / banks, 1);
    s.produced = s.consumed = s.remainder = 0;
    s.lastVblank = haveClock(runtime) ? vblankNow(runtime) : 0;
    setReturnS32(ctx, 1);
}

void sceCdStStart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    const uint32_t lbn = argU32(ctx, reg::a0);
    const GuestPointer mode = guestPointer(rdram, argU32(ctx, reg::a1));
    // The spindle setting is the second byte of the mode, so at least 2 bytes must be readable.
    const int spindle = mode && mode.window >= 2 ? mode.host[1] : -1;
    setHdFilmSectorHint(static_cast<int32_t>(lbn));
    // The seek comes before started is set and clears counters left by an earlier stream.
    cdSeekTo(lbn, runtime);
    CdStreamState& s = cdStreamState();
    s.started = 1;
    s.paused = 0;
    s.rate = rateForSpindle(spindle);
    cdDriveState().streamReadLogs = 0;
    onCdStreamStart(runtime);
    std::fprintf(stderr, "[sceCdStStart] lbn=0x%x endLbn=0x%x rate=%u sectors/s buffer=%u sectors bank=%u sectors\n",
                 cdDriveState().readPosition, s.endLbn, s.rate, s.bufferSectors, s.sectorsPerBank);
    setReturnS32(ctx, 1);
}

void sceCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    const uint32_t wanted = argU32(ctx, reg::a0), buffer = argU32(ctx, reg::a1), mode = argU32(ctx, reg::a2);
    const uint32_t errorAddress = argU32(ctx, reg::a3);
    storeErrorWord(rdram, errorAddress, 0);
    CdStreamState& s = cdStreamState();
    if (wanted == 0 || !s.started) {
        setReturnS32(ctx, 0);
        return;
    }
    // Mode 1 blocks until the whole request is delivered or the stream ends; other modes take what
    // is ready now.
    if (mode == 1) {
        continueCdStRead(rdram, ctx, runtime, {wanted, buffer, errorAddress, 0});
        return;
    }
    const uint32_t position = cdDriveState().readPosition;
    uint32_t want = wanted;
    if (hasEnd(s)) want = s.endLbn <= position ? 0 : std::min(wanted, s.endLbn - position);
    uint64_t available = want;
    if (haveClock(runtime)) {
        advanceCdStream(runtime);
        available = availableSectors(s);
    }
    // This amount is already buffered, so the shared loop can deliver it without sleeping as long
    // as the guest buffer has room.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, want));
    // A 0 means either that no whole bank is ready yet or that the file has ended; the drained
    // hook runs just for the latter.
    if (n == 0) {
        if (hasEnd(s) && position >= s.endLbn) onCdStreamDrained(runtime);
        setReturnS32(ctx, 0);
        return;
    }
    continueCdStRead(rdram, ctx, runtime, {n, buffer, errorAddress, 0});
}

void sceCdStStat(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    advanceCdStream(runtime);
    const CdStreamState& s = cdStreamState();
    // Counts whole banks even at the end of the file, so with banks of 16 a final 40 sectors
    // report as 32, although a read could take all 40.
    const uint64_t bank = std::max<uint32_t>(s.sectorsPerBank, 1);
    setReturnS32(ctx, static_cast<int32_t>(std::min<uint64_t>(buffered(s), 0xFFFFFFFFu) / bank * bank));
}

void sceCdStPause(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    // Credits the time up to now, because advanceCdStream does nothing once paused is set.
    advanceCdStream(runtime);
    cdStreamState().paused = 1;
    setReturnS32(ctx, 1);
}

void sceCdStResume(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    std::lock_guard lock(cdStateMutex());
    CdStreamState& s = cdStreamState();
    s.paused = 0;
    // Restarts the count here so that the time spent paused produces no sectors.
    s.lastVblank = haveClock(runtime) ? vblankNow(runtime) : 0;
    setReturnS32(ctx, 1);
}

void sceCdStSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cdSeekTo(argU32(ctx, reg::a0), runtime);
    setReturnS32(ctx, 1);
}

void sceCdStSeekF(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setHdFilmSectorHint(static_cast<int32_t>(argU32(ctx, reg::a0)));
    cdSeekTo(argU32(ctx, reg::a0), runtime);
    setReturnS32(ctx, 1);
}

void sceCdStStop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    {
        // The inner scope releases this lock before the drained hook runs. Position and counters
        // stay as they are until the next seek or start.
        std::lock_guard lock(cdStateMutex());
        advanceCdStream(runtime);
        CdStreamState& s = cdStreamState();
        s.started = s.paused = 0;
    }
    onCdStreamDrained(runtime);
    setReturnS32(ctx, 1);
}

}  // namespace ps2_stubs
