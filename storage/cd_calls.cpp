// The CD drive calls: sector reads and read chains into guest memory, position, status and
// clock queries, and the calls that only report success. Every read is complete when its call
// returns, so the synchronisation calls report completion at once.
#include "storage/cd_calls.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "storage/cd_drive.h"
#include "storage/cd_loose_files.h"
#include "storage/cd_stream.h"
#include "storage/iso_index.h"
#include "stubs/stub_convention.h"

namespace {

constexpr uint32_t kMaxGuessedSectors = 0x4000;
constexpr uint32_t kChainEntries = 64;
constexpr uint32_t kAlternateLogLimit = 16;
constexpr uint32_t kUnresolvedLogLimit = 32;

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(v + (v / 10) * 6); }
uint32_t fromBcd(uint8_t b) { return b - (b >> 4) * 6u; }

std::string hex(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The destination of a read: the buffer's host pointer and the bytes that fit before the end
// of its window (RAM or scratchpad).
struct Destination {
    uint8_t* host = nullptr;
    uint64_t bytes = 0;
};

Destination destinationFor(uint8_t* rdram, uint32_t buffer, uint32_t sectors) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, buffer);
    if (!p) return {};
    return {p.host, std::min<uint64_t>(uint64_t{sectors} * kCdSectorSize, p.window)};
}

struct Candidate {
    const char* label;
    uint32_t lbn, count, buffer;
};

// A guessed argument order is tried only when its whole range is known and its buffer holds all
// its sectors; the sectors are read aside first, so a failed guess leaves guest memory as it was.
bool tryCandidate(uint8_t* rdram, const Candidate& c, std::vector<uint8_t>& scratch) {
    if (c.count > kMaxGuessedSectors || !isKnownCdRange(c.lbn, c.count)) return false;
    if (c.count == 0) return true;
    const Destination dst = destinationFor(rdram, c.buffer, c.count);
    const uint64_t bytes = uint64_t{c.count} * kCdSectorSize;
    if (!dst.host || dst.bytes < bytes) return false;
    scratch.resize(bytes);
    if (!readCdSectorsByLbn(c.lbn, c.count, scratch.data(), bytes)) return false;
    std::memcpy(dst.host, scratch.data(), bytes);
    return true;
}

// Writes size bytes when the window at the address holds them all.
bool storeGuest(uint8_t* rdram, uint32_t address, const void* bytes, size_t size) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    if (!p || p.window < size) return false;
    std::memcpy(p.host, bytes, size);
    return true;
}

}  // namespace

namespace ps2_stubs {

#define GVR_CD_FIXED(name, value) \
    void name(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, value); }
GVR_CD_FIXED(sceCdSync, 0)
GVR_CD_FIXED(sceCdSyncS, 0)
GVR_CD_FIXED(sceCdCallback, 0)
GVR_CD_FIXED(sceCdDelayThread, 0)
GVR_CD_FIXED(sceCdApplyNCmd, 1)
GVR_CD_FIXED(sceCdBreak, 1)
GVR_CD_FIXED(sceCdChangeThreadPriority, 1)
GVR_CD_FIXED(sceCdInitEeCB, 1)
GVR_CD_FIXED(sceCdPause, 1)
GVR_CD_FIXED(sceCdStandby, 1)
GVR_CD_FIXED(sceCdStop, 1)
GVR_CD_FIXED(sceCdStream, 1)
GVR_CD_FIXED(sceCdDiskReady, 2)
GVR_CD_FIXED(sceCdNcmdDiskReady, 2)
GVR_CD_FIXED(sceCdGetDiskType, 20)
#undef GVR_CD_FIXED

void sceCdRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    CdDriveState& drive = cdDriveState();
    const uint32_t a0 = argU32(ctx, reg::a0), a1 = argU32(ctx, reg::a1), a2 = argU32(ctx, reg::a2);
    if (a1 == 0) {
        drive.readPosition = a0;
        setReturnS32(ctx, 1);
        return;
    }
    const Destination dst = destinationFor(rdram, a2, a1);
    if (isKnownCdLbn(a0)) {
        // A valid request: read it, or zero its buffer when the read fails.
        if (dst.host && readCdSectorsByLbn(a0, a1, dst.host, dst.bytes)) {
            drive.readPosition = a0 + a1;
            setReturnS32(ctx, 1);
            return;
        }
        if (dst.host) std::memset(dst.host, 0, static_cast<size_t>(dst.bytes));
        if (!dst.host) drive.errorFlag = 1;
    } else {
        // The arguments may have come in another order.
        const Candidate candidates[] = {
            {"a2/a1/a0", a2, a1, a0}, {"a0/a2/a1", a0, a2, a1}, {"a1/a0/a2", a1, a0, a2},
            {"a1/a2/a0", a1, a2, a0}, {"a2/a0/a1", a2, a0, a1},
        };
        std::vector<uint8_t> scratch;
        for (const Candidate& c : candidates) {
            if (!tryCandidate(rdram, c, scratch)) continue;
            if (drive.alternateArgsLogs < kAlternateLogLimit) {
                ++drive.alternateArgsLogs;
                const std::string line = std::string("[sceCdRead] recovered with alternate args ") + c.label +
                                         " (pc=0x" + hex(ctx->pc) + " ra=0x" + hex(argU32(ctx, reg::ra)) +
                                         " a0=0x" + hex(a0) + " a1=0x" + hex(a1) + " a2=0x" + hex(a2) + ")\n";
                std::fputs(line.c_str(), stdout);
                engineLogAppend(line);
            }
            drive.readPosition = c.lbn + c.count;
            setReturnS32(ctx, 1);
            return;
        }
        // Unresolved: a2 may not be a buffer at all, so nothing is written.
        if (hostPathConfig().discImagePath.empty()) readCdSectorsByLbn(a0, a1, nullptr, 0);  // its report line
        drive.errorFlag = 1;
    }
    if (drive.unresolvedReadLogs < kUnresolvedLogLimit) {
        ++drive.unresolvedReadLogs;
        std::fprintf(stderr, "[sceCdRead] unresolved request pc=0x%x ra=0x%x a0=0x%x a1=0x%x a2=0x%x\n", ctx->pc,
                     argU32(ctx, reg::ra), a0, a1, a2);
    }
    setReturnS32(ctx, 0);
}

