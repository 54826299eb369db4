// GS display calls and the OSD configuration calls.
#include "kernel/gs_osd_calls.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>

#include "kernel/kernel_host.h"
#include "kernel/memory_calls.h"
#include "runtime/engine_log.h"
#include "runtime/r5900_context.h"

namespace {

// GS privileged-register bits.
constexpr uint64_t kPmodeReadCircuits = 0x3;  // EN1 | EN2
// Bit 0. GsSetCrt masks its first argument with this bit directly, so only the lowest bit of that
// argument counts: 3 selects interlace, 2 does not.
constexpr uint64_t kSmode2Int = 0x1;
constexpr uint64_t kSmode2Ffmd = 0x2;

// OSD configuration word fields.
constexpr uint32_t kScreenTypeShift = 1, kScreenTypeMask = 0x3u << kScreenTypeShift;
// Three bits, 13 to 15 (mask 0xE000). Only the values 0 to 2 survive normalisation.
constexpr uint32_t kVersionShift = 13, kVersionMask = 0x7u << kVersionShift;
constexpr uint32_t kLanguageShift = 16, kLanguageMask = 0x1Fu << kLanguageShift;
// The offset fills the top 11 bits, 21 to 31, as a two's complement number. It needs no mask of
// its own here because nothing lies above it.
constexpr uint32_t kTimeZoneShift = 21;
// Read through the masks above: screen type 0, version 1, language 1. The time zone bits are zero,
// so the host's offset can simply be ORed in.
constexpr uint32_t kDefaultConfig = 0x12011;
// Version 1 in bits 16 and up and language 1 in bits 24 and up, in agreement with the first word's
// defaults.
constexpr uint32_t kDefaultConfig2 = 0x01010000;

// The IMR calls are made every frame by some games: their lines stop after this many calls each.

struct OsdConfigStore {
    // Guards the three fields below. Functions ending in Locked expect the caller to hold it and
    // do not take it themselves.
    std::mutex mutex;
    uint32_t config = 0;
    // Repeats the version and language of the first word. Both setters write the two words
    // together under one lock so that they stay in step.
    uint32_t config2 = 0;
    // False until the first get or set, and again after a reset.
    bool initialised = false;
};

// The local static is built on first use, and every runtime in the process shares it.
OsdConfigStore& osdStore() {
    static OsdConfigStore store;
    return store;
}

// Clears the upper 64 bits of the 128-bit register, so no stale half of an earlier value is left
// beside the result.
void setRegister(R5900Context* ctx, int r, uint64_t value) {
    ctx->gpr[r].d[0] = value;
    ctx->gpr[r].d[1] = 0;
}

uint32_t arg(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

void logLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    engineLogAppend(text);
}

// Keeps 0, 1 and 2; a version of 5, for example, becomes 1.
uint32_t normalisedVersion(uint32_t version) { return version < 3 ? version : 1; }

// N(w): a screen type of 3 becomes 0, a format version of 3..7 becomes 1.
uint32_t normaliseConfig(uint32_t w) {
    // Clearing both bits is enough to turn 3 into 0. Example: 0x6006 has screen type 3 and version
    // 3; this step leaves 0x6000, and the version step then gives 0x2000.
    if (((w & kScreenTypeMask) >> kScreenTypeShift) == 3) w &= ~kScreenTypeMask;
    const uint32_t version = normalisedVersion((w & kVersionMask) >> kVersionShift);
    return (w & ~kVersionMask) | (version << kVersionShift);
}

void ensureOsdConfigDefaultsLocked(OsdConfigStore& store) {
    // A set that came first has also marked the store, so the defaults never overwrite what the
    // guest wrote.
    if (store.initialised) return;
    // The mask cuts a negative offset to 11 bits: -60 becomes 0x7C4. An offset of 120 needs no
    // cutting and makes the whole word 0x0F012011.
    const uint32_t offset = static_cast<uint32_t>(ee_kernel::hostTimeZoneMinutes()) & 0x7FFu;
    store.config = kDefaultConfig | (offset << kTimeZoneShift);
    store.config2 = kDefaultConfig2;
    store.initialised = true;
}

// Byte 1 of the second configuration as the guest sees it.
uint8_t guestByte1(uint32_t config2) {
    // Bits 12-13 go to bits 4-5 of the byte and bits 14-15 to bits 6-7, where 3 reads as 0. The
    // low four bits are zero. Example: 0xF000 gives 0x30.
    const uint32_t low = (config2 >> 12) & 3;
    uint32_t high = (config2 >> 14) & 3;
    if (high == 3) high = 0;
    return static_cast<uint8_t>((low << 4) | (high << 6));
}

// A parameter address that does not reach guest memory: reported, and -1 to the caller.
void refuseBadAddress(R5900Context* ctx, const char* call, uint32_t address) {
    std::fprintf(stderr, "PS2 %s error: Invalid parameter address: 0x%x\n", call, address);
    setRegister(ctx, reg::v0, static_cast<uint64_t>(-1));
}

// The second configuration as its four guest bytes (stored low byte, byte 1 as the guest sees
// it, version, language), after the defaults are in place. The caller holds the store lock.
void readConfig2BytesLocked(OsdConfigStore& store, uint8_t (&bytes)[4]) {
    ensureOsdConfigDefaultsLocked(store);
    bytes[0] = static_cast<uint8_t>(store.config2);
    bytes[1] = guestByte1(store.config2);
    // Version and language come from the first word, not from the second, so the guest sees the
    // values that SetOsdConfigParam works on.
    bytes[2] = static_cast<uint8_t>(normalisedVersion((store.config & kVersionMask) >> kVersionShift));
    bytes[3] = static_cast<uint8_t>((store.config & kLanguageMask) >> kLanguageShift);
}

// The byte copy of GetOsdConfigParam2 (toGuest) and SetOsdConfigParam2: the current second
// configuration as bytes, then the first n (at most 4) bytes at a0 written from them or read
// into them one by one. False when the call is over: n is 0 (result 0), or a byte's address
// is bad (result -1; the bytes before it are copied).
bool copyConfig2Bytes(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* call, bool toGuest,
                      uint8_t (&bytes)[4]) {
    const uint32_t address = arg(ctx, reg::a0);
    const uint32_t n = arg(ctx, reg::a1);
    OsdConfigStore& store = osdStore();
    {
        // The lock covers only the snapshot of the store; guest memory is touched after it is
        // released.
        std::lock_guard lock(store.mutex);
        readConfig2BytesLocked(store, bytes);
        // Tested before any address is looked at, so a zero length succeeds even with a bad
        // pointer.
        if (n == 0) {
            setRegister(ctx, reg::v0, 0);
            return false;
        }
    }
    // The length is unsigned, so a negative one from the guest counts as large and is cut to 4.
    const uint32_t count = n < 4 ? n : 4;
    uint8_t* scratchpad = kernel_host::scratchpad(runtime);
    for (uint32_t i = 0; i < count; ++i) {
        // Each byte is translated by itself, so a buffer whose third byte is out of reach still
        // gets its first two, and the error names the third address.
        uint8_t* guest = ee_kernel::guestSpan(rdram, scratchpad, address + i, 1);
        if (!guest) {
            refuseBadAddress(ctx, call, address + i);
            return false;
        }
        // When reading from the guest, bytes past the count keep their current values: a length of
        // 2 leaves version and language as they were.
        if (toGuest) *guest = bytes[i];
        else bytes[i] = *guest;
    }
    return true;
}

}  // namespace

