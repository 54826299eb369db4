// The sampling profiler. Its thread asks the program's other threads one at a time, by a
// real-time signal, for their instruction pointer and counts the addresses per thread; the
// report lists the image base, the loaded modules and the counts, to be resolved outside the
// program; threads that block the signal cannot be asked and are listed as not sampled.
// GVR_PROFILO samples every thread every millisecond and writes the report on request;
// GVR_TEMPI alone samples the three busiest threads, charges samples outside the image to the
// program's caller and rewrites logs/profile-last.txt every ten seconds.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "panel/diagnostics.h"
#include "panel/profiler_internal.h"
#include "panel/profiler_threads.h"
#include "runtime/thread_start.h"

uint8_t profilerTimingOnly = 0;

namespace {

using AddressCounts = std::map<uint64_t, uint32_t>;
using ThreadCounts = std::map<uint32_t, AddressCounts>;

// The sample maps and their mutex are never destroyed: the detached profiler thread may still
// record into them while the process runs its exit handlers.
struct ProfileMaps {
    std::mutex mutex;
    ThreadCounts samples;
    ThreadCounts outsideCallers;
    // Threads found blocking the sampling signal, by id: their name when last found. They are
    // listed in the report as not sampled unless they have samples (a recycled id, or a block
    // that came later).
    std::map<uint32_t, std::string> blocking;
};
ProfileMaps& profileMaps() {
    static ProfileMaps* maps = new ProfileMaps;
    return *maps;
}

constexpr uint32_t kStackCopyBytes = 2048;
constexpr int64_t kAnswerWaitNanoseconds = 5'000'000;

// The one request in flight. The profiler stamps it with a new number; the handler on the asked
// thread claims it by exchanging the number for 0, fills the registers and stores the number as
// answered. A handler that runs after the profiler withdrew the request finds no number to claim.
struct SampleSlot {
    std::atomic<uint64_t> request{0};
    std::atomic<uint32_t> target{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint8_t> copyOutside{0};
    uint64_t imageBase = 0, imageEnd = 0;
    uint64_t rip = 0, rsp = 0;
    uint32_t stackBytes = 0;
    alignas(16) uint8_t stack[kStackCopyBytes];
};
SampleSlot slot;
std::atomic<uint64_t> requestCounter{0};

void sampleHandler(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    uint64_t r = slot.request.load(std::memory_order_acquire);
    if (r != 0 && slot.target.load(std::memory_order_relaxed) == static_cast<uint32_t>(syscall(SYS_gettid)) &&
        slot.request.compare_exchange_strong(r, 0, std::memory_order_acq_rel)) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        slot.rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
        slot.rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
        slot.stackBytes = 0;
        if (slot.copyOutside.load(std::memory_order_relaxed) != 0 &&
            (slot.rip < slot.imageBase || slot.rip >= slot.imageEnd)) {
            // process_vm_readv stops at the first unmapped page instead of faulting at the
            // stack's end.
            iovec local{slot.stack, kStackCopyBytes};
            iovec remote{reinterpret_cast<void*>(slot.rsp), kStackCopyBytes};
            const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
            slot.stackBytes = n > 0 ? static_cast<uint32_t>(n) : 0;
        }
        slot.answered.store(r, std::memory_order_release);
    }
    errno = savedErrno;
}

int64_t monotonicNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

uint32_t monotonicTick() { return static_cast<uint32_t>(monotonicNanoseconds() / 1'000'000); }

void sleepMilliseconds(uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void writeSections(FILE* f, const ThreadCounts& counts, const char* suffix) {
    for (const auto& [tid, addresses] : counts) {
        std::fprintf(f, "thread %lu%s\n", static_cast<unsigned long>(tid), suffix);
        for (const auto& [address, count] : addresses)
            std::fprintf(f, "%llx %u\n", static_cast<unsigned long long>(address), count);
    }
}

void profilerThread() {
    using namespace profiler_detail;
    // This thread is never asked; it keeps the signal blocked all the same.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sampleSignal());
    pthread_sigmask(SIG_BLOCK, &own, nullptr);

    const diag_threads::ImageBounds image = diag_threads::programImage();
    const uint32_t self = diag_threads::currentThreadId();
    std::set<uint32_t> openThreads;  // the threads taken in (a thread needs no handle here)
    std::vector<uint32_t> sampledThreads;
    std::map<uint32_t, uint64_t> lastCpuTimes;
    uint32_t refreshTimer = 0;
    uint32_t reportTimer = tickCount();
    bool refreshed = false;
    if (profilerTimingOnly) {
        // Best effort: a lower nice value for this thread only.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(self), getpriority(PRIO_PROCESS, static_cast<id_t>(self)) - 2);
    }

    while (profilerRunning.load() == 1) {
        if (!refreshed || static_cast<uint32_t>(tickCount() - refreshTimer) >= 1001) {
            refreshed = true;
            refreshTimer = tickCount();
            const std::vector<uint32_t> present = diag_threads::listProcessThreads();
            if (!present.empty()) {
                // Ended threads leave the tables, so that a thread given a recycled id starts afresh.
                for (auto it = openThreads.begin(); it != openThreads.end();) {
                    if (std::binary_search(present.begin(), present.end(), *it)) {
                        ++it;
                    } else {
                        lastCpuTimes.erase(*it);
                        it = openThreads.erase(it);
                    }
                }
                // A thread that blocks the signal cannot answer: it leaves the sampled set (asking it
                // would only wait out every pass) and is listed in the report as not sampled. Each
                // refresh looks again: a thread that blocked only while it started is taken in and
                // no longer listed; one that ended stays listed as last found.
                std::vector<std::pair<uint32_t, std::string>> blocking;
                for (uint32_t tid : present) {
                    if (tid == self) continue;
                    if (diag_threads::threadBlocksSignal(tid, sampleSignal())) {
                        openThreads.erase(tid);
                        lastCpuTimes.erase(tid);
                        blocking.emplace_back(tid, diag_threads::threadName(tid));
                    } else {
                        openThreads.insert(tid);
                    }
                }
                ProfileMaps& maps = profileMaps();
                std::lock_guard<std::mutex> lock(maps.mutex);
                for (auto it = maps.blocking.begin(); it != maps.blocking.end();) {
                    if (std::binary_search(present.begin(), present.end(), it->first)) it = maps.blocking.erase(it);
                    else ++it;
                }
                for (auto& [tid, name] : blocking) maps.blocking[tid] = std::move(name);
            }
            sampledThreads.clear();
            if (profilerTimingOnly) {
                std::map<uint32_t, uint64_t> current;
                for (uint32_t tid : openThreads) {
                    uint64_t t = 0;
                    const CpuTimeFn source = cpuTimeSource.load(std::memory_order_acquire);
                    if (!(source != nullptr ? source : diag_threads::threadCpuTime)(tid, &t)) t = 0;
                    current[tid] = t;
                }
                sampledThreads = rankBusiestThreads(lastCpuTimes, current);
                lastCpuTimes = std::move(current);
            } else {
                sampledThreads.assign(openThreads.begin(), openThreads.end());
            }
        }
        if (profilerTimingOnly && static_cast<uint32_t>(tickCount() - reportTimer) >= 10001) {
            reportTimer = tickCount();
            writeProfileFile("logs/profile-last.txt");
        }
        for (uint32_t tid : sampledThreads) {
            ThreadSample sample;
            if (!sampleThread(tid, &sample, profilerTimingOnly != 0, image.base, image.end)) continue;
            ProfileMaps& maps = profileMaps();
            std::lock_guard<std::mutex> lock(maps.mutex);
            ++maps.samples[tid][sample.rip];
            if (sample.caller != 0) ++maps.outsideCallers[tid][sample.caller];
        }
        sleepMilliseconds(1u + profilerTimingOnly);
    }
}

}  // namespace

namespace profiler_detail {

std::atomic<TickFn> tickSource{nullptr};
std::atomic<CpuTimeFn> cpuTimeSource{nullptr};
std::atomic<uint8_t> profilerRunning{0};

uint32_t tickCount() {
    const TickFn source = tickSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : monotonicTick();
}

int sampleSignal() { return SIGRTMIN + 4; }

void installSampleHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = sampleHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sampleSignal(), &action, nullptr);
    });
}

