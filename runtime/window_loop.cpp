// PS2Runtime::run: the per-run resets, the start of GameThread, and the window loop on the main
// thread that shows the GS display picture at 4:3 on black, feeds the black box and the
// screenshots, runs the panel's frame hook and the function keys, and shuts down in order.
#include "runtime/window_loop.h"

#include "gs/gpu_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "film/film_player.h"
#include "gs/gs_diagnostics.h"
#include "input/window_input.h"
#include "kernel/ee_scheduler.h"
#include "kernel/sif_commands.h"
#include "kernel/sound_remote.h"
#include "panel/black_box.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "vu/vu_unit.h"

std::atomic<uint64_t> presentedFrameCount{0};
std::atomic<bool> screenshotRequested{false};

namespace {

constexpr uint32_t kStackPointer = 0x01FFFFF0;
constexpr uint32_t kDefaultDrawWidth = 640;
constexpr uint32_t kDefaultDrawHeight = 448;

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Prints a text with no line end of its own and keeps it as one engine-log entry.
void logText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    engineLogAppend(text);
}

// The loop's state kept between turns and between runs.
struct WindowLoopState {
    std::vector<uint8_t> displayPixels;
    std::vector<uint8_t> staging = std::vector<uint8_t>(kStagingBytes, 0);
    int64_t captureVblank = -1;
    bool captureTaken = false;
    uint32_t pictureWidth = 0;
    uint32_t pictureHeight = 0;
    bool pictureReady = false;
    // External renderer: the vblank of the last frame accounted without a count of frames shown,
    // the frames already handed to the black box, and the picture grabbed for it.
    int64_t framelessVblank = -1;
    uint64_t externalFramesPassed = 0;
    std::vector<uint8_t> rendererSnapshot;

    std::string screenshotPrefix;
    double screenshotInterval = 5.0;
    double nextScreenshotNs = 0.0;
    int screenshotNumber = 0;

    bool statistics = false;
    int64_t reportStart = 0;
    int64_t lastTurn = 0;
    bool reportStarted = false;
    double longestGapMs = 0.0;
    int32_t turns = 0;
};

WindowLoopState& loopState() {
    static WindowLoopState state = [] {
        WindowLoopState s;
        if (const char* prefix = std::getenv("GVR_FOTO")) s.screenshotPrefix = prefix;
        if (const char* every = std::getenv("GVR_FOTO_OGNI")) s.screenshotInterval = std::atof(every);
        s.nextScreenshotNs = static_cast<double>(nowNanoseconds()) + s.screenshotInterval * 1e9;
        s.statistics = std::getenv("GVR_TEMPI") != nullptr;
        return s;
    }();
    return state;
}

// The GS display picture of the latest vblank: captured from the back end once per new vblank,
// then fetched as rows of width x 4 bytes.
void captureDisplayPicture(PS2Runtime& runtime) { runtime.gs.captureDisplayFrame(); }
bool fetchDisplayPicture(PS2Runtime& runtime, std::vector<uint8_t>& pixels, uint32_t& width,
                         uint32_t& height, uint32_t& frameBase) {
    return runtime.gs.fetchDisplayFrame(pixels, &width, &height, &frameBase, nullptr, nullptr);
}

void fillMagenta(Texture2D texture) {
    Image image = GenImageColor(kPictureTextureWidth, kPictureTextureHeight, MAGENTA);
    UpdateTexture(texture, image.data);
    UnloadImage(image);
}

