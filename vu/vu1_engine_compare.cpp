// The VU1 engine comparison: about one program in N runs a second time on the external library
// from the same start, and GIF packets, data memory and registers are compared; differences
// are reported (20 lines per process) and counted per category in a periodic statistics line.
#include "vu/vu1_engine_compare.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vu/gvr_vu_bridge.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;

// The fixed seed makes the choice of compared programs repeat for the same sequence of calls and
// the same interval.
uint64_t vu1CompareRandom = 0x9E3779B97F4A7C15ull;
// The state from before the own run, from which the library starts too. A start of 0xFFFFFFFF
// means continue at unit.pc.
struct Start {
    VuUnit unit{1};
    uint32_t start = 0, top = 0, itop = 0, fbrst = 0;
};
// Allocated at the first sampled program and then reused for the life of the process; null tells
// compareVu1Engines that no start was ever captured.
Start* compareStart = nullptr;
uint8_t dataCopy[16384];
uint64_t seenGeneration = ~uint64_t{0};
// Counters of the current period, cleared after each statistics line; the totals below run on.
Vu1CompareStats stats;
int64_t periodStart = 0;
uint64_t comparedTotal = 0, identicalTotal = 0, differentTotal = 0;
int32_t linesPrinted = 0;
bool resetReported = false;
thread_local bool threadBound = false;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One compared area: differs for any mismatch, real once a mismatch exceeds the last bits, and
// reason the text of the first mismatch only.
struct Category {
    bool differs = false, real = false;
    std::string reason;
};

// The float a word holds, as a double; denormals too, whatever the thread's flush-to-zero mode.
double floatValue(uint32_t b) {
    if ((b & 0x7F800000u) != 0) return static_cast<double>(fromBits(b));
    // With exponent 0 the value is the mantissa times 2^-149, which is a normal number as a
    // double: 0x00400000 gives 2^22 * 2^-149 = 2^-127.
    const double m = std::ldexp(static_cast<double>(b & 0x7FFFFFu), -149);
    return (b & 0x80000000u) ? -m : m;
}

std::string valueText(uint32_t ours, uint32_t theirs) {
    char b[128];
    std::snprintf(b, sizeof b, "ours 0x%08x (%.9g), microVU 0x%08x (%.9g)", ours, floatValue(ours), theirs,
                  floatValue(theirs));
    return b;
}

// Differences of words, the first one's index and whether any is real.
struct WordDiff {
    uint32_t first = 0, count = 0;
    bool real = false;
};
// Counts all differing words but remembers only the first index, which means something only if
// count is not zero. One word beyond the last bits makes the whole result real.
WordDiff compareWords(const uint8_t* a, const uint8_t* b, size_t words) {
    WordDiff d;
    for (size_t w = 0; w < words; ++w) {
        uint32_t x, y;
        std::memcpy(&x, a + w * 4, 4);
        std::memcpy(&y, b + w * 4, 4);
        if (x == y) continue;
        if (d.count++ == 0) d.first = static_cast<uint32_t>(w);
        if (!vu1WordOnlyInLastBits(x, y)) d.real = true;
    }
    return d;
}

void report(const Start& s, const std::string& reason) {
    // After 20 lines nothing more is printed; the counters in compareVu1Engines still go on.
    if (linesPrinted >= 20) return;
    ++linesPrinted;
    // A continued program has no start address of its own, so the pc saved before the run is
    // printed.
    const bool cont = s.start == 0xFFFFFFFFu;
    std::printf("[gvr-vu] confronto difference %d/%d: program at 0x%04x (%s): %.255s\n", linesPrinted, 20,
                cont ? s.unit.pc : s.start, cont ? "MSCNT" : "MSCAL", reason.c_str());
    std::fflush(stdout);
}

// Moves status bit b to bit kTo[b], the arrangement in which the library is given register 16:
// 0x041 has bits 0 and 6, which go to 11 and 3, giving 0x808.
uint32_t packedStatus(uint32_t st) {
    static const uint8_t kTo[12] = {11, 12, 16, 17, 18, 19, 3, 4, 22, 23, 24, 25};
    uint32_t v = 0;
    for (int b = 0; b < 12; ++b)
        if (st & (1u << b)) v |= 1u << kTo[b];
    return v;
}

void registerWord(Category& c, const char* name, uint32_t ours, uint32_t theirs) {
    if (ours == theirs) return;
    if (!c.differs) c.reason = std::string(name) + ": " + valueText(ours, theirs);
    c.differs = true;
    if (!vu1WordOnlyInLastBits(ours, theirs)) c.real = true;
}
// For integer registers, passed already masked. The distance is plain, without wrap-around or a
// rule for signed zero: 0x0000 against 0xFFFF is 65535 apart and counts as real.
void registerSmall(Category& c, const char* name, uint32_t ours, uint32_t theirs) {
    if (ours == theirs) return;
    if (!c.differs) {
        char b[96];
        std::snprintf(b, sizeof b, "%s: ours 0x%x, microVU 0x%x", name, ours, theirs);
        c.reason = b;
    }
    c.differs = true;
    const int64_t d = int64_t{ours} - int64_t{theirs};
    if (d < -4 || d > 4) c.real = true;
}