namespace ee_kernel {

// Breaks the same instant down as local time and as UTC, then lets mktime read both as local time;
// the difference is the offset. One hour east gives 3600 seconds, hence 60.
int32_t hostTimeZoneMinutes() {
    tzset();  // the local conversion below does not read TZ again by itself
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    if (!localtime_r(&now, &local) || !gmtime_r(&now, &utc)) return 0;
    const std::time_t localSeconds = std::mktime(&local);
    const std::time_t utcSeconds = std::mktime(&utc);
    if (localSeconds == static_cast<std::time_t>(-1) || utcSeconds == static_cast<std::time_t>(-1)) return 0;
    const double minutes = static_cast<double>(localSeconds - utcSeconds) / 60.0;
    const int64_t truncated = static_cast<int64_t>(minutes);  // towards zero
    // Clamping keeps the later 11-bit cut from changing the sign: 1100 would otherwise read back
    // as -948.
    return static_cast<int32_t>(truncated < -1024 ? -1024 : truncated > 1023 ? 1023 : truncated);
}

void resetOsdConfigStore() {
    OsdConfigStore& store = osdStore();
    std::lock_guard lock(store.mutex);
    // The zeros matter as well as the flag: a SetOsdConfigParam that comes next keeps some bits of
    // the second word without filling in the defaults first.
    store.config = store.config2 = 0;
    store.initialised = false;
}

}  // namespace ee_kernel