void takeScreenshot(WindowLoopState& s, PS2Runtime& runtime, uint32_t w, uint32_t h,
                    uint32_t frameBase) {
    if (s.screenshotPrefix.empty()) return;
    const double now = static_cast<double>(nowNanoseconds());
    const bool requested = screenshotRequested.exchange(false);
    if (!requested && !(s.screenshotInterval > 0.0 && now >= s.nextScreenshotNs)) return;
    const size_t bytes = size_t{w} * h * 4;
    if (s.displayPixels.empty() || w == 0 || h == 0 || s.displayPixels.size() < bytes) return;
    s.nextScreenshotNs = now + s.screenshotInterval * 1e9;

    std::vector<uint8_t> copy(s.displayPixels.begin(), s.displayPixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    for (size_t i = 3; i < copy.size(); i += 4) copy[i] = 0xFF;
    ++s.screenshotNumber;
    char name[512];
    std::snprintf(name, sizeof name, "%s_%02d.png", s.screenshotPrefix.c_str(), s.screenshotNumber);
    Image image{copy.data(), static_cast<int>(w), static_cast<int>(h), 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    const bool saved = ExportImage(image, name);
    if (std::getenv("GVR_FOTO_VRAM") != nullptr) {
        char vramName[512];
        std::snprintf(vramName, sizeof vramName, "%s_%02d.vram", s.screenshotPrefix.c_str(), s.screenshotNumber);
        if (FILE* f = std::fopen(vramName, "wb")) {
            // A copy taken with the back end's workers at a sync point: they draw into this
            // memory on their own threads.
            runtime.gs.snapshotLocalMemory();
            runtime.gs.withLocalMemorySnapshot([f](const uint8_t* data, size_t size) {
                if (data != nullptr) std::fwrite(data, 1, size, f);
            });
            std::fclose(f);
        }
    }
    std::printf("[gvr] foto %s %ux%u fbp=0x%x: %s\n", name, w, h, frameBase, saved ? "salvata" : "ERRORE");
    std::fflush(stdout);
}

void reportTurn(WindowLoopState& s) {
    if (!s.statistics) return;
    const int64_t now = nowNanoseconds();
    if (!s.reportStarted) {
        s.reportStart = s.lastTurn = now;
        s.reportStarted = true;
    }
    const double gapMs = static_cast<double>(now - s.lastTurn) / 1e6;
    s.longestGapMs = std::max(s.longestGapMs, gapMs);
    ++s.turns;
    s.lastTurn = now;
    const double seconds = static_cast<double>(now - s.reportStart) / 1e9;
    if (seconds >= 5.0) {
        std::fprintf(stderr, "[window] %.1f turns/s, longest %.0f ms, %s%s\n", s.turns / seconds,
                     s.longestGapMs, IsWindowFocused() ? "focused" : "not focused",
                     IsWindowMinimized() ? ", minimized" : "");
        s.reportStart = now;
        s.turns = 0;
        s.longestGapMs = 0.0;
    }
}

// The GS picture of one turn (no external renderer here): at most one capture, fetch and
// upload per new vblank; other turns redraw the texture. Returns the draw size.
void pictureFromGs(WindowLoopState& s, PS2Runtime& runtime, Texture2D texture, int64_t vblank,
                   uint32_t& drawWidth, uint32_t& drawHeight) {
    if (s.captureTaken && vblank == s.captureVblank && s.pictureReady) {
        drawWidth = s.pictureWidth != 0 ? s.pictureWidth : kDefaultDrawWidth;
        drawHeight = s.pictureHeight != 0 ? s.pictureHeight : kDefaultDrawHeight;
        return;
    }
    if (!s.captureTaken || vblank != s.captureVblank) {
        captureDisplayPicture(runtime);
        s.captureVblank = vblank;
        s.captureTaken = true;
    }
    s.displayPixels.clear();
    uint32_t w = 0, h = 0, frameBase = 0;
    if (!fetchDisplayPicture(runtime, s.displayPixels, w, h, frameBase)) {
        fillMagenta(texture);
        s.pictureWidth = kDefaultDrawWidth;
        s.pictureHeight = kDefaultDrawHeight;
        s.pictureReady = true;
        drawWidth = kDefaultDrawWidth;
        drawHeight = kDefaultDrawHeight;
        return;
    }
    s.pictureWidth = w;
    s.pictureHeight = h;
    presentedFrameCount.fetch_add(1);
    if (!s.displayPixels.empty() && s.displayPixels.size() >= size_t{w} * h * 4)
        blackBoxCaptureFrame(s.displayPixels.data(), w, h);
    else
        blackBoxCaptureFrame(nullptr, 0, 0);  // presented without a picture at hand
    takeScreenshot(s, runtime, w, h, frameBase);
    copyFrameToStaging(s.displayPixels, w, h, s.staging.data());
    UpdateTexture(texture, s.staging.data());
    s.pictureReady = true;
    drawWidth = w;
    drawHeight = std::max<uint32_t>(h, 1);
}

// The external renderer presents the frames itself: the loop draws no picture (draw width 0) and
// only accounts the frames it has shown, each handed to the black box, the newest with its
// picture when the black box records (at most 60 frames a turn; older ones are dropped).
void framesFromRenderer(WindowLoopState& s, int64_t vblank, uint32_t& drawWidth, uint32_t& drawHeight) {
    drawWidth = drawHeight = 0;
    uint64_t n = 0;
    if (!gpuBridgeFramesShown(&n)) {
        if (vblank != s.framelessVblank) {
            s.framelessVblank = vblank;
            presentedFrameCount.fetch_add(1);
            blackBoxCaptureFrame(nullptr, 0, 0);
        }
        return;
    }
    if (n > s.externalFramesPassed + 60) s.externalFramesPassed = n - 60;
    bool grabbed = false;
    uint32_t sw = 0, sh = 0;
    if (s.externalFramesPassed < n) grabbed = isBlackBoxOn() && gpuBridgeGrabFrame(s.rendererSnapshot, &sw, &sh);
    for (; s.externalFramesPassed < n; ++s.externalFramesPassed) {
        presentedFrameCount.fetch_add(1);
        const bool last = s.externalFramesPassed + 1 == n;
        if (grabbed && last && s.rendererSnapshot.size() >= size_t{sw} * sh * 4)
            blackBoxCaptureFrame(s.rendererSnapshot.data(), sw, sh);
        else blackBoxCaptureFrame(nullptr, 0, 0);
    }
}

void handleKeys() {
    if (IsKeyPressed(KEY_F3)) requestGsFrameDump();
    const bool altEnter = IsKeyPressed(KEY_ENTER) && (IsKeyDown(KEY_LEFT_ALT) || IsKeyDown(KEY_RIGHT_ALT));
    if (IsKeyPressed(KEY_F11) || altEnter) toggleBorderlessFullscreen(GetWindowHandle());
    if (IsKeyPressed(KEY_F6)) toggleVu1ExactCheck();
    if (IsKeyPressed(KEY_F7)) gpuBridgeToggleWireframe();
}

}  // namespace

Rectangle pictureRectangle(int screenWidth, int screenHeight) {
    const float w = static_cast<float>(screenWidth);
    const float h = static_cast<float>(screenHeight);
    const float dh = std::min(w * 3.0f * 0.25f, h);
    const float dw = dh * 4.0f / 3.0f;
    return Rectangle{(w - dw) * 0.5f, (h - dh) * 0.5f, dw, dh};
}

void copyFrameToStaging(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                        uint8_t* staging) {
    std::memset(staging, 0, kStagingBytes);
    if (pixels.empty() || width == 0 || height == 0) return;
    const size_t rows = std::min<uint32_t>(height, kPictureTextureHeight);
    const size_t rowBytes = size_t{std::min<uint32_t>(width, kPictureTextureWidth)} * 4;
    const size_t sourcePitch = size_t{width} * 4;
    constexpr size_t kStagingPitch = size_t{kPictureTextureWidth} * 4;
    for (size_t r = 0; r < rows; ++r) {
        const size_t from = r * sourcePitch;
        const size_t to = r * kStagingPitch;
        if (from + rowBytes > pixels.size() || to + rowBytes > kStagingBytes) break;
        std::memcpy(staging + to, pixels.data() + from, rowBytes);
    }
}

void drawPicture(Texture2D texture, uint32_t drawWidth, uint32_t drawHeight) {
    ClearBackground(BLACK);
    if (drawWidth == 0) return;
    const Rectangle source{0.0f, 0.0f, static_cast<float>(drawWidth), static_cast<float>(drawHeight)};
    DrawTexturePro(texture, source, pictureRectangle(GetScreenWidth(), GetScreenHeight()),
                   Vector2{0.0f, 0.0f}, 0.0f, WHITE);
}

void PS2Runtime::run() {
    stopRequested = false;
    gameThreadFailed = false;
    gameThreadFailure.clear();
    resetSifCommandState();
    if (iop) iop->reset();
    resetSdRemoteState();
    resetFilmPlayback();
    writeKernelTablesToRam(memory.getRDRAM());

    mainContext.gpr[reg::a0] = Gpr128{};
    mainContext.gpr[reg::a1] = Gpr128{};
    mainContext.gpr[reg::sp] = Gpr128{};
    mainContext.gpr[reg::sp].d[0] = kStackPointer;
    lastGuestPc = mainContext.pc;
    lastGuestRa = mainContext.gpr[reg::ra].w[0];
    lastGuestSp = kStackPointer;
    lastGuestGp = mainContext.gpr[reg::gp].w[0];
    {
        std::ostringstream line;
        line << "Starting execution at address 0x" << std::hex << mainContext.pc;
        logText(line.str());
    }

    Image blank = GenImageColor(kPictureTextureWidth, kPictureTextureHeight, BLANK);
    Texture2D texture = LoadTextureFromImage(blank);
    UnloadImage(blank);

    std::atomic<bool> finished{false};
    std::thread gameThread;
    try {
        // GameThread needs a deep stack for guest call chains; the standard thread only waits
        // for the thread that carries it.
        gameThread = std::thread([this, &finished] {
            try {
                runOnHostThreadWithStack(kGameThreadStackBytes, [this, &finished] { GameThread(this, &finished); });
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Error during program execution: %s\n", e.what());
                std::fflush(stderr);
                gameThreadFailure = e.what();
                gameThreadFailed = true;
                finished.store(true, std::memory_order_release);
            }
        });
    } catch (const std::system_error&) {
        UnloadTexture(texture);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }

    WindowLoopState& s = loopState();
    bool windowClosed = false;
    std::exception_ptr failure;
    try {
        while (true) {
            if (stopRequested || finished.load(std::memory_order_acquire)) break;
            reportTurn(s);
            const int64_t vblank = schedulerPtr_ != nullptr ? static_cast<int64_t>(schedulerPtr_->vblankCount()) : 0;
            uint32_t drawWidth = 0, drawHeight = 0;
            if (gpuBridgeDrawsFrames()) framesFromRenderer(s, vblank, drawWidth, drawHeight);
            else pictureFromGs(s, *this, texture, vblank, drawWidth, drawHeight);

            BeginDrawing();
            drawPicture(texture, drawWidth, drawHeight);
            if (panelHooks.initialised && panelHooks.frame != nullptr) panelHooks.frame(this, panelHooks.user);
            EndDrawing();
            pollMouseAndFocus();
            handleKeys();
            if (WindowShouldClose()) {
                windowClosed = true;
                break;
            }
        }
    } catch (...) {
        // The game thread still runs: stop and join it before the exception goes on.
        failure = std::current_exception();
    }

    if (windowClosed) {
        blackBoxWindowClosed();
        logText("[run] window close requested, breaking out of loop");
    }
    requestStop();
    if (gameThread.joinable()) gameThread.join();
    gpuBridgeClose();
    stopHdFilmAndWait();
    if (panelHooks.initialised && panelHooks.shutdown != nullptr) {
        panelHooks.shutdown(this, panelHooks.user);
        panelHooks.initialised = 0;
    }
    UnloadTexture(texture);
    CloseWindow();
    logText("[run] exiting loop");
    if (failure) std::rethrow_exception(failure);
}
