// The black box's probes of this game and runtime: the logic counter (pad reads), the guest
// state line and state file, the scene and input texts, the disc-read hook that notes the
// game's disc reads as "[load]" lines, and the scene thread that polls them.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "input/pad.h"
#include "iop/iop_host_adapter.h"
#include "kernel/ee_scheduler.h"
#include "panel/black_box.h"
#include "panel/black_box_internal.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "runtime/r5900_context.h"

namespace black_box {
namespace {

// Guest address of the function whose table entry installBlackBoxLoadHook swaps for the hook.
constexpr uint32_t kDiscReadPc = 0x120dd8;
constexpr uint32_t kAreaAddress = 0x4BE2E8;
constexpr uint32_t kSceneAddress = 0x4BE2E0;
constexpr uint64_t kContinuationNs = 250000000;

// Doubles as the installed mark. The hook calls it without a null test, so it must be set for as
// long as the hook is in the table.
GuestFunction discReadOriginal = nullptr;
uint32_t nextExpectedSector = 0;
uint64_t lastNotedReadNs = 0;
bool anyReadNoted = false;

const char* const kButtonNames[16] = {"SELECT", "L3",  "R3",       "START",  "UP",    "RIGHT",
                                      "DOWN",   "LEFT", "L2",      "R2",     "L1",    "R1",
                                      "TRIANGLE", "CIRCLE", "CROSS", "SQUARE"};

// The guard is held until the snapshot is complete, because a return value is built before the
// locals are destroyed.
IopStatusSnapshot iopSnapshot(PS2Runtime& runtime) {
    if (runtime.iopHost) {
        IopHostEeGuard guard(*runtime.iopHost, nullptr, nullptr);
        return runtime.iopStatusSnapshot();
    }
    return runtime.iopStatusSnapshot();
}

// Stands in for the guest function: the arguments are read from the registers first, since the
// original may change them, and the original then runs whether or not a note was made.
void blackBoxDiscReadHook(uint8_t* rdram, R5900Context* context, PS2Runtime* runtime) {
    const uint32_t sector = context->gpr[reg::a0].w[0];
    const uint32_t count = context->gpr[reg::a1].w[0];
    const uint32_t destination = context->gpr[reg::a2].w[0];
    const uint32_t caller = context->gpr[reg::ra].w[0];
    const uint64_t now = clockNanoseconds();
    // A read of 16 sectors at 1000 makes 1016 the expected sector, and a read there within 250 ms
    // of the last noted one stays silent. The time counts from the last noted read, so a long
    // sequential stream is noted again about every 250 ms instead of once.
    const bool continuation = anyReadNoted && sector == nextExpectedSector && now - lastNotedReadNs < kContinuationNs;
    if (!continuation) {
        blackBoxNote("[load] disc sector %u, %u sectors, into 0x%x (ra 0x%x)", sector, count, destination, caller);
        lastNotedReadNs = now;
        anyReadNoted = true;
    }
    // Updated for silent reads too, otherwise the third read of a sequence would no longer match.
    nextExpectedSector = sector + count;
    discReadOriginal(rdram, context, runtime);
}

}  // namespace

uint64_t blackBoxLogicCounter() { return padReadCount.load(); }

// An empty buffer means there is nothing to say, and scenePass then adds no note.
void blackBoxStateLine(char* buffer, size_t capacity) {
    if (capacity == 0) return;
    buffer[0] = '\0';
    PS2Runtime* runtime = runtimeSlot().load();
    if (runtime == nullptr || runtime->scheduler() == nullptr) return;
    const EeSchedulerSnapshot snap = runtime->scheduler()->snapshot();
    size_t n = appendText(buffer, capacity, 0, "[state] EE thread %d, cycle %llu:", snap.currentThreadId,
                          static_cast<unsigned long long>(snap.eeCycles));
    for (const EeThreadRow& row : snap.threads) {
        if (row.state > 1) continue;
        if (n == 0 || n + 24 >= capacity) break;
        n = appendText(buffer, capacity, n, " %d pc=%x ra=%x", row.id, row.pc, row.ra);
    }
}

// The caller owns the file and closes it. Unlike the state line, this lists threads of every
// state. Without a runtime or scheduler the file is left as it was.
void blackBoxWriteStateFile(FILE* file) {
    PS2Runtime* runtime = runtimeSlot().load();
    if (runtime == nullptr || file == nullptr || runtime->scheduler() == nullptr) return;
    const EeSchedulerSnapshot snap = runtime->scheduler()->snapshot();
    std::fprintf(file, "EE cycle %llu, running thread %d\n", static_cast<unsigned long long>(snap.eeCycles),
                 snap.currentThreadId);
    for (const EeThreadRow& row : snap.threads)
        std::fprintf(file, "thread %d: status %d, wait %d/%d, pc=0x%x ra=0x%x entry=0x%x priority %d\n", row.id,
                     row.state, row.waitKind, static_cast<int>(row.waitId), row.pc, row.ra, row.entry, row.priority);
    for (const EeSemaRow& row : snap.semaphores) std::fprintf(file, "semaphore %d: count %d\n", row.id, row.count);
    const IopStatusSnapshot iop = iopSnapshot(*runtime);
    std::fprintf(file, "IOP: cycles %llu, instructions %llu, modules %u, threads %u, RPC servers %u\n",
                 static_cast<unsigned long long>(iop.cycles), static_cast<unsigned long long>(iop.instructions),
                 iop.modules, iop.threads, iop.rpcServers);
    for (const std::string& line : iop.diagnostics) std::fprintf(file, "IOP: %s\n", line.c_str());
}

void blackBoxSceneText(char* buffer, size_t capacity) {
    if (capacity == 0) return;
    buffer[0] = '\0';
    PS2Runtime* runtime = runtimeSlot().load();
    if (runtime == nullptr) return;
    const uint8_t* ram = runtime->memory.getRDRAM();
    if (ram == nullptr) return;
    uint16_t area = 0, scene = 0;
    std::memcpy(&area, ram + kAreaAddress, 2);
    std::memcpy(&scene, ram + kSceneAddress, 2);
    std::snprintf(buffer, capacity, "area %03x scene %u", area, scene);
}

// Leaves the buffer empty while the first port has not been read, which differs from "none", a pad
// that was read with nothing held.
void blackBoxInputText(char* buffer, size_t capacity) {
    if (capacity == 0) return;
    buffer[0] = '\0';
    const PadSnapshot pad = snapshotPadState();
    const PadPortSnapshot& port = pad.ports[0];
    if (port.hasRead != 1) return;
    size_t n = 0;
    int items = 0;
    auto add = [&](const char* name) {
        // The longest name, STICK-RIGHT, takes 11 characters and the plus sign one more, so 12
        // free places and the terminator are enough for any name.
        if (n + 12 >= capacity) return;
        n = appendText(buffer, capacity, n, "%s%s", items > 0 ? "+" : "", name);
        ++items;
    };
    // A clear bit means pressed: 0xBFEF has bits 4 and 14 clear and gives "UP+CROSS".
    for (int bit = 0; bit < 16; ++bit)
        if ((port.lastButtons & (1u << bit)) == 0) add(kButtonNames[bit]);
    const uint8_t lx = port.lastSticks[2], ly = port.lastSticks[3];
    if (lx < 64) add("STICK-LEFT");
    else if (lx >= 193) add("STICK-RIGHT");
    if (ly < 64) add("STICK-UP");
    else if (ly >= 193) add("STICK-DOWN");
    if (items == 0) std::snprintf(buffer, capacity, "none");
}

// The state line and scene are polled on every tenth pass, about once a second at the thread's 100
// ms sleep. The input is polled on each pass, so that short presses are less likely to be missed.
void scenePass(SceneState& scene, uint64_t pass) {
    BlackBoxState& s = state();
    const BlackBoxConfig& c = s.config;
    if (pass % 10 == 0 && c.stateLine != nullptr) {
        char line[160] = {};
        c.stateLine(line, sizeof line);
        // Kind 1 marks a frequent note: the report's log drops it once it is over 30 s old, and
        // the loading and error lines pass over it.
        if (line[0] != '\0') appendNote(line, 1);
    }
    if (pass % 10 == 0 && c.sceneText != nullptr) {
        char text[144] = {};
        c.sceneText(text, sizeof text);
        // Only a change is noted. An empty text does not reset lastScene, so the same scene coming
        // back after a gap is not noted again.
        if (text[0] != '\0' && scene.lastScene != text) {
            scene.lastScene = text;
            blackBoxNote("[scene] %s", text);
        }
    }
    if (c.inputText != nullptr) {
        char text[144] = {};
        c.inputText(text, sizeof text);
        if (text[0] != '\0' && scene.lastInput != text) {
            scene.lastInput = text;
            char note[kNoteTextSize];
            std::snprintf(note, sizeof note, "[input] %s", text);
            appendNote(note, 1);
        }
    }
    // The exchange takes and clears the request in one step, so one request gives at most one
    // file. The report thread stores the folder under the lock before it raises the flag, and the
    // lock is held here just to copy the path, not during the writing.
    if (s.stateFileRequested.exchange(0) != 0 && c.stateFile != nullptr && s.stateFolderLock.take()) {
        const std::string path = std::string(s.stateFolder) + "/state.txt";
        s.stateFolderLock.release();
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            c.stateFile(file);
            closeReportFile(file, path.c_str());
        }
    }
}

// Never returns. SceneState is local to this thread and needs no lock. On Linux, setpriority with
// a thread id changes the nice value of that thread alone.
void blackBoxSceneThread() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 2);
    SceneState scene;
    for (uint64_t pass = 0;; ++pass) {
        scenePass(scene, pass);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace black_box

void installBlackBoxLoadHook(PS2Runtime* runtime) {
    using namespace black_box;
    // A second call must stop here: it would save the hook as its own original, and the hook would
    // then call itself without end.
    if (!isBlackBoxOn() || runtime == nullptr || discReadOriginal != nullptr) return;
    const int64_t slot = guestFunctionSlot(kDiscReadPc);
    if (slot < 0 || guestFunctionTable[slot] == nullptr) return;
    // Saved before the table is changed, because the hook may run as soon as it is in place. A
    // failed replacement clears it again, so a later call can retry.
    discReadOriginal = guestFunctionTable[slot];
    if (!replaceGuestFunction(runtime, kDiscReadPc, blackBoxDiscReadHook)) discReadOriginal = nullptr;
}