namespace ps2_syscalls {

void GsSetCrt(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    uint64_t* pmode = kernel_host::gsPmode(runtime);
    uint64_t* smode2 = kernel_host::gsSmode2(runtime);
    // Without the registers the call ends with v0 unchanged.
    if (!pmode || !smode2) return;
    const uint32_t interlaced = arg(ctx, reg::a0), mode = arg(ctx, reg::a1), frame = arg(ctx, reg::a2);
    *smode2 = (interlaced & kSmode2Int) | ((frame & 1) ? kSmode2Ffmd : 0);
    // With both low bits clear, adding 1 sets bit 0 and cannot carry. If either circuit is already
    // on, PMODE stays as the guest set it.
    if ((*pmode & kPmodeReadCircuits) == 0) *pmode += 1;  // turns read circuit 1 on
    std::ostringstream line;
    line << "PS2 GsSetCrt: interlaced=" << static_cast<int32_t>(interlaced)
         << ", videoMode=" << static_cast<int32_t>(mode) << ", frameMode=" << static_cast<int32_t>(frame) << "\n";
    logLine(line.str());
    setRegister(ctx, reg::v0, 0);
}

void GsGetIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t* imr = kernel_host::gsImr(runtime);
    if (!imr) return;
    // Read once, so the logged value and the returned one are the same.
    const uint64_t m = *imr;
    std::ostringstream line;
    line << std::hex << "PS2 GsGetIMR: Returning IMR=0x" << m << " pc=0x" << ctx->pc << " ra=0x"
         << arg(ctx, reg::ra) << "\n";
    logLine(line.str());
    setRegister(ctx, reg::v0, m);
    // v0 already carries all 64 bits; v1 repeats the upper half.
    setRegister(ctx, reg::v1, m >> 32);
}

void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsGetIMR(rdram, ctx, runtime); }

void GsPutIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    uint64_t* imr = kernel_host::gsImr(runtime);
    if (!imr) return;
    const uint64_t old = *imr;
    // Takes the full 64 bits of a0; arg() would drop the upper half. a1 is only logged.
    const uint64_t value = ctx->gpr[reg::a0].d[0];
    *imr = value;
    std::ostringstream line;
    line << std::hex << "PS2 GsPutIMR: " << " new=0x" << value << " a0_64=0x" << value << " a0_32=0x"
         << arg(ctx, reg::a0) << " a1_32=0x" << arg(ctx, reg::a1) << " pc=0x" << ctx->pc << " ra=0x"
         << arg(ctx, reg::ra) << "\n";
    logLine(line.str());
    // The result is the mask from before the write, which is why it was read first.
    setRegister(ctx, reg::v0, old);
    setRegister(ctx, reg::v1, old >> 32);
}

void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsPutIMR(rdram, ctx, runtime); }

// Only logs the mode: no GS register and no result register changes.
void GsSetVideoMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::ostringstream line;
    line << std::hex << "PS2 GsSetVideoMode: mode=0x" << arg(ctx, reg::a0);
    logLine(line.str());
}

