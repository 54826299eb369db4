// The VU1 engine choice and the gvr-vu.so bridge.
#include "vu/gvr_vu_bridge.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ps2_memory.h"
#include "vu/vif_dma.h"
#include "vu/vu1_engine.h"
#include "vu/vu1_engine_compare.h"
#include "vu/vu1_fast.h"
#include "vu/vu_unit.h"

// loadLibrary looks these names up by index and copies the results over GvrvuExports as raw
// memory, so entry n must name the function of that struct's n-th field. Two swapped names would
// still load and bind, and calls would then reach the wrong function.
const char* const kGvrvuExportNames[kGvrvuExportCount] = {
    "gvrvu_version", "gvrvu_init", "gvrvu_shutdown", "gvrvu_bind_vu1_thread", "gvrvu_reset",
    "gvrvu_set_jit", "gvrvu_set_clamp", "gvrvu_code_mem", "gvrvu_data_mem", "gvrvu_micro_written",
    "gvrvu_write_micro", "gvrvu_set_top", "gvrvu_set_fbrst", "gvrvu_execute", "gvrvu_continue",
    "gvrvu_running", "gvrvu_take_interrupt", "gvrvu_vpu_stat", "gvrvu_cycles", "gvrvu_xgkick_count",
    "gvrvu_cache_resets", "gvrvu_get_vi", "gvrvu_set_vi", "gvrvu_get_vf", "gvrvu_set_vf",
    "gvrvu_get_acc", "gvrvu_set_acc",
};

uint32_t vu1CompareInterval = 10;
thread_local std::vector<std::vector<uint8_t>>* gvrvuPacketCapture = nullptr;

namespace {

// Cycle budget passed to each execute or continueRun call. Seventeen full budgets, the most
// gvrvuRunBudgeted asks for, come to 0x11000000 cycles, which still fits its 32-bit sum.
constexpr uint32_t kRunBudget = 0x1000000;

void realCpuid(uint32_t leaf, uint32_t sub, uint32_t out[4]) {
    __cpuid_count(leaf, sub, out[0], out[1], out[2], out[3]);
}
uint64_t realXgetbv() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}
const CpuidSeam kRealCpu = {&realCpuid, &realXgetbv};
const CpuidSeam* cpuSeam = &kRealCpu;

std::string libraryFolder;
GvrvuExports exports{};
bool libraryBound = false;
void* libraryHandle = nullptr;
PS2Memory* gifMemory = nullptr;
// The micro memory generation the library was last told about. The all-ones start value matches no
// ordinary generation, so the first gvrvuExecute announces the whole micro memory.
std::atomic<uint64_t> seenMicroGeneration{~uint64_t{0}};
std::atomic<uint64_t> programsRun{0};
std::atomic<int64_t> periodStart{0};
// Totals at the last printed rate line. They are plain integers because gvrvuExecute touches them
// only after winning the exchange on periodStart.
uint64_t programsAtReport = 0, packetsAtReport = 0, cyclesAtReport = 0;
std::atomic<uint64_t> interruptsReported{0};
thread_local uint8_t threadBound = 0;
// This thread's MXCSR as it was before the library ran; gvrvuRunBudgeted stores it and
// gvrvuXgkickCallback puts it back while our GIF code runs.
thread_local uint32_t savedMxcsr = 0;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Binds the calling thread to the library once. The flag is thread-local, so a second thread makes
// its own call; exports must already be filled in.
void bindThread() {
    if (threadBound) return;
    exports.bindVu1Thread();
    threadBound = 1;
}

// The folder of the running executable, or empty when it cannot be told.
std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts long paths silently, so a result that fills the buffer
    // counts as unknown rather than as a shortened path.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return {};
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return p.substr(0, slash);
}

void notUsed(const std::string& reason) {
    std::printf("[gvr-vu] PCSX2's VU1 not used (%s): ours runs\n", reason.c_str());
    std::fflush(stdout);
}

