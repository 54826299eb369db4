// The SPU2's construction, reset, register file, DMA, interrupt-address check and events.
#include "audio/spu2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/spu2_detail.h"
#include "kernel/game_clock.h"

namespace spu2_detail {
constexpr SplatTable makeSplats() {
    SplatTable t{};
    for (int i = 0; i < kSplatCount; ++i)
        for (int32_t& lane : t.lanes[i]) lane = kSplatValues[i];
    return t;
}
const SplatTable kSplats = makeSplats();
// Bit n of the row number sets lane n to all ones: row 5 has -1 in lanes 0 and 2 and 0 in the
// rest.
constexpr LaneMaskTable makeLaneMasks() {
    LaneMaskTable t{};
    for (int bits = 0; bits < 256; ++bits)
        for (int lane = 0; lane < 8; ++lane) t.lanes[bits][lane] = (bits >> lane) & 1 ? -1 : 0;
    return t;
}
const LaneMaskTable kLaneMasks = makeLaneMasks();
}  // namespace spu2_detail

namespace {

using namespace spu2_detail;

std::atomic<int32_t> traceLevel{-1};
std::atomic<int64_t> traceOriginNs{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The per-core part of a register address below 0x760.
constexpr uint32_t kVoiceRegsEnd = 0x180;
constexpr uint32_t kVoiceAddrBase = 0x1C0;
// Each of the 24 voices has 12 bytes of address registers, so voice 5 starts at 0x1FC and the
// block ends at 0x2E0.
constexpr uint32_t kVoiceAddrEnd = kVoiceAddrBase + 12 * 24;

}  // namespace

int32_t spuTraceLevel() {
    int32_t level = traceLevel.load(std::memory_order_relaxed);
    if (level < 0) {
        spuTraceLevelInit();
        level = traceLevel.load(std::memory_order_relaxed);
    }
    return level;
}

void spuTraceLevelInit() {
    const char* v = std::getenv("GVR_SPU_TRACCIA");
    // Negative settings become 0, because a stored negative level would read as not settled and
    // bring the environment lookup back on each call.
    traceLevel.store(v != nullptr ? std::max(std::atoi(v), 0) : 0, std::memory_order_relaxed);
}

double spuTraceSeconds() {
    const int64_t now = steadyNs();
    int64_t origin = traceOriginNs.load(std::memory_order_relaxed);
    // The first caller sets the origin and gets 0.0. If another thread wins the exchange, the
    // failed call loads that thread's origin into the variable, so both measure from the same
    // moment.
    if (origin == 0 && traceOriginNs.compare_exchange_strong(origin, now)) origin = now;
    return static_cast<double>(now - origin) / 1e9;
}

Spu2PacingCounters& spu2PacingCounters() {
    static Spu2PacingCounters counters;
    return counters;
}

// The trace level is settled here, so later calls find it stored. The comma expression runs the
// processor detection before the AVX2 query that depends on it.
Spu2::Spu2()
    : clockNs(steadyNs), timebase(&guestTimebase()), ram(std::make_unique<uint16_t[]>(kSpu2RamHalfwords)),
      wideVoices((__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0)) {
    spuTraceLevel();
    resetCores();
    openPcmDump();
}

Spu2::~Spu2() = default;

void Spu2::resetCores() {
    for (Spu2Core& core : cores) core = Spu2Core{};
}

// Clears memory, registers, cores, events and pacing. The DMA and interrupt counters are left
// alone and run on across a reset.
void Spu2::reset() {
    std::fill_n(ram.get(), kSpu2RamHalfwords, uint16_t{0});
    std::fill(std::begin(regs), std::end(regs), uint16_t{0});
    resetCores();
    events = 0;
    paceOriginNs = 0;
    produced = 0;
    lastActNs = 0;
}

// Values that change while the chip runs come from the live core state; other addresses return the
// last value written. Bit 10 selects the core and voices are 16 bytes apart, so 0x45A is core 1,
// voice 5, the current level.
int32_t Spu2::read16(uint32_t address) {
    const uint32_t a = address & 0x7FE;
    if (a < kSharedBase) {
        const Spu2Core& core = cores[(a >> 10) & 1];
        const uint32_t off = a & 0x3FE;
        if (off < kVoiceRegsEnd) {
            const Spu2Voices& v = core.voices;
            const uint32_t n = off >> 4;
            switch (off & 0xF) {
            case 0xA: return v.level[n] & 0xFFFF;
            case 0xC: return v.volLeft[n] & 0xFFFF;
            case 0xE: return v.volRight[n] & 0xFFFF;
            default: break;
            }
        } else if (off >= kVoiceAddrBase && off < kVoiceAddrEnd) {
            // The address has 20 bits split over two registers: 0x12345 reads as 0x1 in the high
            // one and 0x2345 in the low one.
            const uint32_t nax = core.voices.nax[(off - kVoiceAddrBase) / 12];
            switch ((off - kVoiceAddrBase) % 12) {
            case 0x8: return static_cast<int32_t>((nax >> 16) & 0xF);
            case 0xA: return static_cast<int32_t>(nax & 0xFFFF);
            default: break;
            }
        } else {
            switch (off) {
            case reg::kTsaHigh: return static_cast<int32_t>((core.tsa >> 16) & 0xF);
            case reg::kTsaLow: return static_cast<int32_t>(core.tsa & 0xFFFF);
            case reg::kEndFlagsLow: return static_cast<int32_t>(core.endFlags & 0xFFFF);
            case reg::kEndFlagsHigh: return static_cast<int32_t>(core.endFlags >> 16);
            default: break;
            }
        }
    }
    return regs[a >> 1];
}

// The raw value is stored before any side effect, so code called from here that looks at the
// register file sees the new setting. Shared registers need no further work beyond logging a
// changed background volume.
void Spu2::write16(uint32_t address, uint16_t value) {
    const uint32_t a = address & 0x7FE;
    const uint16_t old = regs[a >> 1];
    regs[a >> 1] = value;

    if (a >= kSharedBase) {
        const bool bvolCore0 = a >= 0x76C && a <= 0x76F;
        const bool bvolCore1 = a >= 0x794 && a <= 0x797;
        if ((bvolCore0 || bvolCore1) && old != value) {
            std::printf("[gvr] spu: bgm volume core %d %s = %04x\n", bvolCore1 ? 1 : 0, (a & 2) ? "R" : "L",
                        value);
            std::fflush(stdout);
        }
        return;
    }

    const int c = static_cast<int>((a >> 10) & 1);
    Spu2Core& core = cores[c];
    const uint32_t off = a & 0x3FE;
    // The reverb's cells hold offsets from these registers.
    if (off >= reg::kApfSize1 && off < reg::kEeaHigh) core.reverbCells[0].valid = core.reverbCells[1].valid = false;

    if (off < kVoiceRegsEnd) {
        Spu2Voices& v = core.voices;
        const uint32_t n = off >> 4;
        switch (off & 0xF) {
        case 0x0: v.volLeftReg[n] = value; break;
        case 0x2: v.volRightReg[n] = value; break;
        case 0x4: v.pitch[n] = value; break;
        case 0x6: v.adsr1[n] = value; break;
        case 0x8: v.adsr2[n] = value; break;
        case 0xA: v.level[n] = value & 0x7FFF; break;
        default: break;
        }
        return;
    }
    if (off >= kVoiceAddrBase && off < kVoiceAddrEnd) {
        Spu2Voices& v = core.voices;
        const uint32_t n = (off - kVoiceAddrBase) / 12;
        // Each half replaces only its own bits, so the halves can be written in either order:
        // 0x12345 with 3 written high becomes 0x32345, and 0x0010 written low then gives 0x30010.
        const uint32_t high = (value & 0xFu) << 16;
        switch ((off - kVoiceAddrBase) % 12) {
        case 0x0: v.ssa[n] = (v.ssa[n] & 0xFFFF) | high; break;
        case 0x2: v.ssa[n] = (v.ssa[n] & 0xF0000) | value; break;
        case 0x4:
            v.lsa[n] = (v.lsa[n] & 0xFFFF) | high;
            v.lsaFixed[n] = v.lsaWritten[n] = true;
            break;
        case 0x6:
            v.lsa[n] = (v.lsa[n] & 0xF0000) | value;
            v.lsaFixed[n] = v.lsaWritten[n] = true;
            break;
        case 0x8:
            // The new half must be merged before restartBlock runs, and it runs for either half,
            // so a full address change restarts twice.
            v.nax[n] = (v.nax[n] & 0xFFFF) | high;
            restartBlock(c, static_cast<int>(n));
            break;
        case 0xA:
            v.nax[n] = (v.nax[n] & 0xF0000) | value;
            restartBlock(c, static_cast<int>(n));
            break;
        default: break;
        }
        return;
    }

    switch (off) {
    case reg::kAttr:
        if (spuTraceLevel() != 0 && old != value)
            std::printf("[spux] %.3f %s c%u %04x -> %04x\n", spuTraceSeconds(), "attr", static_cast<unsigned>(c),
                        old, value);
        // Turning the interrupt enable off also acknowledges it: the core's status bit and its
        // shared flag (0x4 for core 0, 0x8 for core 1) are cleared together, matching the pair
        // checkIrq sets.
        if ((value & attr::kIrqEnable) == 0) {
            regs[(kCoreStride * c + reg::kStatus) >> 1] &= static_cast<uint16_t>(~status::kIrq);
            regs[kIrqFlags >> 1] &= static_cast<uint16_t>(~(1u << (2 + c)));
        }
        break;
    case reg::kAdmas:
        if (spuTraceLevel() != 0 && old != value)
            std::printf("[spux] %.3f %s c%u %04x -> %04x\n", spuTraceSeconds(), "admas", static_cast<unsigned>(c),
                        old, value);
        break;
    case reg::kIrqaHigh: core.irqa = (core.irqa & 0xFFFF) | ((value & 0xFu) << 16); break;
    case reg::kIrqaLow:
        core.irqa = (core.irqa & 0xF0000) | value;
        if (spuTraceLevel() != 0) std::printf("[spux] %.3f irqa c%d %05x\n", spuTraceSeconds(), c, core.irqa);
        break;
    // The low register covers voices 0 to 15 and the high one 16 to 23, so writing 1 to the high
    // register keys on voice 16.
    case reg::kKonLow: keyOn(c, value); break;
    case reg::kKonHigh: keyOn(c, (value & 0xFFu) << 16); break;
    case reg::kKoffLow: keyOff(c, value); break;
    case reg::kKoffHigh: keyOff(c, (value & 0xFFu) << 16); break;
    case reg::kTsaHigh: core.tsa = (core.tsa & 0xFFFF) | ((value & 0xFu) << 16); break;
    case reg::kTsaLow: core.tsa = (core.tsa & 0xF0000) | value; break;
    case reg::kDataPort:
        // The check needs the address of this halfword, so it comes before the increment, which
        // wraps at the end of the memory.
        checkIrq(core.tsa, 1);
        ram[core.tsa] = value;
        core.tsa = (core.tsa + 1) & kSpu2RamMask;
        break;
    case reg::kEsaHigh: core.esa = (core.esa & 0xFFFF) | ((value & 0x3Fu) << 16); break;
    case reg::kEsaLow: core.esa = (core.esa & 0x3F0000) | value; break;
    // The guest gives only the high part and the low 16 bits are all ones: writing 2 sets the end
    // to 0x2FFFF.
    case reg::kEeaHigh: core.eea = ((value & 0x3Fu) << 16) | 0xFFFF; break;
    // Writing a 1 clears that voice's flag and writing a 0 leaves it: flags 0x5 with 0x1 written
    // become 0x4.
    case reg::kEndFlagsLow: core.endFlags &= ~static_cast<uint32_t>(value); break;
    case reg::kEndFlagsHigh: core.endFlags &= ~((value & 0xFFu) << 16); break;
    default: break;
    }
}

// Returns true when the transfer is over and false when an automatic stream was only set up. An
// ordinary transfer copies everything at once, starting at the core's transfer address and leaving
// that address just past the block.
bool Spu2::dma(int core, uint8_t* iopMemory, uint32_t iopMemorySize, uint32_t iopAddress, uint32_t words,
               bool toSpu) {
    const int c = core & 1;
    Spu2Core& k = cores[c];
    // Up to 0xFFFF x 0xFFFF words: the byte count only fits in 64 bits.
    const uint64_t bytes = uint64_t{words} * 4;
    dmaBytes += bytes;
    const bool autoDma = toSpu && (regs[(kCoreStride * c + reg::kAdmas) >> 1] & (1u << c)) != 0;

    if (spuTraceLevel() != 0 && (!autoDma || spuTraceLevel() >= 2))
        std::printf("[spux] %.3f dma c%d %s tsa %05x from %06x bytes %llu%s\n", spuTraceSeconds(), c,
                    toSpu ? "in" : "out", k.tsa, iopAddress, static_cast<unsigned long long>(bytes),
                    autoDma ? " adma" : "");

    if (autoDma) {
        ++autoDmaCount;
        k.streamActive = true;
        // The pointer is kept after this call returns, so the memory must outlive the stream. The
        // offset mask below works as a wrap only for a power-of-two size: with 0x200000 bytes,
        // 0x201000 becomes 0x1000.
        k.streamBase = iopMemory;
        k.streamSize = iopMemory != nullptr ? iopMemorySize : 0;
        k.streamOffset = iopAddress & (iopMemorySize - 1);
        // A stream longer than 4 GB reads silence long before its count runs out.
        k.streamRemaining = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
        return false;
    }

    // A block that does not fit is skipped whole: nothing is copied, the transfer address stays
    // and no interrupt is raised, yet the caller is told it is complete. The sum is 64-bit so that
    // a huge count cannot wrap past the test.
    const uint32_t a = iopAddress & 0x1FFFFF;
    if (iopMemory == nullptr || uint64_t{a} + bytes > iopMemorySize) return true;

    if (spuTraceLevel() != 0 && toSpu && k.tsa >= 0xFC000 && k.tsa <= 0xFC7FF) {
        const uint8_t* src = iopMemory + a;
        uint8_t head[8]{};
        std::memcpy(head, src, static_cast<size_t>(std::min<uint64_t>(bytes, 8)));
        std::string flags;
        // Lists the offset and second byte of each 16-byte block where that byte is not zero,
        // until the text reaches 150 characters.
        for (uint64_t b = 0; b + 16 <= bytes && flags.size() < 150; b += 16) {
            if (src[b + 1] == 0) continue;
            char item[32];
            std::snprintf(item, sizeof item, " %llx:%02x", static_cast<unsigned long long>(b), src[b + 1]);
            flags += item;
        }
        std::printf("[spux] stream %05x head %02x%02x%02x%02x%02x%02x%02x%02x flags%s\n", k.tsa, head[0], head[1],
                    head[2], head[3], head[4], head[5], head[6], head[7], flags.c_str());
    }

    const uint64_t halfwords = bytes / 2;
    // Checked against the whole range while the transfer address still marks its start; the copy
    // itself wraps at the end of the memory.
    checkIrq(k.tsa, halfwords);
    uint8_t* io = iopMemory + a;
    for (uint64_t i = 0; i < halfwords; ++i) {
        uint16_t& cell = ram[(k.tsa + i) & kSpu2RamMask];
        if (toSpu)
            cell = static_cast<uint16_t>(io[2 * i] | (io[2 * i + 1] << 8));
        else {
            io[2 * i] = static_cast<uint8_t>(cell);
            io[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
        }
    }
    k.tsa = static_cast<uint32_t>((k.tsa + halfwords) & kSpu2RamMask);
    return true;
}

// Both cores are tested, whichever one made the access. The masked distance from start makes a
// range that wraps work too: for start 0x100 and length 0x10, an interrupt address of 0x10F is a
// hit and 0x110 is not. An address below start turns into a large distance, and a length of 0
// never hits.
void Spu2::checkIrq(uint32_t start, uint64_t length) {
    for (int c = 0; c < 2; ++c) {
        if ((regs[(kCoreStride * c + reg::kAttr) >> 1] & attr::kIrqEnable) == 0) continue;
        if (((cores[c].irqa - start) & kSpu2RamMask) >= length) continue;
        regs[(kCoreStride * c + reg::kStatus) >> 1] |= status::kIrq;
        regs[kIrqFlags >> 1] |= static_cast<uint16_t>(1u << (2 + c));
        events |= event::kIrq;
        ++irqCount;
        if (spuTraceLevel() != 0)
            std::printf("[spux] %.3f irq c%d irqa %05x by %05x+%llu\n", spuTraceSeconds(), c, cores[c].irqa, start,
                        static_cast<unsigned long long>(length));
    }
}

// Takes the lowest pending bit and clears it. Bits 4 and 8 are reported as 36 and 40, others as
// their own number, so events of 0x110 give 36, then 40, then -1. Repeats of an event before it is
// popped merge into one.
int32_t Spu2::popEvent() {
    if (events == 0) return -1;
    const int b = __builtin_ctz(events);
    events &= events - 1;
    if (b == 4) return 36;
    if (b == 8) return 40;
    return b;
}
