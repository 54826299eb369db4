// The mouse in the pad reads: movement as right-stick deflection of port 0 (beyond the game's
// own dead zone), and the buttons and wheel as mouse codes that last long enough for the game,
// which reads its pads once per game frame, to see every click and wheel notch.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/raylib.h"
#include "input/control_mapping.h"
#include "input/detail/mouse_state.h"
#include "input/input_clock.h"
#include "input/mouse_look.h"

namespace {

constexpr uint32_t kControllerSettingsIndex = 0x4BD324;  // u32: which of eight records
constexpr uint32_t kDeadZoneBase = 0x4BC905;             // u8 per 508-byte record
constexpr uint32_t kControllerSettingsStride = 508;
constexpr int64_t kHoldBackMs = 150;
constexpr int64_t kMinimumPressMs = 50;
constexpr int64_t kWheelPressMs = 80;
constexpr int64_t kWheelSpacingMs = 140;
constexpr int kWheelUp = 5;
constexpr int kWheelDown = 6;

struct MouseButtonState {
    bool buttonsActive = false;  // the main thread's fields
    uint32_t heldBack = 0;
    int64_t heldBackUntilMs = 0;
    uint32_t passed = 0;
    int32_t wheelUpPending = 0, wheelDownPending = 0;
    int64_t wheelUpNextMs = 0, wheelDownNextMs = 0;
    uint32_t firstPressLogged = 0;
    std::atomic<uint32_t> mouseButtonsDown{0};  // read by GameThread
    std::atomic<int64_t> pressUntilMs[7] = {};
};

MouseButtonState& buttonState() {
    static MouseButtonState state;
    return state;
}

constexpr const char* kMouseCodeNames[7] = {"MOUSE_LEFT", "MOUSE_RIGHT", "MOUSE_MIDDLE", "MOUSE_X1",
                                            "MOUSE_X2",   "WHEEL_UP",    "WHEEL_DOWN"};

// The byte nearest to v * 127 + 128, halves away from zero, limited to 0..255.
uint8_t stickByte(float v) {
    const float b = std::round(v * 127.0f + 128.0f);
    return b <= 0.0f ? 0 : b >= 255.0f ? 255 : static_cast<uint8_t>(b);
}

float unitTarget(float v) { return v <= -1.0f ? -1.0f : std::fmin(v, 1.0f); }

}  // namespace

void applyMouseToRightStick(int32_t port, uint8_t* status) {
    input_detail::MouseLookState& s = input_detail::mouseLook();
    if (status == nullptr || port != 0 || !s.enabled) return;
    const int64_t t = input_clock::nowNs();
    const float dt = static_cast<float>(t - s.lastStickNs) / 1e9f;
    s.lastStickNs = t;
    if (t / 1000000 < s.directCameraUntilMs.load()) {
        s.stickSmoothX = s.stickSmoothY = 0.0f;
        return;
    }
    float dx, dy;
    {
        std::lock_guard<std::mutex> lock(s.deltaLock);
        dx = s.cameraDeltaX;
        dy = s.cameraDeltaY;
        s.cameraDeltaX = s.cameraDeltaY = 0.0f;
    }
    float tx = 0.0f, ty = 0.0f;
    if (dt > 0.0f && dt <= 0.25f) {
        const float interval = std::fmax(dt, 0.008f);
        tx = unitTarget(s.stickGain * (dx / interval));
        ty = unitTarget(s.stickGain * (dy / interval));
        if (s.invertY) ty = -ty;
    }
    s.stickSmoothX += (tx - s.stickSmoothX) * 0.5f;
    s.stickSmoothY += (ty - s.stickSmoothY) * 0.5f;
    if (tx == 0.0f && std::fabs(s.stickSmoothX) < 0.02f) s.stickSmoothX = 0.0f;
    if (ty == 0.0f && std::fabs(s.stickSmoothY) < 0.02f) s.stickSmoothY = 0.0f;
    if (s.stickSmoothX == 0.0f && s.stickSmoothY == 0.0f) return;

    int32_t z = 0;
    if (s.guestRam != nullptr) {
        uint32_t index;
        std::memcpy(&index, s.guestRam + kControllerSettingsIndex, sizeof index);
        if (index <= 7) {
            z = std::min<int32_t>(s.guestRam[kDeadZoneBase + kControllerSettingsStride * index], 112);
            if (z != s.lastDeadZoneLogged) {
                s.lastDeadZoneLogged = z;
                std::printf("[gvr] mouse: the game's stick dead zone is %d of 127\n", z);
                std::fflush(stdout);
            }
        }
    }
    const float smooth[2] = {s.stickSmoothX, s.stickSmoothY};
    for (int i = 0; i < 2; ++i) {
        const float a = smooth[i];
        if (a == 0.0f) continue;
        const float m = (static_cast<float>(126 - z) * std::fabs(a) + static_cast<float>(z) + 1.0f) / 127.0f;
        const float c = (static_cast<float>(status[4 + i]) - 128.0f) / 127.0f;
        const float v = std::fmax(-1.0f, std::fmin(1.0f, a > 0.0f ? c + m : c - m));
        status[4 + i] = stickByte(v);
    }
}

