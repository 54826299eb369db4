/*
 * Feeds the device from the audio ring at a speed that follows the queue length, so a late
 * producer stretches the sound before it leaves a hole. initAudioSmoothing comes first, since it
 * sets the target and builds the stretcher that readAudioSmoothed needs. A callback measures the
 * audio held in ring and stretcher, waits for or trims to a high mark, then drains finished
 * samples and feeds small chunks in turn, with tempoStep choosing the speed after each chunk. The
 * smoothed and the plain path both end in reportAudioStats, which keeps separate counters for the
 * printed window and for getAudioStats.
 */
#include "audio/audio_smoothing.h"

#include <soundtouch/SoundTouch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_ring.h"

namespace {

constexpr uint32_t kReserveFrames = 2400;    // 50 ms held back for the device
constexpr uint32_t kOverfullFrames = 12000;  // 250 ms: drop down to the high mark
constexpr uint64_t kReportFrames = 240000;   // 5 s of requested frames
constexpr uint32_t kChunkFrames = 64;
constexpr uint32_t kOutFrames = 1024;
constexpr uint32_t kPrimeFrames = 8192;
constexpr uint32_t kDefaultTarget = 720;     // 15 ms
constexpr uint32_t kResyncRestart = 5;
constexpr uint64_t kStallFrames = 2400;

// Smoothing state, touched by the audio device thread once the stream runs.
struct Smoothing {
    bool smoothingEnabled = false;
    soundtouch::SoundTouch* stretcher = nullptr;  // created once, never destroyed
    uint32_t queueTarget = kDefaultTarget;
    bool started = false;
    uint32_t resyncCount = kResyncRestart;
    uint32_t excess = 0;
    uint64_t lastProduced = 0;
    uint64_t stallFrames = 0;
    TempoEstimator estimator;
};
Smoothing sm;

// Static buffers: the callback allocates nothing.
int16_t chunkPcm[kChunkFrames * 2];
float chunkFloat[kChunkFrames * 2];
float outFloat[kOutFrames * 2];
float silence[kPrimeFrames * 2];

// One instance's fields are individually atomic: getAudioStats may read from another thread.
struct AudioStats {
    std::atomic<uint64_t> given{0};
    std::atomic<uint64_t> missing{0};
    std::atomic<float> tempoMin{1e9f};
    std::atomic<float> tempoMax{0.0f};
    std::atomic<double> tempoSum{0.0};
    std::atomic<uint64_t> tempoCount{0};
    std::atomic<uint32_t> queueMin{0xFFFFFFFFu};
    std::atomic<double> queueSum{0.0};
    std::atomic<uint64_t> queueCount{0};