void printStatistics(double seconds) {
    std::printf("[gvr-vu] confronto: last %.1f s: %llu VU1 programs, %llu compared (about 1 in %u), %llu identical, %llu "
                "different: GIF packets %llu (%llu only in the last bits), data memory %llu (%llu only in the last "
                "bits), registers %llu (%llu only in the last bits); flags differ in %llu (not counted: PCSX2's flag "
                "hack skips flag updates nobody reads). Since start: %llu compared, %llu identical, %llu different\n",
                seconds, (unsigned long long)stats.programs, (unsigned long long)stats.compared, vu1CompareInterval,
                (unsigned long long)stats.identical, (unsigned long long)stats.different,
                (unsigned long long)stats.gifDiffer, (unsigned long long)stats.gifLastBits,
                (unsigned long long)stats.dataDiffer, (unsigned long long)stats.dataLastBits,
                (unsigned long long)stats.registersDiffer, (unsigned long long)stats.registersLastBits,
                (unsigned long long)stats.flagsDiffer, (unsigned long long)comparedTotal,
                (unsigned long long)identicalTotal, (unsigned long long)differentTotal);
    std::fflush(stdout);
}

// The library is bound once per thread; the flag is thread-local, so each thread that reaches a
// comparison makes its own call.
void bind(const GvrvuExports& x) {
    if (!threadBound) x.bindVu1Thread(), threadBound = true;
}

}  // namespace

bool vu1WordOnlyInLastBits(uint32_t ours, uint32_t theirs) {
    // +0 and -0 lie far apart as integers (0x00000000 and 0x80000000), so they need this test of
    // their own.
    if ((ours & 0x7FFFFFFFu) == 0 && (theirs & 0x7FFFFFFFu) == 0) return true;
    // Neighbouring floats of one sign have neighbouring bit patterns: 0xBF800000 and 0xBF800003
    // give -3 and pass. The 64-bit subtraction cannot overflow, even for words of opposite sign.
    const int64_t d = int64_t{static_cast<int32_t>(ours)} - int64_t{static_cast<int32_t>(theirs)};
    return d >= -4 && d <= 4;
}

// Runs before the own VU1 and saves what that run will change. Every call with valid arguments
// counts as a program; only a sampled one pays for the upload and the copies.
bool reportVu1Comparison(const void* unitPtr, const uint8_t* micro, const uint8_t* data, uint64_t generation,
                         uint32_t start, uint32_t top, uint32_t itop, uint32_t fbrst) {
    const GvrvuExports* x = gvrvuLibrary();
    if (x == nullptr || unitPtr == nullptr || micro == nullptr || data == nullptr) return false;
    ++stats.programs;
    // The clock is read only on every 64th program, so a line appears at the first such check
    // after 5 seconds. The first check just opens the period. The program that triggers the line
    // is counted in it, but its comparison falls into the next period.
    if (stats.programs % 64 == 0) {
        const int64_t now = nowNanos();
        if (periodStart == 0) {
            periodStart = now;
        } else if (now - periodStart >= 5000000000LL) {
            printStatistics(static_cast<double>(now - periodStart) / 1e9);
            periodStart = now;
            stats = Vu1CompareStats{};
        }
    }
    vu1CompareRandom = vu1CompareRandom * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t n = vu1CompareInterval;
    // An interval of 0 or 1 compares every program. The choice uses the high bits because the low
    // bits of such a generator repeat after short cycles; with n = 8, about one program in eight
    // passes.
    if (n >= 2 && ((vu1CompareRandom >> 33) % n) != 0) return false;
    bind(*x);
    // The library's micro memory is rewritten only when the generation has moved since the last
    // sampled program. Unsampled programs leave seenGeneration alone, so changes made in between
    // are caught up here by copying all 16 KB.
    if (generation != seenGeneration) {
        x->writeMicro(0, micro, 16384);
        seenGeneration = generation;
    }
    if (compareStart == nullptr) compareStart = new Start;
    const VuUnit& u = *static_cast<const VuUnit*>(unitPtr);
    Start& s = *compareStart;
    // Only the register values are taken over; a Q result still waiting in the unit's queue is not
    // part of the snapshot.
    std::memcpy(s.unit.vf, u.vf, sizeof u.vf);
    std::memcpy(s.unit.vi, u.vi, sizeof u.vi);
    std::memcpy(s.unit.acc, u.acc, sizeof u.acc);
    s.unit.q = u.q, s.unit.p = u.p, s.unit.i = u.i, s.unit.r = u.r, s.unit.pc = u.pc;
    s.unit.macFlag = u.macFlag, s.unit.clipFlag = u.clipFlag, s.unit.statusFlag = u.statusFlag;
    s.start = start, s.top = top, s.itop = itop, s.fbrst = fbrst;
    std::memcpy(dataCopy, data, 16384);
    return true;
}

