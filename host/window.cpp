// The window and the frame: creation with the configuration flags, the renderer (OpenGL, else
// SDL's software renderer), BeginDrawing/EndDrawing with presentation, frame pacing and event
// polling, and the small window services (size, state, cursor, clipboard, monitor).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/detail/input_state.h"
#include "host/detail/owned_windows.h"
#include "host/detail/render_backend.h"
#include "host/host_window.h"
#include "host/raylib.h"
#include "host/rlgl.h"

namespace gvr_host::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The one window and what belongs to it. `window` and `renderer` are set together by createWindow
// and cleared together by CloseWindow, so a function that finds a renderer may use the window as
// well.
struct WindowState {
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderBackend> renderer;
    unsigned int configFlags = 0;
    // 0 means that no key closes the window.
    int exitKey = KEY_ESCAPE;
    bool closeRequested = false;
    // Zero means no pacing.
    Clock::duration targetFrame{0};
    // The end of the previous frame or, for the first one, the moment of its BeginDrawing.
    Clock::time_point frameStart{};
    bool frameStarted = false;
    float frameTime = 0.0f;
    // Backs the pointer that GetClipboardText hands out.
    std::string clipboard;
    // Indexed by raylib's cursor number, created on first use and freed in CloseWindow.
    SDL_Cursor* cursors[11] = {};
    // -1 matches no cursor number, so the first SetMouseCursor is carried out even for cursor 0.
    int currentCursor = -1;
    std::thread::id owner;  // the thread that opened the window
};

// Built on first use, so SetConfigFlags, SetExitKey and SetTargetFPS can store their values before
// InitWindow.
WindowState& win() {
    static WindowState state;
    return state;
}

// Read from any thread: GetWindowHandle and IsWindowReady.
std::atomic<SDL_Window*> publishedWindow{nullptr};

// InitWindow and CloseWindow pass this same mask, because SDL counts the starts and stops of each
// subsystem.
constexpr Uint32 kVideoSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER;

// The window's state as raylib's configuration flags.
unsigned int currentWindowFlags() {
    const WindowState& w = win();
    if (!w.window) return 0;
    const Uint32 sdl = SDL_GetWindowFlags(w.window);
    // These three are carried over as requested. The rest is read from SDL, so a window the user
    // has maximised or minimised since is reported as it is now.
    unsigned int flags = w.configFlags & (FLAG_VSYNC_HINT | FLAG_WINDOW_ALWAYS_RUN | FLAG_WINDOW_HIGHDPI);
    if (sdl & SDL_WINDOW_HIDDEN) flags |= FLAG_WINDOW_HIDDEN;
    if (sdl & SDL_WINDOW_RESIZABLE) flags |= FLAG_WINDOW_RESIZABLE;
    if (sdl & SDL_WINDOW_BORDERLESS) flags |= FLAG_WINDOW_UNDECORATED;
    if (sdl & SDL_WINDOW_MINIMIZED) flags |= FLAG_WINDOW_MINIMIZED;
    if (sdl & SDL_WINDOW_MAXIMIZED) flags |= FLAG_WINDOW_MAXIMIZED;
    // SDL's desktop full screen mode contains this bit as well, so both kinds of full screen
    // count.
    if (sdl & SDL_WINDOW_FULLSCREEN) flags |= FLAG_FULLSCREEN_MODE;
    if (!(sdl & SDL_WINDOW_INPUT_FOCUS)) flags |= FLAG_WINDOW_UNFOCUSED;
    return flags;
}

void handleEvent(const SDL_Event& event) {
    WindowState& w = win();
    SDL_Event e = event;
    // An event claimed here goes no further: it neither asks the game to close nor reaches the
    // input state.
    if (ownedWindowsEvent(e, w.window)) return;
    if (e.type == SDL_QUIT) {
        // Only a request is noted. The window stays open until the game sees it through
        // WindowShouldClose and calls CloseWindow.
        w.closeRequested = true;
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
        w.closeRequested = true;
    }
    inputHandleEvent(e);
    // Buttons can go up or down while the window is hidden or without focus and send it no event,
    // so their state is synchronised once it is back.
    if (e.type == SDL_WINDOWEVENT && w.window && e.window.windowID == SDL_GetWindowID(w.window) &&
        (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
         e.window.event == SDL_WINDOWEVENT_SHOWN))
        inputSyncMouseButtons(w.window);
}

