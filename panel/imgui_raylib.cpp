// The raylib back end of Dear ImGui: platform input from raylib's per-frame state, triangles
// through rlgl with one flush per ImGui command under its own scissor rectangle, and the font
// atlas as one raylib texture.
#include "panel/imgui_raylib.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/rlgl.h"
#include "panel/icon_font.h"
#include "panel/imgui_compat.h"

// The panel's own context: made by imguiRaylibSetup, destroyed and set back to null by
// imguiRaylibShutdown. While it is null, makeContextCurrent leaves whichever context the program
// has chosen, so the back end can also serve a context it did not create.
ImGuiContext* imguiRaylibContext = nullptr;

namespace {

namespace key = imgui_compat::key;
namespace cur = imgui_compat::cursor;

// One past raylib's highest key code, KEY_KB_MENU (348), so a raylib key code can index the map
// directly.
constexpr int kRaylibKeyCount = 349;

// Focus as last seen; imguiRaylibProcessEvents reports only a difference from it.
bool imguiRaylibLastFocused = false;
// Each modifier as last reported, left and right key combined. Setup and platform initialisation
// clear them, so a modifier held at that moment is reported as a fresh press.
bool lastCtrl = false, lastShift = false, lastAlt = false, lastSuper = false;
// Indexed by raylib key code; 0 (key::None) means the key is not forwarded.
int imguiRaylibKeyMap[kRaylibKeyCount] = {};
bool keyMapBuilt = false;
int imguiRaylibCursorMap[cur::Count] = {};
// The cursor last applied, as an imgui_compat::cursor number or -1 for hidden. Count stands for
// "nothing applied yet" and makes the next ordinary cursor differ.
int imguiRaylibCurrentCursor = cur::Count;
// Mouse button edges waiting for ImGui, one button each. ImGui sees a button's state once per
// frame, so a press and its release inside one frame (a quick click, a tap) would be lost or,
// with only the press passed, leave the button held: the edges are handed over one a frame.
struct ButtonEdges {
    // Room for four clicks that are still waiting to be handed over.
    static constexpr int kCapacity = 8;
    bool edges[kCapacity] = {};  // true: press, false: release; oldest first
    int count = 0;
    // With an empty queue, sent and target are equal; code that empties the queue by hand has to
    // restore that.
    bool sent = false;    // the state ImGui was last given
    bool target = false;  // the state once every queued edge is given

