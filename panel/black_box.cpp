// The black box recorder: configuration, start, the per-frame tile capture, the note ring, the
// report request slot and the report thread, and the public entries the program calls.
#include "panel/black_box.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/host_window.h"
#include "host/raylib.h"
#include "panel/black_box_internal.h"
#include "runtime/program_end.h"
#include "runtime/ps2_runtime.h"
#include "runtime/thread_start.h"

namespace black_box {

// Records frames and notes into fixed rings and turns report requests into written reports.
// initBlackBox decides whether to run; startBlackBox sizes the buffers, publishes blackBoxStarted
// and launches the detached threads. Frames go from blackBoxCaptureFrame to recordFrame, notes
// through appendNote, and requests through a single slot that postRequest fills and
// serviceReportRequest empties on the report thread. They share the BlackBoxState behind state(),
// guarded by atomics and two spin locks, so the buffers may be touched only after blackBoxStarted
// is seen set. At the end of the process blackBoxFinishReports holds back new ordinary reports and
// waits for the running one.
const char* const kDefaultQuietPrefixes[] = {
    "[tempi]", "[ban]", "[bar]", "[peek]", "[audio]", "[gvr] thread", "[gvr] semaforo", "[gvr] GS",
    "[gvr] grafica", "[gvr] IOP", "[gvr] ===", "thread ", "rpc servers:", "modules:", "[spu]",
    "[sceDmaSend]", "[gvr] telecomando", "[gvr] foto", "INFO: FILEIO", nullptr};
const char* const kDefaultProgressPrefixes[] = {"[load]", nullptr};

namespace {

// Held by pointer and not destroyed at exit, so the detached threads can still use it while static
// objects are torn down.
BlackBoxState* current = new BlackBoxState();
// Kept outside BlackBoxState, so resetForTest leaves the runtime pointer as it was.
std::atomic<PS2Runtime*> recordedRuntime{nullptr};

uint64_t steadyNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
std::atomic<uint64_t (*)()> clockSource{steadyNanoseconds};

// The kernel's thread id. On Linux setpriority with PRIO_PROCESS accepts it and changes the nice
// value of that one thread, not of the whole process.
int32_t threadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// Below normal priority for a diagnostic thread of this process; silent when refused.
void lowerThreadPriority() { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), 2); }

bool beginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The list ends at a nullptr entry, which a new list must also have. A null list matches nothing,
// while an empty prefix would match every text.
bool beginsWithAny(const char* text, const char* const* prefixes) {
    if (prefixes == nullptr) return false;
    for (; *prefixes != nullptr; ++prefixes)
        if (beginsWith(text, *prefixes)) return true;
    return false;
}

// GVR_BLACKBOX_KEEP: a whole number of at least 1; anything else is reported and the default
// kept (0 would prune the report just written).
int32_t keepReportsFrom(const char* text, int32_t fallback) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    // Trailing blanks are accepted, other trailing characters are not: "12 " gives 12, "12x" the
    // fallback. A text of blanks alone is caught by value < 1, because the loop above has already
    // moved end past them.
    if (end == text || end == nullptr || *end != '\0' || errno != 0 || value < 1 || value > 100000) {
        std::fprintf(stderr, "[blackbox] GVR_BLACKBOX_KEEP=\"%s\" is not a number of reports from 1 up: keeping %d\n",
                     text, fallback);
        std::fflush(stderr);
        return fallback;
    }
    return static_cast<int32_t>(value);
}

// The settings file's own line: "blackbox=0" off, "blackbox=1" on, the last one wins.
bool settingsSayOn() {
    const char* path = std::getenv("GVR_IMPOSTAZIONI");
    if (path == nullptr || path[0] == '\0') path = "settings.ini";
    FILE* file = std::fopen(path, "r");
    // With no settings file the black box counts as on.
    if (file == nullptr) return true;
    bool on = true;
    char line[512];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const bool whole = std::strchr(line, '\n') != nullptr;
        // A line longer than the buffer arrives in several pieces; only the piece that begins the
        // line is compared, so "blackbox=0" in the middle of a long line has no effect.
        if (lineStart) {
            if (std::strncmp(line, "blackbox=0", 10) == 0) on = false;
            else if (std::strncmp(line, "blackbox=1", 10) == 0) on = true;
        }
        lineStart = whole;
    }
    std::fclose(file);
    return on;
}

