// Keyboard, mouse and gamepad state. Events of one frame build the working state on the main
// thread; EndDrawing publishes it, and every query reads the published frame under one mutex.
#include <SDL.h>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/detail/input_state.h"
#include "host/host_window.h"
#include "host/input_mapping.h"
#include "host/raylib.h"

namespace gvr_host::detail {
namespace {

constexpr int kKeyCount = 512;
constexpr int kMouseButtons = 7;
constexpr int kGamepads = 4;
constexpr int kPadButtons = 18;
constexpr int kPadAxes = 4;
// Capacity of the queue of typed code points; while it is full, further ones are dropped.
constexpr int kCharQueue = 16;

// One gamepad slot as of a frame. The pressed and released arrays are worked out anew from down by
// readControllers, which is why inputBeginFrame leaves them alone.
struct PadFrame {
    bool connected = false;
    char name[128] = {};
    bool down[kPadButtons] = {};
    bool pressed[kPadButtons] = {};
    bool released[kPadButtons] = {};
    float axis[kPadAxes] = {};
};

// What the queries see of one frame, held as plain values so that publish can copy it by
// assignment. The down arrays, press counts and position carry over from frame to frame; the key
// and mouse edges, mouseDelta and wheel last until the next inputBeginFrame.
struct InputFrame {
    bool keyDown[kKeyCount] = {};
    bool keyPressed[kKeyCount] = {};
    bool keyReleased[kKeyCount] = {};
    uint32_t keyPresses[kKeyCount] = {};  // presses since the window opened (wraps)
    bool mouseDown[kMouseButtons] = {};
    bool mousePressed[kMouseButtons] = {};
    bool mouseReleased[kMouseButtons] = {};
    Vector2 mousePosition{0, 0};
    Vector2 mouseDelta{0, 0};
    Vector2 wheel{0, 0};
    bool mouseInWindow = false;   // the window has the mouse focus (entered, not left)
    bool cursorOnScreen = false;  // ... and the pointer lies inside its client area
    unsigned int windowFlags = 0;
    PadFrame pads[kGamepads];
};

// A null handle marks a free slot. The instance id stays with a device while it is connected,
// whereas SDL's device indices shift as others come and go, so controllers are matched by
// instance.
struct Controller {
    SDL_GameController* handle = nullptr;
    SDL_JoystickID instance = -1;
};

// The mutex covers the published copy alone; the working frame, controllers and typed characters
// are touched without a lock and so must stay on the main thread.
struct InputState {
    InputFrame working;                  // main thread
    Controller controllers[kGamepads];   // main thread; slot i feeds pads[i]
    int chars[kCharQueue] = {};          // main thread
    int charCount = 0;
    std::mutex publishMutex;
    InputFrame published;                // guarded by publishMutex
};

InputState& input() {
    static InputState state;
    return state;
}

// Key 0 is raylib's KEY_NULL and is refused, so index 0 of the key arrays stays unused.
bool validKey(int key) { return key > 0 && key < kKeyCount; }
bool validButton(int button) { return button >= 0 && button < kMouseButtons; }
bool validPad(int pad) { return pad >= 0 && pad < kGamepads; }

// Appends the code points of a text event to the queue. For example the bytes C3 A9 give 3 from
// the lead byte, then 3 * 64 + 41 = 233, which is U+00E9.
void queueText(const char* utf8) {
    InputState& s = input();
    // Decodes UTF-8; malformed bytes are skipped.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        int cp = 0, extra = 0;
        if (*p < 0x80) cp = *p;
        else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; extra = 1; }
        else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; extra = 2; }
        else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; extra = 3; }
        else { ++p; continue; }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminating zero fails this test as well, so a sequence cut short cannot run
            // past the end of the text. The byte that broke the sequence is not consumed; the
            // outer loop examines it as a possible new lead byte.
            if ((*p & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (ok && s.charCount < kCharQueue) s.chars[s.charCount++] = cp;
    }
}