void sceCdReadChain(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    const uint32_t chain = argU32(ctx, reg::a0);
    for (uint32_t i = 0; i < kChainEntries; ++i) {
        const GuestPointer entry = guestPointer(rdram, chain + 16 * i);
        if (!entry || entry.window < 12) {
            setReturnS32(ctx, 0);
            return;
        }
        uint32_t words[3];
        std::memcpy(words, entry.host, sizeof words);
        const uint32_t lbn = words[0], sectors = words[1], buffer = words[2];
        if (lbn == 0xFFFFFFFFu || sectors == 0) {
            setReturnS32(ctx, 1);
            return;
        }
        const Destination dst = destinationFor(rdram, buffer, sectors);
        if (!dst.host || !readCdSectorsByLbn(lbn, sectors, dst.host, dst.bytes)) {
            if (!dst.host) cdDriveState().errorFlag = 1;
            setReturnS32(ctx, 0);
            return;
        }
        cdDriveState().readPosition = lbn + sectors;
    }
    setReturnS32(ctx, 1);
}

void sceCdGetError(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    setReturnS32(ctx, cdDriveState().errorFlag ? -1 : 0);
}

void sceCdGetReadPos(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    setReturnS32(ctx, static_cast<int32_t>(cdDriveState().readPosition));
}

void sceCdSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cdSeekTo(argU32(ctx, reg::a0), runtime);
    setReturnS32(ctx, 1);
}

void sceCdStatus(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    setReturnS32(ctx, cdDriveState().initialised ? 6 : 0);
}

void sceCdInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard lock(cdStateMutex());
        cdDriveState().initialised = 1;
        cdDriveState().errorFlag = 0;
        resetCdStream();
    }
    // The disc's indexes are built on worker threads from here on, so that the game's first
    // searches do not wait for a walk of the whole disc.
    prefetchIsoIndex();
    prefetchCdRootIndex();
    setReturnS32(ctx, 1);
}

void sceCdMmode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    cdDriveState().mediaMode = argU32(ctx, reg::a0);
    setReturnS32(ctx, 1);
}

void sceCdGetToc(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    static const uint8_t kZeros[1024] = {};
    storeGuest(rdram, argU32(ctx, reg::a0), kZeros, sizeof kZeros);
    setReturnS32(ctx, 1);
}

void sceCdTrayReq(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t zero = 0;
    storeGuest(rdram, argU32(ctx, reg::a1), &zero, 4);
    setReturnS32(ctx, 1);
}

void sceCdIntToPos(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t x = argU32(ctx, reg::a0) + 150;
    const uint8_t pos[4] = {bcd((x / 4500) % 100), bcd((x % 4500) / 75), bcd(x % 75), 0};
    setReturnS32(ctx, storeGuest(rdram, argU32(ctx, reg::a1), pos, sizeof pos) ? 1 : 0);
}

void sceCdPosToInt(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const GuestPointer p = guestPointer(rdram, argU32(ctx, reg::a0));
    if (!p || p.window < 3) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t lsn = fromBcd(p.host[1]) * 75 + fromBcd(p.host[2]) + fromBcd(p.host[0]) * 4500 - 150;
    setReturnS32(ctx, static_cast<int32_t>(lsn));
}

void sceCdReadClock(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const uint8_t clock[8] = {0,
                              bcd(static_cast<uint32_t>(local.tm_sec) % 100),
                              bcd(static_cast<uint32_t>(local.tm_min) % 100),
                              bcd(static_cast<uint32_t>(local.tm_hour) % 100),
                              0,
                              bcd(static_cast<uint32_t>(local.tm_mday) % 100),
                              bcd(static_cast<uint32_t>(local.tm_mon) + 1),
                              bcd(static_cast<uint32_t>(local.tm_year) % 100)};
    setReturnS32(ctx, storeGuest(rdram, argU32(ctx, reg::a0), clock, sizeof clock) ? 1 : 0);
}

}  // namespace ps2_stubs