// The tile sampled at the centre of each cell, nearest pixel; tables follow the source size.
void computeSampling(BlackBoxState& s, int32_t width, int32_t height) {
    // 64-bit arithmetic keeps the products from overflowing. Column entries are byte offsets and
    // row entries are row numbers: with width 640 and 160 columns, column 0 takes pixel 640 / 320
    // = 2, so offset 8, and column 159 takes pixel 638, so offset 2552.
    const int64_t tw = s.config.tileWidth, th = s.config.tileHeight;
    for (int64_t i = 0; i < tw; ++i)
        s.columnOffsets[i] = static_cast<int32_t>(((2 * i + 1) * width) / (2 * tw) * 4);
    for (int64_t j = 0; j < th; ++j)
        s.rowOffsets[j] = static_cast<int32_t>(((2 * j + 1) * height) / (2 * th));
    s.sampledWidth = width;
    s.sampledHeight = height;
}

void fatalTestAccess() __attribute__((noinline));
void fatalTestAccess() {
    // Address 16 lies in the page around null, which is normally unmapped, so the write faults;
    // volatile keeps the compiler from dropping it.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

int overflowStack(int depth) __attribute__((noinline));
// Uses over 4 KB of stack per call, so an 8 MB stack lasts for roughly 2000 calls. Reading
// frame[0] after the inner call returns keeps the recursion from becoming a loop.
int overflowStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: the stack runs out long before the count wraps
    return overflowStack(depth + 1) + frame[0];
}

// "noaccess": makes the 4 KB host page that holds the guest address inaccessible, and only a
// page wholly inside guest RAM (the RAM's allocation need not start on a page).
void protectGuestPage(const char* line) {
    unsigned address = 0;
    PS2Runtime* runtime = recordedRuntime.load();
    if (std::sscanf(line, "%*s %*s %x", &address) != 1 || runtime == nullptr) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(runtime->memory.getRDRAM());
    constexpr uintptr_t kGuestRam = 32u << 20;
    const uintptr_t hostPage = (base + address) & ~uintptr_t{0xFFF};
    // Rounding down can land before the RAM: with a base ending in 0x800 and address 0x100,
    // hostPage is base - 0x800 and is refused. The last test does the same for a page that runs
    // past the end, so no neighbouring host memory loses its access.
    if (base == 0 || address >= kGuestRam || hostPage < base || hostPage + 0x1000 > base + kGuestRam) {
        blackBoxNote("[blackbox] noaccess 0x%x refused: not a page inside guest RAM", address);
        return;
    }
    if (mprotect(reinterpret_cast<void*>(hostPage), 0x1000, PROT_NONE) == 0)
        blackBoxNote("[blackbox] guest page of 0x%x made inaccessible", address);
}

}  // namespace

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep puts the time left into t, so the loop sleeps the
    // remainder and not the full time again.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

BlackBoxState& state() { return *current; }
std::atomic<PS2Runtime*>& runtimeSlot() { return recordedRuntime; }

uint64_t clockNanoseconds() { return clockSource.load(std::memory_order_relaxed)(); }
// Null brings back the monotonic clock.
void setClockForTest(uint64_t (*nanoseconds)()) { clockSource.store(nanoseconds ? nanoseconds : steadyNanoseconds); }
// Seconds since startBlackBox. The subtraction is unsigned, so a test clock must not go back
// behind startTime, or the result becomes huge.
double secondsNow() { return static_cast<double>(clockNanoseconds() - current->startTime) / 1e9; }

// The first 51 attempts follow each other at once, then there is a 1 ms sleep between attempts, so
// it gives up after about two seconds. A caller that gets false does not hold the lock and must
// not release it.
bool SpinLock::take() {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (held.exchange(1, std::memory_order_acquire) == 0) return true;
        if (attempt >= 51) sleepMs(1);
    }
    return false;
}

