// Owned windows on SDL: requests recorded under one mutex by any thread and carried out on the
// window thread, which alone makes, moves, shows, paints and destroys SDL windows.
#include "host/owned_window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/detail/owned_windows.h"
#include "host/raylib.h"

namespace gvr_host {
namespace {

// Keeps numbered windows that belong to the game window, so that threads which may not call SDL
// can still use them. createOwnedWindow adds an Owned record to the registry, and later calls
// change its fields and raise dirty flags. On the window thread, pump refreshes the record of the
// game window, then destroys, makes or updates each entry. News travels back as Paint messages,
// which ownedWindowsEvent queues and peekOwnedWindowMessage hands out. A class must be registered
// before a window can name it, and the registry's mutex guards all of this shared state.
struct WindowClass {
    OwnedWindowProc procedure = nullptr;
    bool blackBackground = false;
};

// Each request field holds just the newest value, so several moves or pictures recorded between
// two frames collapse into the last one.
struct Owned {
    std::string className;
    std::string title;
    uint32_t exStyle = 0;
    uint32_t style = 0;
    bool blackBackground = false;
    SDL_Window* owner = nullptr;
    // Requests, carried out by the window thread.
    ScreenRect rect;
    bool rectDirty = false;
    // Starts false to match make, which creates the SDL window hidden; it appears once a show
    // request raises shownDirty.
    bool wantShown = false;
    bool shownDirty = false;
    uint8_t alpha = 255;
    bool alphaDirty = false;
    std::vector<uint8_t> picture;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    bool pictureDirty = false;
    // Marks the entry instead of erasing it, because the SDL window must be destroyed on the
    // window thread. find stops returning the entry at once.
    bool destroy = false;
    // The answer to the creation.
    bool failed = false;
    void* userData = nullptr;
    std::deque<OwnedWindowMessage> queue;
    // Window thread only.
    SDL_Window* sdl = nullptr;
    bool inputPassesNatively = false;
    bool painted = false;
};

// A snapshot taken by the window thread, so other threads can ask about the game window without
// calling SDL. It is as old as the last pump.
struct GameView {
    void* handle = nullptr;
    bool minimised = false;
    bool visible = false;
    ScreenRect client;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, WindowClass> classes;
    std::map<OwnedWindow, Owned> windows;
    // Handles start at 1 because createOwnedWindow returns 0 for failure. The counter is not reset
    // when all windows close, so an old handle does not come to name a new window.
    OwnedWindow next = 1;
    GameView game;
};

// Threads that hold a window may still call in while the process exits: never destroyed.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

constexpr auto kCreationWait = std::chrono::seconds(2);

// Call with the mutex held. An entry whose SDL window is not made yet is still found, so requests
// can be recorded before it exists; destroyed and failed entries count as unknown.
Owned* find(Registry& r, OwnedWindow window) {
    auto it = r.windows.find(window);
    return it == r.windows.end() || it->second.destroy || it->second.failed ? nullptr : &it->second;
}

void recordGame(Registry& r, SDL_Window* game) {
    GameView& g = r.game;
    // Cleared first, so with no game window the handle stays null and each withGame question
    // answers false.
    g = GameView{};
    if (!game) return;
    g.handle = game;
    const Uint32 flags = SDL_GetWindowFlags(game);
    g.minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
    g.visible = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(game, &x, &y);
    SDL_GetWindowSize(game, &w, &h);
    // Right and bottom are exclusive: a window at (100, 50) sized 800 by 600 gives {100, 50, 900,
    // 650}.
    g.client = ScreenRect{x, y, x + w, y + h};
}

void queuePaint(Owned& o) {
    // At most one Paint waits at a time, so a burst of expose events costs the reader a single
    // repaint and the queue cannot grow without bound.
    if (std::find(o.queue.begin(), o.queue.end(), OwnedWindowMessage::Paint) == o.queue.end())
        o.queue.push_back(OwnedWindowMessage::Paint);
}

// The window's framebuffer in memory of its own: no renderer (and no GL context of SDL's, which
// would change the game's current context) behind a window surface.
SDL_Surface* windowSurface(SDL_Window* window) {
    const char* before = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    // Copied because SDL_SetHint may free the string that SDL_GetHint returned. The old setting is
    // put back afterwards, so the change covers just this one call.
    const std::string saved = before ? before : "";
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, before ? saved.c_str() : nullptr);
    return surface;
}

void fillBlack(Owned& o) {
    SDL_Surface* dst = windowSurface(o.sdl);
    if (!dst) return;
    SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, 0, 0, 0));
    SDL_UpdateWindowSurface(o.sdl);
}

