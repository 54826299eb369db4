// The black box's crash and exit handlers: std::terminate, SIGABRT, exit() while the game runs,
// and the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) on an alternate signal stack, so that
// a stack overflow is caught too. The first fatal event of the process posts a fatal request
// and waits for the report thread to write it; the signal handlers only fill preallocated
// records and call async-signal-safe functions, and the report thread builds the texts.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"

namespace black_box {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previousActions[NSIG];
uint64_t imageLow = 0, imageHigh = 0;
// The executable code of every loaded module, taken at installation for the handlers' stack scan.
struct CodeRange {
    uint64_t low, high;
};
CodeRange codeRanges[128];
int codeRangeCount = 0;
uint64_t stackCopy[8192];  // 64 KB of the faulting thread's stack
constexpr size_t kAltStackBytes = 256 * 1024;
// The calling thread's alternate signal stack, given back when the thread ends (a film or a
// sound device starts a thread of its own each time).
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0) munmap(memory, kAltStackBytes);
    }
};
thread_local AltStack altStack;

int32_t currentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// Copies text into a fixed buffer without the C library's formatting (signal handlers).
void copyText(char* out, size_t capacity, const char* text) {
    size_t n = 0;
    for (; n + 1 < capacity && text[n] != '\0'; ++n) out[n] = text[n];
    out[n] = '\0';
}

void signalText(char* out, size_t capacity, int signal) {
    char digits[12];
    int n = 0;
    unsigned value = static_cast<unsigned>(signal);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 11);
    char text[40] = "signal ";
    size_t at = 7;
    while (n > 0) text[at++] = digits[--n];
    text[at] = '\0';
    copyText(out, capacity, text);
}

// "[blackbox] <text>" as a note and <text> as the fatal text, without formatting.
void noteFatalText(const char* text) {
    char note[kNoteTextSize] = "[blackbox] ";
    copyText(note + 11, sizeof note - 11, text);
    appendNote(note, 0);
    copyText(state().fatalText, kFatalTextSize, text);
}

// A later fatal event waits for the first one's report (which may not even be posted yet).
void waitForFatalReport() {
    BlackBoxState& s = state();
    if (currentThreadId() == s.reportThreadId.load()) return;  // it cannot wait for itself
    for (int i = 0; i < 2000 && !s.fatalWritten.load(); ++i) sleepMs(10);
}