// Returns the new text length, for use as length in the next call. vsnprintf reports the length it
// wanted, hence the clamp: with capacity 10 and length 4, a 20-character text stores 5 characters
// and the terminator and returns 9. A full buffer or a format error leaves length as it was.
size_t appendText(char* buffer, size_t capacity, size_t length, const char* format, ...) {
    if (length + 1 >= capacity) return length;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + length, capacity - length, format, args);
    va_end(args);
    if (n < 0) return length;
    return std::min(capacity - 1, length + static_cast<size_t>(n));
}

BlackBoxConfig defaultBlackBoxConfig() {
    BlackBoxConfig c;
    c.quietPrefixes = kDefaultQuietPrefixes;
    c.progressPrefixes = kDefaultProgressPrefixes;
    c.logicCounter = blackBoxLogicCounter;
    c.stateLine = blackBoxStateLine;
    c.stateFile = blackBoxWriteStateFile;
    c.sceneText = blackBoxSceneText;
    c.inputText = blackBoxInputText;
    return c;
}

// References obtained from state() before this call dangle afterwards, so no recorder thread may
// be running.
void resetForTest() {
    delete current;
    current = new BlackBoxState();
}

bool startBlackBox(const BlackBoxConfig& config, bool startThreads) {
    BlackBoxState& s = state();
    // A second start keeps the running configuration and ignores the new one.
    if (s.blackBoxStarted.load()) return true;
    s.config = config;
    s.startTime = clockNanoseconds();
    BlackBoxConfig& c = s.config;
    // Two slots are the minimum, because recordFrame compares the slot it writes with the one
    // before; with a single slot a tile would be compared with itself and folded.
    if (c.ringImages < 3) c.ringImages = 2;
    c.tileWidth = std::max(1, c.tileWidth);
    c.tileHeight = std::max(1, c.tileHeight);
    c.sheetColumns = std::max(1, c.sheetColumns);
    c.sheetGap = std::max(0, c.sheetGap);
    c.imagesPerSecond = std::max(1, c.imagesPerSecond);
    s.tileBytes = size_t(c.tileWidth) * size_t(c.tileHeight) * 3;
    s.frameRing.assign(s.tileBytes * size_t(c.ringImages), 0);
    s.frameRecords.assign(size_t(c.ringImages), FrameRecord{});
    s.columnOffsets.assign(size_t(c.tileWidth), 0);
    s.rowOffsets.assign(size_t(c.tileHeight), 0);
    // The sheet has as many rows as columns, with gaps only between tiles: 5 columns of 160 pixels
    // with a gap of 4 give 5 * 160 + 4 * 4 = 816 pixels.
    const size_t sheetWidth = size_t(c.sheetColumns) * c.tileWidth + size_t(c.sheetColumns - 1) * c.sheetGap;
    const size_t sheetHeight = size_t(c.sheetColumns) * c.tileHeight + size_t(c.sheetColumns - 1) * c.sheetGap;
    s.sheetBuffer.assign(sheetWidth * sheetHeight * 3, 0);
    s.sheetSelection.reserve(size_t(std::min(c.ringImages, 4096)));
    // Release order pairs with the acquire loads in recordFrame, appendNote and postRequest:
    // whoever sees 1 also sees the buffers and the configuration above. Anything they read must be
    // set up before this line.
    s.blackBoxStarted.store(1, std::memory_order_release);
    if (!startThreads) return true;
    if (c.captureOutput == 1) {
        teeOutputStream(stdout, 1);
        teeOutputStream(stderr, 2);
    }
    // Every thread of the program prepares itself for the crash handlers from here on.
    setHostThreadPreparation(blackBoxPrepareThread);
    std::thread([] {
        prepareHostThread();
        blackBoxReportThread();
    }).detach();
    std::thread([] {
        prepareHostThread();
        blackBoxWatcherThread();
    }).detach();
    // The scene thread is started only when at least one of its callbacks is set.
    if (c.stateLine || c.stateFile || c.sceneText || c.inputText) {
        std::thread([] {
            prepareHostThread();
            blackBoxSceneThread();
        }).detach();
    }
    if (c.installCrashHandlers == 1) installCrashHandlers();
    std::printf("[blackbox] on: %d images in RAM (%.0f MB), %d per second, saves in %s/\n", c.ringImages,
                double(s.frameRing.size() + s.sheetBuffer.size()) / 1048576.0, c.imagesPerSecond, c.folder);
    std::fflush(stdout);
    return true;
}

