// PS2Runtime::initialize and the core wiring: guest memory, the GS, VU1 and IOP callbacks of
// the memory layer, the window and the 48 kHz audio stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "audio/audio_ring.h"
#include "audio/audio_smoothing.h"
#include "film/film_host.h"
#include "gs/gpu_bridge.h"
#include "host/raylib.h"
#include "kernel/game_clock.h"
#include "input/window_input.h"
#include "kernel/ee_scheduler.h"
#include "runtime/audio_callback.h"
#include "runtime/options.h"
#include "runtime/ps2_runtime.h"
#include "vu/vif_dma.h"
#include "vu/vu1_engine.h"
#include "gs/timing_scopes.h"  // the vu1 scope of the external engine

namespace {

// The window opens at this width, and the same value returned by windowWidthForWidescreen tells
// initialize that no resize is needed.
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 448;
constexpr int kStreamBufferFrames = 1024;

// The one audio stream of the process, created the first time initialisation reaches it.
AudioStream audioStream{};

// The widths are the 448-line height times the aspect ratio, rounded down: 448 * 16 / 9 = 796, 448
// * 64 / 27 = 1061, 448 * 32 / 9 = 1592. The super option is tested first, so it wins when the
// wide one is on too.
int windowWidthForWidescreen() {
    if (!optionWidescreenOn()) return kWindowWidth;
    if (optionWidescreenSuper()) return 1592;
    if (optionWidescreenWide()) return 1061;
    return 796;
}

// Leaves without sound, and without an error for the caller, when GVR_MUTO exists (even empty) or
// no device opens.
void startAudioStream() {
    if (std::getenv("GVR_MUTO") != nullptr) return;
    InitAudioDevice();
    if (!IsAudioDeviceReady()) {
        std::printf("[gvr] audio: nessun dispositivo\n");
        return;
    }
    audioSmoothingSwitch.store(static_cast<uint8_t>(initAudioSmoothing()));
    // raylib applies this default only to streams loaded afterwards, so it must come before
    // LoadAudioStream. At 48 kHz, 1024 frames last about 21 ms.
    SetAudioStreamBufferSizeDefault(kStreamBufferFrames);
    // A second initialisation reuses the stream that is already loaded.
    if (!IsAudioStreamValid(audioStream)) audioStream = LoadAudioStream(kAudioRate, 16, 2);
    SetAudioStreamCallback(audioStream, audioStreamCallback);
    PlayAudioStream(audioStream);
    if (const char* volume = std::getenv("GVR_AUDIO_VOLUME")) {
        const double v = std::strtod(volume, nullptr);
        if (v >= 0.0) SetMasterVolume(static_cast<float>(v));
    }
    std::printf("[gvr] audio: flusso a 48 kHz acceso\n");
    std::fflush(stdout);
}

}  // namespace