    void push(bool down) {
        if (count == kCapacity) {
            // Full: the oldest press-release pair goes; the order and the final state stay.
            std::memmove(edges, edges + 2, sizeof(bool) * (kCapacity - 2));
            // Two edges go, not one, so that presses and releases still alternate. With 8 waiting,
            // 6 remain and the new edge becomes the seventh.
            count -= 2;
        }
        edges[count++] = down;
        target = down;
    }
};
// Indexed by ImGui's button number, not raylib's.
ButtonEdges mouseEdges[5];

// The raylib record of the font atlas texture (MemAlloc'd), null until it is made.
Texture2D* atlasRecord = nullptr;
// Stops a failed upload from being repeated and logged each frame; imguiRaylibShutdownBackend
// clears it.
bool atlasFailureReported = false;

// The icon font's glyph range, alive as long as any atlas that uses it.
const ImWchar kIconRanges[] = {0xE005, 0xF8FF, 0};

// Fills the map once per process. The table does not depend on a context or a window, so it
// survives shutdown and later setups.
void imguiRaylibBuildKeyMap() {
    if (keyMapBuilt) return;
    keyMapBuilt = true;
    static constexpr struct {
        int raylib;
        int imgui;
    } kKeys[] = {
        {KEY_SPACE, key::Space}, {KEY_APOSTROPHE, key::Apostrophe}, {KEY_COMMA, key::Comma},
        {KEY_MINUS, key::Minus}, {KEY_PERIOD, key::Period}, {KEY_SLASH, key::Slash},
        {KEY_SEMICOLON, key::Semicolon}, {KEY_EQUAL, key::Equal},
        {KEY_LEFT_BRACKET, key::LeftBracket}, {KEY_BACKSLASH, key::Backslash},
        {KEY_RIGHT_BRACKET, key::RightBracket}, {KEY_GRAVE, key::GraveAccent},
        {KEY_ESCAPE, key::Escape}, {KEY_ENTER, key::Enter}, {KEY_TAB, key::Tab},
        {KEY_BACKSPACE, key::Backspace}, {KEY_INSERT, key::Insert}, {KEY_DELETE, key::Delete},
        {KEY_RIGHT, key::RightArrow}, {KEY_LEFT, key::LeftArrow}, {KEY_DOWN, key::DownArrow},
        {KEY_UP, key::UpArrow}, {KEY_PAGE_UP, key::PageUp}, {KEY_PAGE_DOWN, key::PageDown},
        {KEY_HOME, key::Home}, {KEY_END, key::End}, {KEY_CAPS_LOCK, key::CapsLock},
        {KEY_SCROLL_LOCK, key::ScrollLock}, {KEY_NUM_LOCK, key::NumLock},
        {KEY_PRINT_SCREEN, key::PrintScreen}, {KEY_PAUSE, key::Pause},
        {KEY_KP_DECIMAL, key::KeypadDecimal}, {KEY_KP_DIVIDE, key::KeypadDivide},
        {KEY_KP_MULTIPLY, key::KeypadMultiply}, {KEY_KP_SUBTRACT, key::KeypadSubtract},
        {KEY_KP_ADD, key::KeypadAdd}, {KEY_KP_ENTER, key::KeypadEnter},
        {KEY_KP_EQUAL, key::KeypadEqual}, {KEY_LEFT_SHIFT, key::LeftShift},
        {KEY_LEFT_CONTROL, key::LeftCtrl}, {KEY_LEFT_ALT, key::LeftAlt},
        {KEY_LEFT_SUPER, key::LeftSuper}, {KEY_RIGHT_SHIFT, key::RightShift},
        {KEY_RIGHT_CONTROL, key::RightCtrl}, {KEY_RIGHT_ALT, key::RightAlt},
        {KEY_RIGHT_SUPER, key::RightSuper}, {KEY_KB_MENU, key::Menu},
    };
    for (const auto& k : kKeys) imguiRaylibKeyMap[k.raylib] = k.imgui;
    // These loops rely on digits, letters and function keys being consecutive in both raylib's and
    // our enumeration. KEY_ZERO + 3, for example, is 51 and maps to key::Num0 + 3, which is 28.
    for (int i = 0; i < 10; ++i) {
        imguiRaylibKeyMap[KEY_ZERO + i] = key::Num0 + i;
        imguiRaylibKeyMap[KEY_KP_0 + i] = key::Keypad0 + i;
    }
    for (int i = 0; i < 26; ++i) imguiRaylibKeyMap[KEY_A + i] = key::A + i;
    for (int i = 0; i < 12; ++i) imguiRaylibKeyMap[KEY_F1 + i] = key::F1 + i;
}

void buildCursorMap() {
    // Wait and Progress get no entry of their own below and keep this default.
    for (int& c : imguiRaylibCursorMap) c = MOUSE_CURSOR_DEFAULT;
    imguiRaylibCursorMap[cur::Arrow] = MOUSE_CURSOR_ARROW;
    imguiRaylibCursorMap[cur::TextInput] = MOUSE_CURSOR_IBEAM;
    imguiRaylibCursorMap[cur::ResizeAll] = MOUSE_CURSOR_RESIZE_ALL;
    imguiRaylibCursorMap[cur::ResizeNS] = MOUSE_CURSOR_RESIZE_NS;
    imguiRaylibCursorMap[cur::ResizeEW] = MOUSE_CURSOR_RESIZE_EW;
    imguiRaylibCursorMap[cur::ResizeNESW] = MOUSE_CURSOR_RESIZE_NESW;
    imguiRaylibCursorMap[cur::ResizeNWSE] = MOUSE_CURSOR_RESIZE_NWSE;
    imguiRaylibCursorMap[cur::Hand] = MOUSE_CURSOR_POINTING_HAND;
    // The index is the later numbering (10), which wantedCursor already substitutes for 1.86's own
    // value.
    imguiRaylibCursorMap[cur::NotAllowed] = MOUSE_CURSOR_NOT_ALLOWED;
}

// Both hooks ignore their first argument, ImGui's user data, which installClipboard sets to null.
const char* clipboardGet(void*) { return GetClipboardText(); }
void clipboardSet(void*, const char* text) { SetClipboardText(text); }

// The marker is one allocated byte whose content is not used; only its being non-null counts. It
// stays null if the allocation fails, and imguiRaylibPrepareFrame then does nothing.
void ensureMarker() {
    void*& marker = imgui_compat::backendMarker();
    if (marker == nullptr) marker = MemAlloc(1);
}

// Writes into the current context's IO, so a context has to be current before the call.
void installPlatform() {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "imgui_impl_raylib";
    io.BackendFlags |= imgui_compat::kBackendFlags;
    io.MousePos = ImVec2(0.0f, 0.0f);
    imgui_compat::installKeyMap(io);
    imgui_compat::installClipboard(io, clipboardGet, clipboardSet);
    ensureMarker();
}

// Merges the icons into the font added just before, so text and icons can share one string. The
// default font therefore has to be in the atlas first, and the atlas must not have been built yet.
void imguiRaylibAddIconFont() {
    const bool highDpi = IsWindowState(FLAG_WINDOW_HIGHDPI);
    const float scale = GetWindowScaleDPI().y;
    if (!imguiRaylibHasIconFont()) {
        // Static, so the message appears once per process even if the panel is set up again.
        static bool said = false;
        if (!said) {
            std::fprintf(stderr, "[panel] icon font not built in: ImGui's default font, no icons\n");
            said = true;
        }
        return;
    }
    ImFontConfig config;
    // Adds the glyphs to the preceding font instead of making a separate one.
    config.MergeMode = true;
    config.PixelSnapH = true;
    // The bytes are part of the program; without this the atlas would try to free them when it is
    // destroyed.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.GlyphMaxAdvanceX = FLT_MAX;
    config.GlyphRanges = kIconRanges;
    config.RasterizerMultiply = scale;
    // With the high-DPI flag sizes are logical and stay at 11. Otherwise the glyphs themselves are
    // enlarged: a scale of 1.5 gives 16.5 pixels.
    const float size = highDpi ? 11.0f : 11.0f * scale;
    ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(gvrIconFontData()),
                                               static_cast<int>(gvrIconFontSize()), size, &config,
                                               kIconRanges);
}

