// The game window on a real X server (ctest runs these under Xvfb, with no window manager): the
// pointer's buttons come through XTEST, and the test plays the window manager's part, unmapping
// and mapping the window, giving the focus away and naming the active window on the root window.
#include <gtest/gtest.h>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "input/detail/window_frame.h"
#include "input/mouse_look.h"
#include "input/pad.h"
#include "input/window_input.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::fakeNowMs;
using input_test::inChild;

// The user's hands and the window manager's, on a connection of the test's own.
class Desktop {
public:
    Desktop() : display_(XOpenDisplay(nullptr)) {
        void* xtest = dlopen("libXtst.so.6", RTLD_NOW);  // only the shared library is installed
        if (xtest == nullptr) return;
        motion_ = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr && motion_ != nullptr && button_ != nullptr; }
    Display* display() const { return display_; }

    void pointerTo(Window window, int x, int y) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        motion_(display_, DefaultScreen(display_), rootX, rootY, 0);
        XSync(display_, False);
    }
    void button(unsigned int button, bool down) {
        button_(display_, button, down ? True : False, 0);
        XSync(display_, False);
    }
    void unmap(Window window) {
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }
    void map(Window window) {
        XMapWindow(display_, window);
        XSync(display_, False);
    }
    bool viewable(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    void focus(Window window) {
        XSetInputFocus(display_, window, RevertToNone, CurrentTime);
        XSync(display_, False);
    }
    // _NET_ACTIVE_WINDOW on the root window; absent when `present` is false.
    void setActive(Window window, bool present = true) {
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        if (!present) {
            XDeleteProperty(display_, DefaultRootWindow(display_), active);
        } else {
            const long value = static_cast<long>(window);
            XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XSync(display_, False);
    }

private:
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
    Display* display_ = nullptr;
    FakeMotion motion_ = nullptr;
    FakeButton button_ = nullptr;
};

// A mapped top-level window titled by _NET_WM_NAME (UTF-8) or, when netName is false, by WM_NAME
// only, whose client says it is process `pid` (on this machine when `machine` is given).
Window makeWindow(Display* display, const std::string& title, bool netName, long pid, const char* machine) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 40, 30, 0, 0, 0);
    if (netName) {
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    } else {
        XStoreName(display, window, title.c_str());
    }
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (machine != nullptr)
        XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(machine), static_cast<int>(std::strlen(machine)));
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do XWindowEvent(display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    return window;
}

// Another program: a process of its own with one window per title (the first ones named by
// _NET_WM_NAME, the last by WM_NAME only). It lives until the object goes.
class OtherProgram {
public:
    explicit OtherProgram(const std::vector<std::string>& titles) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) _exit(1);
            for (size_t i = 0; i < titles.size(); ++i) {
                const Window w = makeWindow(display, titles[i], i + 1 < titles.size(), getpid(), nullptr);
                if (write(fromChild[1], &w, sizeof w) != sizeof w) _exit(1);
            }
            char byte;
            while (read(toChild[0], &byte, 1) > 0) {
            }
            XCloseDisplay(display);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        release_ = toChild[1];
        for (size_t i = 0; i < titles.size(); ++i) {
            Window w = 0;
            if (read(fromChild[0], &w, sizeof w) != sizeof w) break;
            windows.push_back(w);
        }
        close(fromChild[0]);
    }
    ~OtherProgram() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::vector<Window> windows;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// A shown window on SDL's X11 driver; without a window manager SDL gives it the focus.
bool openX11Window() {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    InitWindow(64, 48, "input x11 test");
    return IsWindowReady();
}

Window gameWindow() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    auto* window = static_cast<SDL_Window*>(GetWindowHandle());
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// Window frames, each followed by the window's input step and 10 ms on the input clock, until
// `done` (at most about 3 s); whether it came.
bool framesUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
        input_test::frame();
        fakeNowMs += 10;
        pollMouseAndFocus();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// SDL drops a click that comes within 10 ms of the focus (the click that gave the focus): the
// frames of 50 ms let the focus event age first.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    framesUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

bool active() { return IsWindowFocused() && !IsWindowMinimized(); }

