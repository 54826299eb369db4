// The sampling profiler: one sample of one thread, the choice of the busiest threads, and the
// report of both modes from a program whose busy threads spin in functions placed in sections
// of their own (so that every sample can be checked to lie inside its function).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "panel/diagnostics.h"
#include "panel/profiler_internal.h"
#include "panel/profiler_threads.h"
#include "tests/diagnostics/diag_fixture.h"

extern "C" {
extern const char __start_diag_spin_a[], __stop_diag_spin_a[];
extern const char __start_diag_spin_b[], __stop_diag_spin_b[];
extern const char __start_diag_spin_c[], __stop_diag_spin_c[];
}

namespace {

using namespace diag_test;

std::atomic<bool> stopSpinning{false};
// Counts of the entries into the spinning functions: a thread is sampled inside its function only once
// it has entered it (before that it may still be in the thread's start-up or in sigprocmask).
std::atomic<uint32_t> enteredA{0}, enteredB{0}, enteredC{0};

__attribute__((noinline, section("diag_spin_a"))) void spinA() {
    enteredA.fetch_add(1);
    while (!stopSpinning.load(std::memory_order_relaxed)) {
    }
}
__attribute__((noinline, section("diag_spin_b"))) void spinB() {
    enteredB.fetch_add(1);
    while (!stopSpinning.load(std::memory_order_relaxed)) {
    }
}
void waitForEntry(const std::atomic<uint32_t>& entries, uint32_t before) {
    while (entries.load() == before) std::this_thread::yield();
}
// Spends its time in the C library's memchr, outside the program image.
__attribute__((noinline, section("diag_spin_c"))) void spinInLibrary(const char* buffer, size_t size) {
    // Entered once the first call has bound memchr (the dynamic linker's binding runs on this
    // stack with other addresses of the program on it).
    const void* volatile found = std::memchr(buffer, 1, size);
    enteredC.fetch_add(1);
    while (!stopSpinning.load(std::memory_order_relaxed)) {
        found = std::memchr(buffer, 1, size);
    }
    (void)found;
}

struct Range {
    uint64_t begin, end;
    bool holds(uint64_t a) const { return a >= begin && a < end; }
};
const Range kRangeA{reinterpret_cast<uint64_t>(__start_diag_spin_a), reinterpret_cast<uint64_t>(__stop_diag_spin_a)};
const Range kRangeB{reinterpret_cast<uint64_t>(__start_diag_spin_b), reinterpret_cast<uint64_t>(__stop_diag_spin_b)};
const Range kRangeC{reinterpret_cast<uint64_t>(__start_diag_spin_c), reinterpret_cast<uint64_t>(__stop_diag_spin_c)};

// A thread running body, its id published once it runs.
struct Spinner {
    std::atomic<uint32_t> tid{0};
    std::thread thread;
    explicit Spinner(std::function<void()> body) {
        thread = std::thread([this, body] {
            tid.store(diag_threads::currentThreadId());
            body();
        });
        while (tid.load() == 0) std::this_thread::yield();
    }
    ~Spinner() {
        stopSpinning.store(true);
        thread.join();
    }
};

// The report parsed: its base, its module names, and per section title the counts by address.
struct Report {
    uint64_t base = 0;
    std::vector<std::string> modules;
    std::vector<std::string> sectionOrder;
    std::map<std::string, std::map<uint64_t, uint32_t>> sections;
    std::vector<std::string> notSampled;  // "<id> <name>: <reason>", after every section
    bool wellFormed = true;
};
// Addresses of the report are moved from the child's image to this process's.
Report parseReport(const std::string& text) {
    Report r;
    std::istringstream in(text);
    std::string line, current;
    bool first = true;
    while (std::getline(in, line)) {
        char name[256];
        unsigned long long a = 0, b = 0;
        unsigned c = 0;
        if (first) {
            r.wellFormed = std::sscanf(line.c_str(), "base %llx", &a) == 1;
            r.base = a;
            first = false;
        } else if (std::sscanf(line.c_str(), "module %255s %llx %llx", name, &a, &b) == 3) {
            r.wellFormed = r.wellFormed && current.empty();
            r.modules.push_back(name);
        } else if (line.rfind("not sampled ", 0) == 0) {
            r.notSampled.push_back(line.substr(12));
        } else if (line.rfind("thread ", 0) == 0) {
            r.wellFormed = r.wellFormed && r.notSampled.empty();
            current = line.substr(7);
            r.sectionOrder.push_back(current);
            r.sections[current];
        } else if (std::sscanf(line.c_str(), "%llx %u", &a, &c) == 2 && !current.empty()) {
            r.sections[current][a - r.base + diag_threads::programImage().base] = c;
        } else {
            r.wellFormed = false;
        }
    }
    return r;
}
bool allInside(const std::map<uint64_t, uint32_t>& counts, const Range& range) {
    return std::all_of(counts.begin(), counts.end(), [&](const auto& e) { return range.holds(e.first); });
}

// A sample of a running thread; on a loaded machine a thread can miss the answer's wait now and
// then (it then counts as not stopped), so a few requests are allowed.
bool sampleSoon(uint32_t tid, profiler_detail::ThreadSample* s, bool callerOutside) {
    const diag_threads::ImageBounds image = diag_threads::programImage();
    for (int attempt = 0; attempt < 100; ++attempt)
        if (profiler_detail::sampleThread(tid, s, callerOutside, image.base, image.end)) return true;
    return false;
}

TEST(ProfilerSample, ReadsTheInterruptedPointerAndWithdrawsUnansweredRequests) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    profiler_detail::installSampleHandler();
    stopSpinning.store(false);
    const diag_threads::ImageBounds image = diag_threads::programImage();
    std::atomic<bool> unblock{false}, signalBlocked{false};
    const uint32_t aBefore = enteredA.load(), bBefore = enteredB.load();
    Spinner a(spinA);
    waitForEntry(enteredA, aBefore);
    // A thread with the signal blocked cannot answer; once it unblocks, the pending signal must
    // not fill a later request of another thread.
    Spinner blocked([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, profiler_detail::sampleSignal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signalBlocked.store(true);
        while (!unblock.load()) {
        }
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        spinB();
    });