void paintNow(Owned& o) {
    if (o.picture.empty()) return;
    SDL_Surface* dst = windowSurface(o.sdl);
    if (!dst) return;
    // The surface borrows the picture's memory rather than copying it, so the vector must not
    // change until src is freed; the held mutex ensures that. A row is width * 4 bytes with no
    // padding.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(o.picture.data(), o.pictureWidth, o.pictureHeight, 32,
                                                          o.pictureWidth * 4, SDL_PIXELFORMAT_BGRA32);
    if (!src) return;
    // A surface with an alpha channel blends by default; here the pixels must replace what the
    // window showed before.
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    if (src->w == dst->w && src->h == dst->h) {
        SDL_BlitSurface(src, nullptr, dst, nullptr);
    } else if (SDL_Surface* same = SDL_ConvertSurface(src, dst->format, 0)) {
        // Stretched with smoothing, as a halftone stretch does; nearest pixels when the formats
        // do not allow it.
        SDL_SetSurfaceBlendMode(same, SDL_BLENDMODE_NONE);
        // The linear stretch needs both surfaces in one format, hence the conversion above. A
        // nonzero result means it refused, and the scaled blit takes over.
        if (SDL_SoftStretchLinear(same, nullptr, dst, nullptr) != 0) SDL_BlitScaled(same, nullptr, dst, nullptr);
        SDL_FreeSurface(same);
    }
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurface(o.sdl);
    o.painted = true;
}

bool make(Owned& o) {
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (o.style & WS_POPUP) flags |= SDL_WINDOW_BORDERLESS;
    if (o.exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY;
    // The rectangle already carries the newest request, so a move recorded before creation takes
    // effect here. Sizes are raised to at least 1.
    o.sdl = SDL_CreateWindow(o.title.c_str(), o.rect.left, o.rect.top, std::max(o.rect.width(), 1),
                             std::max(o.rect.height(), 1), flags);
    if (!o.sdl) return false;
    o.inputPassesNatively = detail::applyNativeOwnedStyle(o.sdl, o.owner, o.className.c_str(), o.exStyle);
    return true;
}

// Shows the window; a window that must not be activated leaves the focus where it is.
void show(Owned& o) {
    if (!(o.exStyle & WS_EX_NOACTIVATE) || !detail::showNative(o.sdl, true)) {
        // Read before showing, since SDL_ShowWindow may move the focus. This path runs for windows
        // that may be activated, or when showNative returns false; focus is given back only if the
        // owner had it.
        SDL_Window* focused = SDL_GetKeyboardFocus();
        SDL_ShowWindow(o.sdl);
        if ((o.exStyle & WS_EX_NOACTIVATE) && focused == o.owner) SDL_SetWindowInputFocus(o.owner);
    }
    // Black stands in until the first picture; once painted is set, showing the window again does
    // not wipe its contents.
    if (!o.painted && o.blackBackground) fillBlack(o);
}

void hide(Owned& o) {
    if (!(o.exStyle & WS_EX_NOACTIVATE) || !detail::showNative(o.sdl, false)) SDL_HideWindow(o.sdl);
}

// The order matters: opacity, place and size are set before showing, so the window does not appear
// with old values, and the picture comes last because its surface must match the new size and must
// cover the black fill.
void carryOut(Owned& o) {
    if (o.alphaDirty) {
        SDL_SetWindowOpacity(o.sdl, static_cast<float>(o.alpha) / 255.0f);  // best effort
        o.alphaDirty = false;
    }
    if (o.rectDirty) {
        SDL_SetWindowPosition(o.sdl, o.rect.left, o.rect.top);
        SDL_SetWindowSize(o.sdl, std::max(o.rect.width(), 1), std::max(o.rect.height(), 1));
        o.rectDirty = false;
    }
    if (o.shownDirty) {
        if (o.wantShown) show(o);
        else hide(o);
        o.shownDirty = false;
    }
    if (o.pictureDirty) {
        paintNow(o);
        o.pictureDirty = false;
    }
}

// Call on the window thread with the mutex held.
void pump(Registry& r, SDL_Window* game) {
    recordGame(r, game);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
        Owned& o = it->second;
        // Tested before creation, so a window destroyed before it was ever made does not flash up.
        // Erasing returns the next iterator, hence no ++it on this path.
        if (o.destroy) {
            if (o.sdl) SDL_DestroyWindow(o.sdl);
            it = r.windows.erase(it);
            continue;
        }
        if (!o.sdl && !o.failed) {
            if (!make(o)) o.failed = true;
            // Wakes creators on success and failure alike. A failed entry is not tried again and
            // stays until its creator erases it.
            r.answered.notify_all();
        }
        if (o.sdl) carryOut(o);
        ++it;
    }
}

