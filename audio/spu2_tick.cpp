// The SPU2's pacing: every sixteenth tick, and every fourth one that comes 10 ms or more after
// the last acting one, makes the frames due at 48 kHz against the game clock (or the steady
// clock), pushes them into the audio ring and the raw PCM dump, holds output back for up to 20 ms
// while an AutoDMA stream waits to be refilled, and prints the "[spu]" report.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/audio_ring.h"
#include "audio/spu2.h"
#include "audio/spu2_detail.h"
#include "kernel/game_clock.h"

namespace spu2_detail {

// Returned by reference so that openPcmDump can set the same pointer tick and report read. Null
// means no dump is being written.
FILE*& pcmDump() {
    static FILE* file = nullptr;
    return file;
}

// One attempt per process: a failed open leaves the pointer null and is not retried.
void openPcmDump() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (const char* path = std::getenv("GVR_AUDIO_PCM")) pcmDump() = std::fopen(path, "wb");
}

}  // namespace spu2_detail

namespace {

using namespace spu2_detail;

// 100 ms at 48 kHz: the target in tick runs this far ahead of the elapsed time.
constexpr uint64_t kLeadFrames = 4800;
// 50 ms of sound. It also sizes the stack buffers in tick, so n must never exceed it.
constexpr uint64_t kMaxFramesPerCall = 2400;
// One second. While output follows the game clock, a backlog up to this size is worked off over
// several acting ticks instead of being skipped.
constexpr uint64_t kGuestCatchUpFrames = 48000;
constexpr int64_t kStarvationWaitNs = 20'000'000;
constexpr int64_t kReportPeriodNs = 1'000'000'000;

// Settings and statistics of the pacing, process-wide.
struct PacingSettings {
    int audioOraEnabled = -1;  // settled at the first acting tick
    int tempiEnabled = -1;
    int64_t lastReportNs = 0;
    int32_t peakLeft = 0;
    uint64_t sumSquaresLeft = 0;
    uint64_t statSamples = 0;
};
PacingSettings pacing;

bool starving(const Spu2Core& k) { return k.streamActive && k.streamRemaining == 0 && k.streamPos >= 256; }

}  // namespace

// The clock test of tick without advancing tickCalls. A zero lastActNs means no tick has acted
// yet, and then the clock alone makes nothing due.
bool Spu2::actDueByClock() const { return lastActNs != 0 && clockNs() - lastActNs >= kActAfterNs; }