// A button held, the window unmapped (as a window manager minimises it), the button released
// while it is away, the window mapped and focused again, then one click: what the game saw.
std::string clickAfterComingBack(bool mouseLook) {
    if (!openX11Window()) return "no window";
    Desktop desk;
    if (!desk.ready()) return "no XTEST";
    input_test::useFakeClock();
    input_test::PadCalls pad;
    if (mouseLook) installMouseLook(pad.runtime.get());
    const Window game = gameWindow();
    std::string seen;
    framesUntil(active);
    desk.pointerTo(game, 32, 24);
    framesUntil([] { return IsCursorOnScreen(); });
    settle();
    fakeNowMs += 1000;
    desk.button(Button1, true);
    seen += framesUntil([] { return IsMouseButtonDown(MOUSE_BUTTON_LEFT); }) ? "held" : "not held";
    desk.unmap(game);
    seen += framesUntil([] { return IsWindowMinimized() && !IsWindowFocused(); }) ? ", hidden" : ", not hidden";
    desk.button(Button1, false);
    desk.map(game);
    framesUntil([&] { return desk.viewable(game); });
    desk.focus(game);
    seen += framesUntil([] { return active() && IsCursorOnScreen(); }) ? ", back" : ", not back";
    seen += isMouseCodeDown(0) ? ", left still down" : ", left up";
    settle();
    fakeNowMs += 1000;
    desk.button(Button1, true);
    if (mouseLook)
        seen += framesUntil(input_detail::isMouseCaptured) ? ", the click took the pointer" : ", pointer not taken";
    else
        seen += framesUntil([] { return isMouseCodeDown(0); }) ? ", the game saw the click" : ", click lost";
    desk.button(Button1, false);
    seen += framesUntil([] { return !IsMouseButtonDown(MOUSE_BUTTON_LEFT); }) ? ", released" : ", not released";
    return seen;
}

std::string firstLines(const std::string& out) { return out.substr(0, out.find("\n--\n")); }

class UnderX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (ctest runs these under Xvfb)";
    }
};

TEST_F(UnderX11, TheFirstClickAfterTheWindowComesBackReachesTheGame) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", nullptr}}, [] { return clickAfterComingBack(false); });
    EXPECT_EQ(firstLines(out), "held, hidden, back, left up, the game saw the click, released") << out;
    const std::string look = inChild({{"GVR_MOUSE_LOOK", "1"}}, [] { return clickAfterComingBack(true); });
    EXPECT_EQ(firstLines(look), "held, hidden, back, left up, the click took the pointer, released") << look;
}

// Each row gives the focus away from the game window: to whom, and what the window manager names
// as the active window; the focus-loss line says who is in front.
TEST_F(UnderX11, TheFocusLossLineNamesWhatTookTheFocus) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", nullptr}}, [] {
        if (!openX11Window()) return std::string("no window");
        Desktop desk;
        if (!desk.ready()) return std::string("no XTEST");
        input_test::useFakeClock();
        const Window game = gameWindow();
        std::string euros;
        for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
        OtherProgram other({"Schr\xC3\xB6" "dinger's editor", std::string(100, 'a'), euros, "plain WM_NAME"});
        if (other.windows.size() != 4) return std::string("no other program");
        char host[HOST_NAME_MAX + 1] = {};
        gethostname(host, sizeof host - 1);
        const Window ours = makeWindow(desk.display(), "ours", true, getpid(), host);
        struct Row {
            Window focus, active;
            bool activeNamed;
        } rows[] = {
            {other.windows[0], other.windows[0], true},
            {other.windows[1], other.windows[1], true},
            {other.windows[2], other.windows[2], true},
            {other.windows[3], other.windows[3], true},
            {ours, ours, true},
            {None, None, true},    // a window manager that names no active window
            {None, None, false},   // no window manager
        };
        for (const Row& row : rows) {
            desk.setActive(game);
            desk.focus(game);
            if (!framesUntil(active)) return std::string("the focus did not come back");
            desk.setActive(row.active, row.activeNamed);
            desk.focus(row.focus);
            if (!framesUntil([] { return !IsWindowFocused(); })) return std::string("the focus stayed");
        }
        return std::string("done");
    });
    std::istringstream lines(out.substr(out.find("\n--\n") + 4));
    std::vector<std::string> lost;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[gvr] focus lost: ", 0) == 0) lost.push_back(line.substr(18));
    std::string euros;
    for (int i = 0; i < 85; ++i) euros += "\xE2\x82\xAC";  // 255 bytes of UTF-8
    const std::vector<std::string> expected = {
        "in front now another program \"Schr\xC3\xB6" "dinger's editor\"",
        "in front now another program \"" + std::string(94, 'a') + "\"",
        "in front now another program \"" + euros + "\"",
        "in front now another program \"plain WM_NAME\"",
        "in front now a window of the game \"\"",
        "in front now nothing \"\"",
        "in front now nothing \"\"",
    };
    EXPECT_EQ(firstLines(out), "done") << out;
    EXPECT_EQ(lost, expected) << out;
}

}  // namespace