// Loads the saved start into the library, runs the program there and compares its packets, data
// memory and registers with the own results. It needs the snapshot that reportVu1Comparison took
// before this same run.
void compareVu1Engines(const void* unitPtr, const uint8_t* data, const std::vector<std::vector<uint8_t>>* ownPackets) {
    const GvrvuExports* x = gvrvuLibrary();
    if (x == nullptr || compareStart == nullptr || unitPtr == nullptr || data == nullptr) return;
    const VuUnit& own = *static_cast<const VuUnit*>(unitPtr);
    const Start& s = *compareStart;
    bind(*x);
    if (x->running() != 0) {
        if (!resetReported) {
            std::printf("[gvr-vu] confronto: microVU still had a program running; reset (written once)\n");
            std::fflush(stdout);
            resetReported = true;
        }
        x->reset();
    }
    x->takeInterrupt();
    uint8_t* theirData = x->dataMem();
    if (theirData == nullptr) return;  // a library without memory cannot be compared
    std::memcpy(theirData, dataCopy, 16384);
    // Register 0 is skipped in both files, here and in the comparison below, because VI0 and VF0
    // are constants.
    for (int i = 1; i < 16; ++i) x->setVi(i, s.unit.vi[i] & 0xFFFFu);
    for (int i = 1; i < 32; ++i) x->setVf(i, s.unit.vf[i]);
    x->setAcc(s.unit.acc);
    // Indices from 16 up address control registers: 16 to 18 the status, MAC and clip flags, 20 R,
    // 21 I, 22 Q and 23 P. Floats are passed as their bits.
    x->setVi(22, bitsOf(s.unit.q));
    x->setVi(23, bitsOf(s.unit.p));
    x->setVi(21, bitsOf(s.unit.i));
    // R holds 23 mantissa bits; the exponent of 1.0 is added, so 0x000001 is handed over as
    // 0x3F800001.
    x->setVi(20, (s.unit.r & 0x7FFFFFu) | 0x3F800000u);
    x->setVi(16, packedStatus(s.unit.statusFlag & 0xFFFu));
    x->setVi(17, s.unit.macFlag & 0xFFFFu);
    x->setVi(18, s.unit.clipFlag & 0xFFFFFFu);
    x->setTop(s.top, s.itop);
    x->setFbrst(s.fbrst);
    std::vector<std::vector<uint8_t>> theirs;
    // The library's packets are collected in the local vector only while this pointer is set; it
    // must be null again before theirs goes out of scope.
    gvrvuPacketCapture = &theirs;
    // Continuing uses the pc from the snapshot, since the own unit's pc has already moved on.
    gvrvuRunBudgeted(s.start == 0xFFFFFFFFu ? s.unit.pc : s.start);
    gvrvuPacketCapture = nullptr;
    x->takeInterrupt();
    theirData = x->dataMem();
    if (theirData == nullptr) return;
    // Counted only here, so a run given up for lack of the library's data memory enters no
    // statistic.
    ++stats.compared;
    ++comparedTotal;

    static const std::vector<std::vector<uint8_t>> kNone;
    const auto& ours = ownPackets ? *ownPackets : kNone;
    Category gif, mem, regs;
    char b[256];
    // With unequal packet counts there is no sound pairing, so the contents are not compared and
    // the difference is real.
    if (ours.size() != theirs.size()) {
        gif.differs = gif.real = true;
        std::snprintf(b, sizeof b, "GIF packets: ours %zu, microVU %zu", ours.size(), theirs.size());
        gif.reason = b;
    } else {
        for (size_t k = 0; k < ours.size(); ++k) {
            const auto& a = ours[k];
            const auto& t = theirs[k];
            if (a.size() != t.size()) {
                if (!gif.differs) {
                    std::snprintf(b, sizeof b, "GIF packet %zu of %zu: ours %zu bytes, microVU %zu bytes", k + 1,
                                  ours.size(), a.size(), t.size());
                    gif.reason = b;
                }
                gif.differs = gif.real = true;
                continue;
            }
            if (a.size() < 4 || a == t) continue;
            // Only whole words are compared. If none differs, the packet counts as equal.
            const WordDiff d = compareWords(a.data(), t.data(), a.size() / 4);
            if (d.count == 0) continue;
            if (!gif.differs) {
                uint32_t wa, wt;
                std::memcpy(&wa, a.data() + d.first * 4, 4);
                std::memcpy(&wt, t.data() + d.first * 4, 4);
                // The word index is split for reading: word 13 is shown as qword 3, word 1.
                std::snprintf(b, sizeof b, "GIF packet %zu of %zu, qword %u word %u (%u words differ in it): %s", k + 1,
                              ours.size(), d.first / 4, d.first % 4, d.count, valueText(wa, wt).c_str());
                gif.reason = b;
            }
            gif.differs = true;
            if (d.real) gif.real = true;
        }
    }
    if (std::memcmp(data, theirData, 16384) != 0) {
        // 4096 words cover all 16384 bytes, so after the failed memcmp at least one word differs
        // and d.first is valid.
        const WordDiff d = compareWords(data, theirData, 4096);
        uint32_t wa, wt;
        std::memcpy(&wa, data + d.first * 4, 4);
        std::memcpy(&wt, theirData + d.first * 4, 4);
        std::snprintf(b, sizeof b, "data memory qword 0x%03x word %u (%u words differ): %s", d.first / 4, d.first % 4,
                      d.count, valueText(wa, wt).c_str());
        mem.differs = true;
        mem.real = d.real;
        mem.reason = b;
    }
    char name[16];
    for (int i = 1; i < 16; ++i) {
        std::snprintf(name, sizeof name, "VI%02d", i);
        registerSmall(regs, name, own.vi[i] & 0xFFFFu, x->getVi(i) & 0xFFFFu);
    }
    static const char kLane[4] = {'x', 'y', 'z', 'w'};
    for (int i = 1; i < 32; ++i) {
        float v[4];
        x->getVf(i, v);
        for (int l = 0; l < 4; ++l) {
            std::snprintf(name, sizeof name, "VF%02d.%c", i, kLane[l]);
            registerWord(regs, name, bitsOf(own.vf[i][l]), bitsOf(v[l]));
        }
    }
    float acc[4];
    x->getAcc(acc);
    for (int l = 0; l < 4; ++l) {
        std::snprintf(name, sizeof name, "ACC.%c", kLane[l]);
        registerWord(regs, name, bitsOf(own.acc[l]), bitsOf(acc[l]));
    }
    registerWord(regs, "Q", bitsOf(own.q), x->getVi(22));
    registerWord(regs, "P", bitsOf(own.p), x->getVi(23));
    registerWord(regs, "I", bitsOf(own.i), x->getVi(21));
    registerSmall(regs, "R", own.r & 0x7FFFFFu, x->getVi(20) & 0x7FFFFFu);
    // The two stop flags are placed at bits 9 and 10 to match the library's VPU-STAT. A mismatch
    // is at least 0x200 and therefore always real.
    registerSmall(regs, "D/T stop", own.dBitStop * 0x200u + own.tBitStop * 0x400u, x->vpuStat() & 0x600u);
    // Flags are checked apart from the three categories: a mismatch raises only flagsDiffer, and
    // the program can still count as identical.
    bool flags = (own.statusFlag & 0xFFFu) != (x->getVi(16) & 0xFFFu);
    if (!flags) flags = (own.macFlag & 0xFFFFu) != (x->getVi(17) & 0xFFFFu);
    if (!flags) flags = (own.clipFlag & 0xFFFFFFu) != (x->getVi(18) & 0xFFFFFFu);

    for (const Category* c : {&gif, &mem, &regs})
        if (c->differs) report(s, c->reason);
    const bool different = gif.differs || mem.differs || regs.differs;
    if (different) ++stats.different, ++differentTotal;
    else ++stats.identical, ++identicalTotal;
    // The last-bits counter grows only if no mismatch in the category was real, so it is a subset
    // of the differing programs.
    if (gif.differs) ++stats.gifDiffer, stats.gifLastBits += !gif.real;
    if (mem.differs) ++stats.dataDiffer, stats.dataLastBits += !mem.real;
    if (regs.differs) ++stats.registersDiffer, stats.registersLastBits += !regs.real;
    if (flags) ++stats.flagsDiffer;
}

Vu1CompareStats vu1CompareStats() { return stats; }
Vu1CompareTotals vu1CompareTotals() { return {comparedTotal, identicalTotal, differentTotal}; }
// Restores the sampling sequence and counters and forces a new micro upload. threadBound is
// cleared for the calling thread only, and the allocated snapshot stays.
void resetVu1CompareForTest() {
    vu1CompareRandom = 0x9E3779B97F4A7C15ull;
    seenGeneration = ~uint64_t{0};
    stats = Vu1CompareStats{};
    periodStart = 0;
    comparedTotal = identicalTotal = differentTotal = 0;
    linesPrinted = 0;
    resetReported = false;
    threadBound = false;
}