void Spu2::tick() {
    int64_t now;
    if (++tickCalls % kTickActEvery != 0) {
        // The clock is read only on the calls that may act, and the first acting tick has to come
        // from the call count.
        if (lastActNs == 0 || tickCalls % kClockCheckEvery != 0) return;
        now = clockNs();
        if (now - lastActNs < kActAfterNs) return;
    } else {
        now = clockNs();
    }
    lastActNs = now;
    // The environment is read once. GVR_AUDIO_ORA counts only if it starts with '1', while
    // GVR_TEMPI counts when set to anything, even "0".
    if (pacing.audioOraEnabled < 0) {
        const char* ora = std::getenv("GVR_AUDIO_ORA");
        pacing.audioOraEnabled = (ora != nullptr && ora[0] == '1') ? 1 : 0;
        pacing.tempiEnabled = std::getenv("GVR_TEMPI") != nullptr ? 1 : 0;
        pacing.lastReportNs = now;
    }

    // Guest time: the game clock, interpolated by wall time for at most one step.
    uint64_t g = 0;
    const uint64_t lastStepAt = timebase != nullptr ? timebase->lastVBlankNanoseconds.load() : 0;
    if (lastStepAt != 0) {
        const uint64_t stepNs = timebase->periodNanoseconds.load();
        // Signed, because a step stamped after now was read gives a negative difference, which
        // counts as zero below. The cap at one step keeps guest time from running on while the
        // game is stalled.
        const int64_t since = now - static_cast<int64_t>(lastStepAt);
        g = timebase->gameTimeNanoseconds.load() +
            std::min<uint64_t>(since > 0 ? static_cast<uint64_t>(since) : 0, stepNs);
        // Both baselines are taken at the same moment, since report measures drift as the growth
        // of one against the other.
        if (firstGuestNs == 0) {
            firstGuestNs = g;
            producedAtFirstGuest = produced;
        }
    }
    const bool follow = pacing.audioOraEnabled == 0 && lastStepAt != 0;
    const int64_t t = follow ? static_cast<int64_t>(g) : now;

    // A change of clock moves the origin so that the frames already produced stay on schedule.
    // With produced at 52800, the origin lies 48000 frames, or 1 s, before t; the target is then
    // 48000 + 4800 = 52800 and nothing is due.
    if (paceOriginNs == 0 || paceFollowsGuest != follow) {
        paceFollowsGuest = follow;
        paceOriginNs = produced >= kLeadFrames + 1
                           ? t - static_cast<int64_t>((produced - kLeadFrames) * 1'000'000 / 48)
                           : t;
    }

    const uint64_t elapsed = t > paceOriginNs ? static_cast<uint64_t>(t - paceOriginNs) : 0;
    // Computed from the origin each time, so rounding does not add up. After 10 ms: 10000 us gives
    // 480 frames, plus the lead makes 5280.
    const uint64_t target = ((elapsed / 1000) * 48000) / 1'000'000 + kLeadFrames;
    const uint64_t due = target > produced ? target - produced : 0;
    uint64_t n;
    // With 6000 due on the steady clock, 3600 are counted as produced without being mixed and 2400
    // are made. On the game clock the same 6000 stay owed, and each acting tick makes at most
    // 2400.
    if (due > kMaxFramesPerCall && !(follow && due <= kGuestCatchUpFrames)) {
        spu2PacingCounters().skippedSamples += due - kMaxFramesPerCall;
        produced += due - kMaxFramesPerCall;
        n = kMaxFramesPerCall;
    } else {
        n = std::min(due, kMaxFramesPerCall);
    }

    uint32_t frames[kMaxFramesPerCall];
    uint64_t made = 0;
    for (; made < n; ++made) {
        if (starving(cores[0]) || starving(cores[1])) {
            if (starveSinceNs == 0) starveSinceNs = now;
            // now is fixed for the whole call, so a wait can only run out in a later acting tick.
            // The frames not made stay due, as produced grows only by made.
            if (now - starveSinceNs < kStarvationWaitNs) {
                ++spu2PacingCounters().starvationWaits;
                break;
            }
        }
        starveSinceNs = 0;
        int32_t l, r;
        mixSample(l, r);
        // Left in the low half, right in the high half. The 16-bit casts keep a negative left
        // sample from spilling into the right: l = -1, r = 2 gives 0x0002FFFF.
        frames[made] = static_cast<uint16_t>(l) | (uint32_t{static_cast<uint16_t>(r)} << 16);
        if (pacing.tempiEnabled == 1) {
            pacing.sumSquaresLeft += static_cast<uint64_t>(int64_t{l} * l);
            pacing.peakLeft = std::max(pacing.peakLeft, std::abs(l));
            ++pacing.statSamples;
        }
    }
    audioRingWrite(frames, made);
    if (FILE* dump = pcmDump(); dump != nullptr && made != 0) {
        int16_t pcm[2 * kMaxFramesPerCall];
        for (uint64_t i = 0; i < made; ++i) {
            pcm[2 * i] = static_cast<int16_t>(frames[i] & 0xFFFF);
            pcm[2 * i + 1] = static_cast<int16_t>(frames[i] >> 16);
        }
        std::fwrite(pcm, sizeof(int16_t), 2 * made, dump);
    }
    produced += made;
    // Counts mixed frames only, whereas produced also includes the skipped ones.
    spu2SamplesProduced.fetch_add(made, std::memory_order_relaxed);
    if (pacing.tempiEnabled != 1) return;
    report(now, g);
}