    while (!signalBlocked.load()) std::this_thread::yield();
    profiler_detail::ThreadSample s;
    ASSERT_TRUE(sampleSoon(a.tid, &s, false));
    EXPECT_TRUE(kRangeA.holds(s.rip)) << std::hex << s.rip;
    EXPECT_NE(s.rsp, 0u);
    EXPECT_FALSE(profiler_detail::sampleThread(blocked.tid, &s, false, image.base, image.end));
    // The blocked thread's late handler runs while requests of the other thread are open.
    unblock.store(true);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(sampleSoon(a.tid, &s, false));
        EXPECT_TRUE(kRangeA.holds(s.rip)) << "request " << i << " got 0x" << std::hex << s.rip;
    }
    waitForEntry(enteredB, bBefore);
    ASSERT_TRUE(sampleSoon(blocked.tid, &s, false));
    EXPECT_TRUE(kRangeB.holds(s.rip)) << std::hex << s.rip;
}

TEST(ProfilerSample, ChargesASampleOutsideTheImageToTheCallerOnTheStack) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    if (underAddressSanitizer()) GTEST_SKIP() << kNotUnderAsan;
    profiler_detail::installSampleHandler();
    stopSpinning.store(false);
    const diag_threads::ImageBounds image = diag_threads::programImage();
    static std::vector<char> buffer(1 << 20, 0);
    const uint32_t cBefore = enteredC.load();
    Spinner c([] { spinInLibrary(buffer.data(), buffer.size()); });
    waitForEntry(enteredC, cBefore);
    int outside = 0;
    for (int i = 0; i < 50; ++i) {
        profiler_detail::ThreadSample s;
        ASSERT_TRUE(sampleSoon(c.tid, &s, true));
        if (s.rip >= image.base && s.rip < image.end) {
            EXPECT_EQ(s.caller, 0u) << "a sample inside the image has no caller";
        } else {
            ++outside;
            EXPECT_TRUE(kRangeC.holds(s.caller)) << std::hex << s.rip << " charged to " << s.caller;
        }
    }
    EXPECT_GT(outside, 25);
    // Without the charging no stack is read.
    profiler_detail::ThreadSample s;
    ASSERT_TRUE(sampleSoon(c.tid, &s, false));
    EXPECT_EQ(s.caller, 0u);
}

TEST(ProfilerSample, ABlockingReadSurvivesTheSignal) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    profiler_detail::installSampleHandler();
    const diag_threads::ImageBounds image = diag_threads::programImage();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<ssize_t> got{0};
    std::atomic<int> error{0};
    char byte = 0;
    Spinner reader([&] {
        const ssize_t n = read(fds[0], &byte, 1);  // one plain read: an EINTR would end it
        error.store(n < 0 ? errno : 0);
        got.store(n);
    });
    int answered = 0;
    for (int i = 0; i < 500 && answered < 30; ++i) {
        profiler_detail::ThreadSample s;
        if (profiler_detail::sampleThread(reader.tid, &s, false, image.base, image.end)) ++answered;
    }
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.thread.join();
    reader.thread = std::thread([] {});
    EXPECT_EQ(answered, 30) << "the blocked thread answers";
    EXPECT_EQ(got.load(), 1) << "read failed with errno " << error.load();
    EXPECT_EQ(byte, 'x');
    close(fds[0]);
    close(fds[1]);
}