template <class F>
bool withWindow(OwnedWindow window, F&& f) {
    // The callback runs under the mutex, which is not recursive, so it must not call a function
    // that locks the registry. It must not keep the reference either.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Owned* o = find(r, window);
    if (!o) return false;
    f(*o);
    return true;
}

// A request: recorded, then carried out at once on the window thread, else at its next frame.
template <class F>
bool request(OwnedWindow window, F&& f) {
    const bool known = withWindow(window, std::forward<F>(f));
    // Runs after withWindow has released the mutex, since delivering locks it again. The result
    // says whether the handle was known, not whether SDL succeeded.
    if (detail::onWindowThread()) deliverOwnedWindowRequests();
    return known;
}

// A question about the game window as the window thread last saw it: false when `window` is
// not that window.
template <class F>
bool withGame(void* window, F&& f) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return window && window == r.game.handle && f(r.game);
}

void wantShown(Owned& o, bool shown) {
    // Showing and then hiding within one frame leaves the flag raised with wantShown false, so the
    // window ends in the last state asked for.
    if (shown != o.wantShown) {
        o.wantShown = shown;
        o.shownDirty = true;
    }
}

}  // namespace

bool registerWindowClass(const char* className, OwnedWindowProc procedure, bool blackBackground) {
    if (!className || !*className || !procedure) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // emplace leaves an existing class untouched, so registering a name twice returns false and
    // keeps the first procedure.
    return r.classes.emplace(className, WindowClass{procedure, blackBackground}).second;
}

OwnedWindow createOwnedWindow(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                              int32_t y, int32_t w, int32_t h, void* owner) {
    if (!className || !owner || owner != GetWindowHandle()) return 0;
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) return 0;
    const OwnedWindow id = r.next++;
    Owned& o = r.windows[id];
    o.className = className;
    o.title = title ? title : "";
    o.exStyle = exStyle;
    o.style = style;
    o.blackBackground = cls->second.blackBackground;
    o.owner = static_cast<SDL_Window*>(owner);
    o.rect = ScreenRect{x, y, x + std::max(w, 1), y + std::max(h, 1)};
    // The window thread must pump here itself: if it waited, nobody would be left to make the
    // window. Other threads release the mutex while they wait, which lets the pump in.
    if (detail::onWindowThread()) {
        pump(r, static_cast<SDL_Window*>(GetWindowHandle()));
    } else {
        // The window thread makes it at its next frame; a window thread that does not answer
        // (the game window closes, or it is stuck) leaves the window unmade.
        r.answered.wait_for(lock, kCreationWait, [&] {
            auto it = r.windows.find(id);
            return it == r.windows.end() || it->second.sdl || it->second.failed;
        });
    }
    // Looked up again because ownedWindowsCloseAll may have cleared the map during the wait,
    // leaving the earlier reference dangling.
    auto it = r.windows.find(id);
    if (it == r.windows.end()) return 0;
    if (!it->second.sdl) {
        if (it->second.failed) r.windows.erase(it);
        else it->second.destroy = true;  // made late: the window thread drops it
        return 0;
    }
    return id;
}