// The fault's own handler found at installation keeps working after ours; otherwise the
// default action ends the process.
void restorePrevious(int signal) {
    struct sigaction action = previousActions[signal];
    const bool handler = (action.sa_flags & SA_SIGINFO) ? action.sa_sigaction != nullptr
                                                        : (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (!handler) {
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
    }
    sigaction(signal, &action, nullptr);
}

bool inCode(uint64_t address) {
    for (int i = 0; i < codeRangeCount; ++i)
        if (address >= codeRanges[i].low && address < codeRanges[i].high) return true;
    return false;
}

// Whether the bytes before address end a call instruction (call rel32, or an indirect call
// through a register or memory operand): then address is a return address.
bool followsCall(uint64_t address) {
    if (!inCode(address - 7)) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
    if (p[-5] == 0xE8) return true;
    for (int length : {2, 3, 4, 6, 7})
        if (p[-length] == 0xFF && ((p[-length + 1] >> 3) & 7) == 2) return true;
    return false;
}

// The frames of the faulting thread without the unwinder (which is not safe in a signal
// handler): the faulting address, then the words of its stack that are return addresses. The
// stack is read with process_vm_readv, which fails instead of faulting past the stack's end.
// After a stack overflow the stack pointer lies in the guard page (or the gap below the main
// thread's stack): the scan starts at the first readable page above it, at most this far up.
constexpr uint64_t kMaxUnreadableStackBytes = 4u << 20;

void scanStack(CrashRecord& crash, uint64_t rsp) {
    int count = 0;
    crash.frames[count++] = crash.address;
    size_t copied = 0;
    const uint64_t start = rsp & ~uint64_t{7};
    uint64_t at = start;
    while (copied < sizeof stackCopy && at != 0 && at - start <= kMaxUnreadableStackBytes) {
        // One page at a time, so that a read never spans readable and unreadable pages.
        const uint64_t pageEnd = (at | 4095) + 1;
        const size_t want = std::min<uint64_t>(pageEnd - at, sizeof stackCopy - copied);
        iovec local{reinterpret_cast<uint8_t*>(stackCopy) + copied, want};
        iovec remote{reinterpret_cast<void*>(at), want};
        const ssize_t got = syscall(SYS_process_vm_readv, getpid(), &local, 1ul, &remote, 1ul, 0ul);
        if (got == static_cast<ssize_t>(want)) {
            copied += want;
        } else if (copied != 0) {
            break;  // the stack's end
        }
        at = pageEnd;
    }
    const size_t words = copied / 8;
    for (size_t i = 0; i < words && count < 32; ++i)
        if (inCode(stackCopy[i]) && followsCall(stackCopy[i])) crash.frames[count++] = stackCopy[i];
    crash.frameCount = static_cast<uint16_t>(count);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    BlackBoxState& s = state();
    if (s.blackBoxStarted.load() && s.fatalOnce.exchange(1) == 0) {
        CrashRecord& crash = s.crash;
        crash.address = 0;
        if (context != nullptr)
            crash.address = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
        // A signal sent by kill, sigqueue or tgkill carries the sender's pid where a fault
        // carries the address it touched.
        const bool sent = info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE ||
                                              info->si_code == SI_TKILL);
        crash.sent = sent ? 1 : 0;
        crash.senderPid = sent ? static_cast<int32_t>(info->si_pid) : 0;
        crash.accessKind = info != nullptr && !sent ? static_cast<uint64_t>(info->si_code) : 0;
        crash.accessAddress = info != nullptr && !sent ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
        crash.threadId = static_cast<uint32_t>(currentThreadId());
        uint64_t rsp = 0;
        if (context != nullptr)
            rsp = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
        scanStack(crash, rsp);
        crash.code = static_cast<uint32_t>(signal);
        requestFatalReport("crash");
    } else if (s.blackBoxStarted.load()) {
        waitForFatalReport();  // a second fault lets the first report finish
    }
    if (s.blackBoxStarted.load()) drainCapturedOutput();
    restorePrevious(signal);
    errno = savedErrno;
    raise(signal);  // delivered on return: the process ends as it would have without us
}

void onAbortSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &action, nullptr);
    char text[40];
    signalText(text, sizeof text, signal);
    BlackBoxState& s = state();
    if (s.blackBoxStarted.load() && s.fatalOnce.exchange(1) == 0) {
        noteFatalText(text);
        requestFatalReport("abort");
    }
    if (s.blackBoxStarted.load()) drainCapturedOutput();
    raise(signal);
}

void onTerminate() {
    blackBoxFatal("terminate", "std::terminate was called");
    std::abort();
}

void reportUnaskedExit() {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load()) return;
    if (!s.normalEnd.load() && s.fatalOnce.exchange(1) == 0) {
        noteFatalText("exit() was called while the program was running");
        requestFatalReport("exit");
    }
}

void onExit() {
    if (!state().blackBoxStarted.load()) return;
    reportUnaskedExit();
    drainCapturedOutput();
}

int findCode(dl_phdr_info* info, size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum && codeRangeCount < 128; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
            codeRanges[codeRangeCount++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 0;
}

int findImage(dl_phdr_info* info, size_t, void*) {
    // The first entry is the program itself.
    state().imageBase = info->dlpi_addr;
    uint64_t low = ~0ull, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uint64_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    imageLow = low;
    imageHigh = high;
    return 1;
}

bool inImage(uint64_t address) { return address >= imageLow && address < imageHigh; }

// Another module's name (without folders) and the address's offset in it.
bool otherModule(uint64_t address, const char*& name, uint64_t& offset) {
    if (inImage(address)) return false;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    name = slash != nullptr ? slash + 1 : info.dli_fname;
    offset = address - reinterpret_cast<uint64_t>(info.dli_fbase);
    return true;
}

}  // namespace