// Runs before NewFrame, so the cursor it reads is the one the previous frame's widgets asked for.
// raylib is told only when that changes.
void applyCursor(ImGuiIO& io) {
    if (!(io.BackendFlags & ImGuiBackendFlags_HasMouseCursors) ||
        (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange))
        return;
    const int c = imgui_compat::wantedCursor();
    if (c != imguiRaylibCurrentCursor) {
        imguiRaylibCurrentCursor = c;
        // Hidden either because ImGui wants no cursor or because it draws its own, which would
        // otherwise appear beside the system's.
        if (c == -1 || io.MouseDrawCursor) {
            HideCursor();
        } else {
            ShowCursor();
            SetMouseCursor(imguiRaylibMappedCursor(c));
        }
    } else if (io.MouseDrawCursor) {
        HideCursor();
    }
}

// Needs raylib's graphics context to be alive still, because it deletes a GPU texture. Setting the
// atlas id to 0 matters too: it makes fontAtlasNeedsTexture true, so later drawing uploads a new
// texture instead of using the deleted one.
void releaseAtlasTexture() {
    if (atlasRecord != nullptr) {
        if (IsTextureValid(*atlasRecord)) UnloadTexture(*atlasRecord);
        MemFree(atlasRecord);
        atlasRecord = nullptr;
    }
    if (ImGui::GetCurrentContext() != nullptr) imgui_compat::setFontAtlasTexture(ImGui::GetIO(), 0);
}

// Has to run before the context is destroyed, since both the marker and the atlas's texture id are
// stored in its IO.
void imguiRaylibShutdownBackend() {
    releaseAtlasTexture();
    atlasFailureReported = false;  // a later context tries its own atlas again
    if (ImGui::GetCurrentContext() != nullptr) {
        void*& marker = imgui_compat::backendMarker();
        MemFree(marker);
        marker = nullptr;
    }
}

void makeContextCurrent() {
    if (imguiRaylibContext != nullptr) ImGui::SetCurrentContext(imguiRaylibContext);
}