bool sampleThread(uint32_t tid, ThreadSample* out, bool callerOutside, uint64_t imageBase, uint64_t imageEnd) {
    const uint64_t r = requestCounter.fetch_add(1) + 1;
    slot.imageBase = imageBase;
    slot.imageEnd = imageEnd;
    slot.copyOutside.store(callerOutside ? 1 : 0, std::memory_order_relaxed);
    slot.target.store(tid, std::memory_order_relaxed);
    slot.request.store(r, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), sampleSignal()) != 0) {
        slot.request.store(0, std::memory_order_release);
        return false;
    }
    const int64_t deadline = monotonicNanoseconds() + kAnswerWaitNanoseconds;
    uint32_t polls = 0;
    while (slot.answered.load(std::memory_order_acquire) != r) {
        if (monotonicNanoseconds() >= deadline) {
            // Withdrawn before the handler claimed it: the thread was not stopped.
            if (slot.request.exchange(0, std::memory_order_acq_rel) == r) return false;
            // Claimed just now: its answer is being written.
            while (slot.answered.load(std::memory_order_acquire) != r) sched_yield();
            break;
        }
        if (++polls > 64) sched_yield();
    }
    out->rip = slot.rip;
    out->rsp = slot.rsp;
    out->caller = 0;
    for (uint32_t at = 0; at + 8 <= slot.stackBytes; at += 8) {
        uint64_t word = 0;
        __builtin_memcpy(&word, slot.stack + at, 8);
        if (word >= imageBase && word < imageEnd) {
            out->caller = word;
            break;
        }
    }
    return true;
}

