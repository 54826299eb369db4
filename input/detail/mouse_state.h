// The process-wide record of mouse look, shared by the camera function, the stick fallback,
// the movement collection and the free camera's hand-over.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>

#include "runtime/function_table.h"

namespace input_detail {

struct MouseLookState {
    uint8_t* guestRam = nullptr;
    bool enabled = false;
    bool invertY = false;
    int32_t speed = 5;
    GuestFunction savedCameraMove = nullptr;
    float stickGain = 0.001f;
    float degreesPerPixel = 0.15f;
    float radiansPerPixel = 0.15f * 3.1415927f / 180.0f;
    float unitsPerPixel = 0.15f * 4096.0f / 360.0f;

    std::mutex deltaLock;  // guards the four accumulators
    float cameraDeltaX = 0.0f, cameraDeltaY = 0.0f;
    float freeCameraDeltaX = 0.0f, freeCameraDeltaY = 0.0f;
    std::atomic<bool> freeCameraTakesMouse{false};
    std::atomic<int64_t> directCameraUntilMs{0};

    // The camera function's own (GameThread).
    int64_t lastHookMs = 0;
    uint32_t lastAreaScene = 0xFFFFFFFF;
    bool synced = false;
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool directLogged = false;
    std::bitset<256> ownTypesLogged;
    bool measured = false;
    float yawSign = -1.0f;
    float pitchSign = 1.0f;

    // The stick fallback's own (GameThread).
    float stickSmoothX = 0.0f, stickSmoothY = 0.0f;
    int64_t lastStickNs = 0;
    int32_t lastDeadZoneLogged = -1;
};

MouseLookState& mouseLook();

// GVR_MOUSE_SPEED as the speed 1-10 (5 when unset, empty or not a finite number).
int32_t parseMouseSpeed(const char* value);

}  // namespace input_detail