void recordFrame(const uint8_t* picture, int32_t width, int32_t height) {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load(std::memory_order_acquire)) return;
    const uint64_t n = s.presentedFrames.fetch_add(1) + 1;
    const double now = secondsNow();
    // The first frame has no predecessor, so gaps are measured from the second on.
    if (n >= 2) {
        const float gap = static_cast<float>(now - s.lastFrameTime.load());
        float worst = s.worstFrameGap.load();
        // A failed exchange reloads worst, so the loop ends once the gap is stored or a larger one
        // is already there.
        while (gap > worst && !s.worstFrameGap.compare_exchange_weak(worst, gap)) {
        }
    }
    s.lastFrameTime.store(now);
    // A frame without a picture cannot be judged, so it ends a black spell and counts as a picture
    // seen.
    if (picture == nullptr) {
        if (s.blackSince.load() != 0.0) s.blackSince.store(0.0);
        s.pictureSeen.store(1);
        return;
    }
    if (width <= 0 || height <= 0 || now < s.nextCaptureTime) return;
    const double period = 1.0 / s.config.imagesPerSecond;
    // Normally the schedule advances by whole periods, so small delays do not add up: at 10 per
    // second, a capture due at 5.0 and made at 5.03 puts the next at 5.1. After a long gap, say at
    // 5.5, it restarts from now at 5.6 and makes no burst to catch up.
    s.nextCaptureTime = (s.nextCaptureTime + period < now) ? now + period : s.nextCaptureTime + period;
    // Raised before capturePaused is read. Whoever sets the pause and then sees capturing at 0 can
    // read the ring without a tile being written meanwhile; with the two steps swapped, a capture
    // could slip in between.
    s.capturing.store(1);
    if (s.capturePaused.load()) {
        s.capturing.store(0);
        return;
    }
    const uint64_t started = clockNanoseconds();
    if (width != s.sampledWidth || height != s.sampledHeight) computeSampling(s, width, height);
    const uint32_t ring = static_cast<uint32_t>(s.config.ringImages);
    const uint64_t stored = s.storedFrames.load();
    // The tile is written straight into the next slot before it is known whether it will be kept.
    // If it is folded, storedFrames does not move and the next capture overwrites it. In a full
    // ring this slot held the oldest picture, so at most ringImages - 1 earlier pictures remain
    // readable.
    uint8_t* tile = s.frameRing.data() + size_t(stored % ring) * s.tileBytes;
    const int32_t tw = s.config.tileWidth, th = s.config.tileHeight;
    const size_t rowBytes = size_t(width) * 4;
    uint32_t lit = 0;
    uint8_t* out = tile;
    for (int32_t j = 0; j < th; ++j) {
        const uint8_t* row = picture + size_t(s.rowOffsets[j]) * rowBytes;
        for (int32_t i = 0; i < tw; ++i) {
            const uint8_t* p = row + s.columnOffsets[i];
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            // A pixel is lit when its three channels add up to 61 or more: 20, 20, 20 is dark and
            // 20, 20, 21 is lit.
            lit += (uint32_t(p[0]) + p[1] + p[2] >= 61) ? 1u : 0u;
            out += 3;
        }
    }
    // Black means at most one lit pixel in 500, so a few bright dots do not break a black spell.
    // For a tile of 160 x 112, that is 17920 pixels, 35 lit ones still count as black and 36 do
    // not.
    const bool black = uint64_t(lit) * 500 <= uint64_t(tw) * uint64_t(th);
    bool folded = false;
    if (stored > 0) {
        FrameRecord& previous = s.frameRecords[(stored - 1) % ring];
        const uint8_t* previousTile = s.frameRing.data() + size_t((stored - 1) % ring) * s.tileBytes;
        // Two black tiles fold without being equal byte for byte; others must match exactly. The
        // earlier record then counts one more repeat, so a still picture takes up one slot however
        // long it stays.
        if ((black && previous.black) || std::memcmp(tile, previousTile, s.tileBytes) == 0) {
            previous.repeats += 1;
            folded = true;
        }
    }
    if (!folded) {
        // The record is filled in before storedFrames counts it, so a reader going by that counter
        // does not meet a half-written entry. Repeats begins at 1 for the capture itself.
        s.frameRecords[stored % ring] = FrameRecord{n, now, 1, static_cast<uint8_t>(black ? 1 : 0)};
        s.storedFrames.fetch_add(1);
    }
    s.capturing.store(0);
    const double spent = static_cast<double>(clockNanoseconds() - started) / 1e9;
    s.captureSeconds.fetch_add(spent);
    if (black) {
        // Holds the time of the first black capture in a row; 0.0 means no black spell is running,
        // so later black captures leave it alone.
        if (s.blackSince.load() == 0.0) s.blackSince.store(now);
    } else {
        if (s.blackSince.load() != 0.0) s.blackSince.store(0.0);
        s.pictureSeen.store(1);
    }
}

