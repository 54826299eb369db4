#include "audio/audio_ring.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// One producer, one consumer: each index is written by one side only and both only grow.
struct AudioRing {
    std::array<uint32_t, kAudioRingFrames> frames{};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
};
AudioRing ring;

// Statistics and trimming state, used on the consumer's thread only.
struct ConsumerState {
    uint64_t lowestLevel = std::numeric_limits<uint64_t>::max();
    uint64_t requestedSinceTrim = 0;
    uint64_t given = 0;
    uint64_t missing = 0;
    uint64_t requested = 0;
    uint64_t queueMinFrames = std::numeric_limits<uint64_t>::max();
    double queueSumFrames = 0.0;
    uint64_t queueSamples = 0;
    uint64_t producedAtReport = 0;
};
ConsumerState consumer;

constexpr uint64_t kTrimEvery = 24000;
constexpr uint64_t kTrimAbove = 2881;
constexpr uint64_t kTrimKeep = 1920;
constexpr uint64_t kReportEvery = 240000;

// GVR_AUDIO_CODA, looked up at the first read on the consumer's thread (-1: not yet). No
// guarded static, whose first-use guard is a lock.
int trimmingSwitch = -1;

bool latencyTrimming() {
    if (trimmingSwitch < 0) {
        const char* v = std::getenv("GVR_AUDIO_CODA");
        trimmingSwitch = (v != nullptr && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return trimmingSwitch == 1;
}

uint64_t copyOut(uint32_t* out, uint64_t count) {
    const uint64_t r = ring.read.load(std::memory_order_relaxed);
    const uint64_t w = ring.written.load(std::memory_order_acquire);
    const uint64_t n = std::min(count, w - r);
    for (uint64_t i = 0; i < n; ++i) out[i] = ring.frames[(r + i) % kAudioRingFrames];
    ring.read.store(r + n, std::memory_order_release);
    return n;
}

void noteQueue(uint64_t level) {
    consumer.queueMinFrames = std::min(consumer.queueMinFrames, level);
    consumer.queueSumFrames += static_cast<double>(level);
    ++consumer.queueSamples;
}

void reportAudioStats(const char* tempo) {
    if (consumer.requested < kReportEvery) return;
    const uint64_t produced = ring.written.load(std::memory_order_relaxed);
    const double made = 100.0 * static_cast<double>(produced - consumer.producedAtReport) /
                        static_cast<double>(consumer.requested);
    const double minMs = consumer.queueSamples ? static_cast<double>(consumer.queueMinFrames) / 48.0 : 0.0;
    const double avgMs = consumer.queueSamples
                             ? consumer.queueSumFrames / static_cast<double>(consumer.queueSamples) / 48.0
                             : 0.0;
    // Formatted on the stack and written straight to the descriptor: the consumer is the audio
    // device's thread, where stdio's lock must not be taken.
    char line[256];
    const int n = std::snprintf(
        line, sizeof line,
        "[gvr-audio] 5 s: given %llu, missing %llu | tempo min/avg/max %s | queue min/avg %.0f/%.0f ms | spu2 made %.1f%% of real time\n",
        static_cast<unsigned long long>(consumer.given),
        static_cast<unsigned long long>(consumer.missing), tempo, minMs, avgMs, made);
    if (n > 0) (void)!write(STDOUT_FILENO, line, static_cast<size_t>(std::min(n, 255)));
    consumer.given = consumer.missing = consumer.requested = 0;
    consumer.queueMinFrames = std::numeric_limits<uint64_t>::max();
    consumer.queueSumFrames = 0.0;
    consumer.queueSamples = 0;
    consumer.producedAtReport = produced;
}

void countFrames(uint64_t requested, uint64_t got) {
    consumer.requested += requested;
    consumer.given += got;
    consumer.missing += requested - got;
}

}  // namespace

uint64_t audioRingWrite(const uint32_t* frames, uint64_t count) {
    const uint64_t w = ring.written.load(std::memory_order_relaxed);
    const uint64_t r = ring.read.load(std::memory_order_acquire);
    const uint64_t n = std::min(count, kAudioRingFrames - (w - r));
    for (uint64_t i = 0; i < n; ++i) ring.frames[(w + i) % kAudioRingFrames] = frames[i];
    ring.written.store(w + n, std::memory_order_release);
    return n;
}

int64_t audioRingAvailable() {
    const uint64_t w = ring.written.load(std::memory_order_acquire);
    const uint64_t r = ring.read.load(std::memory_order_acquire);
    return static_cast<int64_t>(w - r);
}

uint64_t audioRingReadTrimmed(uint32_t* frames, uint64_t count) {
    if (latencyTrimming()) {
        const auto level = static_cast<uint64_t>(audioRingAvailable());
        consumer.lowestLevel = std::min(consumer.lowestLevel, level);
        consumer.requestedSinceTrim += count;
        if (consumer.requestedSinceTrim >= kTrimEvery) {
            consumer.requestedSinceTrim = 0;
            if (consumer.lowestLevel >= kTrimAbove) {
                // The ring never ran low: drop what lies beyond the kept latency.
                const uint64_t drop = consumer.lowestLevel - kTrimKeep;
                const uint64_t r = ring.read.load(std::memory_order_relaxed);
                ring.read.store(r + drop, std::memory_order_release);
            }
            consumer.lowestLevel = std::numeric_limits<uint64_t>::max();
        }
    }
    return copyOut(frames, count);
}

void countAudioPlain(uint64_t requested, uint64_t got) {
    countFrames(requested, got);
    noteQueue(static_cast<uint64_t>(audioRingAvailable()) + got);
    reportAudioStats("1.00/1.00/1.00");
}

uint32_t initAudioSmoothing() {
    const char* v = std::getenv("GVR_AUDIO_STRETCH");
    const bool on = !(v != nullptr && std::strcmp(v, "0") == 0);
    // SoundTouch is not wired yet: the smoothed path reads the ring at tempo 1.0.
    std::printf("[gvr-audio] %s\n", on ? "smoothed path (tempo 1.0)" : "plain path");
    std::fflush(stdout);
    return on ? 1 : 0;
}

uint64_t readAudioSmoothed(int16_t* samples, uint64_t frames) {
    auto* out = reinterpret_cast<uint32_t*>(samples);
    const uint64_t got = copyOut(out, frames);
    if (got < frames) std::memset(out + got, 0, static_cast<size_t>(frames - got) * 4);
    countFrames(frames, got);
    noteQueue(static_cast<uint64_t>(audioRingAvailable()) + got);
    reportAudioStats("1.00/1.00/1.00");
    return got;
}

void audioRingReset() {
    ring.written.store(0);
    ring.read.store(0);
    consumer = ConsumerState{};
    trimmingSwitch = -1;
}
