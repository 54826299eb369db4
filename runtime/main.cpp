// The program's entry: gvr <game executable> [disc image] [seconds] [program arguments...]. Reads
// the command line,
// prepares the process, owns the one runtime, initialises it, loads the game, installs the
// port's modifications, records the disc image and enters the window loop. Decides every exit
// code: 0 normal end, 1 failed start or failure, 2 usage, 3 run-time limit, 128 + the signal's
// number for SIGINT, SIGTERM or SIGHUP.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ps2_syscalls.h"
#include "host/raylib.h"
#include "input/window_input.h"
#include "mods/game_mods.h"
#include "panel/black_box.h"
#include "panel/diagnostics.h"
#include "panel/engine_panel.h"
#include "runtime/elf_loader.h"
#include "runtime/end_signals.h"
#include "runtime/host_paths.h"
#include "runtime/program_end.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state_dump.h"
#include "storage/iso_image.h"
#include "vu/gvr_vu_bridge.h"

namespace {

void panelInitHook(PS2Runtime*, void* user) { setupPanelImGui(static_cast<DebugPanelState*>(user)); }

void panelFrameHook(PS2Runtime* runtime, void* user) {
    auto& state = *static_cast<DebugPanelState*>(user);
    const uint8_t wasOpen = state.open;
    drawRuntimeDebugger(&state, runtime);
    if (state.open != wasOpen) {
        setGsWindowVisible(state.open);
        std::printf("[gvr] engine panel %s\n", state.open ? "opened" : "closed");
        std::fflush(stdout);
    }
}

void panelShutdownHook(PS2Runtime*, void* user) { shutdownPanelImGui(static_cast<DebugPanelState*>(user)); }

// Sends stdout and stderr, unbuffered and in the order written, into the file named by GVR_LOG
// (truncated). The file is opened before stdout is touched, so a path that cannot be opened
// leaves both streams as they were.
void redirectLog() {
    const char* path = std::getenv("GVR_LOG");
    if (path == nullptr || path[0] == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return;
    std::fflush(stdout);
    dup2(fd, fileno(stdout));
    close(fd);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    dup2(fileno(stdout), fileno(stderr));
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// A failed start: the runtime is withdrawn from the dumps and the black box, then destroyed.
int failedStart(PS2Runtime* runtime, const char* reason) {
    blackBoxFatal("fatal", reason);
    withdrawRuntimeInstance();
    setBlackBoxRuntime(nullptr);
    debugRuntime.store(nullptr);
    delete runtime;
    return 1;
}

// The program's arguments as the console's kernel hands them to the executable it boots: its
// path on the disc ("cdrom0:\\NAME;1", the host file's name in upper case), then the command
// line's arguments after the time limit.
std::vector<std::string> programArguments(int argc, char** argv) {
    std::string name = std::filesystem::path(argv[1]).filename().string();
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> arguments{"cdrom0:\\" + name + ";1"};
    for (int i = 4; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace

// exit() called while the program runs (by a library, or the black box's test command) ends the
// process as the program's other ends do, with exit()'s status: no exit-time handler and no
// static destructor runs, since the game thread and the workers are still running on those
// objects. The black box reports the unasked end first. A return from main does not come here.
extern "C" [[noreturn]] void exit(int status) noexcept {
    blackBoxExitCalled();
    endProgramNow(status);
}

int main(int argc, char** argv) {
    if (argc <= 1) {
        std::fprintf(stderr, "uso: gvr.exe <SLES_604.17> [immagine.iso] [secondi]\n");
        return 2;
    }
    redirectLog();
    // Before the first other thread starts, so that every thread inherits the blocked signals.
    startEndSignalWatch();
    initBlackBox();
    startProfiler();
    raiseThreadPriority();
    if (std::getenv("GVR_PRIORITA_ALTA") != nullptr) {
        // Above-normal priority for the process where the system allows it, silently otherwise.
        (void)setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) - 2);
    }

    int32_t limit = 60;
    if (argc >= 4) limit = std::atoi(argv[3]);
    if (limit >= 1) std::thread(runTimeLimitThread, limit).detach();

    const char* window = std::getenv("GVR_FINESTRA");
    if (window == nullptr || std::strcmp(window, "1") != 0) SetConfigFlags(FLAG_WINDOW_HIDDEN);

    DebugPanelState panelState;

    // The runtime lives until the process ends: the ends by _Exit never destroy it, and after
    // an exception it stays alive too, since the black box and the time-limit thread may still
    // be using it. Only a failed start destroys it, after withdrawing it from those readers.
    PS2Runtime* runtime = nullptr;
    try {
        runtime = new PS2Runtime();
        // Before guest memory is initialised (its set-up reads the chosen VU1 engine) and before
        // the diagnostic threads start.
        selectVu1Engine(runtime->memory);
        publishRuntimeInstance(runtime);
        setBlackBoxRuntime(runtime);
        startDebugThreads(runtime);
        const char* panel = std::getenv("GVR_DEBUG_PANEL");
        if (panel != nullptr && panel[0] == '1') {
            panelState.open = 0;
            runtime->setPanelHooks(panelInitHook, panelFrameHook, panelShutdownHook, &panelState);
            std::printf("[gvr] engine panel: on (F12 opens and closes it)\n");
            std::fflush(stdout);
        }

        if (!runtime->initialize("Valdoria")) {
            std::fprintf(stderr, "[gvr] runtime non inizializzato\n");
            return failedStart(runtime, "the runtime did not start");
        }
        SetExitKey(KEY_NULL);
        if (!runtime->loadELF(argv[1])) {
            std::fprintf(stderr, "[gvr] ELF non caricato: %s: %s\n", argv[1], elfLoadFailureReason().c_str());
            return failedStart(runtime, "the game file did not load");
        }
        ps2_syscalls::setProgramArguments(programArguments(argc, argv));
        runtime->setGuestStackArea(0x80000, 0x100000);
        runtime->initGuestHeap(0x10000, 0x80000);

        installGameOverrides(runtime);
        installCheats(runtime);
        installFreeCamera(runtime);
        installVignetteRemoval(runtime);
        installMouseLook(runtime);
        installBlackBoxLoadHook(runtime);

        if (argc >= 3 && argv[2][0] != '\0') useDiscImage(argv[2]);

        runtime->run();

        std::printf("[gvr] run() finito\n");
        // A guest failure ends the run through the game thread; it is reported as a failure.
        const bool failed = runtime->gameThreadFailed.load();
        if (failed) {
            blackBoxFatal("fatal", runtime->gameThreadFailure.c_str());
        } else if (!wasBlackBoxWindowClosed()) {
            blackBoxFatal("stopped", "the game stopped by itself, the window was not closed");
        }
        dumpRuntimeState(-1);
        printTraceReport();
        endProgramNow(failed ? 1 : 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[gvr] eccezione: %s\n", e.what());
        blackBoxFatal("fatal", e.what());
    } catch (...) {
        std::fprintf(stderr, "[gvr] eccezione sconosciuta\n");
        blackBoxFatal("fatal", "unknown C++ exception");
    }
    endProgramNow(1);
}
