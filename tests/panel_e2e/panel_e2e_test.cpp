// The engine panel over a translated guest program, as gvr runs it in a real window under Xvfb:
// F12 pressed through the X server opens the "Runtime Debugger" window, whose pixels then cover
// the game picture inside the panel's area while the picture outside it stays as it was, and a
// second F12 closes it again.
#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The game window: the top-level window whose name starts with the game's title.
Window findGameWindow(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::strncmp(name, "Valdoria", 8) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;  // 0xRRGGBB
    unsigned long at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Shot grab(Display* display, Window window) {
    Shot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return shot;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) shot.pixels[static_cast<size_t>(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
}

// Pixels of a rectangle that differ between two shots.
int differing(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

// F12 down and up through the XTEST extension (libXtst is loaded at run time: only its shared
// library is installed).
bool pressF12(Display* display) {
    static void* library = dlopen("libXtst.so.6", RTLD_NOW);
    if (library == nullptr) return false;
    using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
    auto fake = reinterpret_cast<FakeKey>(dlsym(library, "XTestFakeKeyEvent"));
    if (fake == nullptr) return false;
    const unsigned int code = XKeysymToKeycode(display, XK_F12);
    fake(display, code, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    fake(display, code, False, 0);
    XSync(display, False);
    return true;
}

// A quick left click at a point of the window, through XTEST like the key presses: the press and
// the release go out together, so the program usually finds both in one frame.
bool clickAt(Display* display, Window window, int x, int y) {
    static void* library = dlopen("libXtst.so.6", RTLD_NOW);
    if (library == nullptr) return false;
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
    auto motion = reinterpret_cast<FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
    if (motion == nullptr || button == nullptr) return false;
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    motion(display, DefaultScreen(display), rootX, rootY, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    button(display, 1, True, 0);
    button(display, 1, False, 0);
    XSync(display, False);
    return true;
}

class PanelOverGame : public ::testing::Test {
protected:
    void SetUp() override { start("1"); }
    void start(const char* panelSetting) {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (ctest runs this under Xvfb)";
        work_ = std::filesystem::temp_directory_path() / ("gvr_panel_e2e_" + std::to_string(getpid()) + "_" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(work_);
        // The run's memory cards go beside the ELF: a copy in the work folder.
        elf_ = (work_ / "panel_e2e.elf").string();
        std::filesystem::copy_file(GVR_PANEL_E2E_ELF, elf_, std::filesystem::copy_options::overwrite_existing);
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("GVR_MUTO", "1", 1);
            setenv("GVR_FINESTRA", "1", 1);
            setenv("GVR_DEBUG_PANEL", panelSetting, 1);
            const int out = open((work_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((work_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(work_.c_str()) != 0) _exit(120);
            execl(GVR_PANEL_E2E_PATH, GVR_PANEL_E2E_PATH, elf_.c_str(), "", "40", nullptr);
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
        if (!work_.empty()) std::filesystem::remove_all(work_);
    }
    std::string out() const { return readFile(work_ / "stdout.txt"); }
    // Waits until the program's output holds text; false at the deadline or when it ended.
    bool waitForOutput(const std::string& text, int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            if (out().find(text) != std::string::npos) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return out().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A shot taken once the picture has settled (two shots a few frames apart agree).
    Shot settledShot(Window window) {
        Shot previous = grab(display_, window);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Shot next = grab(display_, window);
            if (next.width > 0 && next.pixels == previous.pixels) return next;
            previous = std::move(next);
        }
        return previous;
    }

    // The game window once the guest runs, with the input focus.
    Window runningGameWindow() {
        if (!waitForOutput("[panel-e2e] running", 20)) return 0;
        Window window = 0;
        for (int i = 0; i < 100 && window == 0; ++i) {
            window = findGameWindow(display_);
            if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (window != 0) {
            XSetInputFocus(display_, window, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
        return window;
    }

    std::filesystem::path work_;
    std::string elf_;
    Display* display_ = nullptr;
    pid_t pid_ = -1;
};

// The same program with the panel switched off.
class GameWithoutPanel : public PanelOverGame {
protected:
    void SetUp() override { start("0"); }
};

TEST_F(PanelOverGame, F12OpensThePanelOverThePictureAndClosesItAgain) {
    ASSERT_TRUE(waitForOutput("[gvr] engine panel: on (F12 opens and closes it)", 20)) << out();
    const Window window = runningGameWindow();
    ASSERT_NE(window, 0u) << out() << readFile(work_ / "stderr.txt");
    const Shot before = settledShot(window);
    ASSERT_GE(before.width, 400);
    ASSERT_GE(before.height, 300);
    // The picture (no GS output yet: the window loop's magenta) is inside the panel's area too.
    EXPECT_EQ(before.at(150, 150), 0xFF00FFu);
    EXPECT_EQ(before.at(40, 40), 0xFF00FFu);

    ASSERT_TRUE(pressF12(display_)) << "XTEST unavailable";
    ASSERT_TRUE(waitForOutput("[gvr] engine panel opened", 10)) << out();
    const Shot open = settledShot(window);
    // The panel window starts at ImGui's default place (60, 60) and covers the rest.
    EXPECT_GT(differing(before, open, 80, 80, 380, 280), 300 * 200 / 2);
    EXPECT_EQ(differing(before, open, 25, 25, 55, 55), 0);

    // The GS and Logs tabs, selected by clicks on their labels: each shows its own content in
    // the tab's area, and neither fails. The labels stand in the tab bar below the title and menu
    // bars (13-pixel font, 7 pixels a character, ImGui's default paddings): "GS" from x 460,
    // "Logs" from x 540, both at y 115.
    struct TabClick {
        const char* label;
        int x;
    };
    Shot previous = open;
    for (const TabClick tab : {TabClick{"GS", 471}, TabClick{"Logs", 558}}) {
        ASSERT_TRUE(clickAt(display_, window, tab.x, 115)) << "XTEST unavailable";
        const Shot shown = settledShot(window);
        ASSERT_EQ(shown.width, previous.width);
        ASSERT_EQ(shown.height, previous.height);
        EXPECT_GT(differing(previous, shown, 80, 140, std::min(shown.width, 800), std::min(shown.height, 600)), 1000)
            << tab.label << " tab not shown";
        previous = shown;
    }
    EXPECT_EQ(out().find("[panel] tab"), std::string::npos) << out();

    ASSERT_TRUE(pressF12(display_));
    ASSERT_TRUE(waitForOutput("[gvr] engine panel closed", 10)) << out();
    const Shot closed = settledShot(window);
    EXPECT_EQ(differing(before, closed, 80, 80, 380, 280), 0);
}

TEST_F(GameWithoutPanel, F12ChangesNothing) {
    const Window window = runningGameWindow();
    ASSERT_NE(window, 0u) << out() << readFile(work_ / "stderr.txt");
    const Shot before = settledShot(window);
    ASSERT_TRUE(pressF12(display_)) << "XTEST unavailable";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Shot after = settledShot(window);
    EXPECT_EQ(differing(before, after, 80, 80, 380, 280), 0);
    EXPECT_EQ(out().find("[gvr] engine panel"), std::string::npos) << out();
}

}  // namespace