// Opens the device in the first free slot, whose index is the gamepad number the queries take.
// With no free slot it does nothing, and detachController tries again once one is freed.
void attachController(int deviceIndex) {
    InputState& s = input();
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // detachController offers devices that may already be open, so a known instance must return
    // here or it would take a second slot.
    for (const Controller& c : s.controllers)
        if (c.handle && c.instance == instance) return;
    for (int slot = 0; slot < kGamepads; ++slot) {
        Controller& c = s.controllers[slot];
        if (c.handle) continue;
        c.handle = SDL_GameControllerOpen(deviceIndex);
        if (!c.handle) return;
        c.instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c.handle));
        PadFrame& pad = s.working.pads[slot];
        // Starting with down all false means that a button already held while connecting shows as
        // pressed at the next readControllers.
        pad = PadFrame{};
        pad.connected = true;
        const char* name = SDL_GameControllerName(c.handle);
        // The array was zeroed just above and at most 127 bytes are copied, so a longer name is
        // cut and still ends in a zero.
        std::strncpy(pad.name, name ? name : "", sizeof pad.name - 1);
        return;
    }
}

void detachController(SDL_JoystickID instance) {
    InputState& s = input();
    for (int slot = 0; slot < kGamepads; ++slot) {
        Controller& c = s.controllers[slot];
        if (!c.handle || c.instance != instance) continue;
        SDL_GameControllerClose(c.handle);
        c = Controller{};
        // The slot goes back to disconnected at once: buttons held at that moment simply read as
        // up, without a released edge.
        s.working.pads[slot] = PadFrame{};
    }
    // A controller that found every slot taken gets the one just freed.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) != instance) attachController(i);
}