std::vector<uint32_t> rankBusiestThreads(const std::map<uint32_t, uint64_t>& previous,
                                         const std::map<uint32_t, uint64_t>& current) {
    // Equal keys of a multimap keep their insertion order, here ascending thread id.
    std::multimap<uint64_t, uint32_t, std::greater<uint64_t>> ranking;
    for (const auto& [tid, now] : current) {
        const auto old = previous.find(tid);
        if (old != previous.end() && now > old->second) ranking.emplace(now - old->second, tid);
    }
    std::vector<uint32_t> chosen;
    for (const auto& [used, tid] : ranking) {
        if (used < 2'500'000 || chosen.size() == 3) break;
        chosen.push_back(tid);
    }
    return chosen;
}

}  // namespace profiler_detail

void startProfiler() {
    if (std::getenv("GVR_PROFILO") == nullptr) {
        if (std::getenv("GVR_TEMPI") == nullptr) return;
        profilerTimingOnly = 1;
    }
    profiler_detail::profilerRunning.exchange(1);
    profiler_detail::installSampleHandler();
    std::thread([] {
        prepareHostThread();
        profilerThread();
    }).detach();
}

void writeProfileReport() {
    if (const char* path = std::getenv("GVR_PROFILO")) writeProfileFile(path);
}

void writeProfileFile(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    std::fprintf(f, "base %llx\n", static_cast<unsigned long long>(diag_threads::programImage().base));
    for (const diag_threads::ModuleRow& m : diag_threads::loadedModules())
        std::fprintf(f, "module %s %llx %lx\n", m.name.c_str(), static_cast<unsigned long long>(m.base),
                     static_cast<unsigned long>(m.size));
    ProfileMaps& maps = profileMaps();
    std::lock_guard<std::mutex> lock(maps.mutex);
    writeSections(f, maps.samples, "");
    writeSections(f, maps.outsideCallers, "-outside-gvr.exe-by-caller");
    for (const auto& [tid, name] : maps.blocking)
        if (maps.samples.count(tid) == 0)
            std::fprintf(f, "not sampled %lu %s: blocks the sampling signal\n", static_cast<unsigned long>(tid),
                         name.empty() ? "(ended)" : name.c_str());
    std::fclose(f);
}

void resetProfileSamples() {
    ProfileMaps& maps = profileMaps();
    std::lock_guard<std::mutex> lock(maps.mutex);
    maps.samples.clear();
    maps.outsideCallers.clear();
}