void installCrashHandlers() {
    dl_iterate_phdr(findImage, nullptr);
    dl_iterate_phdr(findCode, nullptr);
    std::set_terminate(onTerminate);
    struct sigaction abortAction {};
    abortAction.sa_handler = onAbortSignal;
    abortAction.sa_flags = SA_ONSTACK;
    sigemptyset(&abortAction.sa_mask);
    sigaction(SIGABRT, &abortAction, nullptr);
    std::atexit(onExit);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, &previousActions[signal]);
}

void requestFatalReport(const char* reason) {
    BlackBoxState& s = state();
    for (int i = 0; i < 300 && s.requestPending.load(); ++i) sleepMs(10);
    // A holder that never lets go is not waited for: the process is ending.
    const bool locked = s.requestLock.take();
    copyText(s.request.reason, sizeof s.request.reason, reason);
    s.request.images = 100;
    s.request.repeat = 0;
    s.request.fatal = 1;
    s.requestPending.store(1);
    // Counted even over a pending request: the report being written does not stand for it.
    const uint64_t ticket = s.reportsRequested.fetch_add(1) + 1;
    if (locked) s.requestLock.release();
    if (currentThreadId() == s.reportThreadId.load()) return;
    for (int i = 0; i < 2000 && s.reportsDone.load() < ticket; ++i) sleepMs(10);
}

void buildExceptionText() {
    BlackBoxState& s = state();
    const CrashRecord& c = s.crash;
    char* text = s.fatalText;
    const uint64_t image = s.imageBase;
    size_t n = 0;
    if (c.sent) {
        n = appendText(text, kFatalTextSize, 0,
                       "signal %lu, thread %lu, sent by process %ld\n"
                       "stack (image offsets, read them with the link map):",
                       static_cast<unsigned long>(c.code), static_cast<unsigned long>(c.threadId),
                       static_cast<long>(c.senderPid));
    } else {
        n = appendText(text, kFatalTextSize, 0,
                       "exception 0x%08lx, thread %lu, at image+0x%llx, access kind %llu to 0x%llx\n"
                       "stack (image offsets, read them with the link map):",
                       static_cast<unsigned long>(c.code), static_cast<unsigned long>(c.threadId),
                       static_cast<unsigned long long>(c.address - image),
                       static_cast<unsigned long long>(c.accessKind),
                       static_cast<unsigned long long>(c.accessAddress));
    }
    const int frames = std::min<int>(c.frameCount, 32);
    for (int i = 0; i < frames && n >= 1 && n <= 2023; ++i)
        n = appendText(text, kFatalTextSize, n, " +0x%llx", static_cast<unsigned long long>(c.frames[i] - image));
    const char* name = nullptr;
    uint64_t offset = 0;
    if (n <= 1847) {
        if (otherModule(c.address, name, offset))
            n = appendText(text, kFatalTextSize, n, "\n  %s %s+0x%llx", "at", name, static_cast<unsigned long long>(offset));
        for (int i = 0; i < frames && n <= 1847; ++i) {
            if (otherModule(c.frames[i], name, offset))
                n = appendText(text, kFatalTextSize, n, "\n  %s %s+0x%llx", "from", name,
                               static_cast<unsigned long long>(offset));
        }
    }
    if (c.sent)
        blackBoxNote("[blackbox] signal %lu sent by process %ld", static_cast<unsigned long>(c.code),
                     static_cast<long>(c.senderPid));
    else
        blackBoxNote("[blackbox] exception 0x%08lx at image+0x%llx", static_cast<unsigned long>(c.code),
                     static_cast<unsigned long long>(c.address - image));
}

}  // namespace black_box

using namespace black_box;

void blackBoxFatal(const char* reason, const char* text) {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load() || s.fatalOnce.exchange(1) != 0) return;
    if (text != nullptr) {
        blackBoxNote("[blackbox] %s", text);
        copyText(s.fatalText, kFatalTextSize, text);
    }
    requestFatalReport(reason);
}

void blackBoxExitCalled() { reportUnaskedExit(); }

void blackBoxPrepareThread() {
    if (altStack.memory != nullptr || !state().blackBoxStarted.load()) return;
    void* memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAltStackBytes);
        return;
    }
    altStack.memory = memory;
}