// Polls the open controllers instead of following their button events, then compares with the
// previous poll to find the edges. It must run once per frame: a second poll before publishing
// would wipe the edges of the first.
void readControllers() {
    InputState& s = input();
    for (int slot = 0; slot < kGamepads; ++slot) {
        const Controller& c = s.controllers[slot];
        PadFrame& pad = s.working.pads[slot];
        if (!c.handle) continue;
        bool now[kPadButtons] = {};
        // Results are collected in now before any edge is computed, so that if several SDL buttons
        // map to one raylib button, any of them holds it down.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            const int rb = raylibButtonForControllerButton(b);
            if (rb != GAMEPAD_BUTTON_UNKNOWN &&
                SDL_GameControllerGetButton(c.handle, static_cast<SDL_GameControllerButton>(b)))
                now[rb] = true;
        }
        // SDL reports the triggers as axes, while raylib also has buttons for them, so their
        // travel is turned into a down state here.
        now[GAMEPAD_BUTTON_LEFT_TRIGGER_2] =
            triggerButtonDown(SDL_GameControllerGetAxis(c.handle, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        now[GAMEPAD_BUTTON_RIGHT_TRIGGER_2] =
            triggerButtonDown(SDL_GameControllerGetAxis(c.handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        // The edges need the old down value, so it is overwritten last. A button held over three
        // polls reads pressed in the first, then down without an edge in the other two.
        for (int b = 0; b < kPadButtons; ++b) {
            pad.pressed[b] = now[b] && !pad.down[b];
            pad.released[b] = !now[b] && pad.down[b];
            pad.down[b] = now[b];
        }
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
            const int ra = raylibAxisForControllerAxis(a);
            // A negative result marks an SDL axis that has no place in pad.axis.
            if (ra >= 0)
                pad.axis[ra] = stickAxisValue(
                    SDL_GameControllerGetAxis(c.handle, static_cast<SDL_GameControllerAxis>(a)));
        }
    }
}

// Copies the whole working frame under the lock, so a reader sees either the old frame or the new
// one, never a mixture.
void publish() {
    InputState& s = input();
    std::lock_guard<std::mutex> lock(s.publishMutex);
    s.published = s.working;
}

// Runs the reader under the lock and returns its result by value, so nothing refers to the
// published frame afterwards. The mutex is not recursive: a reader must not call another query.
template <typename F>
auto readPublished(F&& read) {
    InputState& s = input();
    std::lock_guard<std::mutex> lock(s.publishMutex);
    return read(s.published);
}

}  // namespace

// Must run before the frame's events are handled, or their edges and motion would be lost. Down
// states and press counts stay, since they span frames.
void inputBeginFrame() {
    InputFrame& w = input().working;
    std::memset(w.keyPressed, 0, sizeof w.keyPressed);
    std::memset(w.keyReleased, 0, sizeof w.keyReleased);
    std::memset(w.mousePressed, 0, sizeof w.mousePressed);
    std::memset(w.mouseReleased, 0, sizeof w.mouseReleased);
    w.mouseDelta = {0, 0};
    w.wheel = {0, 0};
}

void inputHandleEvent(const SDL_Event& e) {
    InputState& s = input();
    InputFrame& w = s.working;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int key = raylibKeyForScancode(e.key.keysym.scancode);
        if (!validKey(key)) break;
        if (e.type == SDL_KEYDOWN) {
            // The keyDown test also ignores a second press without a release between, so
            // keyPresses counts real transitions from up to down.
            if (e.key.repeat || w.keyDown[key]) break;  // repeats are not presses
            w.keyDown[key] = true;
            w.keyPressed[key] = true;
            ++w.keyPresses[key];
        } else if (w.keyDown[key]) {
            // A key that goes down and up within one frame ends with keyDown false but with both
            // edges set, so a short tap is still seen.
            w.keyDown[key] = false;
            w.keyReleased[key] = true;
        }
        break;
    }
    case SDL_TEXTINPUT:
        queueText(e.text.text);
        break;
    case SDL_MOUSEMOTION:
        // The position takes the latest event, while the deltas add up over the frame: steps of 3
        // and 4 give a delta of 7.
        w.mousePosition = {static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)};
        w.mouseDelta.x += static_cast<float>(e.motion.xrel);
        w.mouseDelta.y += static_cast<float>(e.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int b = raylibMouseButtonForSdl(e.button.button);
        if (!validButton(b)) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            // The edge is set on a change of state alone, so a repeated press or release event
            // adds none.
            if (!w.mouseDown[b]) w.mousePressed[b] = true;
            w.mouseDown[b] = true;
        } else {
            if (w.mouseDown[b]) w.mouseReleased[b] = true;
            w.mouseDown[b] = false;
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        float x = e.wheel.preciseX, y = e.wheel.preciseY;
        // With a flipped direction SDL gives the amounts with opposite sign; negating them makes
        // both settings read alike.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) { x = -x; y = -y; }
        w.wheel.x += x;
        w.wheel.y += y;
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_ENTER) w.mouseInWindow = true;
        else if (e.window.event == SDL_WINDOWEVENT_LEAVE) w.mouseInWindow = false;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // In this event SDL's which is a device index, but in the removal event below it is an
        // instance id, hence the different parameters of the two functions.
        attachController(e.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        detachController(e.cdevice.which);
        break;
    default:
        break;
    }
}

// Over the window: SDL keeps the mouse focus of a window while a button is held, even with the
// pointer dragged outside, and then reports positions outside the client area; so the position
// decides too.
bool pointerOverWindow(SDL_Window* window, const InputFrame& f) {
    // Without a window the size stays 0 by 0 and the answer is false. The far edges are exclusive:
    // at width 800, x = 799 is inside and 800 is outside.
    int width = 0, height = 0;
    if (window) SDL_GetWindowSize(window, &width, &height);
    const Vector2 p = f.mousePosition;
    return f.mouseInWindow && p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(width) &&
           p.y < static_cast<float>(height);
}