// Passes button changes, not states: gamepadHold keeps a held button's value between them, and
// beginInputFrame copies it into NavInputs. Only gamepad 0 is read, and only when navigation by
// gamepad is enabled.
void gamepadInput(ImGuiIO& io) {
    if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) || !IsGamepadAvailable(0)) return;
    static constexpr struct {
        int button;
        int imgui;
    } kButtons[] = {
        {GAMEPAD_BUTTON_LEFT_FACE_UP, key::GamepadDpadUp},
        {GAMEPAD_BUTTON_LEFT_FACE_RIGHT, key::GamepadDpadRight},
        {GAMEPAD_BUTTON_LEFT_FACE_DOWN, key::GamepadDpadDown},
        {GAMEPAD_BUTTON_LEFT_FACE_LEFT, key::GamepadDpadLeft},
        {GAMEPAD_BUTTON_RIGHT_FACE_UP, key::GamepadFaceUp},
        {GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, key::GamepadFaceLeft},
        {GAMEPAD_BUTTON_RIGHT_FACE_DOWN, key::GamepadFaceDown},
        {GAMEPAD_BUTTON_RIGHT_FACE_LEFT, key::GamepadFaceRight},
        {GAMEPAD_BUTTON_LEFT_TRIGGER_1, key::GamepadL1},
        {GAMEPAD_BUTTON_LEFT_TRIGGER_2, key::GamepadL2},
        {GAMEPAD_BUTTON_RIGHT_TRIGGER_1, key::GamepadR1},
        {GAMEPAD_BUTTON_RIGHT_TRIGGER_2, key::GamepadR2},
        {GAMEPAD_BUTTON_LEFT_THUMB, key::GamepadL3},
        {GAMEPAD_BUTTON_RIGHT_THUMB, key::GamepadR3},
        {GAMEPAD_BUTTON_MIDDLE_LEFT, key::GamepadStart},
        {GAMEPAD_BUTTON_MIDDLE_RIGHT, key::GamepadBack},
    };
    for (const auto& b : kButtons) {
        if (IsGamepadButtonPressed(0, b.button)) imgui_compat::addKeyEvent(io, b.imgui, true);
        else if (IsGamepadButtonReleased(0, b.button)) imgui_compat::addKeyEvent(io, b.imgui, false);
    }
    static constexpr struct {
        int axis;
        int negative;
        int positive;
    } kAxes[] = {
        {GAMEPAD_AXIS_LEFT_X, key::GamepadLStickLeft, key::GamepadLStickRight},
        {GAMEPAD_AXIS_LEFT_Y, key::GamepadLStickUp, key::GamepadLStickDown},
        {GAMEPAD_AXIS_RIGHT_X, key::GamepadRStickLeft, key::GamepadRStickRight},
        {GAMEPAD_AXIS_RIGHT_Y, key::GamepadRStickUp, key::GamepadRStickDown},
    };
    // Movement up to 0.2 either way counts as rest, so a stick that does not centre exactly causes
    // no navigation.
    constexpr float kDeadZone = 0.2f;
    for (const auto& a : kAxes) {
        const float v = GetGamepadAxisMovement(0, a.axis);
        // One axis feeds two one-sided inputs, each 0 or positive. Left X at -0.5 gives LStickLeft
        // 0.5 and LStickRight 0; at 0.1 both are 0. Both are written each frame, so a stick that
        // returns or swings across clears the old side.
        imgui_compat::addKeyAnalogEvent(io, a.negative, v < -kDeadZone, v < -kDeadZone ? -v : 0.0f);
        imgui_compat::addKeyAnalogEvent(io, a.positive, v > kDeadZone, v > kDeadZone ? v : 0.0f);
    }
}

}  // namespace

// Works before setup, since it builds the map on demand. A code out of range gives 0, the same
// answer as an unmapped key.
int imguiRaylibMappedKey(int raylibKey) {
    imguiRaylibBuildKeyMap();
    return raylibKey >= 0 && raylibKey < kRaylibKeyCount ? imguiRaylibKeyMap[raylibKey] : 0;
}

// Negative numbers and Count, which wantedCursor returns for an unknown cursor, fall back to the
// default shape.
int imguiRaylibMappedCursor(int imguiCursor) {
    if (imguiCursor < 0 || imguiCursor >= cur::Count) return MOUSE_CURSOR_DEFAULT;
    return imguiRaylibCursorMap[imguiCursor];
}

bool imguiRaylibHasIconFont() { return gvrIconFontSize() != 0; }

// Needs an open raylib window, as it asks for its scale, flags and focus. The atlas is only filled
// with fonts here; its texture is made at the first imguiRaylibBeginDelta, so the program can
// still add fonts between the two calls.
void imguiRaylibSetup(bool dark) {
    imguiRaylibLastFocused = IsWindowFocused();
    lastCtrl = lastShift = lastAlt = lastSuper = false;
    // Drops clicks left from an earlier session, so that they do not reach the new one.
    for (ButtonEdges& b : mouseEdges) b = ButtonEdges{};
    if (imguiRaylibContext == nullptr) imguiRaylibContext = ImGui::CreateContext(nullptr);
    imguiRaylibBuildKeyMap();
    ImGuiIO& io = ImGui::GetIO();

    const float scale = GetWindowScaleDPI().y;
    ImFontConfig config;
    config.SizePixels = 13.0f;
    // Without the high-DPI flag the font is rasterised larger and rounded up to whole pixels: at a
    // scale of 1.5, 19.5 becomes 20.
    if (!IsWindowState(FLAG_WINDOW_HIGHDPI)) config.SizePixels = std::ceil(13.0f * scale);
    config.RasterizerMultiply = scale;
    config.PixelSnapH = true;
    io.Fonts->AddFontDefault(&config);

    if (dark) ImGui::StyleColorsDark(nullptr);
    else ImGui::StyleColorsLight(nullptr);

    makeContextCurrent();
    imguiRaylibAddIconFont();
    buildCursorMap();
    // Forces the first frame to apply its cursor, whatever shape the window had before.
    imguiRaylibCurrentCursor = cur::Count;
    installPlatform();
}

