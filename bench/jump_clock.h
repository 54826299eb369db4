// A scheduler clock for benchmarks that jumps to every deadline, so that vblank pacing costs no
// real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kernel/ee_scheduler.h"

class JumpClock final : public EeSchedulerClock {
public:
    int64_t now = 0;
    int64_t nowNanoseconds() override { return now; }
    void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t deadline) override {
        if (deadline > now) now = deadline;
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) override { cv.wait(lock); }
};