TEST(ProfilerRanking, KeepsTheThreeBusiestAbove250Milliseconds) {
    using Times = std::map<uint32_t, uint64_t>;
    struct Case {
        const char* what;
        Times previous, current;
        std::vector<uint32_t> chosen;
    };
    const uint64_t ms = 10'000;  // 100-ns units
    const Case cases[] = {
        {"first refresh: nothing to compare", {}, {{5, 900 * ms}, {6, 900 * ms}}, {}},
        {"below 250 ms is not sampled", {{5, 0}, {6, 0}}, {{5, 250 * ms - 1}, {6, 250 * ms}}, {6}},
        {"four busy: the three largest", {{1, 0}, {2, 0}, {3, 0}, {4, 0}},
         {{1, 300 * ms}, {2, 900 * ms}, {3, 600 * ms}, {4, 700 * ms}}, {2, 4, 3}},
        {"equal times: lower id first", {{9, 0}, {3, 0}, {7, 0}, {5, 0}},
         {{9, 400 * ms}, {3, 400 * ms}, {7, 400 * ms}, {5, 400 * ms}}, {3, 5, 7}},
        {"a time that fell (recycled id) is not ranked", {{4, 900 * ms}}, {{4, 500 * ms}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profiler_detail::rankBusiestThreads(c.previous, c.current), c.chosen) << c.what;
}

// Writes the report to path every 50 ms until every thread of tids has a section (at most 10 s:
// on a loaded machine the threads and the profiler get little time).
bool waitForSections(const std::string& path, const std::vector<uint32_t>& tids) {
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeProfileFile(path.c_str());
        const Report r = parseReport(readFile(path));
        if (std::all_of(tids.begin(), tids.end(), [&](uint32_t t) { return r.sections.count(std::to_string(t)) != 0; }))
            return true;
    }
    return false;
}

// Stops the profiler thread and waits until it has gone, so that the maps hold still.
void stopProfiler(size_t threadsWithProfiler) {
    profiler_detail::profilerRunning.store(0);
    while (diag_threads::listProcessThreads().size() >= threadsWithProfiler)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(ProfilerReport, SamplingModeCountsEveryThreadInsideItsFunction) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    TempDir dir;
    const std::string path = (dir.path / "profile.txt").string();
    const std::string emptied = (dir.path / "emptied.txt").string();
    const ChildResult child = inChild({{"GVR_PROFILO", path}, {"GVR_TEMPI", "1"}, dir.dirEnv()}, [&] {
        stopSpinning.store(false);
        Spinner a(spinA), b(spinB);
        // A thread that blocks the sampling signal (as Mesa's threads do) is listed, not sampled.
        std::atomic<bool> blocked{false};
        Spinner blocker([&] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, profiler_detail::sampleSignal());
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            pthread_setname_np(pthread_self(), "blocker");
            blocked.store(true);
            spinB();
        });
        while (!blocked.load()) std::this_thread::yield();
        std::printf("%u %u %u\n", a.tid.load(), b.tid.load(), blocker.tid.load());
        const size_t withProfiler = diag_threads::listProcessThreads().size() + 1;
        startProfiler();
        if (!waitForSections(path, {a.tid, b.tid})) return 2;
        stopProfiler(withProfiler);
        writeProfileReport();
        resetProfileSamples();
        writeProfileFile(emptied.c_str());
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    unsigned ta = 0, tb = 0, tblocker = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str(), "%u %u %u", &ta, &tb, &tblocker), 3);
    const Report r = parseReport(readFile(path));
    ASSERT_TRUE(r.wellFormed) << readFile(path);
    EXPECT_EQ(r.sections.count(std::to_string(tblocker)), 0u);
    EXPECT_EQ(r.notSampled, std::vector<std::string>{std::to_string(tblocker) + " blocker: blocks the sampling signal"})
        << readFile(path);
    EXPECT_NE(r.base, 0u);
    EXPECT_EQ(r.modules.front(), "test_diagnostics");
    EXPECT_TRUE(std::is_sorted(r.sectionOrder.begin(), r.sectionOrder.end(),
                               [](const std::string& x, const std::string& y) { return std::stoul(x) < std::stoul(y); }));
    for (const auto& title : r.sectionOrder)
        EXPECT_EQ(title.find("outside"), std::string::npos) << "no caller charging in sampling mode";
    EXPECT_TRUE(allInside(r.sections.at(std::to_string(ta)), kRangeA));
    EXPECT_TRUE(allInside(r.sections.at(std::to_string(tb)), kRangeB));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "logs" / "profile-last.txt"));
    // After the reset: the base and the modules, no section.
    const Report e = parseReport(readFile(emptied));
    EXPECT_TRUE(e.wellFormed);
    EXPECT_EQ(e.modules, r.modules);
    EXPECT_TRUE(e.sectionOrder.empty()) << readFile(emptied);
}