// For a program that manages its own context: it connects input, cursors and clipboard to the
// current one but creates no context, adds no fonts and sets no style. The result is true in all
// cases.
bool imguiRaylibInitPlatform() {
    imguiRaylibLastFocused = IsWindowFocused();
    lastCtrl = lastShift = lastAlt = lastSuper = false;
    imguiRaylibBuildKeyMap();
    buildCursorMap();
    installPlatform();
    return true;
}

void imguiRaylibNewFrame() { imguiRaylibPrepareFrame(GetFrameTime()); }

// Fills the part of the IO that describes the window and the time step; input follows in
// imguiRaylibProcessEvents. Without a current context or a marker it returns and leaves the IO as
// it was.
void imguiRaylibPrepareFrame(float deltaTime) {
    if (ImGui::GetCurrentContext() == nullptr) return;
    ensureMarker();
    if (imgui_compat::backendMarker() == nullptr) return;
    ImGuiIO& io = ImGui::GetIO();
    const Vector2 scale = GetWindowScaleDPI();
    if (IsWindowFullscreen()) {
        const int monitor = GetCurrentMonitor();
        io.DisplaySize = ImVec2(static_cast<float>(GetMonitorWidth(monitor)),
                                static_cast<float>(GetMonitorHeight(monitor)));
    } else {
        io.DisplaySize = ImVec2(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
    }
    // imguiRaylibRenderDrawData uses this to turn logical clip rectangles into framebuffer pixels.
    io.DisplayFramebufferScale = IsWindowState(FLAG_WINDOW_HIGHDPI) ? ImVec2(scale.x, scale.y) : ImVec2(1.0f, 1.0f);
    // ImGui asserts a positive time step after its first frame, so a zero or negative one becomes
    // a millisecond.
    io.DeltaTime = deltaTime > 0.0f ? deltaTime : 0.001f;
    applyCursor(io);
}

namespace {

// This frame's edges of one button, in the order they happened: raylib gives whether it was
// pressed, released and is down now; the state before them is the one last queued.
void queueMouseEdges(ButtonEdges& b, bool pressed, bool released, bool down) {
    if (pressed && released) {
        // Both edges in one frame: from up, a click (and a new press when down again); from
        // down, a release and a new press (and its release when up again).
        b.push(!b.target);
        b.push(!b.target);
        if (down != b.target) b.push(down);
    } else if (pressed || released) {
        // The press flag doubles as the edge: false here means that only a release was seen.
        b.push(pressed);
    } else if (down != b.target) {
        b.push(down);  // a change that raylib saw without an edge (focus lost meanwhile)
    }
}

// The oldest queued edge of one button (true: press), one a frame; false when none waits.
bool takeMouseEdge(ButtonEdges& b, bool* down) {
    if (b.count == 0) return false;
    *down = b.edges[0];
    std::memmove(b.edges, b.edges + 1, sizeof(bool) * static_cast<size_t>(b.count - 1));
    b.count -= 1;
    // Keeps what ImGui really knows, which may lag behind target; losing focus falls back to it.
    b.sent = *down;
    return true;
}

}  // namespace

// Has to be called once a frame for each button, even when nothing happened, because each call
// hands over at most one waiting edge. A press and release in one frame thus set MouseDown to true
// in this frame and to false in the next.
void imguiRaylibMouseButton(int button, bool pressed, bool released, bool down) {
    if (button < 0 || button >= 5 || ImGui::GetCurrentContext() == nullptr) return;
    ButtonEdges& b = mouseEdges[button];
    queueMouseEdges(b, pressed, released, down);
    bool edge = false;
    if (takeMouseEdge(b, &edge)) imgui_compat::addMouseButtonEvent(ImGui::GetIO(), button, edge);
}

// Turns raylib's input of this frame into IO state. It has to run before NewFrame, which reads
// that state, and once a frame, since raylib's pressed and released answers hold for one frame.
bool imguiRaylibProcessEvents() {
    ImGuiIO& io = ImGui::GetIO();
    const bool focused = IsWindowFocused();
    if (focused != imguiRaylibLastFocused) imgui_compat::addFocusEvent(io, focused);
    imguiRaylibLastFocused = focused;

    struct Modifier {
        bool* last;
        int right, left, imgui;
    };
    const Modifier modifiers[] = {
        {&lastCtrl, KEY_RIGHT_CONTROL, KEY_LEFT_CONTROL, key::ModCtrl},
        {&lastShift, KEY_RIGHT_SHIFT, KEY_LEFT_SHIFT, key::ModShift},
        {&lastAlt, KEY_RIGHT_ALT, KEY_LEFT_ALT, key::ModAlt},
        {&lastSuper, KEY_RIGHT_SUPER, KEY_LEFT_SUPER, key::ModSuper},
    };
    for (const Modifier& m : modifiers) {
        // Either side counts, so letting go of left Ctrl while right Ctrl is held reports nothing.
        const bool down = IsKeyDown(m.right) || IsKeyDown(m.left);
        if (down != *m.last) imgui_compat::addKeyEvent(io, m.imgui, down);
        *m.last = down;
    }

    // Only changes are passed, because io.KeysDown keeps a key down until its release arrives. The
    // modifier keys pass here too, as ordinary keys in slots of their own, beside the combined
    // flags set above.
    for (int code = 0; code < kRaylibKeyCount; ++code) {
        const int mapped = imguiRaylibKeyMap[code];
        if (mapped == 0) continue;
        if (IsKeyReleased(code)) imgui_compat::addKeyEvent(io, mapped, false);
        else if (IsKeyPressed(code)) imgui_compat::addKeyEvent(io, mapped, true);
    }

    // Typed characters are taken from raylib's queue only while ImGui wants the keyboard;
    // otherwise they stay there for the program to read. The flag dates from the previous frame.
    if (io.WantCaptureKeyboard) {
        for (int c = GetCharPressed(); c != 0; c = GetCharPressed())
            imgui_compat::addInputCharacter(io, static_cast<unsigned int>(c));
    }

    if (focused) {
        if (!io.WantSetMousePos)
            imgui_compat::addMousePosEvent(io, static_cast<float>(GetMouseX()), static_cast<float>(GetMouseY()));
        // The position in this list is ImGui's button number: 0 left, 1 right, 2 middle.
        static constexpr int kButtons[5] = {MOUSE_BUTTON_LEFT, MOUSE_BUTTON_RIGHT, MOUSE_BUTTON_MIDDLE,
                                            MOUSE_BUTTON_FORWARD, MOUSE_BUTTON_BACK};
        for (int i = 0; i < 5; ++i)
            imguiRaylibMouseButton(i, IsMouseButtonPressed(kButtons[i]), IsMouseButtonReleased(kButtons[i]),
                                   IsMouseButtonDown(kButtons[i]));
        const Vector2 wheel = GetMouseWheelMoveV();
        imgui_compat::addMouseWheelEvent(io, wheel.x, wheel.y);
    } else {
        // ImGui treats a position of -FLT_MAX as no mouse at all, so nothing stays hovered.
        imgui_compat::addMouseUnavailable(io);
        // Nothing is handed over while unfocused; what was queued is dropped, and the state
        // found on return is queued then.
        for (ButtonEdges& b : mouseEdges) {
            b.count = 0;
            // Example: with press and release waiting and sent still false, target returns to
            // false. If the button is down when focus comes back, that difference queues a press.
            b.target = b.sent;
        }
    }

    // The order matters: the next call copies the held values into NavInputs, so swapping the two
    // would delay the gamepad by a frame.
    gamepadInput(io);
    imgui_compat::beginInputFrame(io);
    return true;
}

// Opens a frame; imguiRaylibEnd closes it. Window data and input go into the IO first because
// NewFrame works from them, and the atlas has to be built before it as well.
void imguiRaylibBeginDelta(float deltaTime) {
    makeContextCurrent();
    imguiRaylibPrepareFrame(deltaTime);
    imguiRaylibProcessEvents();
    // 1.86 builds its atlas before the first frame: the texture is made here, and a frame whose
    // texture could not be made is still run, only not drawn.
    imguiRaylibUploadFontAtlas();
    ImGui::NewFrame();
}

void imguiRaylibBegin() {
    makeContextCurrent();
    const float dt = GetFrameTime();
    imguiRaylibBeginDelta(dt);
}

// Render finishes the frame and produces the draw data, which is drawn at once and stays valid
// only until the next NewFrame.
void imguiRaylibEnd() {
    makeContextCurrent();
    ImGui::Render();
    imguiRaylibRenderDrawData(ImGui::GetDrawData());
}

// Does nothing without a context, so a second call is harmless. Call it while the raylib window is
// open, because the atlas texture is released here.
void imguiRaylibShutdown() {
    if (imguiRaylibContext == nullptr) return;
    // The clean-up below works on the current context, which may be another one at this point.
    ImGui::SetCurrentContext(imguiRaylibContext);
    imguiRaylibShutdownBackend();
    ImGui::DestroyContext(imguiRaylibContext);
    imguiRaylibContext = nullptr;
}

// Called both before NewFrame and before drawing; once the atlas has a texture id it returns true
// at once. False means that there is no texture to draw with.
bool imguiRaylibUploadFontAtlas() {
    ImGuiIO& io = ImGui::GetIO();
    if (!imgui_compat::fontAtlasNeedsTexture(io)) return true;
    if (atlasFailureReported) return false;  // not tried again every frame
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    imgui_compat::fontAtlasRgba(io, &pixels, &width, &height);
    // The atlas is white with the coverage in alpha: text takes the vertex colour.
    const Image image{pixels, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    // The pixels belong to ImGui's atlas and the Image only points to them, so it is not unloaded
    // after the copy to the GPU.
    const Texture2D texture = LoadTextureFromImage(image);
    if (texture.id == 0) {
        std::fprintf(stderr, "[panel] the font atlas texture could not be created: the panel is not drawn\n");
        atlasFailureReported = true;
        return false;
    }
    if (atlasRecord == nullptr) atlasRecord = static_cast<Texture2D*>(MemAlloc(sizeof(Texture2D)));
    *atlasRecord = texture;
    // Draw commands that use the atlas carry this id, and commandTexture reads it back when they
    // are drawn.
    imgui_compat::setFontAtlasTexture(io, texture.id);
    return true;
}

// Draws the commands in ImGui's order, which decides what lies on top. It returns without touching
// the render state when there is no draw data or no atlas texture.
void imguiRaylibRenderDrawData(ImDrawData* drawData) {
    if (drawData == nullptr || !imguiRaylibUploadFontAtlas()) return;
    ImGuiIO& io = ImGui::GetIO();
    // Flushes what the program has queued so far, which would otherwise be drawn under the panel's
    // scissor and culling state.
    rlDrawRenderBatchActive();
    // ImGui's triangles have no fixed winding, so culling would remove some of them.
    rlDisableBackfaceCulling();
    const bool highDpi = IsWindowState(FLAG_WINDOW_HIGHDPI);
    const ImVec2 fbScale = highDpi ? io.DisplayFramebufferScale : ImVec2(1.0f, 1.0f);
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        if (list == nullptr || list->CmdBuffer.Size == 0) continue;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const float x0 = cmd.ClipRect.x - drawData->DisplayPos.x;
            const float y0 = cmd.ClipRect.y - drawData->DisplayPos.y;
            const float width = cmd.ClipRect.z - cmd.ClipRect.x;
            const float height = cmd.ClipRect.w - cmd.ClipRect.y;
            rlEnableScissorTest();
            // ImGui measures from the top, the scissor from the bottom. With a display height of
            // 600 and a clip rectangle from y 100 to 250, the scissor starts at 600 - 250 = 350
            // and is 150 high; at a framebuffer scale of 2 that becomes 700 and 300.
            rlScissor(static_cast<int>(x0 * fbScale.x),
                      static_cast<int>((io.DisplaySize.y - static_cast<float>(static_cast<int>(y0 + height))) * fbScale.y),
                      static_cast<int>(width * fbScale.x), static_cast<int>(height * fbScale.y));
            if (cmd.UserCallback != nullptr) {
                // The reset sentinel is a marker, not a function: the render state is set again.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    rlDisableBackfaceCulling();
                    rlSetTexture(0);
                } else {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            const unsigned int n3 = cmd.ElemCount;
            if (n3 >= 3) {
                rlBegin(RL_TRIANGLES);
                rlSetTexture(imgui_compat::commandTexture(cmd));
                // Only whole triangles are drawn; one or two indices left over at the end are
                // ignored.
                for (unsigned int i = 0; i + 3 <= n3; i += 3) {
                    for (unsigned int k = 0; k < 3; ++k) {
                        const ImDrawIdx index = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
                        // Indices count from the command's own VtxOffset, which lets one list hold
                        // more vertices than a 16-bit index can reach.
                        const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + index)];
                        // The colour is packed with red in the lowest byte and alpha in the
                        // highest: 0x80FF0000 becomes red 0, green 0, blue 255, alpha 128.
                        rlColor4ub(static_cast<unsigned char>(v.col & 0xFF), static_cast<unsigned char>((v.col >> 8) & 0xFF),
                                   static_cast<unsigned char>((v.col >> 16) & 0xFF), static_cast<unsigned char>(v.col >> 24));
                        rlTexCoord2f(v.uv.x, v.uv.y);
                        // The vertex comes last because rlgl gives it the colour and texture
                        // coordinate set before it.
                        rlVertex2f(v.pos.x, v.pos.y);
                    }
                }
                rlEnd();
            }
            // rlgl only collects triangles; the scissor applies when they are drawn. Without this
            // flush they would be clipped by a later command's rectangle.
            rlDrawRenderBatchActive();
        }
    }
    // Leaves no texture, no scissor and culling switched on for whatever the program draws next.
    rlSetTexture(0);
    rlDisableScissorTest();
    rlEnableBackfaceCulling();
}

