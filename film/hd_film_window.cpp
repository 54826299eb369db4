// The HD film's window: a borderless popup of its own, owned by the game window and laid over
// the game's 4:3 picture area, never activated, left out of the taskbar, and transparent to the
// pointer, so the game keeps the focus and its clicks. The player thread makes it, pumps its
// messages, places and paints it, and destroys it.
#include <atomic>

#include "film/hd_film.h"
#include "film/hd_film_player.h"
#include "film/hd_film_session.h"
#include "host/owned_window.h"
#include "host/raylib.h"
#include "runtime/thread_start.h"

namespace {

using gvr_host::OwnedWindow;

constexpr const char* kClassName = "GvrFilmHd";
constexpr const char* kTitle = "Valdoria HD film";
constexpr uint32_t kExStyle =
    gvr_host::WS_EX_NOACTIVATE | gvr_host::WS_EX_LAYERED | gvr_host::WS_EX_TOOLWINDOW | gvr_host::WS_EX_TRANSPARENT;
// Pins the combined value, so a wrong constant in the host header fails the build instead of
// changing how the window behaves.
static_assert(kExStyle == 0x080800A0);
// SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER
constexpr uint32_t kPlaceFlags = 0x254;

// Surface on a real window. The player thread must make every call, since Windows delivers a
// window's messages only to the thread that created it.
class WindowSurface final : public HdFilmSurface {
public:
    bool gameWindowExists() override { return gvr_host::isGameWindow(game_); }
    // Answers false before create has set game_ or once the window is gone; a minimised or
    // invisible window still answers true, with shown false.
    bool gameClientArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height, bool& shown) override {
        gvr_host::ScreenRect client;
        if (!gvr_host::isGameWindow(game_) || !gvr_host::gameWindowClientOnScreen(game_, client)) return false;
        shown = !gvr_host::gameWindowMinimised(game_) && gvr_host::gameWindowVisible(game_);
        x = client.left;
        y = client.top;
        width = client.width();
        height = client.height();
        return true;
    }
    bool create(HdFilmPicture& picture) override {
        registerHdFilmWindowClass();
        game_ = GetWindowHandle();
        // The size of 16x16 at 0,0 is only a start: the window stays hidden until place sets the
        // real rectangle and shows it.
        window_ = gvr_host::createOwnedWindow(kExStyle, kClassName, kTitle, gvr_host::WS_POPUP, 0, 0, 16, 16, game_);
        if (window_ == 0) return false;
        // A layered window is not displayed until its attributes are set, so full opacity has to
        // be given explicitly.
        gvr_host::setOwnedWindowAlpha(window_, 255);
        // Only the address is kept, for repaints from hdFilmWindowProc; the picture must outlive
        // the window or be detached first, as destroy does.
        gvr_host::setOwnedWindowUserData(window_, &picture);
        return true;
    }
    // Takes messages until none is waiting and returns without blocking, so the player's loop
    // keeps its pace.
    void dispatchMessages() override {
        gvr_host::OwnedWindowMessage message;
        while (gvr_host::peekOwnedWindowMessage(window_, message)) hdFilmWindowProc(window_, message);
    }
    // The flags also show the window, so this brings it back after hide, without activating it or
    // changing its stacking order.
    void place(const HdFilmRect& rect) override {
        gvr_host::setOwnedWindowPos(window_, rect.left, rect.top, rect.width(), rect.height(), kPlaceFlags);
    }
    void hide() override { gvr_host::showOwnedWindow(window_, gvr_host::SW_HIDE); }
    void paint(const HdFilmPicture& picture) override { paintHdFilmFrame(window_, picture); }
    void destroy() override {
        // Detached before the window goes, so a paint message during destruction finds no picture.
        gvr_host::setOwnedWindowUserData(window_, nullptr);
        gvr_host::destroyOwnedWindow(window_);
        window_ = 0;
    }

private:
    void* game_ = nullptr;
    OwnedWindow window_ = 0;
};

}  // namespace

void registerHdFilmWindowClass() {
    static std::atomic<bool> registered{false};
    // The exchange lets exactly one caller register the class, even when two player threads come
    // here at once.
    if (!registered.exchange(true)) gvr_host::registerWindowClass(kClassName, hdFilmWindowProc, true);
}

// Repaints from the picture attached to the window when the system asks for it, between the
// player's own paints. Other messages are ignored, and so is a paint with no picture attached.
void hdFilmWindowProc(OwnedWindow window, gvr_host::OwnedWindowMessage message) {
    if (message != gvr_host::OwnedWindowMessage::Paint) return;
    if (const auto* picture = static_cast<const HdFilmPicture*>(gvr_host::ownedWindowUserData(window)))
        paintHdFilmFrame(window, *picture);
}

void paintHdFilmFrame(OwnedWindow window, const HdFilmPicture& picture) {
    // The host call gets a bare pointer and a size, so the buffer is checked first to hold width x
    // height x 4 bytes: 1440x810 needs 4,665,600. An empty picture, as before the first
    // conversion, paints nothing.
    if (picture.pixels.empty() || picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4)
        return;
    gvr_host::paintOwnedWindow(window, picture.pixels.data(), picture.width, picture.height);
}

// The session is taken by value, so it lives until the player returns even if the control has let
// go of it.
void hdFilmThread(std::shared_ptr<HdFilmSession> session) {
    prepareHostThread();
    WindowSurface surface;
    runHdFilmPlayer(*session, surface);
}
