// The ImGui back end on the host layer's raylib, in a headless window (SDL's offscreen driver):
// the atlas texture, per-command scissor rectangles with their bottom-left origin, the reset
// sentinel, key edges, the time step, the maps; and the panel frame's F12 and set-up rules.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/host_window.h"
#include "host/raylib.h"
#include "panel/engine_panel.h"
#include "panel/imgui_compat.h"
#include "panel/imgui_raylib.h"
#include "tests/panel/headless_imgui.h"
#include "tests/support/sdl_keys.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
namespace key = imgui_compat::key;

class PanelBackend : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = std::filesystem::temp_directory_path() /
                ("gvr_panel_backend_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(work_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(work_);  // imgui.ini lands in the test's own folder
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(kWidth, kHeight, "panel test");
        ASSERT_TRUE(IsWindowReady()) << SDL_GetError();
    }
    void TearDown() override {
        imguiRaylibShutdown();
        CloseWindow();
        unsetenv("SDL_VIDEODRIVER");
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(work_);
    }
    static void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) { test_sdl::pushKey(scancode, down, repeat); }
    // One raylib frame holding one ImGui frame; body submits widgets or draw-list content.
    template <typename Body>
    static void imguiFrame(Color background, Body&& body, std::vector<unsigned char>* pixels = nullptr) {
        BeginDrawing();
        ClearBackground(background);
        imguiRaylibBegin();
        body();
        imguiRaylibEnd();
        if (pixels != nullptr) {
            int w = 0, h = 0;
            EXPECT_TRUE(gvr_host::readScreenPixels(*pixels, w, h));
            EXPECT_EQ(w, kWidth);
        }
        EndDrawing();
    }
    static Color at(const std::vector<unsigned char>& rgba, int x, int y) {
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
        return Color{p[0], p[1], p[2], p[3]};
    }

    std::filesystem::path work_, previous_;
};

TEST_F(PanelBackend, FontAtlasReachesTheGpuAsWhiteWithAlpha) {
    imguiRaylibSetup(true);
    imguiFrame(BLACK, [] {});
    const unsigned int id = imgui_compat::fontAtlasTexture(ImGui::GetIO());
    ASSERT_NE(id, 0u);
    // The atlas drawn over red: glyph coverage blends towards white, empty texels leave red.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const Texture2D texture{id, atlas->TexWidth, atlas->TexHeight, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    BeginDrawing();
    ClearBackground(Color{255, 0, 0, 255});
    DrawTexturePro(texture, Rectangle{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)},
                   Rectangle{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)}, Vector2{0, 0}, 0.0f, WHITE);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(gvr_host::readScreenPixels(rgba, w, h));
    EndDrawing();
    size_t red = 0, whitish = 0, other = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i] == 255 && rgba[i + 1] == 0 && rgba[i + 2] == 0) ++red;
        else if (rgba[i] == 255 && rgba[i + 1] == rgba[i + 2]) ++whitish;
        else ++other;
    }
    EXPECT_GT(red, 0u);
    EXPECT_GT(whitish, 0u);
    EXPECT_EQ(other, 0u);  // a grey opaque atlas would darken red towards black
}