// ---- Images --------------------------------------------------------------------------------

void imguiRaylibImage(const Texture* texture) {
    if (texture == nullptr) return;
    imguiRaylibImageSized(texture, texture->width, texture->height);
}

void imguiRaylibImageSized(const Texture* texture, int width, int height) {
    if (texture == nullptr) return;
    imguiRaylibImageSizedV(texture, Vector2{static_cast<float>(width), static_cast<float>(height)});
}

// The whole texture, stretched to the given size; the other plain image calls end here.
void imguiRaylibImageSizedV(const Texture* texture, Vector2 size) {
    makeContextCurrent();
    if (texture == nullptr) return;
    imgui_compat::image(texture->id, ImVec2(size.x, size.y), ImVec2(0, 0), ImVec2(1, 1));
}

bool imguiRaylibImageButton(const char* label, const Texture* texture) {
    if (texture == nullptr) return false;
    return imguiRaylibImageButtonSized(label, texture,
                                       ImVec2(static_cast<float>(texture->width), static_cast<float>(texture->height)));
}

// The label is pushed as an id, so buttons that show the same texture need different labels to be
// told apart. A transparent background and a white tint leave the picture's colours unchanged.
bool imguiRaylibImageButtonSized(const char* label, const Texture* texture, ImVec2 size) {
    makeContextCurrent();
    if (texture == nullptr) return false;
    return imgui_compat::imageButton(label, texture->id, size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0),
                                     ImVec4(1, 1, 1, 1));
}