void updateMouseButtons(bool passAllowed) {
    const uint32_t mask = mouseCodesInUse();
    if (mask == 0) return;
    MouseButtonState& s = buttonState();
    if (!passAllowed) {
        if (s.buttonsActive) {
            s.buttonsActive = false;
            s.mouseButtonsDown.store(0);
            for (auto& until : s.pressUntilMs) until.store(0);
            s.wheelUpPending = s.wheelDownPending = 0;
            s.passed = 0;
        }
        return;
    }
    const int64_t now = input_clock::nowMs();
    // A button counts when it is down now or went down since the previous frame: a click whose
    // press and release fall between two frames is still one press.
    uint32_t cur = 0;
    for (int b = 0; b < 5; ++b)
        if (IsMouseButtonDown(b) || IsMouseButtonPressed(b)) cur |= 1u << b;
    if (!s.buttonsActive) {
        // What is down when passing begins, or pressed in its first 150 ms, waits for release:
        // the click that took the pointer never reaches the game.
        s.buttonsActive = true;
        s.heldBackUntilMs = now + kHoldBackMs;
        s.heldBack = cur;
    } else {
        if (now < s.heldBackUntilMs) s.heldBack |= cur;
        s.heldBack &= cur;
    }
    const uint32_t down = cur & ~s.heldBack & mask & 0x1F;
    uint32_t fresh = down & ~s.passed;
    s.passed = down;
    for (int n = 0; n < 5; ++n)
        if (fresh & (1u << n)) s.pressUntilMs[n].store(now + kMinimumPressMs);
    s.mouseButtonsDown.store(down);

    const float y = GetMouseWheelMoveV().y;
    if (std::isfinite(y) && y != 0.0f) {
        const int code = y > 0.0f ? kWheelUp : kWheelDown;
        int32_t& pending = code == kWheelUp ? s.wheelUpPending : s.wheelDownPending;
        if (mask & (1u << code)) pending = pending == 0 ? 1 : 2;
    }
    auto wheelPress = [&](int32_t& pending, int64_t& next, int code) {
        if (pending <= 0 || now < next) return;
        --pending;
        s.pressUntilMs[code].store(now + kWheelPressMs);
        next = now + kWheelSpacingMs;
        fresh |= 1u << code;
    };
    wheelPress(s.wheelUpPending, s.wheelUpNextMs, kWheelUp);
    wheelPress(s.wheelDownPending, s.wheelDownNextMs, kWheelDown);

    for (int n = 0; n < 7; ++n) {
        if (!(fresh & (1u << n)) || (s.firstPressLogged & (1u << n))) continue;
        s.firstPressLogged |= 1u << n;
        std::printf("[gvr] mouse: first %s press passed to the game\n", kMouseCodeNames[n]);
        std::fflush(stdout);
    }
}

bool isMouseCodeDown(uint32_t n) {
    if (n > 6) return false;
    MouseButtonState& s = buttonState();
    if (n <= 4 && (s.mouseButtonsDown.load() & (1u << n))) return true;
    return input_clock::nowMs() < s.pressUntilMs[n].load();
}