// The order matters: the core wiring needs the guest memory's buffers, and the steps after
// InitWindow need the window. Each failure, exceptions included, comes back as false; missing
// audio is not a failure.
bool PS2Runtime::initialize(const char* title) {
    try {
        if (!memory.initialize(kRdramSize)) {
            std::cerr << "Failed to initialize PS2 memory" << std::endl;
            return false;
        }
        if (!syncCoreSubsystems()) {
            std::cerr << "Failed to bind runtime core subsystems" << std::endl;
            return false;
        }
        // raylib reads the configuration flags while it creates the window, so they are set before
        // InitWindow.
        SetConfigFlags(FLAG_WINDOW_RESIZABLE);
        InitWindow(kWindowWidth, kWindowHeight, title);
        // The window loop has nothing to draw into without a window: a start without one is a
        // failed start, not a run that shows nothing.
        if (!IsWindowReady()) {
            std::cerr << "Failed to open the game window" << std::endl;
            return false;
        }
        setWindowIconFromLauncher(GetWindowHandle());
        gpuBridgeSetHostQueries({IsWindowReady, GetWindowHandle, nominalVBlankMicroseconds});
        setRendererPaceSource(gpuBridgePaceSource);
        // Film pacing follows the sound: the SPU2's count of frames made.
        setFilmSoundClock([] { return spu2SamplesProduced.load(std::memory_order_relaxed); });
        const int width = windowWidthForWidescreen();
        if (width != kWindowWidth) SetWindowSize(width, kWindowHeight);
        const char* fullscreen = std::getenv("GVR_FULLSCREEN");
        // Only a value that begins with 1 asks for full screen; a hidden window is left as it is.
        if (fullscreen != nullptr && fullscreen[0] == '1' && !IsWindowState(FLAG_WINDOW_HIDDEN))
            toggleBorderlessFullscreen(GetWindowHandle());
        startAudioStream();
        // Asked after startAudioStream, which is what opens the device.
        sfxPlayer.enabled = IsAudioDeviceReady();
        // raylib then waits in EndDrawing, which holds the window loop to at most 60 turns a
        // second.
        SetTargetFPS(60);
        if (panelHooks.init != nullptr) {
            panelHooks.init(this, panelHooks.user);
            // PS2Runtime::run calls the panel's frame and shutdown hooks only while this is set,
            // so it is raised once init has returned.
            panelHooks.initialised = 1;
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to initialize PS2 runtime: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Failed to initialize PS2 runtime: unknown exception" << std::endl;
    }
    return false;
}

// Wires the units to one pair of guest buffers. A repeated call with the same pointers returns
// early and resets nothing; the callbacks capture this, so the runtime must stay at its address
// while the memory layer can call them.
bool PS2Runtime::syncCoreSubsystems() {
    uint8_t* rdram = memory.getRDRAM();
    uint8_t* gsMemory = memory.getGSLocalMemory();
    if (rdram == nullptr || gsMemory == nullptr) return false;
    if (rdram == boundRdram && gsMemory == boundGsMemory) return true;

    gs.attach(gsMemory, kGsLocalMemorySize, memory.gsPrivilegedRegisters());
    gifCollector.setSink([this](const uint8_t* bytes, uint32_t size) { gs.processGifPacket(bytes, size); });
    memory.gifCollectorLink = &gifCollector;
    memory.vsyncHook = [this] { gs.onVSync(); };
    memory.vu1Start = [this](uint32_t startPc, uint32_t top, uint32_t itop) {
        runVu1Microprogram(this, false, startPc, top, itop);
    };
    memory.vu1Continue = [this](uint32_t top, uint32_t itop) {
        runVu1Microprogram(this, true, 0, top, itop);
    };
    memory.vu1Running = [this] { return vu1.cutMidProgram != 0; };
    memory.vu0Start = [this](uint32_t startPc) { runVu0Microprogram(this, vuCallerContext(this), startPc); };
    vu0.reset();
    vu1.reset();
    if (iop) iop->reset();
    // Recorded last, so that the early return above applies only after the whole wiring was done.
    boundRdram = rdram;
    boundGsMemory = gsMemory;
    return true;
}

// Runs VU1 on the external engine when it is bound to this memory, otherwise on the built-in unit.
// Either way the D and T stop bits go both to the caller's context and to vu1StopBits, where
// guestVpuStat finds them.
void runVu1Microprogram(PS2Runtime* runtime, bool resume, uint32_t startPc, uint32_t top,
                        uint32_t itop) {
    R5900Context* ctx = vuCallerContext(runtime);
    // Inside the scheduler the context holds the guest's FBRST, which is published for other
    // threads. Outside it the context is only scratch, so the published word is read instead.
    if (insideScheduler) runtime->vuControlWord.store(ctx->fbrst, std::memory_order_relaxed);
    const uint32_t control = insideScheduler ? ctx->fbrst : runtime->vuControlWord.load(std::memory_order_relaxed);
    constexpr uint32_t kStopBits = vpu::kStatVu1StoppedD | vpu::kStatVu1StoppedT;

    const Vu1EngineHooks& engine = vu1Engine();
    PS2Memory& memory = runtime->memory;
    if (engine.execute != nullptr && engine.vu1Micro != nullptr && engine.vu1Micro == memory.vu1Micro) {
        const ScopedTiming timing(kTimingVu1);
        // A resume is passed to the engine as start address 0xFFFFFFFF; comparePrepare below gets
        // the same marker.
        const uint32_t stat = engine.execute(resume ? 0xFFFFFFFFu : startPc, top, itop, control,
                                             memory.vu1MicroWriteCount.load());
        ctx->vpuStat = (ctx->vpuStat & ~kStopBits) | (stat & kStopBits);
        runtime->vu1StopBits.store(stat & kStopBits, std::memory_order_relaxed);
        return;
    }
    VuUnit& vu1 = runtime->vu1;
    if (memory.vu1Micro == nullptr || memory.vu1Data == nullptr) {
        // Nothing can run without VU1 memory, so stop bits from an earlier run are cleared.
        ctx->vpuStat &= ~kStopBits;
        runtime->vu1StopBits.store(0, std::memory_order_relaxed);
        return;
    }
    vu1.dBitEnable = (control & vpu::kFbrstVu1StopOnD) ? 1 : 0;
    vu1.tBitEnable = (control & vpu::kFbrstVu1StopOnT) ? 1 : 0;
    // The engine comparison sees the program's start and then its PATH1 packets.
    const bool compared = engine.comparePrepare != nullptr && engine.compare != nullptr &&
                          engine.comparePrepare(&vu1, memory.vu1Micro, memory.vu1Data,
                                                memory.vu1MicroWriteCount.load(), resume ? 0xFFFFFFFFu : startPc,
                                                top, itop, control);
    std::vector<std::vector<uint8_t>> captured;
    // The capture pointer refers to a local vector, so the previous target is kept here and put
    // back before the vector is destroyed.
    std::vector<std::vector<uint8_t>>* const outerCapture = path1Capture;
    if (compared) path1Capture = &captured;
    if (resume) {
        vu1.resume(memory.vu1Micro, kVu1MemorySize, memory.vu1Data, kVu1MemorySize, &runtime->gs, &memory,
                   top, itop, kVu1CycleBudget);
    } else {
        vu1.execute(memory.vu1Micro, kVu1MemorySize, memory.vu1Data, kVu1MemorySize, &runtime->gs, &memory,
                    startPc, top, itop, kVu1CycleBudget);
    }
    if (compared) {
        path1Capture = outerCapture;
        engine.compare(&vu1, memory.vu1Data, &captured);
    }
    const uint32_t stop = (vu1.dBitStop ? vpu::kStatVu1StoppedD : 0u) | (vu1.tBitStop ? vpu::kStatVu1StoppedT : 0u);
    // Only bits 9 and 10 (0x600) are replaced: 0x604 with a D stop alone becomes 0x204.
    ctx->vpuStat = (ctx->vpuStat & ~kStopBits) | stop;
    runtime->vu1StopBits.store(stop, std::memory_order_relaxed);
}

// VU1's stop bits come from the atomic because a run on the VIF worker writes them to a scratch
// context, not the guest's. With 0x202 in the context and 0x400 in the atomic the result is 0x402.
uint32_t guestVpuStat(const PS2Runtime* runtime, const R5900Context* ctx) {
    constexpr uint32_t kStopBits = vpu::kStatVu1StoppedD | vpu::kStatVu1StoppedT;
    return (ctx->vpuStat & ~kStopBits) | (runtime->vu1StopBits.load(std::memory_order_relaxed) & kStopBits);
}

// Does not return null: inside the scheduler, the main context stands in when there is no
// scheduler or no current thread.
R5900Context* vuCallerContext(PS2Runtime* runtime) {
    if (insideScheduler) {
        EeScheduler* scheduler = runtime->scheduler();
        R5900Context* ctx = scheduler != nullptr ? scheduler->currentContext() : nullptr;
        return ctx != nullptr ? ctx : &runtime->mainContext;
    }
    // Off the game thread only the VIF worker runs VU1, so this context has one user.
    static R5900Context scratch{};
    return &scratch;
}

// Copies the context's VU0 registers into the unit, runs it, and copies them back. With a null
// context or no VU0 memory it returns before changing anything.
void runVu0Microprogram(PS2Runtime* runtime, R5900Context* ctx, uint32_t startPc) {
    PS2Memory& memory = runtime->memory;
    if (ctx == nullptr || memory.vu0Micro == nullptr || memory.vu0Data == nullptr) return;
    VuUnit& vu0 = runtime->vu0;
    runtime->vuControlWord.store(ctx->fbrst, std::memory_order_relaxed);
    // VU0's registers are the context's: in before the run, back after it.
    std::memcpy(vu0.vf, ctx->vf, sizeof vu0.vf);
    // Sign extension: 0xFFFF (-1) becomes 0xFFFFFFFF in the unit; the way back keeps the low 16
    // bits.
    for (int n = 0; n < 16; ++n) vu0.vi[n] = static_cast<uint32_t>(static_cast<int32_t>(ctx->vi[n]));
    std::memcpy(vu0.acc, &ctx->vu0Acc, sizeof vu0.acc);
    vu0.q = ctx->vu0Q;
    vu0.p = ctx->vu0P;
    vu0.i = ctx->vu0I;
    // The unit has one R, taken as raw bits from lane x; the copy back writes it to all four
    // lanes, so x holds it for the next run.
    std::memcpy(&vu0.r, &ctx->vu0R.x, 4);
    vu0.macFlag = ctx->vu0Mac;
    vu0.clipFlag = ctx->vu0Clip;
    vu0.statusFlag = ctx->vu0Status;
    vu0.dBitEnable = (ctx->fbrst & vpu::kFbrstVu0StopOnD) ? 1 : 0;
    vu0.tBitEnable = (ctx->fbrst & vpu::kFbrstVu0StopOnT) ? 1 : 0;
    // kVu0Continue is a marker, not an address. Registers are copied in for a resume too, so what
    // the guest changed since the last run takes effect.
    if (startPc == kVu0Continue) {
        vu0.resume(memory.vu0Micro, kVu0MemorySize, memory.vu0Data, kVu0MemorySize, &runtime->gs, &memory, 0,
                   ctx->vu0Itop, kVu0CycleBudget);
    } else {
        vu0.execute(memory.vu0Micro, kVu0MemorySize, memory.vu0Data, kVu0MemorySize, &runtime->gs, &memory,
                    startPc, 0, ctx->vu0Itop, kVu0CycleBudget);
    }
    std::memcpy(ctx->vf, vu0.vf, sizeof vu0.vf);
    for (int n = 0; n < 16; ++n) ctx->vi[n] = static_cast<int16_t>(vu0.vi[n]);
    std::memcpy(&ctx->vu0Acc, vu0.acc, sizeof vu0.acc);
    ctx->vu0Q = vu0.q;
    ctx->vu0P = vu0.p;
    ctx->vu0I = vu0.i;
    float r;
    std::memcpy(&r, &vu0.r, 4);
    ctx->vu0R = Vec4f{r, r, r, r};
    ctx->vu0Mac = vu0.macFlag;
    ctx->vu0Clip = vu0.clipFlag;
    ctx->vu0Status = static_cast<uint16_t>(vu0.statusFlag);
    ctx->vu0Tpc = vu0.pc;
    constexpr uint32_t kStopBits = vpu::kStatVu0StoppedD | vpu::kStatVu0StoppedT;
    // Replaces only VU0's bits 1 and 2 (mask 0x6); VU1's stop bits in the same word stay.
    ctx->vpuStat = (ctx->vpuStat & ~kStopBits) | (vu0.dBitStop ? vpu::kStatVu0StoppedD : 0u) |
                   (vu0.tBitStop ? vpu::kStatVu0StoppedT : 0u);
}