// Gathers the buttons that either this state or SDL believes down, as bit n for raylib button n,
// and asks releasedPointerButtons which of them are really up.
void inputSyncMouseButtons(SDL_Window* window) {
    InputFrame& w = input().working;
    uint32_t believed = 0;
    for (int b = 0; b < 5; ++b)
        if (w.mouseDown[b]) believed |= 1u << b;
    // SDL's own state counts too: it drops a press of a button it holds for down.
    const Uint32 sdl = SDL_GetMouseState(nullptr, nullptr);
    for (int b = 0; b < 5; ++b)
        if (sdl & SDL_BUTTON(sdlMouseButtonForRaylib(b))) believed |= 1u << b;
    // With nothing believed down there is nothing to correct, and the window system need not be
    // asked.
    if (believed == 0) return;
    const uint32_t released = releasedPointerButtons(window, believed);
    for (int b = 0; b < 5; ++b) {
        // A button that SDL alone held for down gets no released edge, since the queries never
        // showed it as pressed. Where the release is also sent to SDL as an event, that event
        // later finds mouseDown false and adds no second edge.
        if (!(released & (1u << b)) || !w.mouseDown[b]) continue;
        w.mouseDown[b] = false;
        w.mouseReleased[b] = true;
    }
}

// Closes the frame once its events are handled: the cursor test needs the final mouse position,
// and publishing comes last so that the gamepads, flags and cursor state belong to the same frame.
void inputEndFrame(SDL_Window* window, unsigned int windowFlags) {
    readControllers();
    InputFrame& w = input().working;
    w.windowFlags = windowFlags;
    w.cursorOnScreen = pointerOverWindow(window, w);
    publish();
}

// Starts from an empty frame, so press counts begin again at 0, and publishes at once to give
// queries valid state before the first frame ends.
void inputOpen(SDL_Window* window, unsigned int windowFlags) {
    InputState& s = input();
    s.working = InputFrame{};
    s.charCount = 0;
    int x = 0, y = 0;
    // The position and mouse focus are asked of SDL here because no motion or enter event may have
    // come yet; both must be set before pointerOverWindow uses them.
    SDL_GetMouseState(&x, &y);
    s.working.mousePosition = {static_cast<float>(x), static_cast<float>(y)};
    s.working.mouseInWindow = SDL_GetMouseFocus() == window;
    s.working.cursorOnScreen = pointerOverWindow(window, s.working);
    s.working.windowFlags = windowFlags;
    publish();
}

void inputClose() {
    InputState& s = input();
    for (Controller& c : s.controllers) {
        if (c.handle) SDL_GameControllerClose(c.handle);
        c = Controller{};
    }
    s.working = InputFrame{};
    s.charCount = 0;
    // Publishing the emptied frame makes later queries see no keys, buttons or gamepads instead of
    // the last frame's.
    publish();
}

}  // namespace gvr_host::detail

using gvr_host::detail::InputFrame;
using gvr_host::detail::readPublished;

// Since the count wraps, callers should test it for being different from the last one seen, not
// for being greater. An invalid key gives 0.
uint32_t gvr_host::keyPressCount(int key) {
    return detail::validKey(key) ? readPublished([&](const InputFrame& f) { return f.keyPresses[key]; }) : 0;
}