// Shows a part of the texture, given in its pixels, at any size. A negative source width or height
// mirrors that direction. The size check also prevents a division by zero below.
void imguiRaylibImageRect(const Texture* texture, int destWidth, int destHeight, Rectangle source) {
    makeContextCurrent();
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0) return;
    const float w = static_cast<float>(texture->width);
    const float h = static_cast<float>(texture->height);
    ImVec2 uv0, uv1;
    if (source.width < 0) {
        // Mirroring runs the coordinate backwards: x 0 and width -200 on a texture 200 wide give 0
        // to -1. That lies outside 0 to 1, so the result depends on the texture being set to
        // repeat.
        uv0.x = -source.x / w;
        uv1.x = uv0.x - std::fabs(source.width) / w;
    } else {
        uv0.x = source.x / w;
        // For example, x 50 and width 100 on a texture 200 wide give 0.25 to 0.75.
        uv1.x = uv0.x + source.width / w;
    }
    if (source.height < 0) {
        uv0.y = -source.y / h;
        uv1.y = uv0.y - std::fabs(source.height) / h;
    } else {
        uv0.y = source.y / h;
        uv1.y = uv0.y + source.height / h;
    }
    imgui_compat::image(texture->id, ImVec2(static_cast<float>(destWidth), static_cast<float>(destHeight)), uv0, uv1);
}

