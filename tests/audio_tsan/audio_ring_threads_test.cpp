// A producer and a consumer on their own threads: frames arrive in order, none twice, and
// ThreadSanitizer sees no race on the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/audio_ring.h"

namespace {

constexpr uint32_t kFrames = 300000;

// Runs a producer thread that writes frames 0..kFrames-1 (retrying what a full ring refused) and
// consumes on this thread; answers the frames received.
std::vector<uint32_t> stream(bool trimmed) {
    audioRingReset();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        uint32_t next = 0;
        std::vector<uint32_t> batch(700);
        while (next < kFrames) {
            const uint32_t n = std::min<uint32_t>(700, kFrames - next);
            for (uint32_t i = 0; i < n; ++i) batch[i] = next + i;
            const uint64_t stored = audioRingWrite(batch.data(), n);
            next += static_cast<uint32_t>(stored);
            spu2SamplesProduced.fetch_add(stored, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        done = true;
    });
    std::vector<uint32_t> received;
    std::vector<uint32_t> out(1024);
    for (;;) {
        const bool finished = done.load();
        const uint64_t n = trimmed ? audioRingReadTrimmed(out.data(), 1024) : audioRingRead(out.data(), 1024);
        received.insert(received.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        if (finished && audioRingAvailable() == 0) break;
    }
    producer.join();
    return received;
}

TEST(AudioRingThreads, PlainReadsReceiveEveryFrameInOrder) {
    const auto received = stream(false);
    ASSERT_EQ(received.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(received[i], i);
}

TEST(AudioRingThreads, TrimmedReadsOnlyLeaveOutTheOldestFrames) {
    const auto received = stream(true);
    ASSERT_FALSE(received.empty());
    for (size_t i = 1; i < received.size(); ++i) ASSERT_LT(received[i - 1], received[i]);
    EXPECT_EQ(received.back(), kFrames - 1);
}

}  // namespace
