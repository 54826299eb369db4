// The RAM write trap (GVR_TRAPPOLA): finds who changes one 32-bit word of guest RAM. The host
// page holding the word is made read-only; every store into it faults, the SIGSEGV handler opens
// the page and sets the trap flag, the store runs under single step, and the SIGTRAP handler
// closes the page again and reports a change of the word with the thread, the position of the
// instruction after the store and the return addresses. Faults that are not the trap's go on to
// the handlers installed before (the black box's).
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "panel/diagnostics.h"
#include "panel/profiler_threads.h"
#include "panel/ram_trap_internal.h"
#include "runtime/host_ram_write.h"
#include "runtime/ps2_runtime.h"

namespace {

constexpr uint64_t kRamBytes = 0x2000000;
constexpr uintptr_t kPageBytes = 4096;
constexpr int32_t kReportLimit = 40;
constexpr uint64_t kTrapFlag = 0x100;

std::atomic<uint8_t*> ramTrapWord{nullptr};
std::atomic<uint32_t> ramTrapLastValue{0};
std::atomic<uint8_t*> ramTrapPage{nullptr};
std::atomic<int32_t> ramTrapReportCount{0};
uint64_t ramTrapImageBase = 0;
thread_local bool ramTrapStepPending = false;

struct sigaction previousSegv {};
struct sigaction previousTrap {};

// Host writes in flight into the page; the page is closed again only when none is. The lock
// orders each count change with its protection change; it is never held across a store into the
// page, so a handler waiting for it cannot wait on its own thread.
std::atomic<int32_t> hostWritesOpen{0};
std::atomic_flag protectLock = ATOMIC_FLAG_INIT;

void lockProtection() {
    while (protectLock.test_and_set(std::memory_order_acquire)) {
    }
}
void unlockProtection() { protectLock.clear(std::memory_order_release); }

void closePageUnlessHostWrites(uint8_t* page) {
    lockProtection();
    if (hostWritesOpen.load() == 0) mprotect(page, kPageBytes, PROT_READ);
    unlockProtection();
}

uint32_t readWatchedWord(const uint8_t* word) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(std::atomic_ref<const uint8_t>(word[i]).load(std::memory_order_relaxed)) << (8 * i);
    return value;
}

// The report line is built in this buffer and written with write(2): the handler calls nothing
// that allocates or locks. One line at a time across threads.
char reportBuffer[512];
std::atomic_flag reportLock = ATOMIC_FLAG_INIT;

struct LineWriter {
    size_t used = 0;
    void text(const char* s) {
        while (*s != '\0' && used < sizeof reportBuffer) reportBuffer[used++] = *s++;
    }
    void hex(uint64_t v) {
        char digits[17];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        while (n > 0 && used < sizeof reportBuffer) reportBuffer[used++] = digits[--n];
    }
    void decimal(uint64_t v) {
        char digits[21];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0 && used < sizeof reportBuffer) reportBuffer[used++] = digits[--n];
    }
};

bool takeReportSlot() {
    int32_t n = ramTrapReportCount.load();
    while (n < kReportLimit)
        if (ramTrapReportCount.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

// Compares the word with the value last seen and, when it changed, prints the report.
void noteWordChange(uint64_t instruction) {
    const uint32_t now = readWatchedWord(ramTrapWord.load());
    const uint32_t last = ramTrapLastValue.exchange(now);
    if (now == last || !takeReportSlot()) return;
    void* frames[24];
    const int depth = backtrace(frames, 24);
    while (reportLock.test_and_set(std::memory_order_acquire)) {
    }
    LineWriter w;
    w.text("[trappola] 0x");
    w.hex(last);
    w.text(" -> 0x");
    w.hex(now);
    w.text(", thread ");
    w.decimal(static_cast<uint64_t>(syscall(SYS_gettid)));
    w.text(", rip=+0x");
    w.hex(instruction - ramTrapImageBase);
    w.text(" pila:");
    for (int i = 0; i < depth; ++i) {
        w.text(" +0x");
        w.hex(reinterpret_cast<uint64_t>(frames[i]) - ramTrapImageBase);
    }
    w.text("\n");
    size_t done = 0;
    while (done < w.used) {
        const ssize_t n = write(STDOUT_FILENO, reportBuffer + done, w.used - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    reportLock.clear(std::memory_order_release);
}

// Hands a signal that is not the trap's to the handler found at installation.
void forward(int sig, siginfo_t* info, void* context, const struct sigaction& previous) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // The default action: restored, and raised again for when this handler returns.
        sigaction(sig, &previous, nullptr);
        if (previous.sa_handler == SIG_DFL) raise(sig);
        return;
    }
    previous.sa_handler(sig);
}

void ramTrapSegv(int sig, siginfo_t* info, void* context) {
    uint8_t* page = ramTrapPage.load(std::memory_order_acquire);
    const auto* address = static_cast<const uint8_t*>(info->si_addr);
    if (page != nullptr && address >= page && address < page + kPageBytes) {
        mprotect(page, kPageBytes, PROT_READ | PROT_WRITE);
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
        ramTrapStepPending = true;
        return;
    }
    forward(sig, info, context, previousSegv);
}

void ramTrapStep(int sig, siginfo_t* info, void* context) {
    if (!ramTrapStepPending) {
        forward(sig, info, context, previousTrap);
        return;
    }
    ramTrapStepPending = false;
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    noteWordChange(static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]));
    closePageUnlessHostWrites(ramTrapPage.load());
}