// Loads and binds the library; false (with its message printed) when it cannot be used.
bool loadLibrary() {
    const Vu1ProcessorCheck cpu = checkVu1Processor();
    if (!cpu.all) {
        notUsed("this processor or its operating system lacks what gvr-vu.so needs: " + cpu.line);
        return false;
    }
    const std::string folder = libraryFolder.empty() ? executableFolder() : libraryFolder;
    if (folder.empty()) {
        notUsed("the folder of gvr is unknown");
        return false;
    }
    const std::string path = folder + "/gvr-vu.so";
    // RTLD_NOW makes an unresolved symbol fail here, where we can fall back to our own VU1,
    // instead of at a first call in mid-game. RTLD_LOCAL keeps the library's symbols from
    // resolving references in libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* why = dlerror();
        notUsed(std::string("gvr-vu.so did not load (") + (why ? why : "no reason given") + ")");
        return false;
    }
    void* slots[kGvrvuExportCount];
    std::string missing;
    // The loop goes on past a missing export so that the message can list all of them together.
    for (int n = 0; n < kGvrvuExportCount; ++n) {
        slots[n] = dlsym(handle, kGvrvuExportNames[n]);
        if (slots[n] == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(kGvrvuExportNames[n]);
    }
    if (!missing.empty()) {
        notUsed("gvr-vu.so lacks " + missing);
        dlclose(handle);
        return false;
    }
    static_assert(sizeof(GvrvuExports) == sizeof slots, "one pointer per export");
    // dlsym gives object pointers; copying their bytes fills the function pointer fields without a
    // cast for each signature.
    std::memcpy(&exports, slots, sizeof slots);
    const int version = exports.version();
    if (version != 1) {
        notUsed("gvr-vu.so is version " + std::to_string(version) + ", this gvr needs version 1");
        dlclose(handle);
        // The table was filled before the version could be asked for, so it is emptied again: its
        // pointers lead into the library just closed.
        exports = GvrvuExports{};
        return false;
    }
    libraryHandle = handle;
    return true;
}

// Reads the decimal integer after "confronto:" (blanks, sign, digits; none read as 0).
int parseInterval(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The loop stops once v reaches INT_MAX, so the largest step is below INT_MAX * 10 + 10 and
    // cannot overflow a long long; the clamp then brings the value back into int range.
    long long v = 0;
    while (*s >= '0' && *s <= '9' && v < INT_MAX) v = v * 10 + (*s++ - '0');
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(negative ? -v : v);
}

}  // namespace

void setCpuidSeamForTest(const CpuidSeam* seam) { cpuSeam = seam ? seam : &kRealCpu; }
void setVu1LibraryFolderForTest(const std::string& folder) { libraryFolder = folder; }
const GvrvuExports* gvrvuLibrary() { return libraryBound ? &exports : nullptr; }

// Asks CPUID for the highest leaf first and reads a feature leaf only if it exists; flags from an
// absent leaf stay false. The line names each group so a refusal can be understood from the log.
Vu1ProcessorCheck checkVu1Processor() {
    uint32_t r[4];
    cpuSeam->cpuid(0, 0, r);
    const uint32_t maxLeaf = r[0];
    bool avx = false, fma = false, saved = false, avx2 = false, bmi1 = false, bmi2 = false, lzcnt = false, sse41 = false;
    if (maxLeaf >= 1) {
        cpuSeam->cpuid(1, 0, r);
        avx = (r[2] >> 28) & 1;
        fma = (r[2] >> 12) & 1;
        sse41 = (r[2] >> 19) & 1;
        // XGETBV is an invalid instruction unless the OS has set OSXSAVE (bit 27), so it is asked
        // only then. Mask 6 wants both the XMM and YMM state bits: a value of 7 passes, 3 (no YMM)
        // does not.
        if ((r[2] >> 27) & 1) saved = (cpuSeam->xgetbv0() & 6) == 6;
    }
    if (maxLeaf >= 7) {
        cpuSeam->cpuid(7, 0, r);
        avx2 = (r[1] >> 5) & 1;
        bmi1 = (r[1] >> 3) & 1;
        bmi2 = (r[1] >> 8) & 1;
    }
    cpuSeam->cpuid(0x80000000u, 0, r);
    if (r[0] >= 0x80000001u) {
        cpuSeam->cpuid(0x80000001u, 0, r);
        lzcnt = (r[2] >> 5) & 1;
    }
    auto yn = [](bool b) { return b ? "yes" : "no"; };
    char line[160];
    std::snprintf(line, sizeof line, "AVX %s, AVX2 %s, FMA3 %s, BMI1/BMI2/LZCNT %s, AVX saved by the OS %s", yn(avx),
                  yn(avx2), yn(fma), yn(bmi1 && bmi2 && lzcnt), yn(saved));
    Vu1ProcessorCheck out;
    // SSE4.1 stays out of this verdict because it decides only about our own fast engine;
    // selectVu1Engine reads it separately.
    out.all = avx && avx2 && fma && bmi1 && bmi2 && lzcnt && saved;
    out.sse41 = sse41;
    out.line = line;
    return out;
}

