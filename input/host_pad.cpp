// One pad read from the host: gamepad buttons and sticks, then the mapped keys and mouse codes
// (or the remote control's keys while it runs), the key directions of both sticks and the
// toggle latch.
#include <cmath>

#include "host/raylib.h"
#include "input/control_mapping.h"
#include "input/detail/host_pad.h"
#include "input/mouse_look.h"
#include "panel/remote_control.h"

namespace input_detail {
namespace {

// GameThread only.
bool toggleLatched = false;
// State of the toggle buttons at the previous read, so that a long press flips the latch once, at
// its start.
bool toggleWasPressed = false;

// While the remote control runs it answers for mouse codes too, so the physical keyboard and mouse
// press nothing.
bool codeHeld(int32_t code, bool remote) {
    if (remote) return isRemoteKeyDown(code);
    if (code >= kMouseCodeBase) return isMouseCodeDown(static_cast<uint32_t>(code - kMouseCodeBase));
    return IsKeyDown(code);
}

float limitUnit(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

}  // namespace

// The ends are not symmetric: 1.0 gives 255, but -1.0 gives 1, where a key direction writes 0.
uint8_t stickByteFromAxis(float v) {
    const float b = std::trunc(v * 127.0f + 128.0f);
    // The negated test is also true for NaN, which then fails b < 0 and becomes 128.
    if (!(b >= 0.0f)) return b < 0.0f ? 0 : 128;
    return b > 255.0f ? 255 : static_cast<uint8_t>(b);
}

// The order matters: keys overwrite the gamepad's stick bytes, and the toggle comes last because
// it judges the merged buttons.
void readHostPad(bool gamepadUsable, int32_t gamepadIndex, uint16_t& buttons, uint8_t* status) {
    const ControlMapping& m = buildControlMapping();
    if (gamepadUsable) {
        for (size_t row = 0; row < kButtonControlCount; ++row) {
            const int32_t button = m.padButton[row];
            if (button == -1 || !IsGamepadButtonDown(gamepadIndex, button)) continue;
            uint16_t bit = kPadControls[row].ps2Bit;
            // The swap applies to the gamepad alone; mapped keys below clear their own control's
            // bit.
            if (m.swapCrossCircle && row == kCross) bit = kPadControls[kCircle].ps2Bit;
            else if (m.swapCrossCircle && row == kCircle) bit = kPadControls[kCross].ps2Bit;
            buttons &= static_cast<uint16_t>(~bit);
        }
        float lx = GetGamepadAxisMovement(gamepadIndex, 0);
        float ly = GetGamepadAxisMovement(gamepadIndex, 1);
        const float largest = std::fmax(std::fabs(lx), std::fabs(ly));
        // Avoids dividing by zero at rest. With lx = ly = 0.7071 the length is 1.0 and stretch
        // 1.414, so both axes reach about 1.0.
        if (largest > 0.0001f) {
            // A round stick's diagonal reaches the corner of the PS2 stick's square.
            const float stretch = std::sqrt(lx * lx + ly * ly) / largest;
            lx = limitUnit(lx * stretch);
            ly = limitUnit(ly * stretch);
        }
        const float rx = GetGamepadAxisMovement(gamepadIndex, 2) * m.rightStickFactorX;
        const float ry = GetGamepadAxisMovement(gamepadIndex, 3) * m.rightStickFactorY;
        status[4] = stickByteFromAxis(rx);
        status[5] = stickByteFromAxis(ry);
        status[6] = stickByteFromAxis(lx);
        status[7] = stickByteFromAxis(ly);
    }

    const bool remote = isRemoteControlActive();
    bool held[kControlCount] = {};
    for (size_t row = 0; row < kControlCount; ++row) {
        for (int32_t code : m.keyCodes[row]) {
            if (codeHeld(code, remote)) {
                held[row] = true;
                break;
            }
        }
        if (held[row] && row < kButtonControlCount) buttons &= static_cast<uint16_t>(~kPadControls[row].ps2Bit);
    }

    // Opposite directions held together cancel, and the byte keeps the gamepad's value or the one
    // it came in with.
    auto axis = [&](uint8_t& byte, bool low, bool high) {
        if (low != high) byte = low ? 0 : 255;
    };
    // kLeft and kRight push the stick from keys only, since gamepad buttons do not set held.
    axis(status[6], held[kMoveLeft] || held[kLeft], held[kMoveRight] || held[kRight]);
    axis(status[7], held[kMoveUp] || held[kUp], held[kMoveDown] || held[kDown]);
    axis(status[4], held[kCameraLeft], held[kCameraRight]);
    axis(status[5], held[kCameraUp], held[kCameraDown]);

    if (m.toggleMask == 0) {
        toggleLatched = toggleWasPressed = false;
        return;
    }
    // Bits are active low, so all buttons of the mask must be down together to count as a press.
    const bool pressedNow = (buttons & m.toggleMask) == 0;
    if (pressedNow && !toggleWasPressed) toggleLatched = !toggleLatched;
    toggleWasPressed = pressedNow;
    // The latch replaces the real state: the first press stays down after release, the second lets
    // go even while still held.
    if (toggleLatched) buttons &= static_cast<uint16_t>(~m.toggleMask);
    else buttons |= m.toggleMask;
}

}  // namespace input_detail