    void reset() {
        given = 0;
        missing = 0;
        tempoMin = 1e9f;
        tempoMax = 0.0f;
        tempoSum = 0.0;
        tempoCount = 0;
        queueMin = 0xFFFFFFFFu;
        queueSum = 0.0;
        queueCount = 0;
    }
    // The load and the store are separate steps, so the sum and the minimum rely on a single
    // thread doing the noting; the atomics only keep a value read elsewhere whole.
    void noteQueue(uint32_t level) {
        queueMin = std::min(queueMin.load(std::memory_order_relaxed), level);
        queueSum = queueSum.load(std::memory_order_relaxed) + level;
        queueCount.fetch_add(1, std::memory_order_relaxed);
    }
    void noteTempo(float tempo) {
        tempoMin = std::min(tempoMin.load(std::memory_order_relaxed), tempo);
        tempoMax = std::max(tempoMax.load(std::memory_order_relaxed), tempo);
        tempoSum = tempoSum.load(std::memory_order_relaxed) + static_cast<double>(tempo);
        tempoCount.fetch_add(1, std::memory_order_relaxed);
    }
};
AudioStats windowStats;
AudioStats totalStats;
bool windowStarted = false;
uint64_t windowStartProduced = 0;

void noteQueue(uint32_t level) {
    windowStats.noteQueue(level);
    totalStats.noteQueue(level);
}

// Written straight to the descriptor: the audio device thread must not take stdio's lock.
void writeLine(const char* line, int n) {
    if (n > 0) (void)!write(STDOUT_FILENO, line, static_cast<size_t>(n));
}

// Pushes silence through at one tempo and discards the output, so SoundTouch grows its buffers now
// and not on the device thread. Some input stays inside when the loop ends.
void prime(float tempo) {
    sm.stretcher->setTempo(tempo);
    sm.stretcher->putSamples(silence, kPrimeFrames);
    while (sm.stretcher->receiveSamples(outFloat, kOutFrames) != 0) {
    }
}

inline bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

// Averages up to 50 recent ratios of excess to target and turns them into a tempo between 0.5 and
// 2.0. Below 2 the square root softens the response: an average of 1.44 gives 1.2, and 0.25 gives
// 0.5. queueTarget must not be zero, as it divides.
float tempoStep(TempoEstimator& e, uint32_t excess, uint32_t queueTarget, uint64_t stallFrames,
                uint32_t& resyncCount) {
    const float targetF = static_cast<float>(queueTarget);
    float previous;
    float ratio;
    if (resyncCount >= kResyncRestart) {
        e.tempoLocked = false;
        e.inBandCount = 0;
        e.effectiveTarget = targetF;
        previous = targetF;
        ratio = static_cast<float>(excess) / targetF;
        // With the count at 1 the average sees only the ratio stored next, so older entries need
        // no clearing and the index can stay where it is.
        e.historyCount = 1;
    } else {
        previous = e.effectiveTarget;
        ratio = static_cast<float>(excess) / e.effectiveTarget;
        if (e.historyCount < 256) ++e.historyCount;
    }
    e.ratioHistory[e.historyIndex] = ratio;
    ++e.historyIndex;  // wraps at 256

    const uint32_t n = std::min<uint32_t>(e.historyCount, 50);
    float sum = 0.0f;
    // The cast wraps the subtraction as the index itself wraps: at index 3, i = 5 reads slot 254.
    for (uint32_t i = n; i > 0; --i) sum += e.ratioHistory[static_cast<uint8_t>(e.historyIndex - i)];
    const float avg = sum / static_cast<float>(n);

    // An average of exactly zero plays at normal speed; without this case the clamp would slow it
    // to 0.5.
    float v = avg == 0.0f ? 1.0f : avg;
    if (v < 2.0f) v = std::sqrt(v);
    float tempo = std::clamp(v, 0.5f, 2.0f);

    bool stallRule = true;
    if (e.tempoLocked) {
        // The band that keeps the lock is wider than the one that earns it (about 0.96 to 1.04 for
        // 50 steps in a row), so the state does not flip back and forth. Outside it, this same
        // step already returns the computed tempo.
        if (within(tempo, 0.8333333f, 1.2f)) {
            tempo = 1.0f;
            stallRule = false;
        } else {
            e.tempoLocked = false;
            e.inBandCount = 0;
        }
    } else {
        // The effective target moves a hundredth of the way to ref / tempo. With target and
        // previous at 720 and a tempo of 1.2 the goal is 600, so it falls to 718.8. Below 1.0 ref
        // grows as well: a tempo of 0.81 gives a ref of 800 and a goal of about 988.
        const float ref = tempo < 1.0f ? targetF / std::sqrt(tempo) : targetF;
        e.effectiveTarget = previous + (ref / tempo - previous) / 100.0f;
        if (within(tempo, 0.9f, 1.1f) && within(e.effectiveTarget, 0.9f * ref, 1.1f * ref)) e.effectiveTarget = ref;
        e.inBandCount = within(tempo, 0.9615385f, 1.04f) ? e.inBandCount + 1 : 0;
        if (e.inBandCount == 50) {
            e.tempoLocked = true;
            e.effectiveTarget = targetF;
            tempo = 1.0f;
            stallRule = false;
        }
    }
    // While the SPU2 makes nothing, the queue shrinks whatever the playback speed, so the ratio is
    // no guide and normal speed is used.
    if (stallRule && stallFrames >= kStallFrames) tempo = 1.0f;
    if (resyncCount >= kResyncRestart) resyncCount = 0;
    return tempo;
}

bool initAudioSmoothing() {
    const char* stretch = std::getenv("GVR_AUDIO_STRETCH");
    sm.smoothingEnabled = !(stretch != nullptr && std::strcmp(stretch, "0") == 0);
    if (const char* ms = std::getenv("GVR_AUDIO_STRETCH_MS")) {
        const int n = std::atoi(ms);
        // 5 to 200 ms become 240 to 9,600 frames. atoi turns text without a number into 0, which
        // keeps the default, and the lower bound keeps the divisor in tempoStep above zero.
        if (n >= 5 && n <= 200) sm.queueTarget = static_cast<uint32_t>(n) * 48;
    }
    sm.estimator.effectiveTarget = static_cast<float>(sm.queueTarget);
    if (sm.smoothingEnabled && sm.stretcher == nullptr) {
        sm.stretcher = new soundtouch::SoundTouch();
        sm.stretcher->setSampleRate(kAudioRate);
        sm.stretcher->setChannels(2);
        sm.stretcher->setSetting(SETTING_USE_QUICKSEEK, 0);
        sm.stretcher->setSetting(SETTING_USE_AA_FILTER, 0);
        sm.stretcher->setSetting(SETTING_SEQUENCE_MS, 30);
        sm.stretcher->setSetting(SETTING_SEEKWINDOW_MS, 20);
        sm.stretcher->setSetting(SETTING_OVERLAP_MS, 10);
        // Covers both ends of tempoStep's range and normal speed. The clear afterwards drops
        // leftover silence, which would otherwise count in the queue level and play first.
        prime(2.0f);
        prime(0.5f);
        prime(1.0f);
        sm.stretcher->clear();
        sm.stretcher->setTempo(1.0);
    }
    if (sm.smoothingEnabled)
        std::printf("[gvr-audio] smooth audio on (SoundTouch %s, queue target %u ms + %u ms held by SoundTouch)\n",
                    soundtouch::SoundTouch::getVersionString(), sm.queueTarget / 48, 50u);
    else
        std::printf("[gvr-audio] smooth audio off (GVR_AUDIO_STRETCH=0): the old path, holes are zeros\n");
    std::fflush(stdout);
    return sm.smoothingEnabled;
}

uint64_t readAudioSmoothed(int16_t* out, uint64_t frames) {
    soundtouch::SoundTouch* st = sm.stretcher;
    if (st == nullptr) {  // no stretcher was set up: silence, as before the high mark
        std::memset(out, 0, static_cast<size_t>(frames) * 4);
        reportAudioStats(frames, 0);
        return 0;
    }
    const uint64_t producedNow = spu2SamplesProduced.load(std::memory_order_acquire);
    if (producedNow != sm.lastProduced) {
        sm.lastProduced = producedNow;
        sm.stallFrames = 0;
    } else {
        // Stall time is counted in requested frames: at 480 per callback, five callbacks without
        // new production reach the 2,400 limit.
        sm.stallFrames += frames;
    }

    const uint32_t level = static_cast<uint32_t>(static_cast<uint64_t>(audioRingAvailable()) +
                                                 st->numUnprocessedSamples() + st->numSamples());
    noteQueue(level);
    // The reserve is this request plus 50 ms. With 480 frames and the default target the reserve
    // is 2,880 and the high mark 3,600; a level of 4,000 then gives an excess of 1,120.
    const uint64_t reserve = frames + kReserveFrames;
    const uint64_t highMark = sm.queueTarget + reserve;
    sm.excess = level > reserve ? static_cast<uint32_t>(level - reserve) : 0;

    // Waits in silence until the level reaches the high mark, then discards the oldest surplus, so
    // playback begins with the excess equal to the target, a ratio of 1.0. The resync count makes
    // the next tempoStep forget the earlier history.
    if (!sm.started) {
        if (level < highMark) {
            std::memset(out, 0, static_cast<size_t>(frames) * 4);
            reportAudioStats(frames, 0);
            return 0;
        }
        audioRingRead(nullptr, level - highMark);
        sm.excess = sm.queueTarget;
        sm.started = true;
        sm.resyncCount = kResyncRestart;
    } else if (level > kOverfullFrames) {
        ++sm.resyncCount;
        // The test matters for a large target: 9,600 plus a reserve of 2,880 puts the high mark at
        // 12,480, above the overfull limit, and the unsigned difference could wrap.
        if (level > highMark) audioRingRead(nullptr, level - highMark);
        sm.excess = sm.queueTarget;
    }

    uint64_t delivered = 0;
    // Finished samples go out first, and the ring is read only when the stretcher has none ready.
    // The excess is measured once per callback, so the tempo steps in this loop share it.
    while (delivered < frames) {
        const uint32_t ready = st->numSamples();
        if (ready != 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({frames - delivered, ready, kOutFrames}));
            const uint32_t got = st->receiveSamples(outFloat, n);
            int16_t* dst = out + 2 * delivered;
            for (uint32_t i = 0; i < 2 * got; ++i) {
                const float s = std::clamp(outFloat[i] * 32768.0f, -32768.0f, 32767.0f);
                dst[i] = static_cast<int16_t>(std::nearbyint(s));
            }
            delivered += got;
            if (got == 0) break;
            continue;
        }
        const uint64_t n = audioRingRead(reinterpret_cast<uint32_t*>(chunkPcm), kChunkFrames);
        if (n == 0) break;
        for (uint64_t i = 0; i < 2 * n; ++i) chunkFloat[i] = static_cast<float>(chunkPcm[i]) / 32768.0f;
        st->putSamples(chunkFloat, static_cast<uint32_t>(n));
        const float tempo = tempoStep(sm.estimator, sm.excess, sm.queueTarget, sm.stallFrames, sm.resyncCount);
        st->setTempo(tempo);
        windowStats.noteTempo(tempo);
        totalStats.noteTempo(tempo);
    }
    // Running dry goes back to waiting for the high mark, so playback resumes with a full queue
    // instead of in short bursts.
    if (delivered < frames) {
        std::memset(out + 2 * delivered, 0, static_cast<size_t>(frames - delivered) * 4);
        sm.started = false;
    }
    reportAudioStats(frames, delivered);
    return delivered;
}