void Spu2::report(int64_t now, uint64_t g) {
    if (now - pacing.lastReportNs < kReportPeriodNs) return;
    pacing.lastReportNs = now;
    for (int c = 0; c < 2; ++c) {
        // Register offsets are in bytes and regs holds halfwords, hence the shift by one at each
        // access.
        const uint32_t base = kCoreStride * static_cast<uint32_t>(c);
        const uint32_t sh = kSharedBase + kSharedStride * static_cast<uint32_t>(c);
        std::printf("[spu] core %d attr %04x mmix %03x evol %04x %04x avol %04x bvol %04x mvol %04x %04x esa %05x "
                    "eea %05x iir %04x\n",
                    c, regs[(base + reg::kAttr) >> 1], regs[(base + reg::kMmix) >> 1],
                    regs[(sh + shared::kEvolLeft) >> 1], regs[(sh + shared::kEvolRight) >> 1],
                    regs[(sh + shared::kAvolLeft) >> 1], regs[(sh + shared::kBvolLeft) >> 1],
                    regs[(sh + shared::kMvolLeft) >> 1], regs[(sh + shared::kMvolRight) >> 1], cores[c].esa,
                    cores[c].eea, regs[(sh + shared::kIir) >> 1]);
    }
    // Milliseconds of output less milliseconds of guest time: 96480 frames against 2 s is 2010 -
    // 2000 = +10, output ahead. Skipped frames count as output here.
    const double drift = firstGuestNs == 0 ? 0.0
                                           : static_cast<double>(produced - producedAtFirstGuest) / 48.0 -
                                                 static_cast<double>(g - firstGuestNs) / 1e6;
    std::printf("[spu] t %.1f persi %llu attese %llu sfaso %.0f ms\n", static_cast<double>(now) / 1e9,
                static_cast<unsigned long long>(spu2PacingCounters().skippedSamples),
                static_cast<unsigned long long>(spu2PacingCounters().starvationWaits), drift);
    int voices = 0;
    for (const Spu2Core& k : cores)
        for (uint8_t phase : k.voices.phase) voices += phase != 0 ? 1 : 0;
    const double rms = pacing.statSamples == 0
                           ? 0.0
                           : std::sqrt(static_cast<double>(pacing.sumSquaresLeft) /
                                       static_cast<double>(pacing.statSamples));
    std::printf("[spu] voci %d kon %llu dma %llu adma %llu irq %llu picco %d rms %.0f campioni/s %llu\n", voices,
                static_cast<unsigned long long>(keyOnCount), static_cast<unsigned long long>(dmaBytes),
                static_cast<unsigned long long>(autoDmaCount), static_cast<unsigned long long>(irqCount),
                pacing.peakLeft, rms, static_cast<unsigned long long>(pacing.statSamples));
    if (spuTraceLevel() != 0) {
        for (int c = 0; c < 2; ++c)
            for (uint32_t v = 0; v < 24; ++v) {
                const Spu2Voices& voice = cores[c].voices;
                if (voice.phase[v] == 0) continue;
                std::printf("[spux] %.3f voice c%d v%u nax %05x lsa %05x flag %x phase %u level %d pitch %04x\n",
                            spuTraceSeconds(), c, v, voice.nax[v], voice.lsa[v], voice.blockFlags[v], voice.phase[v],
                            voice.level[v], voice.pitch[v]);
            }
    }
    std::fflush(stdout);
    if (FILE* dump = pcmDump()) std::fflush(dump);
    // Peak, sum and count are cleared together so that the next rms and peak cover the same
    // interval. The skip and wait counters are not cleared here.
    pacing.peakLeft = 0;
    pacing.sumSquaresLeft = 0;
    pacing.statSamples = 0;
}