// Sets our own fast engine first, so that each later return leaves a working VU1. The library's
// hooks are installed only after loading, thread binding, init and, for pcsx2, the memory pointers
// have all succeeded.
void selectVu1Engine(PS2Memory& memory) {
    // The own VU1's fast engine needs SSE4.1; without it the interpreter runs everything.
    const Vu1ProcessorCheck cpu = checkVu1Processor();
    setVu1FastEngine(cpu.sse41 ? &runVu1Fast : nullptr);
    const char* value = std::getenv("GVR_VU1");
    if (value == nullptr || *value == 0) return;
    const std::string v = value;
    bool compare = false;
    // Nothing to set here: compare stays false and control goes on to loadLibrary.
    if (v == "pcsx2") {
    } else if (v == "confronto") {
        compare = true;
    } else if (v.rfind("confronto:", 0) == 0) {
        compare = true;
        const int n = parseInterval(value + 10);
        // Zero, a negative number or text without digits keeps the default: "confronto:25" gives
        // 25, while "confronto:0" and "confronto:x" leave 10.
        if (n > 0) vu1CompareInterval = static_cast<uint32_t>(n);
    } else if (v == "nostro") {
        std::printf("[gvr-vu] VU1 engine: ours (GVR_VU1=%s)\n", value);
        std::fflush(stdout);
        return;
    } else {
        std::printf("[gvr-vu] GVR_VU1=%s not understood (nostro, pcsx2, confronto, confronto:N): ours runs\n", value);
        std::fflush(stdout);
        return;
    }
    if (!loadLibrary()) return;
    // Set before init receives the callback, since gvrvuXgkickCallback drops packets while this is
    // null. The failure paths below set it back to null.
    gifMemory = &memory;
    bindThread();
    char reason[256] = {};
    if (exports.init(1, 1, 1, 0, &gvrvuXgkickCallback, nullptr, reason, sizeof reason) == 0) {
        reason[sizeof reason - 1] = 0;  // a library that filled the whole buffer
        std::printf("[gvr-vu] PCSX2's VU1 not used (microVU did not start: %s): ours runs\n",
                    reason[0] ? reason : "no reason given");
        std::fflush(stdout);
        gifMemory = nullptr;
        return;
    }
    Vu1EngineHooks hooks;
    // The pcsx2 choice passes on the library's own micro and data memory along with the execute
    // and micro-written hooks. The comparison sets neither memory nor execute, only its two
    // compare hooks.
    if (!compare) {
        uint8_t* micro = exports.codeMem();
        uint8_t* data = exports.dataMem();
        if (micro == nullptr || data == nullptr) {
            say("[gvr-vu] PCSX2's VU1 not used (gvr-vu.so gave no VU1 memory): ours runs\n");
            gifMemory = nullptr;
            return;
        }
        hooks.vu1Micro = micro;
        hooks.vu1Data = data;
        hooks.execute = &gvrvuExecute;
        hooks.microWritten = &gvrvuMicroWritten;
    } else {
        hooks.comparePrepare = &reportVu1Comparison;
        hooks.compare = &compareVu1Engines;
    }
    libraryBound = true;
    setVu1Engine(hooks);
    // Starts the first reporting period now; left at 0, the first rate would be spread over the
    // whole steady-clock time.
    periodStart.exchange(nowNanos());
    if (!compare)
        std::printf("[gvr-vu] VU1 engine: PCSX2 microVU (gvr-vu.so version %d; processor: %s; clamp mode normal, "
                    "flag hack on, I-bit hack off)\n",
                    exports.version(), cpu.line.c_str());
    else
        std::printf("[gvr-vu] VU1 engine: ours, compared with PCSX2 microVU on about 1 program in %u (gvr-vu.so "
                    "version %d; processor: %s). Slower than normal: for checks only\n",
                    vu1CompareInterval, exports.version(), cpu.line.c_str());
    std::fflush(stdout);
}

// Runs one program to its end or to the budget limit and returns the cycles spent. The MXCSR is
// saved before the library is entered, because packets may come back through gvrvuXgkickCallback
// during the run.
uint32_t gvrvuRunBudgeted(uint32_t start) {
    savedMxcsr = _mm_getcsr();
    uint32_t cycles = exports.execute(start, kRunBudget);
    for (int n = 0; n < 16; ++n) {
        // Bits 9 or 10 of the status end the loop even if the library still reports a running
        // program. Otherwise 16 continuations are the limit, so an endless microprogram cannot
        // hold this thread forever.
        if (exports.running() == 0 || (exports.vpuStat() & 0x600u) != 0) break;
        cycles += exports.continueRun(kRunBudget);
    }
    return cycles;
}

