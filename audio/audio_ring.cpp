#include "audio/audio_ring.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

std::atomic<uint64_t> spu2SamplesProduced{0};

namespace {

// Each index is written by one side only, stored with release and loaded with acquire, so a
// frame is in its slot before the index that publishes it moves.
struct AudioRing {
    std::array<uint32_t, kAudioRingFrames> frames{};
    std::atomic<uint64_t> writeIndex{0};
    std::atomic<uint64_t> readIndex{0};
};
AudioRing ring;

constexpr uint64_t kSlotMask = kAudioRingFrames - 1;
constexpr uint64_t kNoMinimum = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kTrimWindow = 24000;   // half a second of requested frames
constexpr uint64_t kTrimAbove = 2881;     // lowest fill that counts as too much latency
constexpr uint64_t kTrimKeep = 1920;      // 40 ms stay queued

// Trimming state, touched by the consumer only. The switch is a plain int rather than a guarded
// static, whose first-use guard is a lock: -1 not settled yet.
struct TrimState {
    uint64_t minFill = kNoMinimum;
    uint64_t windowFrames = 0;
    int trimEnabled = -1;
};
TrimState trim;

bool trimmingOn() {
    if (trim.trimEnabled < 0) {
        const char* v = std::getenv("GVR_AUDIO_CODA");
        trim.trimEnabled = (v != nullptr && v[0] == '0') ? 0 : 1;
    }
    return trim.trimEnabled == 1;
}

}  // namespace

uint64_t audioRingWrite(const uint32_t* frames, uint64_t count) {
    const uint64_t w = ring.writeIndex.load(std::memory_order_relaxed);
    const uint64_t r = ring.readIndex.load(std::memory_order_acquire);
    const uint64_t n = std::min(count, kAudioRingFrames - (w - r));
    for (uint64_t i = 0; i < n; ++i) ring.frames[(w + i) & kSlotMask] = frames[i];
    ring.writeIndex.store(w + n, std::memory_order_release);
    return n;
}

int64_t audioRingAvailable() {
    const uint64_t r = ring.readIndex.load(std::memory_order_acquire);
    const uint64_t w = ring.writeIndex.load(std::memory_order_acquire);
    return static_cast<int64_t>(w - r);
}

uint64_t audioRingRead(uint32_t* dst, uint64_t count) {
    const uint64_t r = ring.readIndex.load(std::memory_order_relaxed);
    const uint64_t w = ring.writeIndex.load(std::memory_order_acquire);
    const uint64_t n = std::min(count, w - r);
    if (dst != nullptr)
        for (uint64_t i = 0; i < n; ++i) dst[i] = ring.frames[(r + i) & kSlotMask];
    ring.readIndex.store(r + n, std::memory_order_release);
    return n;
}

uint64_t audioRingReadTrimmed(uint32_t* dst, uint64_t count) {
    if (trimmingOn()) {
        const uint64_t fill = static_cast<uint64_t>(audioRingAvailable());
        trim.minFill = std::min(trim.minFill, fill);
        trim.windowFrames += count;
        if (trim.windowFrames >= kTrimWindow) {
            // The ring never ran below 60 ms in this window: drop what lies above 40 ms.
            const uint64_t drop =
                (trim.minFill >= kTrimAbove && trim.minFill != kNoMinimum) ? trim.minFill - kTrimKeep : 0;
            if (drop != 0) audioRingRead(nullptr, drop);
            trim.minFill = kNoMinimum;
            trim.windowFrames = 0;
        }
    }
    return audioRingRead(dst, count);
}

void audioRingReset() {
    ring.writeIndex.store(0);
    ring.readIndex.store(0);
    trim = TrimState{};
}