void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, reg::a0);
    // All four bytes must be reachable, and this is settled before the store is touched, so a bad
    // address has no side effect.
    uint8_t* out = ee_kernel::guestSpan(rdram, kernel_host::scratchpad(runtime), address, 4);
    if (!out) {
        refuseBadAddress(ctx, "GetOsdConfigParam", address);
        return;
    }
    OsdConfigStore& store = osdStore();
    uint32_t config;
    {
        std::lock_guard lock(store.mutex);
        ensureOsdConfigDefaultsLocked(store);
        config = store.config;
    }
    // Copies bytes, so the guest address need not be aligned.
    std::memcpy(out, &config, 4);
    setRegister(ctx, reg::v0, 0);
}

void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, reg::a0);
    const uint8_t* in = ee_kernel::guestSpan(rdram, kernel_host::scratchpad(runtime), address, 4);
    if (!in) {
        refuseBadAddress(ctx, "SetOsdConfigParam", address);
        return;
    }
    uint32_t w;
    std::memcpy(&w, in, 4);
    const uint32_t config = normaliseConfig(w);
    OsdConfigStore& store = osdStore();
    {
        std::lock_guard lock(store.mutex);
        // Kept from the old second word: its low byte and bits 12 to 15, with 3 in the top two of
        // these turned into 0. Bits 8 to 11 are dropped. Before the defaults are in place all kept
        // bits are 0, just as in the defaults, so they need not be filled in first.
        const uint32_t old = store.config2;
        uint32_t high = old & 0xC000u;
        if (high == 0xC000u) high = 0;
        store.config = config;
        // Example: 0x00052000 from the guest holds version 1 and language 5; with an old second
        // word of 0 the new one is 0x05010000.
        store.config2 = (old & 0x30FFu) | high | (((config & kVersionMask) >> kVersionShift) << 16) |
                        (((w & kLanguageMask) >> kLanguageShift) << 24);
        store.initialised = true;
    }
    setRegister(ctx, reg::v0, 0);
}

void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t bytes[4];
    // On false the helper has already set v0, to 0 or to -1, so it must not be overwritten here.
    if (!copyConfig2Bytes(rdram, ctx, runtime, "GetOsdConfigParam2", true, bytes)) return;
    setRegister(ctx, reg::v0, 0);
}

void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t n = arg(ctx, reg::a1);
    OsdConfigStore& store = osdStore();
    // The guest's bytes replace the first n (at least one) of the current ones.
    uint8_t bytes[4];
    // The store is written only after the whole copy has succeeded, so a bad address midway
    // changes no setting.
    if (!copyConfig2Bytes(rdram, ctx, runtime, "SetOsdConfigParam2", false, bytes)) return;
    {
        std::lock_guard lock(store.mutex);
        uint32_t high = bytes[1] >> 6;
        if (high == 3) high = 0;
        // Undoes the layout of guestByte1 and drops bits 0-3 of byte 1. Example: bytes 05 50 02 03
        // become 0x03025005.
        const uint32_t second = bytes[0] | (static_cast<uint32_t>(bytes[1] & 0x30) << 8) | (high << 14) |
                                (normalisedVersion(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        // The length decides whose fields reach the first word: below 3 it keeps its own version,
        // and it takes a new language only from 4 up, so a length of 3 changes the version alone.
        const uint32_t version = n < 3 ? (store.config & kVersionMask) >> kVersionShift : (second >> 16) & 7;
        const uint32_t language =
            n > 3 ? (bytes[3] & 0x1Fu) : (store.config & kLanguageMask) >> kLanguageShift;
        // Starting from the stored word preserves the time zone and the other fields this call
        // does not carry.
        uint32_t config = normaliseConfig(store.config);
        config = (config & ~(kVersionMask | kLanguageMask)) | (normalisedVersion(version) << kVersionShift) |
                 (language << kLanguageShift);
        store.config = config;
        store.config2 = second;
        store.initialised = true;
    }
    setRegister(ctx, reg::v0, 0);
}

}  // namespace ps2_syscalls
