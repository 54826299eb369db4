/*
 * Fills the device's buffer with 4-byte frames and keeps running totals of frames delivered and
 * missed. A switch read on each call chooses between a plain copy from the audio ring, whose
 * missing tail is zeroed here, and the smoothed reader; both paths feed the same two totals. The
 * totals then pace an optional statistics line on standard output.
 */
#include "runtime/audio_callback.h"

#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_ring.h"
#include "audio/audio_smoothing.h"

std::atomic<uint8_t> audioSmoothingSwitch{0};
uint64_t audioFramesDelivered = 0;
uint64_t audioFramesMissed = 0;

namespace {
constexpr uint64_t kReportFrames = 240000;  // five seconds at 48 kHz
uint64_t nextReportMark = kReportFrames;
// GVR_TEMPI, looked up at the first call: -1 not yet, 0 off, 1 on. No guarded static, whose
// first-use guard is a lock.
int statisticsSwitch = -1;
}  // namespace

void audioStreamCallback(void* buffer, unsigned int frames) {
    if (audioSmoothingSwitch.load(std::memory_order_relaxed) == 0) {
        const uint64_t got = audioRingReadTrimmed(static_cast<uint32_t*>(buffer), frames);
        audioFramesDelivered += got;
        if (got < frames) {
            audioFramesMissed += frames - got;
            // At 4 bytes a frame, a request for 512 frames that got 500 clears 48 bytes from
            // offset 2000 on; otherwise the device would play whatever the buffer held.
            std::memset(static_cast<uint8_t*>(buffer) + got * 4, 0,
                        static_cast<size_t>(frames - got) * 4);
        }
        countAudioPlain(frames, got);
    } else {
        const uint64_t got = readAudioSmoothed(static_cast<int16_t*>(buffer), frames);
        audioFramesDelivered += got;
        audioFramesMissed += frames - got;
    }

    if (statisticsSwitch < 0) statisticsSwitch = std::getenv("GVR_TEMPI") != nullptr ? 1 : 0;
    // Missed frames count too, so the mark is still reached while the ring is empty.
    if (statisticsSwitch == 1 && audioFramesDelivered + audioFramesMissed >= nextReportMark) {
        nextReportMark += kReportFrames;
        // Formatted on the stack and written straight to the descriptor: stdio would lock.
        char line[160];
        const int n = std::snprintf(line, sizeof line,
                                    "[audio] consegnati alle casse %llu, mancati %llu, in coda %.0f ms\n",
                                    static_cast<unsigned long long>(audioFramesDelivered),
                                    static_cast<unsigned long long>(audioFramesMissed),
                                    static_cast<double>(audioRingAvailable()) / 48.0);
        // snprintf returns the length the full text needs, which can exceed the array; 159 is the
        // most it stored before the terminator.
        if (n > 0) (void)!write(STDOUT_FILENO, line, static_cast<size_t>(std::min(n, 159)));
    }
}