bool destroyOwnedWindow(OwnedWindow window) {
    return request(window, [](Owned& o) { o.destroy = true; });
}

bool isOwnedWindow(OwnedWindow window) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return find(r, window) != nullptr;
}

bool isGameWindow(void* window) {
    // The recorded handle can be out of date, so it is also compared with the one GetWindowHandle
    // gives now.
    return withGame(window, [&](const GameView&) { return window == GetWindowHandle(); });
}

bool gameWindowMinimised(void* window) {
    return withGame(window, [](const GameView& g) { return g.minimised; });
}

bool gameWindowVisible(void* window) {
    return withGame(window, [](const GameView& g) { return g.visible; });
}

bool gameWindowClientOnScreen(void* window, ScreenRect& client) {
    return withGame(window, [&](const GameView& g) {
        client = g.client;
        return true;
    });
}

bool setOwnedWindowPos(OwnedWindow window, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
    return request(window, [&](Owned& o) {
        const ScreenRect rect{x, y, x + std::max(w, 1), y + std::max(h, 1)};
        // An unchanged rectangle raises no flag, which spares SDL calls when a caller repeats its
        // position every frame.
        if (!(rect == o.rect)) {
            o.rect = rect;
            o.rectDirty = true;
        }
        if (flags & SWP_SHOWWINDOW) wantShown(o, true);
    });
}

bool showOwnedWindow(OwnedWindow window, int command) {
    return request(window, [&](Owned& o) { wantShown(o, command != SW_HIDE); });
}

bool setOwnedWindowAlpha(OwnedWindow window, uint8_t alpha) {
    return request(window, [&](Owned& o) {
        o.alpha = alpha;
        o.alphaDirty = true;
    });
}

void setOwnedWindowUserData(OwnedWindow window, void* data) {
    withWindow(window, [&](Owned& o) { o.userData = data; });
}

void* ownedWindowUserData(OwnedWindow window) {
    void* data = nullptr;
    withWindow(window, [&](Owned& o) { data = o.userData; });
    return data;
}

bool paintOwnedWindow(OwnedWindow window, const uint8_t* bgra, int32_t width, int32_t height) {
    // The limit keeps a copy to at most 16384 * 16384 * 4 bytes, or 1 GiB. The pixels are copied
    // below, so the caller may reuse its buffer on return.
    if (!bgra || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
    return request(window, [&](Owned& o) {
        o.picture.assign(bgra, bgra + static_cast<size_t>(width) * height * 4);
        o.pictureWidth = width;
        o.pictureHeight = height;
        o.pictureDirty = true;
    });
}

// Takes the oldest message off the queue. False means an empty queue or an unknown window, and
// message is then left as it was.
bool peekOwnedWindowMessage(OwnedWindow window, OwnedWindowMessage& message) {
    bool got = false;
    withWindow(window, [&](Owned& o) {
        if (o.queue.empty()) return;
        message = o.queue.front();
        o.queue.pop_front();
        got = true;
    });
    return got;
}

void deliverOwnedWindowRequests() {
    if (!detail::onWindowThread()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    pump(r, static_cast<SDL_Window*>(GetWindowHandle()));
}

OwnedWindowState ownedWindowState(OwnedWindow window) {
    OwnedWindowState s;
    // SDL is queried directly below, so other threads get the default state, as does a window not
    // made yet.
    if (!detail::onWindowThread()) return s;
    withWindow(window, [&](Owned& o) {
        if (!o.sdl) return;
        s.exists = true;
        s.shown = (SDL_GetWindowFlags(o.sdl) & SDL_WINDOW_SHOWN) != 0;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(o.sdl, &x, &y);
        SDL_GetWindowSize(o.sdl, &w, &h);
        s.rect = ScreenRect{x, y, x + w, y + h};
        s.sdlWindow = o.sdl;
        s.sdlWindowId = SDL_GetWindowID(o.sdl);
    });
    return s;
}

std::vector<OwnedWindow> ownedWindows() {
    std::vector<OwnedWindow> list;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, o] : r.windows)
        if (o.sdl && !o.destroy) list.push_back(id);
    return list;
}