// Expects the ring to have been read already, so it adds the delivered frames back to get the
// level before the read: 2,520 left after reading 480 is noted as 3,000.
void countAudioPlain(uint64_t frames, uint64_t delivered) {
    noteQueue(static_cast<uint32_t>(static_cast<uint64_t>(audioRingAvailable()) + delivered));
    reportAudioStats(frames, delivered);
}

void reportAudioStats(uint64_t frames, uint64_t delivered) {
    for (AudioStats* s : {&windowStats, &totalStats}) {
        s->given.fetch_add(delivered, std::memory_order_relaxed);
        s->missing.fetch_add(frames - delivered, std::memory_order_relaxed);
    }
    const uint64_t producedNow = spu2SamplesProduced.load(std::memory_order_acquire);
    // Frames made before the first callback must not raise the first window's share, so counting
    // starts from the present total.
    if (!windowStarted) {
        windowStarted = true;
        windowStartProduced = producedNow;
    }
    const uint64_t given = windowStats.given.load(std::memory_order_relaxed);
    const uint64_t missing = windowStats.missing.load(std::memory_order_relaxed);
    if (given + missing < kReportFrames) return;

    char tempoText[64];
    const uint64_t tempoCount = windowStats.tempoCount.load(std::memory_order_relaxed);
    if (sm.smoothingEnabled && tempoCount != 0)
        std::snprintf(tempoText, sizeof tempoText, "%.3f/%.3f/%.3f", static_cast<double>(windowStats.tempoMin.load()),
                      windowStats.tempoSum.load() / static_cast<double>(tempoCount),
                      static_cast<double>(windowStats.tempoMax.load()));
    else
        std::snprintf(tempoText, sizeof tempoText, "%s", sm.smoothingEnabled ? "-" : "off");
    const uint64_t queueCount = windowStats.queueCount.load(std::memory_order_relaxed);
    const double queueMinMs =
        queueCount != 0 ? static_cast<double>(windowStats.queueMin.load()) * 1000.0 / 48000.0 : 0.0;
    const double queueAvgMs =
        queueCount != 0 ? windowStats.queueSum.load() / static_cast<double>(queueCount) * 1000.0 / 48000.0 : 0.0;
    // For example, 228,000 frames made while 240,000 were requested print as 95.0%.
    const double share =
        static_cast<double>(producedNow - windowStartProduced) * 100.0 / static_cast<double>(given + missing);
    char line[320];
    const int n = std::snprintf(line, sizeof line,
                                "[gvr-audio] 5 s: given %llu, missing %llu | tempo min/avg/max %s | queue min/avg "
                                "%.0f/%.0f ms | spu2 made %.1f%% of real time\n",
                                static_cast<unsigned long long>(given), static_cast<unsigned long long>(missing),
                                tempoText, queueMinMs, queueAvgMs, share);
    // snprintf returns the length before truncation, so it is cut to the 319 characters the buffer
    // can hold.
    writeLine(line, std::min(n, static_cast<int>(sizeof line) - 1));
    windowStats.reset();
    windowStartProduced = producedNow;
}

void getAudioStats(uint64_t& given, uint64_t& missing, double& tempoMin, double& tempoAvg, double& tempoMax,
                   double& queueAvgMs) {
    given = totalStats.given.load();
    missing = totalStats.missing.load();
    const uint64_t tempoCount = totalStats.tempoCount.load();
    tempoMin = tempoCount != 0 ? static_cast<double>(totalStats.tempoMin.load()) : 1.0;
    tempoAvg = tempoCount != 0 ? totalStats.tempoSum.load() / static_cast<double>(tempoCount) : 1.0;
    tempoMax = tempoCount != 0 ? static_cast<double>(totalStats.tempoMax.load()) : 1.0;
    const uint64_t queueCount = totalStats.queueCount.load();
    queueAvgMs = queueCount != 0 ? totalStats.queueSum.load() / static_cast<double>(queueCount) * 1000.0 / 48000.0
                                 : 0.0;
}

void resetAudioStats() { totalStats.reset(); }