void appendNote(const char* text, uint8_t kind) {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load(std::memory_order_acquire) || text == nullptr) return;
    if (!s.noteLock.take()) return;  // the holder never let go: the note is skipped
    // The index counts notes since the start and is not wrapped; only the slot is taken modulo the
    // ring size, so the newest note replaces the oldest.
    const uint64_t index = s.noteWriteIndex.load(std::memory_order_relaxed);
    BlackBoxNote& note = s.noteRing[index % kNoteRingSize];
    note.frameNumber = s.presentedFrames.load();
    note.time = secondsNow();
    note.kind = kind;
    size_t n = 0;
    for (; n < kNoteTextSize - 1 && text[n] != '\0'; ++n) note.text[n] = text[n];
    note.text[n] = '\0';
    // Only notes of kind 0 are classified. Progress is tested first, so a line beginning with
    // "[load]" counts as progress even if it contains a problem word.
    if (kind == 0) {
        if (beginsWithAny(note.text, s.config.progressPrefixes)) s.progressLines.fetch_add(1);
        else if (isErrorLogLineWith(note.text, s.config.problemWords)) s.problemLines.fetch_add(1);
    }
    s.noteWriteIndex.store(index + 1, std::memory_order_relaxed);
    s.noteLock.release();
}

// Returns true only if this request took the slot. With one still pending it returns false and
// leaves that one unchanged, so reasons are not merged or queued.
bool postRequest(const char* reason, uint32_t images, uint8_t repeat) {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load(std::memory_order_acquire)) return false;
    if (!s.requestLock.take()) return false;
    bool posted = false;
    if (!s.requestPending.load()) {
        std::snprintf(s.request.reason, sizeof s.request.reason, "%s", reason);
        s.request.images = images;
        s.request.repeat = repeat;
        s.request.fatal = 0;
        if (s.requestPending.exchange(1) == 0) s.reportsRequested.fetch_add(1);
        posted = true;
    }
    s.requestLock.release();
    return posted;
}

bool serviceReportRequest() {
    BlackBoxState& s = state();
    // Marked before the slot is read: an end that has not yet seen this mark is seen below, so
    // either this report does not start or the end waits for it.
    s.reportWriting.store(1);
    if (!s.requestPending.load()) {
        s.reportWriting.store(0);
        return false;
    }
    ReportRequest copy;
    const bool locked = s.requestLock.take();
    copy = s.request;
    // The ticket is read together with the copy, so reportsDone does not cover requests that were
    // counted while this report was being written.
    const uint64_t ticket = s.reportsRequested.load();
    if (locked) s.requestLock.release();
    if (s.programEnding.load() && !copy.fatal) {
        // The process is ending: a report begun now would be cut short.
        s.reportWriting.store(0);
        return false;
    }
    if (copy.fatal) {
        // The process ends after this report: the open card files are committed first, as
        // every end of the program commits them (a report that runs out of time cannot lose them).
        commitBeforeProgramEnd();
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), 0);
        if (s.crash.code != 0) buildExceptionText();
        sleepMs(30);
    }
    // The slot stays pending during the writing, so postRequest refuses further ordinary requests
    // until this report is done.
    writeBlackBoxReport(copy);
    // A fatal request that came in while this report was written stays pending for the next turn.
    const bool relocked = s.requestLock.take();
    if (!(s.request.fatal && !copy.fatal)) s.requestPending.store(0);
    s.reportsDone.store(ticket);
    if (copy.fatal) s.fatalWritten.store(1);
    if (relocked) s.requestLock.release();
    s.reportWriting.store(0);
    return true;
}