bool readOwnedWindowPixels(OwnedWindow window, std::vector<uint8_t>& bgra, int32_t& width, int32_t& height) {
    if (!detail::onWindowThread()) return false;
    bool ok = false;
    withWindow(window, [&](Owned& o) {
        if (!o.sdl) return;
        SDL_Surface* surface = windowSurface(o.sdl);
        if (!surface) return;
        SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_BGRA32, 0);
        if (!copy) return;
        width = copy->w;
        height = copy->h;
        bgra.resize(static_cast<size_t>(width) * height * 4);
        // Copied row by row because a surface's pitch may exceed width * 4, while the output is
        // tightly packed.
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(bgra.data() + static_cast<size_t>(row) * width * 4,
                        static_cast<const uint8_t*>(copy->pixels) + static_cast<size_t>(row) * copy->pitch,
                        static_cast<size_t>(width) * 4);
        SDL_FreeSurface(copy);
        ok = true;
    });
    return ok;
}

}  // namespace gvr_host

namespace gvr_host::detail {

void ownedWindowsPump(SDL_Window* game) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    pump(r, game);
}

// True means the event is used up. False passes it on, possibly rewritten in place to look like
// the game window's own.
bool ownedWindowsEvent(SDL_Event& e, SDL_Window* game) {
    Uint32 id = 0;
    switch (e.type) {
    case SDL_WINDOWEVENT: id = e.window.windowID; break;
    case SDL_MOUSEMOTION: id = e.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
    case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
    default: return false;
    }
    if (id == 0 || !game || id == SDL_GetWindowID(game)) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Owned* o = nullptr;
    for (auto& [handle, w] : r.windows)
        if (w.sdl && SDL_GetWindowID(w.sdl) == id) o = &w;
    if (!o) return false;
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            queuePaint(*o);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // A window that must not be activated hands the focus straight back to the game.
            if (o->exStyle & WS_EX_NOACTIVATE) SDL_SetWindowInputFocus(game);
            break;
        default:
            break;  // a close asked of it is not the game's
        }
        return true;
    }
    if (!(o->exStyle & WS_EX_TRANSPARENT)) return false;
    // Pointer input over a window that lets it through belongs to the owner beneath it.
    int ox = 0, oy = 0, gx = 0, gy = 0;
    SDL_GetWindowPosition(o->sdl, &ox, &oy);
    SDL_GetWindowPosition(game, &gx, &gy);
    const Uint32 gameId = SDL_GetWindowID(game);
    if (e.type == SDL_MOUSEMOTION) {
        e.motion.windowID = gameId;
        // Shifts the point from the owned window's origin to the game's: with origins (300, 200)
        // and (100, 50), a point (10, 20) becomes (210, 170).
        e.motion.x += ox - gx;
        e.motion.y += oy - gy;
    } else if (e.type == SDL_MOUSEWHEEL) {
        e.wheel.windowID = gameId;
    } else {
        e.button.windowID = gameId;
        e.button.x += ox - gx;
        e.button.y += oy - gy;
    }
    return false;
}

void ownedWindowsCloseAll() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Their handles no longer name windows; a creation still waiting gets none.
    for (auto& [id, o] : r.windows)
        if (o.sdl) SDL_DestroyWindow(o.sdl);
    // Cleared before the notify, so a waiting creator finds its id gone and returns 0 instead of
    // waiting out the timeout. Registered classes remain.
    r.windows.clear();
    r.game = GameView{};
    r.answered.notify_all();
}

}  // namespace gvr_host::detail