// Runs once per frame, from EndDrawing. Events have to be handled between inputBeginFrame and
// inputEndFrame, and the exit key is looked up only after the frame's input is complete.
void pollEvents() {
    WindowState& w = win();
    inputBeginFrame();
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(e);
    ownedWindowsPump(w.window);
    // A minimised window slows the loop down to the events it gets (at least one frame every
    // 100 ms), unless it was asked to run always. Each frame is still published, so that what is
    // released or lost while minimised (keys, buttons, the focus) reaches the game and the
    // frame's own steps at once.
    if (w.window && !(w.configFlags & FLAG_WINDOW_ALWAYS_RUN) && !w.closeRequested &&
        (SDL_GetWindowFlags(w.window) & SDL_WINDOW_MINIMIZED)) {
        // SDL_WaitEventTimeout takes the event off the queue, so it must be handled here before
        // the rest is drained. When the 100 ms pass without one, the frame simply goes on.
        if (SDL_WaitEventTimeout(&e, 100)) {
            handleEvent(e);
            while (SDL_PollEvent(&e)) handleEvent(e);
        }
        ownedWindowsPump(w.window);
    }
    inputEndFrame(w.window, currentWindowFlags());
    if (w.exitKey != 0 && IsKeyPressed(w.exitKey)) w.closeRequested = true;
}