uint32_t offsetTick() {
    static std::atomic<uint32_t> offset{0};
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // 100 ms after the start the clock jumps 8 s ahead: the ten-second report comes 2 s after it.
    if (ms >= 100) offset.store(8000);
    return static_cast<uint32_t>(0xFFFFF000u + ms + offset.load());  // and wraps on the way
}

// The processor times the timing-only mode ranks by: the busy threads gain 400 ms at every
// reading, whatever share of the machine they really get; every other thread stays at 0.
std::atomic<uint32_t> busyTids[2];
bool busyCpuTime(uint32_t tid, uint64_t* t) {
    static std::map<uint32_t, uint64_t> given;  // the profiler thread is its only caller
    const bool busy = tid == busyTids[0].load() || tid == busyTids[1].load();
    *t = busy ? (given[tid] += 4'000'000) : 0;
    return true;
}

TEST(ProfilerReport, TimingOnlyModeSamplesTheBusyThreadsAndChargesCallers) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    TempDir dir;
    std::filesystem::create_directory(dir.path / "logs");
    const ChildResult child = inChild({{"GVR_TEMPI", "1"}, dir.dirEnv()}, [&] {
        if (chdir(dir.path.c_str()) != 0) return 2;
        unsetenv("GVR_PROFILO");
        profiler_detail::tickSource.store(offsetTick);
        profiler_detail::cpuTimeSource.store(busyCpuTime);
        stopSpinning.store(false);
        static std::vector<char> buffer(1 << 20, 0);
        Spinner a(spinA), c([] { spinInLibrary(buffer.data(), buffer.size()); });
        std::atomic<bool> quit{false};
        Spinner idle([&] {
            while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        busyTids[0].store(a.tid);
        busyTids[1].store(c.tid);
        std::printf("%u %u %u\n", a.tid.load(), c.tid.load(), idle.tid.load());
        const size_t withProfiler = diag_threads::listProcessThreads().size() + 1;
        startProfiler();
        writeProfileReport();  // does nothing without GVR_PROFILO
        for (int i = 0; i < 100 && !std::filesystem::exists("logs/profile-last.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopProfiler(withProfiler);
        quit.store(true);
        return std::filesystem::exists("logs/profile-last.txt") ? 0 : 3;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    unsigned ta = 0, tc = 0, tidle = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str(), "%u %u %u", &ta, &tc, &tidle), 3);
    const std::string text = readFile(dir.path / "logs" / "profile-last.txt");
    const Report r = parseReport(text);
    ASSERT_TRUE(r.wellFormed) << text;
    ASSERT_TRUE(r.sections.count(std::to_string(ta))) << child.out << text.substr(0, 3000);
    EXPECT_TRUE(allInside(r.sections.at(std::to_string(ta)), kRangeA));
    EXPECT_EQ(r.sections.count(std::to_string(ta) + "-outside-gvr.exe-by-caller"), 0u);
    if (!underAddressSanitizer()) {  // the caller lies beyond the copied stack there (kNotUnderAsan)
        ASSERT_TRUE(r.sections.count(std::to_string(tc) + "-outside-gvr.exe-by-caller")) << text.substr(0, 3000);
        EXPECT_TRUE(allInside(r.sections.at(std::to_string(tc) + "-outside-gvr.exe-by-caller"), kRangeC));
    }
    EXPECT_EQ(r.sections.count(std::to_string(tidle)), 0u) << "an idle thread is not among the busiest";
    // Only the two busy threads: the test's own and the profiler's threads are not sampled.
    const size_t callerSections = r.sections.count(std::to_string(tc) + "-outside-gvr.exe-by-caller");
    EXPECT_EQ(r.sectionOrder.size(), 2u + (underAddressSanitizer() ? callerSections : 1u)) << text.substr(0, 3000);
    // The outside sections follow all the plain ones.
    const auto firstOutside = std::find_if(r.sectionOrder.begin(), r.sectionOrder.end(),
                                           [](const std::string& t) { return t.find("outside") != std::string::npos; });
    EXPECT_TRUE(std::all_of(firstOutside, r.sectionOrder.end(),
                            [](const std::string& t) { return t.find("outside") != std::string::npos; }));
}

}  // namespace
