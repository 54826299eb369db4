// The sampling profiler's parts that its tests reach: the clock, one sample of one thread, and
// the choice of the busiest threads in timing-only mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace profiler_detail {

// Milliseconds as a wrapping 32-bit count; tests replace it (null is the monotonic clock).
using TickFn = uint32_t (*)();
extern std::atomic<TickFn> tickSource;
uint32_t tickCount();

// A thread's processor time in 100-ns units, false when unreadable; tests replace it (null is
// the thread's CPU clock).
using CpuTimeFn = bool (*)(uint32_t tid, uint64_t* hundredNanoseconds);
extern std::atomic<CpuTimeFn> cpuTimeSource;

// The profiler thread's switch: it works while this reads 1 (nothing in the program clears it).
extern std::atomic<uint8_t> profilerRunning;

// The real-time signal that asks a thread for its registers.
int sampleSignal();
// Installs the signal's handler once (SA_SIGINFO | SA_RESTART).
void installSampleHandler();

struct ThreadSample {
    uint64_t rip = 0;
    uint64_t rsp = 0;
    uint64_t caller = 0;  // 0 unless a caller inside the image was found on the stack
};
// Asks one thread of this process for its instruction and stack pointers. With callerOutside,
// a sample outside [imageBase, imageEnd) also copies up to 2 KiB of the thread's stack and picks
// the first word inside the image as the caller. False when the thread did not answer within
// the wait (it counts as not stopped: no sample); a late answer never fills a later request.
bool sampleThread(uint32_t tid, ThreadSample* out, bool callerOutside, uint64_t imageBase, uint64_t imageEnd);

// Timing-only mode: the threads to sample, at most three, largest processor time since the
// previous refresh first (equal times: lower id first), each with at least 250 ms (2,500,000 in
// 100-ns units). A thread counts only when it has an earlier time and its time grew.
std::vector<uint32_t> rankBusiestThreads(const std::map<uint32_t, uint64_t>& previous,
                                         const std::map<uint32_t, uint64_t>& current);

}  // namespace profiler_detail