void blackBoxReportThread() {
    lowerThreadPriority();
    // blackBoxFinishReports compares against this id to avoid waiting for itself, so it is stored
    // before the first report can begin.
    state().reportThreadId.store(threadId());
    for (;;) {
        while (!state().requestPending.load()) sleepMs(20);
        serviceReportRequest();
        sleepMs(20);
    }
}

}  // namespace black_box

using namespace black_box;

void initBlackBox() {
    const char* setting = std::getenv("GVR_BLACKBOX");
    if (setting != nullptr) {
        // The variable overrides the settings file. Only a leading '0' switches off; an empty
        // value or other text switches on.
        if (setting[0] == '0') return;
    } else if (!settingsSayOn()) {
        return;
    }
    BlackBoxConfig config = defaultBlackBoxConfig();
    if (const char* keep = std::getenv("GVR_BLACKBOX_KEEP"); keep != nullptr)
        config.keepReports = keepReportsFrom(keep, config.keepReports);
    state().blackBoxOn.store(startBlackBox(config) ? 1 : 0);
    // The preparation hook serves threads that start later, so the calling thread, already
    // running, is prepared here.
    blackBoxPrepareThread();
}

bool isBlackBoxOn() { return state().blackBoxOn.load() != 0; }

void setBlackBoxRuntime(PS2Runtime* runtime) { recordedRuntime.store(runtime); }

PS2Runtime* blackBoxRuntime() { return recordedRuntime.load(); }

