// The HD film window over a real game window (SDL offscreen and dummy drivers, and X11 under
// Xvfb): it opens with the film, stands over the game's 4:3 area and follows the game window,
// shows the frame that is due, hides at the file's end, closes when the film is stopped or the
// game window goes, and leaves the focus and the pointer to the game window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "../film/film_fixture.h"
#include "film/hd_film.h"
#include "film/hd_film_session.h"
#include "film/hd_film_test.h"
#include "host/host_window.h"
#include "host/owned_window.h"
#include "host/raylib.h"

#include "x11_probe.h"

namespace {

using namespace film_test;
using gvr_host::OwnedWindow;
using gvr_host::ScreenRect;

constexpr uint32_t kFilmNumber = 5;

class HdFilmWindow : public ::testing::TestWithParam<const char*> {
protected:
    fs::path root = filmDir() / (std::string("window_") + GetParam());
    SDL_Window* game = nullptr;
    uint32_t picture = 0;  // the game's film picture handed to the HD film each frame
    SDL_Window* keptFocus = nullptr;  // the window that must keep the keyboard focus
    int framesFocusMoved = 0;         // frames that ended with the focus elsewhere

    bool x11() const { return std::string(GetParam()) == "x11"; }

    void SetUp() override {
        if (x11() && !std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (ctest runs these under Xvfb)";
        setenv("SDL_VIDEODRIVER", GetParam(), 1);
        InitWindow(640, 448, "game");
        ASSERT_TRUE(IsWindowReady()) << SDL_GetError();
        game = static_cast<SDL_Window*>(GetWindowHandle());
        hd_film_test::reset();
        hd_film_test::setProgramFolder(root.string());
        if (x11()) {
            SDL_RaiseWindow(game);
            SDL_SetWindowInputFocus(game);
            ASSERT_TRUE(runUntil([&] { return SDL_GetKeyboardFocus() == game; }, false));
        }
    }
    void TearDown() override {
        // A test that skips itself after SetUp still closes the game window SetUp opened: a
        // window left open would be the next test's.
        if (!game) return;
        hd_film_test::reset();
        stopHdFilmAndWait();
        CloseWindow();
        hd_film_test::setProgramFolder("");
        unsetenv("SDL_VIDEODRIVER");
    }

    void install(const std::string& name, int frames) {
        const fs::path film = makeFilm(name, "64x48", "30", frames, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5");
        const fs::path target = root / "textures" / "SLES-60417" / "replacements" / "movies" / "movie-5.mp4";
        fs::create_directories(target.parent_path());
        fs::copy_file(film, target, fs::copy_options::overwrite_existing);
    }

    // One frame of the game window, the game's film handing over its picture (when `feed`).
    void frame(bool feed) {
        if (feed) startHdFilm(picture, static_cast<int64_t>(picture) * 3003, kFilmNumber);
        BeginDrawing();
        ClearBackground(Color{40, 40, 40, 255});
        EndDrawing();
        if (keptFocus && SDL_GetKeyboardFocus() != keptFocus) ++framesFocusMoved;
    }
    bool runUntil(const std::function<bool()>& done, bool feed, int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            frame(feed);
            if (done()) return true;
            SDL_Delay(2);
        }
        return false;
    }

    static OwnedWindow onlyWindow() {
        const auto list = gvr_host::ownedWindows();
        return list.size() == 1 ? list[0] : 0;
    }
    ScreenRect gameClient() const {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(game, &x, &y);
        SDL_GetWindowSize(game, &w, &h);
        return {x, y, x + w, y + h};
    }
    static ScreenRect offset(const ScreenRect& client, ScreenRect r) {
        r.left += client.left;
        r.right += client.left;
        r.top += client.top;
        r.bottom += client.top;
        return r;
    }
    // The index of the film frame on show in the window, -1 when it shows none of the right size.
    static int shownIndex(OwnedWindow window, int width, int height) {
        std::vector<uint8_t> bgra;
        int32_t w = 0, h = 0;
        if (!gvr_host::readOwnedWindowPixels(window, bgra, w, h) || w != width || h != height) return -1;
        return indexOfRed(bgra[pixelOfIndex(w, h) + 2]);
    }
    // Starts the 20-frame film and hands over pictures up to 6 (0.2002 s) until the window shows
    // frame 6, the one due then (shown from half a frame before 0.2 s).
    bool playToFrameSix() {
        install("window_20.mp4", 20);
        frame(true);  // picture 0: the film starts
        picture = 1;
        return runUntil(
            [&] {
                if (picture < 6) ++picture;
                const OwnedWindow w = onlyWindow();
                return w && gvr_host::ownedWindowState(w).shown && shownIndex(w, 597, 448) == 6;
            },
            true);
    }
};

TEST_P(HdFilmWindow, OpensOverTheGameFollowsItShowsTheDueFrameAndClosesWhenStopped) {
    SDL_Window* focusBefore = SDL_GetKeyboardFocus();
    keptFocus = focusBefore;
    ASSERT_TRUE(playToFrameSix()) << "windows: " << gvr_host::ownedWindows().size();
    auto session = hd_film_test::current();
    ASSERT_TRUE(session);
    const OwnedWindow window = onlyWindow();
    // A 4:3 film fills the 4:3 area of a 640 x 448 client area: 597 x 448 at (21, 0).
    EXPECT_EQ(gvr_host::ownedWindowState(window).rect, offset(gameClient(), {21, 0, 618, 448}));
    if (x11()) {
        EXPECT_EQ(focusBefore, game);
    }

    // The game window grows: the film window moves to the middle of the new 4:3 area.
    SetWindowSize(800, 448);
    EXPECT_TRUE(runUntil(
        [&] { return gvr_host::ownedWindowState(window).rect == offset(gameClient(), {101, 0, 698, 448}); }, true));
    // The game window moves: the film window goes with it.
    const ScreenRect before = gameClient();
    SDL_SetWindowPosition(game, before.left + 40, before.top + 30);
    if (runUntil([&] { return !(gameClient() == before); }, true, 1000)) {
        EXPECT_TRUE(runUntil(
            [&] { return gvr_host::ownedWindowState(window).rect == offset(gameClient(), {101, 0, 698, 448}); },
            true));
    }
    EXPECT_EQ(framesFocusMoved, 0);  // not for one frame

    // The game window is hidden: the film window hides at its next check; shown again, the
    // game window gets the film window back only with the next frame shown.
    keptFocus = nullptr;
    SDL_HideWindow(game);
    EXPECT_TRUE(runUntil([&] { return !gvr_host::ownedWindowState(window).shown; }, true));
    SDL_ShowWindow(game);
    EXPECT_FALSE(runUntil([&] { return gvr_host::ownedWindowState(window).shown; }, true, 300));
    picture = 9;  // frame 9 is due
    EXPECT_TRUE(runUntil(
        [&] { return gvr_host::ownedWindowState(window).shown && shownIndex(window, 597, 448) == 9; }, true));

    stopHdFilm();
    EXPECT_TRUE(runUntil([] { return gvr_host::ownedWindows().empty(); }, false));
    EXPECT_TRUE(session->finishedEvent.wait(std::chrono::milliseconds(1000)));
}

TEST_P(HdFilmWindow, TheGameKeepsItsDrawingPointerEventsAndCloseRequests) {
    ASSERT_TRUE(playToFrameSix());
    const gvr_host::OwnedWindowState film = gvr_host::ownedWindowState(onlyWindow());

    // The game's own drawing still lands in the game window (its GL context stays current).
    BeginDrawing();
    ClearBackground(Color{10, 200, 30, 255});
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(gvr_host::readScreenPixels(rgba, w, h));
    EndDrawing();
    ASSERT_EQ(w, 640);
    const size_t centre = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    EXPECT_EQ(rgba[centre], 10);
    EXPECT_EQ(rgba[centre + 1], 200);
    EXPECT_EQ(rgba[centre + 2], 30);

    // Pointer events that reach the film window are the game window's, in its coordinates; a
    // close asked of the film window does not close the game.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = film.sdlWindowId;
    motion.motion.x = 10;
    motion.motion.y = 20;
    ASSERT_EQ(SDL_PushEvent(&motion), 1);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = film.sdlWindowId;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    frame(true);
    const ScreenRect client = gameClient();
    EXPECT_EQ(GetMousePosition().x, static_cast<float>(film.rect.left - client.left + 10));
    EXPECT_EQ(GetMousePosition().y, static_cast<float>(film.rect.top - client.top + 20));
    EXPECT_FALSE(WindowShouldClose());
}

TEST_P(HdFilmWindow, ShutdownCarriesOutThePlayersWindowRequestsWhileItWaits) {
    install("window_20.mp4", 20);
    startHdFilm(0, 0, kFilmNumber);  // no frame of the game window runs from here on
    auto session = hd_film_test::current();
    ASSERT_TRUE(session);
    SDL_Delay(100);  // the player opens its file and waits for its window to be made
    stopHdFilmAndWait();
    EXPECT_TRUE(session->finishedEvent.wait(std::chrono::milliseconds(0)));
    gvr_host::deliverOwnedWindowRequests();
    EXPECT_TRUE(gvr_host::ownedWindows().empty());
}

// The film stopped as soon as its first picture has started it: the player still opens its file
// and makes its window, then destroys it at once and reports that it showed no HD frame.
TEST_P(HdFilmWindow, AFilmStoppedAtItsFirstPictureFinishesWithNoFrameShown) {
    install("window_20.mp4", 20);
    testing::internal::CaptureStdout();
    startHdFilm(0, 0, kFilmNumber);
    auto session = hd_film_test::current();
    stopHdFilm();
    const bool finished =
        runUntil([&] { return session && session->finishedEvent.wait(std::chrono::milliseconds(0)); }, false);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(session);
    EXPECT_TRUE(finished) << out;
    EXPECT_NE(out.find("movie-5 found: "), std::string::npos) << out;
    EXPECT_NE(out.find("movie-5 finished (1 of the game's pictures, 0 HD frames shown)"), std::string::npos) << out;
    gvr_host::deliverOwnedWindowRequests();
    EXPECT_TRUE(gvr_host::ownedWindows().empty());
}

TEST_P(HdFilmWindow, HidesAtTheEndOfTheFileAndClosesWhenTheGameWindowGoes) {
    install("window_8.mp4", 8);  // the last frame at 0.233 s
    frame(true);
    picture = 1;
    auto session = hd_film_test::current();
    ASSERT_TRUE(session);
    keptFocus = SDL_GetKeyboardFocus();
    bool wasShown = false;
    // Pictures go on past the file: the window is hidden once t passes 0.233 s + 1 s.
    ASSERT_TRUE(runUntil(
        [&] {
            const OwnedWindow w = onlyWindow();
            const bool shown = w && gvr_host::ownedWindowState(w).shown;
            wasShown = wasShown || shown;
            if (picture < 60 && (picture < 3 || wasShown)) ++picture;
            return wasShown && picture == 60 && w && !shown;
        },
        true, 5000));
    EXPECT_EQ(onlyWindow() != 0, true);  // hidden, not destroyed, while the film goes on
    EXPECT_EQ(framesFocusMoved, 0);

    CloseWindow();
    EXPECT_TRUE(session->finishedEvent.wait(std::chrono::milliseconds(1000)));
}

TEST_P(HdFilmWindow, UnderX11ItIsOwnedLeftOutOfTheTaskbarAndLetsThePointerThrough) {
    if (!x11()) GTEST_SKIP() << "X11 only";
    ASSERT_TRUE(playToFrameSix());
    const gvr_host::OwnedWindowState state = gvr_host::ownedWindowState(onlyWindow());
    X11Probe probe;
    ASSERT_TRUE(probeX11(static_cast<SDL_Window*>(state.sdlWindow), game, probe));
    EXPECT_TRUE(probe.ownedByOwner);
    EXPECT_EQ(probe.wmClass, "GvrFilmHd");
    EXPECT_EQ(probe.title, "Valdoria HD film");
    EXPECT_TRUE(probe.neverFocused);
    EXPECT_TRUE(probe.skipTaskbar);
    EXPECT_TRUE(probe.utility);
    EXPECT_EQ(probe.inputRectangles, 0);  // no input region: the pointer passes through

    // The pointer leaves every window, then comes over the film window: it enters the game window.
    SDL_WarpMouseGlobal(1020, 764);
    ASSERT_TRUE(runUntil([] { return SDL_GetMouseFocus() == nullptr; }, true));
    const ScreenRect r = state.rect;
    SDL_WarpMouseGlobal((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_TRUE(runUntil([&] { return SDL_GetMouseFocus() == game; }, true));
    // Pointer events over the film window are the game window's, in its own coordinates.
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    const ScreenRect client = gameClient();
    EXPECT_EQ(x, (r.left + r.right) / 2 - client.left);
    EXPECT_EQ(y, (r.top + r.bottom) / 2 - client.top);
    EXPECT_EQ(SDL_GetKeyboardFocus(), game);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HdFilmWindow, ::testing::Values("offscreen", "dummy", "x11"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