extern "C" {

// On the window's own thread the answer is current; elsewhere it is as old as the last published
// frame. If flag combines several bits, one of them being set is enough.
bool IsWindowState(unsigned int flag) {
    unsigned int now = 0;
    if (gvr_host::detail::windowFlagsNow(now)) return (now & flag) != 0;
    return readPublished([&](const InputFrame& f) { return (f.windowFlags & flag) != 0; });
}

// The ready test is needed because the empty frame has no flags set, which would otherwise read as
// focused.
bool IsWindowFocused(void) {
    return IsWindowReady() && !IsWindowState(FLAG_WINDOW_UNFOCUSED);
}

bool IsWindowMinimized(void) { return IsWindowState(FLAG_WINDOW_MINIMIZED); }

bool IsCursorOnScreen(void) {
    return readPublished([](const InputFrame& f) { return f.cursorOnScreen; });
}

bool IsKeyPressed(int key) {
    // The range check comes first and short-circuits, so a bad key never indexes the array; the
    // other key, button and gamepad queries rely on the same order.
    return gvr_host::detail::validKey(key) &&
           readPublished([&](const InputFrame& f) { return f.keyPressed[key]; });
}

bool IsKeyReleased(int key) {
    return gvr_host::detail::validKey(key) &&
           readPublished([&](const InputFrame& f) { return f.keyReleased[key]; });
}

bool IsKeyDown(int key) {
    return gvr_host::detail::validKey(key) &&
           readPublished([&](const InputFrame& f) { return f.keyDown[key]; });
}

// Takes the oldest code point, or 0 when none is left. It works on the live queue without the
// lock, so it belongs on the main thread; unread characters carry over to later frames.
int GetCharPressed(void) {
    auto& s = gvr_host::detail::input();
    if (s.charCount == 0) return 0;
    const int c = s.chars[0];
    std::memmove(s.chars, s.chars + 1, sizeof(int) * static_cast<size_t>(s.charCount - 1));
    --s.charCount;
    return c;
}

bool IsMouseButtonPressed(int button) {
    return gvr_host::detail::validButton(button) &&
           readPublished([&](const InputFrame& f) { return f.mousePressed[button]; });
}

bool IsMouseButtonReleased(int button) {
    return gvr_host::detail::validButton(button) &&
           readPublished([&](const InputFrame& f) { return f.mouseReleased[button]; });
}

bool IsMouseButtonDown(int button) {
    return gvr_host::detail::validButton(button) &&
           readPublished([&](const InputFrame& f) { return f.mouseDown[button]; });
}

Vector2 GetMousePosition(void) {
    return readPublished([](const InputFrame& f) { return f.mousePosition; });
}

// X and Y are two separate reads, and a new frame may be published between them; a caller on
// another thread that needs a matching pair uses GetMousePosition.
int GetMouseX(void) { return static_cast<int>(GetMousePosition().x); }
int GetMouseY(void) { return static_cast<int>(GetMousePosition().y); }

Vector2 GetMouseDelta(void) {
    return readPublished([](const InputFrame& f) { return f.mouseDelta; });
}

Vector2 GetMouseWheelMoveV(void) {
    return readPublished([](const InputFrame& f) { return f.wheel; });
}

bool IsGamepadAvailable(int gamepad) {
    return gvr_host::detail::validPad(gamepad) &&
           readPublished([&](const InputFrame& f) { return f.pads[gamepad].connected; });
}

// The returned text belongs to the calling thread and is overwritten by its next call for the same
// gamepad.
const char* GetGamepadName(int gamepad) {
    // Copied per calling thread, so the text stays intact while the main thread publishes.
    thread_local char names[gvr_host::detail::kGamepads][128];
    if (!gvr_host::detail::validPad(gamepad)) return nullptr;
    // Name and connected flag are read under one lock, so they describe the same frame.
    const bool connected = readPublished([&](const InputFrame& f) {
        std::memcpy(names[gamepad], f.pads[gamepad].name, sizeof names[gamepad]);
        return f.pads[gamepad].connected;
    });
    return connected ? names[gamepad] : nullptr;
}

// Button 0 is raylib's GAMEPAD_BUTTON_UNKNOWN and is refused, unlike mouse button 0, which is the
// left one.
bool IsGamepadButtonPressed(int gamepad, int button) {
    return gvr_host::detail::validPad(gamepad) && button > 0 && button < gvr_host::detail::kPadButtons &&
           readPublished([&](const InputFrame& f) { return f.pads[gamepad].pressed[button]; });
}

bool IsGamepadButtonReleased(int gamepad, int button) {
    return gvr_host::detail::validPad(gamepad) && button > 0 && button < gvr_host::detail::kPadButtons &&
           readPublished([&](const InputFrame& f) { return f.pads[gamepad].released[button]; });
}

bool IsGamepadButtonDown(int gamepad, int button) {
    return gvr_host::detail::validPad(gamepad) && button > 0 && button < gvr_host::detail::kPadButtons &&
           readPublished([&](const InputFrame& f) { return f.pads[gamepad].down[button]; });
}

float GetGamepadAxisMovement(int gamepad, int axis) {
    // A bad gamepad or axis reads as 0, the same as a stick at rest.
    if (!gvr_host::detail::validPad(gamepad) || axis < 0 || axis >= gvr_host::detail::kPadAxes)
        return 0.0f;
    return readPublished([&](const InputFrame& f) { return f.pads[gamepad].axis[axis]; });
}

}  // extern "C"