void imguiRaylibRenderTextureImage(const RenderTexture* texture) {
    if (texture == nullptr) return;
    const Texture& t = texture->texture;
    // A render texture is stored bottom row first, so the negative height turns it upright.
    imguiRaylibImageRect(&t, t.width, t.height,
                         Rectangle{0.0f, 0.0f, static_cast<float>(t.width), -static_cast<float>(t.height)});
}

void imguiRaylibRenderTextureImageFit(const RenderTexture* texture, bool center) {
    makeContextCurrent();
    if (texture == nullptr || texture->texture.width <= 0 || texture->texture.height <= 0) return;
    const Texture& t = texture->texture;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float tw = static_cast<float>(t.width);
    const float th = static_cast<float>(t.height);
    float scale = avail.x / tw;
    // The width is fitted first, and the height takes over if the result is too tall. In a space
    // of 400 by 300, a texture of 800 by 400 gets 0.5 and is drawn 400 by 200; one of 400 by 800
    // starts at 1, is too tall, and gets 0.375, so 150 by 300. Small textures are enlarged in the
    // same way.
    if (th * scale > avail.y) scale = avail.y / th;
    const int drawWidth = static_cast<int>(tw * scale);
    const int drawHeight = static_cast<int>(th * scale);
    if (center) {
        ImGui::SetCursorPosX(avail.x / 2 - static_cast<float>(drawWidth / 2));
        // Added to the present cursor position, so widgets above keep their place: 200 pixels of
        // picture in 300 of space start 50 lower.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + avail.y / 2 - static_cast<float>(drawHeight / 2));
    }
    imguiRaylibImageRect(&t, drawWidth, drawHeight, Rectangle{0.0f, 0.0f, tw, -th});
}