// Leaves either both a window and a renderer or neither, which lets InitWindow try again without
// OpenGL. A second window is needed for that, since SDL_WINDOW_OPENGL is chosen at creation.
bool createWindow(int width, int height, const char* title, bool withGl) {
    WindowState& w = win();
    Uint32 flags = (w.configFlags & FLAG_WINDOW_HIDDEN) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (w.configFlags & FLAG_WINDOW_RESIZABLE) flags |= SDL_WINDOW_RESIZABLE;
    if (w.configFlags & FLAG_WINDOW_UNDECORATED) flags |= SDL_WINDOW_BORDERLESS;
    if (w.configFlags & FLAG_WINDOW_HIGHDPI) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (w.configFlags & FLAG_FULLSCREEN_MODE) flags |= SDL_WINDOW_FULLSCREEN;
    if (withGl) {
        flags |= SDL_WINDOW_OPENGL;
        // SDL applies these attributes when the window and context are created, so they must be
        // set before SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    w.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                width, height, flags);
    if (!w.window) return false;
    w.renderer = withGl ? makeOpenGlBackend(w.window) : makeSoftwareBackend(w.window);
    // The window can open and the renderer still fail, so the window is taken down again.
    if (!w.renderer) {
        SDL_DestroyWindow(w.window);
        w.window = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// Null before a window is open and after it is closed; callers have to check.
RenderBackend* renderer() { return win().renderer.get(); }

void setSdlHints() {
    // Behave as a plain windowing library: no SIGINT/SIGTERM handlers of SDL's own, gamepads
    // read while the window is in the background.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}

// InitWindow stores `owner` before it publishes the window, so a thread that sees a published
// pointer also sees the right owner. The pointer must therefore be tested first, as the && does.
bool onWindowThread() {
    return publishedWindow.load() != nullptr && std::this_thread::get_id() == win().owner;
}

// Answers only on the window's own thread, since it asks SDL for live state. On false, `flags` is
// left untouched.
bool windowFlagsNow(unsigned int& flags) {
    const WindowState& w = win();
    if (!publishedWindow.load() || std::this_thread::get_id() != w.owner) return false;
    flags = currentWindowFlags();
    return true;
}

}  // namespace gvr_host::detail

namespace gvr_host {

const char* rendererName() {
    auto* r = detail::renderer();
    return r ? r->name() : "none";
}

bool rendererIsOpenGl() {
    auto* r = detail::renderer();
    return r && r->isOpenGl();
}

// The batch is flushed first, so that shapes drawn so far but still queued are part of the
// picture.
bool readScreenPixels(std::vector<unsigned char>& rgba, int& width, int& height) {
    auto* r = detail::renderer();
    if (!r) return false;
    detail::batchFlush();
    return r->readPixels(rgba, width, height);
}

}  // namespace gvr_host

using gvr_host::detail::win;

extern "C" {

// Flags add up over several calls until CloseWindow clears them. Those that shape the window are
// read by createWindow, while FLAG_WINDOW_ALWAYS_RUN is read by pollEvents in each frame.
void SetConfigFlags(unsigned int flags) { win().configFlags |= flags; }

void InitWindow(int width, int height, const char* title) {
    auto& w = win();
    if (w.window) return;
    // Goes before SDL_InitSubSystem, as SDL looks at such hints while it starts up.
    gvr_host::detail::setSdlHints();
    if (SDL_InitSubSystem(gvr_host::detail::kVideoSubsystems) != 0) {
        std::fprintf(stderr, "WARNING: SYSTEM: Failed to initialize video: %s\n", SDL_GetError());
        return;
    }
    // The software attempt runs only if the OpenGL one failed, and the error printed below is that
    // of the last attempt.
    if (!gvr_host::detail::createWindow(width, height, title, true) &&
        !gvr_host::detail::createWindow(width, height, title, false)) {
        std::fprintf(stderr, "WARNING: SYSTEM: Failed to open the window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(gvr_host::detail::kVideoSubsystems);
        return;
    }
    w.owner = std::this_thread::get_id();
    // Cleared here and not in CloseWindow: WindowShouldClose stays true after closing until a new
    // window opens.
    w.closeRequested = false;
    w.frameStarted = false;
    w.frameTime = 0.0f;
    gvr_host::detail::batchReset();
    gvr_host::detail::inputOpen(w.window, gvr_host::detail::currentWindowFlags());
    // Published last, so that another thread that finds the window also finds its owner and input
    // already set up.
    gvr_host::detail::publishedWindow.store(w.window);
    std::fprintf(stderr, "INFO: DISPLAY: window %dx%d, %s\n", width, height,
                 w.renderer->name());
}

bool IsWindowReady(void) { return gvr_host::detail::publishedWindow.load() != nullptr; }

// The order matters: the published pointer goes first, so other threads stop seeing the window
// before it is destroyed. Cursors are freed while SDL's video is still running, and the renderer
// goes before the window it draws to.
void CloseWindow(void) {
    auto& w = win();
    if (!w.window) return;
    gvr_host::detail::ownedWindowsCloseAll();
    gvr_host::detail::publishedWindow.store(nullptr);
    gvr_host::detail::inputClose();
    gvr_host::detail::batchReset();
    for (SDL_Cursor*& c : w.cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    w.currentCursor = -1;
    w.renderer.reset();
    SDL_DestroyWindow(w.window);
    w.window = nullptr;
    SDL_QuitSubSystem(gvr_host::detail::kVideoSubsystems);
    // Back to the defaults, so that the next InitWindow does not inherit this window's settings.
    w.configFlags = 0;
    w.exitKey = KEY_ESCAPE;
    w.targetFrame = {};
}

bool WindowShouldClose(void) { return win().closeRequested; }

void SetWindowSize(int width, int height) {
    if (win().window) SDL_SetWindowSize(win().window, width, height);
}

void SetWindowIcon(Image image) {
    auto* window = win().window;
    if (!window || !image.data || image.format != PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 || image.width <= 0 ||
        image.height <= 0)
        return;
    // The surface borrows the image's pixels: 32 is bits per pixel, and a row takes width * 4
    // bytes, 128 for a 32 pixel icon. Freeing the surface leaves image.data to the caller.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.data, image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);  // SDL keeps its own copy
    SDL_FreeSurface(surface);
}

bool IsWindowFullscreen(void) {
    auto* window = win().window;
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
}

// The size is in SDL's window units, which on a high-DPI window can be fewer than the pixels
// drawn; GetWindowScaleDPI gives the ratio. Without a window the result is 0.
int GetScreenWidth(void) {
    int width = 0;
    if (win().window) SDL_GetWindowSize(win().window, &width, nullptr);
    return width;
}

int GetScreenHeight(void) {
    int height = 0;
    if (win().window) SDL_GetWindowSize(win().window, nullptr, &height);
    return height;
}

void* GetWindowHandle(void) { return gvr_host::detail::publishedWindow.load(); }

Vector2 GetWindowScaleDPI(void) {
    auto* window = win().window;
    if (!window || !(win().configFlags & FLAG_WINDOW_HIGHDPI)) return {1.0f, 1.0f};
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    // Only OpenGL is asked. With the software renderer dw and dh stay 0, and the check below turns
    // that into a scale of 1. A window of 800x600 with a drawable of 1600x1200 gives 2.0 both
    // ways.
    if (win().renderer && win().renderer->isOpenGl()) SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return {1.0f, 1.0f};
    return {static_cast<float>(dw) / w, static_cast<float>(dh) / h};
}

int GetCurrentMonitor(void) {
    auto* window = win().window;
    const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    // SDL reports failure with a negative index, which becomes the first display.
    return index < 0 ? 0 : index;
}

int GetMonitorWidth(int monitor) {
    SDL_DisplayMode mode;
    return SDL_GetCurrentDisplayMode(monitor, &mode) == 0 ? mode.w : 0;
}

int GetMonitorHeight(int monitor) {
    SDL_DisplayMode mode;
    return SDL_GetCurrentDisplayMode(monitor, &mode) == 0 ? mode.h : 0;
}

void SetExitKey(int key) { win().exitKey = key; }

void SetTargetFPS(int fps) {
    using namespace std::chrono;
    using Clock = gvr_host::detail::Clock;
    // 60 gives a frame of about 16.7 ms; 0 or a negative number turns pacing off and avoids the
    // division by zero.
    win().targetFrame = fps < 1 ? Clock::duration{0}
                                : duration_cast<Clock::duration>(duration<double>(1.0 / fps));
}

float GetFrameTime(void) { return win().frameTime; }

const char* GetClipboardText(void) {
    auto& w = win();
    char* text = SDL_GetClipboardText();
    // Copied so that SDL's buffer can be freed at once. The returned pointer holds until the next
    // call, which overwrites the string.
    w.clipboard = text ? text : "";
    SDL_free(text);
    return w.clipboard.c_str();
}

void SetClipboardText(const char* text) { SDL_SetClipboardText(text ? text : ""); }

void EnableCursor(void) {
    // Leaving relative mode does not undo an earlier HideCursor, so the cursor is also shown
    // explicitly.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
}

void DisableCursor(void) { SDL_SetRelativeMouseMode(SDL_TRUE); }

void ShowCursor(void) { SDL_ShowCursor(SDL_ENABLE); }

void HideCursor(void) { SDL_ShowCursor(SDL_DISABLE); }

void SetMouseCursor(int cursor) {
    auto& w = win();
    // Asking for the cursor already in use returns early, so a game may call this every frame.
    if (!w.window || cursor < 0 || cursor > MOUSE_CURSOR_NOT_ALLOWED || cursor == w.currentCursor)
        return;
    // Indexed by raylib's cursor numbers, of which 0 (default) and 1 (arrow) share a shape. It has
    // to match the length of WindowState::cursors.
    static constexpr SDL_SystemCursor kSystem[11] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND,    SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW,
        SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO};
    if (!w.cursors[cursor]) w.cursors[cursor] = SDL_CreateSystemCursor(kSystem[cursor]);
    if (w.cursors[cursor]) SDL_SetCursor(w.cursors[cursor]);
    w.currentCursor = cursor;
}

void BeginDrawing(void) {
    auto& w = win();
    if (!w.renderer) return;
    // Needed for the first frame only; after that EndDrawing sets the start.
    if (!w.frameStarted) {
        w.frameStart = gvr_host::detail::Clock::now();
        w.frameStarted = true;
    }
    gvr_host::detail::batchReset();
    int width = 0, height = 0;
    // Read anew each frame, so that a resized window is drawn at its new size.
    SDL_GetWindowSize(w.window, &width, &height);
    w.renderer->beginFrame(width, height);
    // batchReset leaves the culling flag alone, so a frame that ended with culling off would
    // otherwise pass that on.
    rlEnableBackfaceCulling();
}

void EndDrawing(void) {
    auto& w = win();
    if (!w.renderer) return;
    // The queued shapes are drawn under the scissor rectangle they were meant for; only then is it
    // switched off, so it does not reach into the next frame.
    gvr_host::detail::batchFlush();
    w.renderer->setScissor(false, 0, 0, 0, 0);
    w.renderer->present();
    // Pace: the frame lasts at least the target time, counted from the previous frame's end.
    const auto now = gvr_host::detail::Clock::now();
    // With a 16.7 ms target, a frame finished after 10 ms sleeps for the remaining 6.7; one that
    // took 20 ms does not sleep.
    if (w.frameStarted && w.targetFrame.count() > 0 && now - w.frameStart < w.targetFrame)
        std::this_thread::sleep_until(w.frameStart + w.targetFrame);
    // Read again after the sleep, so the frame time includes the wait. The same instant starts the
    // next frame, which leaves no gap between two measurements.
    const auto end = gvr_host::detail::Clock::now();
    if (w.frameStarted)
        w.frameTime = std::chrono::duration<float>(end - w.frameStart).count();
    w.frameStart = end;
    w.frameStarted = true;
    // Comes after the time is taken, so handling events, including the wait of a minimised window,
    // counts towards the next frame.
    gvr_host::detail::pollEvents();
}

void ClearBackground(Color color) {
    if (auto* r = gvr_host::detail::renderer()) {
        // Shapes queued before the clear must be drawn before it, or they would appear on top of
        // the new background.
        gvr_host::detail::batchFlush();
        r->clear(color);
    }
}

// The memory is zeroed.
void* MemAlloc(unsigned int size) { return std::calloc(size, 1); }

void MemFree(void* ptr) { std::free(ptr); }

}  // extern "C"