void blackBoxCaptureFrame(const uint8_t* rgba, uint32_t width, uint32_t height) {
    BlackBoxState& s = state();
    if (!s.blackBoxOn.load(std::memory_order_relaxed)) return;
    // F9 counts as down when it is held now or went down since the previous frame entry, so a
    // tap shorter than a frame, or between two captured frames of a slow game, asks too.
    // A key that went up and down again between two frames is a new press although it reads as
    // held at both.
    const uint32_t f9Presses = gvr_host::keyPressCount(KEY_F9);
    // The press counter catches taps that begin and end between two frames, which IsKeyDown would
    // miss. Comparing for inequality also works when the counter wraps.
    const bool pressedSince = f9Presses != s.f9Presses;
    const uint8_t f9 = IsKeyDown(KEY_F9) ? 1 : 0;
    s.f9Presses = f9Presses;
    if (pressedSince || (f9 && !s.f9WasDown)) requestBlackBoxReport("key", 0);
    s.f9WasDown = f9;
    // exchange takes the value and clears it in one step, so one command causes one stall.
    if (const int32_t stall = s.testStallSeconds.exchange(0); stall > 0)
        std::this_thread::sleep_for(std::chrono::seconds(stall));
    if (s.testSlowFrames.load() > 0) {
        s.testSlowFrames.fetch_sub(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (s.testCrash.exchange(0) != 0) fatalTestAccess();
    // Sizes beyond what an int holds are no picture the console makes.
    const bool sized = width > 0 && height > 0 && width <= 16384 && height <= 16384;
    if (s.testBlackFrames.load() > 0 && rgba != nullptr && sized) {
        s.testBlackFrames.fetch_sub(1);
        s.blackTestBuffer.assign(size_t(width) * height * 4, 0);
        rgba = s.blackTestBuffer.data();
    }
    // Counted as presented either way; an oversized picture is not sampled.
    recordFrame(rgba, sized ? static_cast<int32_t>(width) : 0, sized ? static_cast<int32_t>(height) : 0);
}

void blackBoxFinishReports() {
    BlackBoxState& s = state();
    if (!s.blackBoxStarted.load()) return;
    // Set before reportWriting is read below, while serviceReportRequest marks reportWriting
    // before it reads this flag. At least one side therefore sees the other; with either order
    // reversed, a report could start unnoticed just as the process leaves.
    s.programEnding.store(1);
    if (threadId() == s.reportThreadId.load()) return;  // it cannot wait for itself
    // A fatal request stays pending through its report and until the report is done; the
    // report being written is marked for its whole service.
    for (int waited = 0; waited < kEndWaitForReportMs; waited += 10) {
        bool fatalAsked = false;
        // Pending and fatal are read under the lock so that they belong to the same request. If
        // the lock cannot be had, reportWriting alone decides.
        if (s.requestLock.take()) {
            fatalAsked = s.requestPending.load() && s.request.fatal;
            s.requestLock.release();
        }
        if (!s.reportWriting.load() && !fatalAsked) return;
        sleepMs(10);
    }
}

void blackBoxFlushOutput() {
    if (!state().blackBoxStarted.load()) return;
    // The stdio buffers are flushed first, so that text still waiting in them has left the program
    // before the drain.
    std::fflush(stdout);
    std::fflush(stderr);
    drainCapturedOutput();
}

void blackBoxWindowClosed() {
    state().windowClosed.store(1);
    state().normalEnd.store(1);
}

bool wasBlackBoxWindowClosed() { return state().windowClosed.load() != 0; }

void blackBoxNote(const char* format, ...) {
    // Tested before formatting, so a note costs next to nothing while the recorder is not running.
    if (!state().blackBoxStarted.load(std::memory_order_acquire)) return;
    char text[kNoteTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Kind 0 passes the note through the progress and problem classification as well.
    appendNote(text, 0);
}

void requestBlackBoxReport(const char* reason, int32_t images) {
    postRequest(reason, images > 0 ? static_cast<uint32_t>(images) : 25u, 0);
}

void blackBoxRemoteCommand(const char* line) {
    if (line == nullptr || !state().blackBoxStarted.load()) return;
    char first[32] = {}, second[32] = {};
    int number = 0;
    const int read = std::sscanf(line, "%31s %31s %d", first, second, &number);
    if (read >= 1 && std::strcmp(first, "blackbox") == 0) {
        // "blackbox 40" asks for 40 images; "blackbox" alone, or followed by a word that is not a
        // number, gives 0 and so the default of 25.
        requestBlackBoxReport("remote", read >= 2 ? std::atoi(second) : 0);
        return;
    }
    BlackBoxState& s = state();
    // These commands leave a value for blackBoxCaptureFrame to act on in the thread that presents
    // frames: "bbtest slow 100" delays the next 100 frames by 50 ms each. "crash" likewise faults
    // on that thread, while "crashhere" faults on the one that handles the command. A missing
    // number reads as 0 and causes no stall, slow or black frames.
    if (std::strcmp(second, "stall") == 0) s.testStallSeconds.store(number);
    else if (std::strcmp(second, "slow") == 0) s.testSlowFrames.store(number);
    else if (std::strcmp(second, "black") == 0) s.testBlackFrames.store(number);
    else if (std::strcmp(second, "crash") == 0) s.testCrash.store(1);
    else if (std::strcmp(second, "noaccess") == 0) protectGuestPage(line);
    else if (std::strcmp(second, "crashhere") == 0) fatalTestAccess();
    else if (std::strcmp(second, "overflow") == 0) (void)overflowStack(0);  // on the calling thread's own stack
    else if (std::strcmp(second, "stop") == 0) {
        if (PS2Runtime* runtime = recordedRuntime.load()) runtime->requestStop();
    } else if (std::strcmp(second, "abort") == 0) std::abort();
    else if (std::strcmp(second, "terminate") == 0) std::terminate();
    else if (std::strcmp(second, "exit") == 0) std::exit(7);
}