// The kernel's writes into guest RAM: the page is open while they run, and a change they made
// is reported afterwards, at the position of the code that asked for the write.
void hostWrite(const void* begin, size_t size, bool done) {
    uint8_t* page = ramTrapPage.load(std::memory_order_acquire);
    const auto* first = static_cast<const uint8_t*>(begin);
    if (page == nullptr || size == 0 || first >= page + kPageBytes || first + size <= page) return;
    lockProtection();
    if (!done) {
        if (hostWritesOpen.fetch_add(1) == 0) mprotect(page, kPageBytes, PROT_READ | PROT_WRITE);
        unlockProtection();
        return;
    }
    if (hostWritesOpen.fetch_sub(1) == 1) mprotect(page, kPageBytes, PROT_READ);
    unlockProtection();
    noteWordChange(reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

}  // namespace

namespace ram_trap_detail {

bool armRamTrap(uint8_t* ram, uint64_t offset) {
    if (offset > kRamBytes - 4) {
        std::printf("[trappola] RAM+0x%llx fuori dalla RAM (32 MB): trappola non armata\n",
                    static_cast<unsigned long long>(offset));
        std::fflush(stdout);
        return false;
    }
    // An unaligned word is watched on the page of its first byte, even when it runs into the next.
    uint8_t* word = ram + offset;
    auto* page = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(word) & ~(kPageBytes - 1));
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) return false;
    ramTrapImageBase = diag_threads::programImage().base;
    // The first backtrace loads the unwinder; later ones, in the handler, allocate nothing.
    void* warm[2];
    (void)backtrace(warm, 2);

    struct sigaction action {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The handlers found are kept before the trap's replace them, so that no fault in between
    // meets an empty one.
    sigaction(SIGSEGV, nullptr, &previousSegv);
    sigaction(SIGTRAP, nullptr, &previousTrap);
    action.sa_sigaction = ramTrapSegv;
    sigaction(SIGSEGV, &action, nullptr);
    action.sa_sigaction = ramTrapStep;
    sigaction(SIGTRAP, &action, nullptr);

    ramTrapWord.store(word);
    ramTrapLastValue.store(readWatchedWord(word));
    ramTrapPage.store(page, std::memory_order_release);
    hostRamWriteHook.store(hostWrite, std::memory_order_release);
    const bool applied = mprotect(page, kPageBytes, PROT_READ) == 0;
    std::printf("[trappola] armata su RAM+0x%lx: %d\n", static_cast<unsigned long>(offset), applied ? 1 : 0);
    std::fflush(stdout);
    return applied;
}

int32_t ramTrapReports() { return ramTrapReportCount.load(); }

}  // namespace ram_trap_detail

void ramTrapThread(uint64_t offset, int32_t delaySeconds) {
    // A negative delay counts as none.
    if (delaySeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
    for (;;) {
        PS2Runtime* runtime = debugRuntime.load();
        if (runtime != nullptr && runtime->memory.getRDRAM() != nullptr) {
            ram_trap_detail::armRamTrap(runtime->memory.getRDRAM(), offset);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