TEST_F(PanelBackend, EachCommandDrawsUnderItsOwnScissorWithTheOriginAtTheBottom) {
    imguiRaylibSetup(true);
    imguiFrame(BLACK, [] {});  // builds the atlas
    static int userCalls = 0;
    userCalls = 0;
    std::vector<unsigned char> rgba;
    imguiFrame(BLACK, [] {
        ImDrawList* list = ImGui::GetForegroundDrawList();
        // A green rectangle over the whole window, clipped to the top-left 100 × 50 pixels.
        list->PushClipRect(ImVec2(0, 0), ImVec2(100, 50));
        list->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), IM_COL32(0, 255, 0, 255));
        list->PopClipRect();
        list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);  // a marker, never called
        list->AddCallback([](const ImDrawList*, const ImDrawCmd*) { ++userCalls; }, nullptr);
        // Then blue, clipped to a band at the bottom.
        list->PushClipRect(ImVec2(200, 200), ImVec2(kWidth, kHeight));
        list->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), IM_COL32(0, 0, 255, 255));
        list->PopClipRect();
    }, &rgba);
    EXPECT_EQ(userCalls, 1);
    const struct {
        int x, y;
        Color c;
    } probes[] = {{10, 10, {0, 255, 0, 255}},  {99, 49, {0, 255, 0, 255}}, {10, 60, {0, 0, 0, 255}},
                  {150, 10, {0, 0, 0, 255}},   {10, 230, {0, 0, 0, 255}}, {250, 230, {0, 0, 255, 255}},
                  {250, 190, {0, 0, 0, 255}}};
    for (const auto& p : probes) {
        const Color c = at(rgba, p.x, p.y);
        EXPECT_TRUE(c.r == p.c.r && c.g == p.c.g && c.b == p.c.b)
            << p.x << "," << p.y << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST_F(PanelBackend, KeyEdgesReachImGuiOnceAndTheFirstStepIsAMillisecond) {
    imguiRaylibSetup(true);
    ImGuiIO& io = ImGui::GetIO();
    imguiRaylibPrepareFrame(0.0f);
    EXPECT_FLOAT_EQ(io.DeltaTime, 0.001f);
    imguiFrame(BLACK, [] {});
    pushKey(SDL_SCANCODE_A, true);
    imguiFrame(BLACK, [] {});  // the press is polled at the end of this frame
    imguiFrame(BLACK, [&] { EXPECT_TRUE(io.KeysDown[key::A]); });
    pushKey(SDL_SCANCODE_A, true, true);  // auto-repeat changes nothing
    imguiFrame(BLACK, [] {});
    imguiFrame(BLACK, [&] { EXPECT_TRUE(io.KeysDown[key::A]); });
    pushKey(SDL_SCANCODE_A, false);
    pushKey(SDL_SCANCODE_LCTRL, true);
    imguiFrame(BLACK, [] {});
    imguiFrame(BLACK, [&] {
        EXPECT_FALSE(io.KeysDown[key::A]);
        EXPECT_TRUE(io.KeyCtrl);
    });
}

// A press and its release inside one frame (a quick click, a tap) reach ImGui as a press in that
// frame and a release in the next, so the button does not stay held and the next click counts.
// (The offscreen window never has the input focus, so the frames feed the back end's button
// step themselves; the end-to-end panel test clicks through the X server.)
TEST(PanelBackendMouse, AQuickClickIsAPressThenAReleaseSoTheNextClickSelects) {
    HeadlessImGui ui;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 centre[2];
    int selected = -1;
    auto tabs = [&] {
        if (ImGui::BeginTabBar("bar")) {
            const char* labels[2] = {"First", "Second"};
            for (int i = 0; i < 2; ++i) {
                const bool open = ImGui::BeginTabItem(labels[i]);
                const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
                centre[i] = ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
                if (open) {
                    selected = i;
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
    };
    // One frame with the pointer at `at` and the left button as raylib saw it in that frame.
    auto frame = [&](ImVec2 at, bool pressed, bool released) {
        io.MousePos = at;
        imguiRaylibMouseButton(0, pressed, released, false);
        ui.frame(tabs);
    };
    for (int i = 0; i < 3; ++i) frame(ImVec2(1, 1), false, false);
    ASSERT_EQ(selected, 0);
    for (const int tab : {1, 0, 1}) {
        const ImVec2 at = centre[tab];
        frame(at, false, false);  // the pointer comes first
        frame(at, true, true);    // pressed and released within one frame
        for (int i = 0; i < 3; ++i) frame(at, false, false);
        EXPECT_EQ(selected, tab);
        EXPECT_FALSE(io.MouseDown[0]) << "the button stays held";
    }
}

TEST(PanelBackendMaps, KeysAndCursors) {
    int mapped = 0;
    for (int code = 0; code < 349; ++code) mapped += imguiRaylibMappedKey(code) != 0;
    EXPECT_EQ(mapped, 105);
    const struct {
        int raylib, imgui;
    } keys[] = {{KEY_F12, key::F12}, {302, 0}, {KEY_GRAVE, key::GraveAccent}, {KEY_KP_9, key::Keypad9},
                {KEY_ZERO, key::Num0}, {KEY_KB_MENU, key::Menu}, {KEY_WORLD_2, 0}, {-1, 0}, {400, 0}};
    for (const auto& k : keys) EXPECT_EQ(imguiRaylibMappedKey(k.raylib), k.imgui) << k.raylib;
}

TEST(PanelBackendAtlas, AFailedAtlasTextureIsReportedOnceAndNothingIsDrawn) {
    // No window, so no renderer: the texture cannot be made.
    imguiRaylibSetup(true);
    ImGui::GetIO().IniFilename = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(imguiRaylibUploadFontAtlas());
    EXPECT_FALSE(imguiRaylibUploadFontAtlas());
    imguiRaylibBeginDelta(0.016f);
    imguiRaylibEnd();  // renders nothing rather than blank boxes
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(imgui_compat::fontAtlasTexture(ImGui::GetIO()), 0u);
    const std::string line = "[panel] the font atlas texture could not be created";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
    imguiRaylibShutdown();
    EXPECT_EQ(imguiRaylibContext, nullptr);
}

TEST_F(PanelBackend, CursorMapSendsWaitAndProgressToTheDefault) {
    imguiRaylibSetup(true);
    namespace cur = imgui_compat::cursor;
    EXPECT_EQ(imguiRaylibMappedCursor(cur::Wait), MOUSE_CURSOR_DEFAULT);
    EXPECT_EQ(imguiRaylibMappedCursor(cur::Progress), MOUSE_CURSOR_DEFAULT);
    EXPECT_EQ(imguiRaylibMappedCursor(cur::NotAllowed), MOUSE_CURSOR_NOT_ALLOWED);
    EXPECT_EQ(imguiRaylibMappedCursor(cur::Hand), MOUSE_CURSOR_POINTING_HAND);
    EXPECT_EQ(imguiRaylibMappedCursor(cur::ResizeNWSE), MOUSE_CURSOR_RESIZE_NWSE);
    EXPECT_EQ(imguiRaylibMappedCursor(99), MOUSE_CURSOR_DEFAULT);
}

TEST_F(PanelBackend, IconGlyphsAreMergedIntoTheFont) {
    if (!imguiRaylibHasIconFont()) GTEST_SKIP() << "the icon font was not fetched for this build";
    imguiRaylibSetup(true);
    imguiFrame(BLACK, [] {});
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font->FindGlyphNoFallback(0xF015), nullptr);  // "house"
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
}

TEST_F(PanelBackend, F12TogglesOncePerPressAndNothingRunsBeforeSetUpOrWhileClosed) {
    DebugPanelState state;
    state.open = 0;
    pushKey(SDL_SCANCODE_F12, true);
    BeginDrawing();
    EndDrawing();
    BeginDrawing();
    drawRuntimeDebugger(&state, nullptr);  // not set up: F12 is not read
    EndDrawing();
    EXPECT_EQ(state.open, 0);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);

    setupPanelImGui(&state);
    ASSERT_EQ(state.initialised, 1);
    const int frames = ImGui::GetFrameCount();
    BeginDrawing();
    drawRuntimeDebugger(&state, nullptr);  // closed: no ImGui frame
    EndDrawing();
    EXPECT_EQ(ImGui::GetFrameCount(), frames);

    pushKey(SDL_SCANCODE_F12, false);
    BeginDrawing();
    EndDrawing();
    pushKey(SDL_SCANCODE_F12, true);
    BeginDrawing();
    EndDrawing();
    for (int i = 0; i < 3; ++i) {  // held: one toggle
        BeginDrawing();
        drawRuntimeDebugger(&state, nullptr);
        EndDrawing();
        pushKey(SDL_SCANCODE_F12, true, true);
    }
    EXPECT_EQ(state.open, 1);
    EXPECT_GT(ImGui::GetFrameCount(), frames);
    shutdownPanelImGui(&state);
    EXPECT_EQ(state.initialised, 0);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

}  // namespace
