// The game window's side: pointer capture and release, focus lines, the movement dropped after
// a capture, borderless full screen and back, and the icon beside the executable. The frames
// give focus and key edges as facts, since the headless window driver has no focus of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "input/detail/window_frame.h"
#include "input/mouse_look.h"
#include "input/window_input.h"
#include "tests/input/input_fixture.h"

namespace {

using input_detail::WindowFrame;
using input_test::contains;
using input_test::frame;
using input_test::inChild;
using input_test::PadCalls;

std::string firstLines(const std::string& out) { return out.substr(0, out.find("\n--\n")); }

WindowFrame focusedFrame() {
    WindowFrame f;
    f.focused = true;
    f.cursorOnScreen = true;
    return f;
}

// One frame: the motion of (dx, dy) and the facts of f; answers whether the pointer is held.
bool step(WindowFrame f, int dx = 0, int dy = 0) {
    if (dx != 0 || dy != 0) input_test::pushMotion(dx, dy);
    frame();
    input_detail::pollMouseAndFocusFrame(f);
    return input_detail::isMouseCaptured();
}

TEST(MouseCapture, ClicksTakeThePointerAndAltFocusAndThePanelGiveItBack) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        setMouseTakenByFreeCamera(true);  // the movement becomes readable through takeMouseDelta
        std::string lines;
        WindowFrame f = focusedFrame();
        lines += std::to_string(step(f));  // first frame: no focus line
        f.clickPressed = true;
        lines += std::to_string(step(f, 7, 0));  // the capture frame: its movement is dropped
        f.clickPressed = false;
        lines += std::to_string(step(f, 11, 0));  // and the next one's
        lines += std::to_string(step(f, 3, 0));   // the third frame's is collected
        float yaw, pitch;
        takeMouseDelta(&yaw, &pitch);
        char text[32];
        std::snprintf(text, sizeof text, " %.4f ", yaw / (0.15f * 3.1415927f / 180.0f));
        lines += text;
        f.escapePressed = true;  // Escape is start's key: it does not free the pointer
        lines += std::to_string(step(f));
        f.escapePressed = false;
        f.altPressed = true;
        lines += std::to_string(step(f));
        f.altPressed = false;
        f.clickPressed = true;
        lines += std::to_string(step(f));
        f.clickPressed = false;
        f.focused = false;
        lines += std::to_string(step(f));
        f.focused = true;
        f.clickPressed = true;
        lines += std::to_string(step(f));
        f.clickPressed = false;
        setGsWindowVisible(1);
        lines += std::to_string(step(f));
        setGsWindowVisible(0);
        lines += std::to_string(step(f));  // closing the panel does not take the pointer back
        f.minimized = true;
        lines += std::to_string(step(f));
        f.minimized = false;
        lines += std::to_string(step(f));  // restored from minimised: focus back
        return lines;
    });
    EXPECT_EQ(firstLines(out), "0111 3.0000 101010000") << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: captured (Alt frees it); the click that took it is not passed to the "
                              "game\n[gvr] mouse: released (Alt), click in the game to take it again\n"))
        << out;
    EXPECT_TRUE(contains(out, "[gvr] focus lost: in front now another program \"\"\n[gvr] mouse: released (focus lost)\n"))
        << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: released (engine panel open), click in the game to take it again\n")) << out;
    const std::string back = "[gvr] focus back: picture drawn by the processor, nothing to restore\n";
    EXPECT_NE(out.find(back), out.rfind(back)) << "after the focus loss and after minimising\n" << out;
}

TEST(MouseCapture, EscapeFreesThePointerWhenNoControlUsesIt) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}, {"GVR_KEYS", "start=enter;cross=space;r1=e"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        WindowFrame f = focusedFrame();
        f.clickPressed = true;
        std::string lines = std::to_string(step(f));
        f.clickPressed = false;
        f.escapePressed = true;
        lines += std::to_string(step(f));
        return lines;
    });
    EXPECT_EQ(firstLines(out), "10") << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: captured (Alt or Esc frees it)\n[gvr] mouse: released (Esc), click in "
                              "the game to take it again\n"))
        << out;
}

TEST(MouseCapture, FullScreenStartTakesThePointerWithoutAClick) {
    const std::string on = inChild({{"GVR_MOUSE_LOOK", "1"}, {"GVR_FULLSCREEN", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        WindowFrame f = focusedFrame();
        f.focused = false;
        std::string lines = std::to_string(step(f));  // not active yet: waits
        f.focused = true;
        lines += std::to_string(step(f));
        return lines;
    });
    EXPECT_EQ(firstLines(on), "01") << on;
    // Without mouse look the pointer is never taken.
    const std::string off = inChild({{"GVR_FULLSCREEN", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        WindowFrame f = focusedFrame();
        f.clickPressed = true;
        return std::to_string(step(f)) + std::to_string(step(f));
    });
    EXPECT_EQ(firstLines(off), "00") << off;
}

TEST(GameWindow, BorderlessFullScreenCoversTheMonitorAndComesBack) {
    const std::string out = inChild({}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        auto* window = static_cast<SDL_Window*>(GetWindowHandle());
        SDL_SetWindowPosition(window, 30, 40);
        std::string lines;
        auto where = [&] {
            int x, y, w, h;
            SDL_GetWindowPosition(window, &x, &y);
            SDL_GetWindowSize(window, &w, &h);
            SDL_Rect display;
            SDL_GetDisplayBounds(0, &display);
            lines += std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w - display.w) + "x" +
                     std::to_string(h - display.h) + " " + std::to_string(w) + "\n";
        };
        toggleBorderlessFullscreen(nullptr);  // no window: nothing
        where();
        toggleBorderlessFullscreen(window);
        where();
        toggleBorderlessFullscreen(window);
        where();
        setWindowIconFromLauncher(window);  // no Valdoria.png beside the test program: nothing
        setWindowIconFromLauncher(nullptr);
        return lines;
    });
    const std::string lines = firstLines(out);
    ASSERT_FALSE(contains(lines, "no window")) << out;
    // Framed at (30, 40); then the whole display, one line taller; then back.
    const size_t first = lines.find('\n'), second = lines.find('\n', first + 1);
    EXPECT_EQ(lines.substr(0, 6), "30,40 ") << lines;
    EXPECT_EQ(lines.substr(first + 1, second - first - 1).substr(0, 9), "0,0 0x1 1") << lines;
    EXPECT_EQ(lines.substr(second + 1), lines.substr(0, first + 1)) << lines;
    EXPECT_FALSE(contains(out.substr(out.find("\n--\n")), "[gvr]")) << out;
}

// An icon file that does not decode, or that is empty, leaves the window as it was and prints
// nothing, on either stream.
TEST(GameWindow, AnIconThatCannotBeReadSaysNothing) {
    const std::string out = inChild({}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        char name[] = "/tmp/gvr-icon-XXXXXX";
        if (mkdtemp(name) == nullptr) return std::string("no folder");
        const std::filesystem::path folder = name;
        std::string said;
        for (const char* content : {"not a picture", ""}) {
            std::ofstream(folder / "Valdoria.png", std::ios::binary) << content;
            testing::internal::CaptureStderr();
            input_detail::setWindowIconFromFolder(GetWindowHandle(), folder);
            said += testing::internal::GetCapturedStderr();
        }
        std::filesystem::remove_all(folder);
        return said.empty() ? std::string("quiet") : said;
    });
    EXPECT_EQ(firstLines(out), "quiet") << out;
    EXPECT_EQ(out.substr(out.find("\n--\n") + 4), "") << out;
}

}  // namespace