// The order matters: the thread is bound, stale micro code announced and FBRST, TOP and ITOP set
// before the program starts, since it may read them from its first instruction.
uint32_t gvrvuExecute(uint32_t start, uint32_t top, uint32_t itop, uint32_t fbrst, uint64_t generation) {
    bindThread();
    if (generation != seenMicroGeneration.load()) {
        // A generation other than the last one announced means some write was not reported singly,
        // so all 16 KiB are declared changed.
        exports.microWritten(0, 16384);
        seenMicroGeneration.store(generation);
    }
    exports.setFbrst(fbrst);
    exports.setTop(top, itop);
    const uint32_t cycles = gvrvuRunBudgeted(start);
    // The interrupt is taken after each run, so it does not linger into the next one; the counter
    // lets only the first be printed.
    if (exports.takeInterrupt() != 0 && interruptsReported.fetch_add(1) == 0) {
        std::printf("[gvr-vu] VU1 raised its interrupt (D/T bit stop, program started at 0x%x); ignored, as our "
                    "VU1 does (written once)\n",
                    start);
        std::fflush(stdout);
    }
    vuCyclesTotal.fetch_add(cycles, std::memory_order_relaxed);
    vuProgramsTotal.fetch_add(1, std::memory_order_relaxed);
    const uint64_t run = programsRun.fetch_add(1) + 1;
    if (run % 64 == 0) {
        const int64_t now = nowNanos();
        int64_t from = periodStart.load();
        // The clock is read only on every 64th program, and a line needs at least five seconds
        // since the last. If two threads get here together, the exchange lets one through: 12800
        // programs in 5.0 s print as 2560 a second.
        if (now - from >= 5000000000LL && periodStart.compare_exchange_strong(from, now)) {
            const double seconds = static_cast<double>(now - from) / 1e9;
            const uint64_t packets = exports.xgkickCount(), cyclesNow = exports.cycles();
            std::printf("[gvr-vu] pcsx2: last %.1f s: %.0f VU1 programs a second, %.0f XGKICK packets a second, "
                        "%.1f M VU1 cycles a second, microVU cache resets %llu (since start)\n",
                        seconds, static_cast<double>(run - programsAtReport) / seconds,
                        static_cast<double>(packets - packetsAtReport) / seconds,
                        static_cast<double>(cyclesNow - cyclesAtReport) / seconds / 1e6,
                        static_cast<unsigned long long>(exports.cacheResets()));
            std::fflush(stdout);
            programsAtReport = run;
            packetsAtReport = packets;
            cyclesAtReport = cyclesNow;
        }
    }
    return exports.vpuStat() & 0x600u;
}

// Reports one write to the library, so that gvrvuExecute need not declare the whole memory
// changed.
void gvrvuMicroWritten(uint32_t byteOffset, uint32_t byteCount, uint64_t generation) {
    bindThread();
    // The library's range is its own micro memory: clamp what it is told to that memory.
    if (byteOffset >= 16384) return;
    // The subtraction cannot wrap, as the offset is below 16384 here: offset 16380 with 64 bytes
    // is reported as 4 bytes.
    exports.microWritten(byteOffset, std::min<uint32_t>(byteCount, 16384 - byteOffset));
    uint64_t expected = generation - 1;
    // The generation advances only if this write directly follows the last one seen. With 7 seen,
    // write 8 moves it to 8; with 5 seen, it stays at 5 and the next gvrvuExecute announces
    // everything.
    seenMicroGeneration.compare_exchange_strong(expected, generation);
}

void gvrvuXgkickCallback(void*, const uint8_t* packet, uint32_t size) {
    if (packet == nullptr && size != 0) return;  // a library's bad arguments never reach the GIF
    if (size > kVuXgkickBufferBytes) return;
    // Captured packets return here, so they reach neither the GIF nor the GS. The copy is needed
    // because the list may outlive the library's buffer.
    if (gvrvuPacketCapture != nullptr) {
        gvrvuPacketCapture->emplace_back(packet, packet + size);
        return;
    }
    if (gifMemory == nullptr) return;
    const uint32_t library = _mm_getcsr();
    // GIF and GS code run from here must see our rounding and denormal settings, not the
    // library's; its own are put back before it resumes. This relies on gvrvuRunBudgeted having
    // saved the value on this same thread.
    _mm_setcsr(savedMxcsr);
    submitGifPacket(*gifMemory, 1, packet, size, 1, 0);
    _mm_setcsr(library);
}

// No VU1 program may be running: the library is unloaded first and the hooks that lead into it are
// replaced only near the end. threadBound is thread-local, so it is cleared for the calling thread
// alone.
void resetVu1EngineChoiceForTest() {
    if (libraryHandle) dlclose(libraryHandle);
    libraryHandle = nullptr;
    exports = GvrvuExports{};
    libraryBound = false;
    gifMemory = nullptr;
    threadBound = 0;
    seenMicroGeneration.store(~uint64_t{0});
    vu1CompareInterval = 10;
    interruptsReported.store(0);
    setVu1Engine(Vu1EngineHooks{});
    setVu1FastEngine(nullptr);
    resetVu1CompareForTest();
}
