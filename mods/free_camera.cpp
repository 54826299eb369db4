// The free camera (GVR_FREECAM=1): F8 in normal play detaches the game's camera; the game stands
// still on a neutral pad while the keyboard, gamepad 0 and the mouse fly a camera through the
// scene. Three replaced routines: the per-frame point, the camera controller and the view update.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/raylib.h"
#include "input/input_clock.h"
#include "input/mouse_look.h"
#include "input/pad.h"
#include "mods/detail/free_camera.h"
#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "panel/remote_control.h"
#include "runtime/r5900_context.h"

namespace mods_detail {

namespace {

constexpr uint32_t kEye = 0x4C8B40, kTarget = 0x4C8B50, kCameraReset = 0x4C8B64, kUpHint = 0x4C8B84;
constexpr uint32_t kWorldToScreen = 0x4D3930;
constexpr uint32_t kGameStateByte3 = 0x4EA173;  // bit 3 clear: normal play
constexpr uint32_t kAreaNumber = 0x4BE2E8, kSceneNumber = 0x4BE2E0;
// Radians, about 84.8 degrees. Short of a quarter turn the horizontal part of the view never
// shrinks to zero, so yaw keeps its meaning.
constexpr float kPitchLimit = 1.48f;

constexpr int kKeyF8 = 297, kKeyLeftCtrl = 341, kKeyRightCtrl = 345, kKeyLeftShift = 340, kKeyRightShift = 344;
constexpr int kKeyW = 87, kKeyS = 83, kKeyA = 65, kKeyD = 68, kKeyQ = 81, kKeyE = 69;
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265, kKeyOne = 49;
constexpr int kPadLeftTrigger = 10, kPadRightShoulder = 11, kPadRightTrigger = 12;

// A NaN fails both comparisons and comes back unchanged.
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

Vec3f loadVec(const uint8_t* rdram, uint32_t address) {
    return {load<float>(rdram, address), load<float>(rdram, address + 4), load<float>(rdram, address + 8)};
}

float length(Vec3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A point through the game's world-to-screen matrix, points as row vectors (x, y, z, 1).
bool project(const uint8_t* rdram, Vec3f p, float& sx, float& sy) {
    float m[16];
    std::memcpy(m, rdram + kWorldToScreen, sizeof m);
    // With row vectors the fourth column gives the divisor: elements 3, 7, 11 and 15. A point with
    // w near zero has no usable screen position and is refused below; a negative w is accepted.
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    if (!std::isfinite(w) || std::fabs(w) < 0.000001f) return false;
    sx = (m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w;
    sy = (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w;
    return std::isfinite(sx) && std::isfinite(sy);
}

// A stick axis past the 0.2 dead zone, scaled back to the full range.
float deadZoned(float a) {
    if (std::fabs(a) < 0.2f) return 0.0f;
    // Taking off the dead zone first keeps the response continuous at its edge: 0.2 gives 0, 0.6
    // gives 0.5 and 1.0 gives 1.
    return a > 0.0f ? (a - 0.2f) / 0.8f : (a + 0.2f) / 0.8f;
}

// Turns position, yaw and pitch into the eye and target points the game works with. The target
// sits targetDistance ahead of the eye, the distance found at switch-on, so only its direction
// changes in flight.
void writeCamera(uint8_t* rdram) {
    const FreeCameraState& s = freeCamera();
    const Vec3f d = viewDirection(s);
    store<float>(rdram, kEye, s.position.x);
    store<float>(rdram, kEye + 4, s.position.y);
    store<float>(rdram, kEye + 8, s.position.z);
    store<float>(rdram, kTarget, s.position.x + s.targetDistance * d.x);
    store<float>(rdram, kTarget + 4, s.position.y + s.targetDistance * d.y);
    store<float>(rdram, kTarget + 8, s.position.z + s.targetDistance * d.z);
    store<uint16_t>(rdram, kCameraReset, 0);
}

// The record goes back whole, as it was at switch-on. The flag bits ORed in while flying stay:
// the game clears its own state flags as it goes on.
void switchFreeCameraOff(uint8_t* rdram) {
    FreeCameraState& s = freeCamera();
    std::memcpy(rdram + kCameraRecord, s.savedRecord, kCameraRecordBytes);
    clearInjectedPadState();
    s.on = false;
    setMouseTakenByFreeCamera(false);
    std::printf("[gvr] free camera off: the game's camera is back, the game goes on\n");
    std::fflush(stdout);
}

// One frame of flight: gathers keys and stick into five axes, turns first, then moves along the
// new view direction. It changes only the state; writeCamera takes it into guest memory.
void moveAndLook(uint8_t* rdram) {
    FreeCameraState& s = freeCamera();
    const int64_t now = input_clock::nowNs();
    // The cap keeps a stall from throwing the camera across the scene: after half a second without
    // a frame, only 0.1 s of movement is applied. A clock that steps back counts as 0.
    const float dt = clampf(static_cast<float>(now - s.lastFrameNs) / 1e9f, 0.0f, 0.1f);
    s.lastFrameNs = now;
    bool fast = freeCameraKeyDown(kKeyLeftShift) || freeCameraKeyDown(kKeyRightShift);
    auto key = [](int k) { return freeCameraKeyDown(k) ? 1.0f : 0.0f; };
    float forward = key(kKeyW) - key(kKeyS);
    float strafe = key(kKeyD) - key(kKeyA);
    float rise = key(kKeyE) - key(kKeyQ);
    float turn = key(kKeyRight) - key(kKeyLeft);
    float tilt = key(kKeyUp) - key(kKeyDown);
    // Under remote control the local gamepad is left out, just as freeCameraKeyDown then ignores
    // the local keyboard.
    if (!isRemoteControlActive() && IsGamepadAvailable(0)) {
        strafe += deadZoned(GetGamepadAxisMovement(0, 0));
        forward -= deadZoned(GetGamepadAxisMovement(0, 1));
        turn += deadZoned(GetGamepadAxisMovement(0, 2));
        const float rightY = deadZoned(GetGamepadAxisMovement(0, 3));
        tilt += s.padInvertY ? rightY : -rightY;
        rise += (IsGamepadButtonDown(0, kPadRightTrigger) ? 1.0f : 0.0f) -
                (IsGamepadButtonDown(0, kPadLeftTrigger) ? 1.0f : 0.0f);
        fast = fast || IsGamepadButtonDown(0, kPadRightShoulder);
    }
    const float turnRate = fast ? 3.2f : 1.6f;
    const float moveFactor = fast ? 4.0f : 1.0f;
    // The sum of key and stick is clamped, so using both turns no faster than one at full
    // deflection. turnSign makes a positive turn go right on screen even when the game's picture
    // is mirrored.
    s.yaw += turnRate * dt * clampf(turn, -1.0f, 1.0f) * s.turnSign;
    s.pitch += turnRate * dt * clampf(tilt, -1.0f, 1.0f);
    float h, v;
    // Mouse movement is already an amount, not a rate, so it is added without dt and without the
    // fast factor. The pitch limit comes after it and covers both sources.
    if (takeMouseDelta(&h, &v)) {
        s.yaw += s.turnSign * h;
        s.pitch -= v;
    }
    s.pitch = clampf(s.pitch, -kPitchLimit, kPitchLimit);
    forward = clampf(forward, -1.0f, 1.0f);
    strafe = clampf(strafe, -1.0f, 1.0f);
    rise = clampf(rise, -1.0f, 1.0f);
    // moveSpeed is the eye-to-target distance at switch-on, so speed follows the scale of the
    // scene. With a distance of 200 and dt 0.02 a step is 4 units, or 16 when fast.
    const float step = dt * moveFactor * s.moveSpeed;
    const Vec3f d = viewDirection(s);
    s.position.x += forward * step * d.x;
    s.position.y += forward * step * d.y;
    s.position.z += forward * step * d.z;
    // Horizontal and at a right angle to the view: at yaw 0 the view is +Z and this is +X, times
    // rightSign. Pitch plays no part, so strafing never changes height.
    const Vec3f right{s.rightSign * std::cos(s.yaw), 0.0f, -s.rightSign * std::sin(s.yaw)};
    s.position.x += strafe * step * right.x;
    s.position.z += strafe * step * right.z;
    s.position.y += rise * step * s.upSign;

    const int64_t later = input_clock::nowNs();
    if (later - s.lastReportNs >= 2'000'000'000) {
        s.lastReportNs = later;
        printCameraLine(rdram, "camera at");
    }
}

}  // namespace

FreeCameraState& freeCamera() {
    static FreeCameraState state;
    return state;
}

// The remote control replaces the keyboard rather than adding to it: while it is active, local
// keys read as up unless the remote holds them too.
bool freeCameraKeyDown(int key) {
    if (isRemoteControlActive()) return isRemoteKeyDown(key);
    return IsKeyDown(key);
}

// A unit vector: yaw turns from +Z towards +X, and positive pitch looks up on screen. upSign
// carries that into worlds where up is -Y. Yaw 0 and pitch 0 give (0, 0, 1).
Vec3f viewDirection(const FreeCameraState& s) {
    return {std::sin(s.yaw) * std::cos(s.pitch), std::sin(s.pitch) * s.upSign, std::cos(s.yaw) * std::cos(s.pitch)};
}

std::string areaText(const uint8_t* rdram) {
    char text[48];
    std::snprintf(text, sizeof text, "area %03x scene %u", load<uint16_t>(rdram, kAreaNumber),
                  load<uint16_t>(rdram, kSceneNumber));
    return text;
}

void printCameraLine(const uint8_t* rdram, const char* label) {
    const FreeCameraState& s = freeCamera();
    const Vec3f d = viewDirection(s);
    std::printf("[gvr] %s %.2f %.2f %.2f looking %.4f %.4f %.4f (%s)\n", label, s.position.x, s.position.y,
                s.position.z, d.x, d.y, d.z, areaText(rdram).c_str());
    std::fflush(stdout);
}

// True while the camera controller last ran in normal play at most 3 frames ago: seen at frame
// 100, it holds up to frame 103. In free flight the controller hook returns before recording, so
// the answer goes stale until the game's camera runs again.
bool freeCameraPlayTest() {
    const FreeCameraState& s = freeCamera();
    return s.cameraSeen && s.frameCounter - s.cameraSeenFrame <= 3;
}

// Takes over from the game's current view without a jump: eye, distance, yaw and pitch come from
// its camera. Which way is up and right is measured by projecting two test points with the game's
// own matrix.
void switchFreeCameraOn(uint8_t* rdram) {
    FreeCameraState& s = freeCamera();
    // Copied before the first writeCamera, since switchFreeCameraOff puts exactly these bytes
    // back.
    std::memcpy(s.savedRecord, rdram + kCameraRecord, kCameraRecordBytes);

    const Vec3f eye = loadVec(rdram, kEye);
    const Vec3f target = loadVec(rdram, kTarget);
    Vec3f d{target.x - eye.x, target.y - eye.y, target.z - eye.z};
    float dist = length(d);
    // Written as a negated test so that a NaN distance also lands here. With eye and target in the
    // same place there is no direction to take, so the view becomes +Z at distance 1.
    if (!(dist > 0.001f) || !std::isfinite(dist)) {
        d = {0.0f, 0.0f, 1.0f};
        dist = 1.0f;
    }
    const Vec3f f{d.x / dist, d.y / dist, d.z / dist};
    s.position = eye;
    s.targetDistance = s.moveSpeed = dist;

    // First guess from the game's hint, kept only when the projection below gives no clear answer.
    s.upSign = load<float>(rdram, kUpHint) > 0.0f ? -1.0f : 1.0f;
    const char* upNote = " (not measured)";
    const Vec3f q{eye.x + dist * f.x, eye.y + dist * f.y, eye.z + dist * f.z};
    // The target point raised by a tenth of the distance in Y. Screen Y grows downwards, so if q
    // lands at 224 and r at 200, +Y is up and upSign becomes 1; the other way round it is -1.
    const Vec3f r{q.x, q.y + 0.1f * dist, q.z};
    float qx, qy, rx, ry;
    const bool qProjects = project(rdram, q, qx, qy);
    if (qProjects && project(rdram, r, rx, ry) && std::fabs(qy - ry) > 0.001f) {
        s.upSign = qy > ry ? 1.0f : -1.0f;
        upNote = "";
    }

    s.yaw = s.pitch = 0.0f;
    const float fl = length(f);
    if (fl > 0.000001f) {
        const Vec3f n{f.x / fl, f.y / fl, f.z / fl};
        // Needs the final upSign, because viewDirection multiplies by it again. The inner clamp
        // keeps rounding from pushing the argument outside the range of asin.
        s.pitch = clampf(std::asin(clampf(n.y * s.upSign, -1.0f, 1.0f)), -kPitchLimit, kPitchLimit);
        // Looking straight up or down leaves no horizontal part to take an angle from; yaw then
        // stays 0.
        if (std::fabs(n.x) > 0.000001f || std::fabs(n.z) > 0.000001f) s.yaw = std::atan2(n.x, n.z);
    }

    s.rightSign = s.turnSign = 1.0f;
    const char* rightNote = " (not measured)";
    // A tenth of the distance along the direction that moveAndLook calls right when rightSign is
    // 1, so yaw must be known by now. If q lands at x 320 and this point at 300, it is left on
    // screen and both signs turn to -1.
    const Vec3f side{q.x + 0.1f * dist * std::cos(s.yaw), q.y, q.z - 0.1f * dist * std::sin(s.yaw)};
    float sx, sy;
    if (qProjects && project(rdram, side, sx, sy) && std::fabs(qx - sx) > 0.001f) {
        rightNote = "";
        if (qx > sx) s.rightSign = s.turnSign = -1.0f;
    }

    // A pad at rest: button bits are 1 while released, and 0x80 is the middle of each stick axis.
    // It stays in force until switchFreeCameraOff clears it.
    setInjectedPadState(0xFFFF, 0x80, 0x80, 0x80, 0x80);
    s.on = true;
    setMouseTakenByFreeCamera(true);
    // Restarts the frame clock, so the first moveAndLook does not count the time since an earlier
    // flight; the next position line waits two seconds.
    s.lastFrameNs = s.lastReportNs = input_clock::nowNs();

    const std::string area = areaText(rdram);
    std::printf("[gvr] free camera on (%s): F8 back to the game; WASD move, Q/E down/up, arrows or the mouse turn, "
                "Shift faster; 1-9 jump, Ctrl+1-9 save (%s)\n",
                area.c_str(), s.pointsPath.c_str());
    std::printf("[gvr] free camera: up is %sY%s, right sign %+d%s, distance %.2f\n", s.upSign > 0.0f ? "+" : "-",
                upNote, static_cast<int>(s.rightSign), rightNote, dist);
    printCameraLine(rdram, "camera at");
}

// The per-frame hook: reads the keys, flies the camera, sets the game's state flags, then runs the
// wrapped frame function whether the camera is on or off.
void freeCameraFrame(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    FreeCameraState& s = freeCamera();
    ++s.frameCounter;
    // Keys count only when the guest enters at the start of the routine and the window exists. A
    // call with another pc still raises the frame counter and reaches the wrapped function.
    if (ctx->pc == kFramePc && IsWindowReady()) {
        const bool ctrl = freeCameraKeyDown(kKeyLeftCtrl) || freeCameraKeyDown(kKeyRightCtrl);
        if (!freeCameraKeyDown(kKeyF8)) {
            s.f8WasDown = false;
        } else if (!s.f8WasDown) {
            // Remembering that the key is down makes one press act once, however many frames it
            // lasts; release arms it again. The digits below work the same way.
            s.f8WasDown = true;
            if (s.on) {
                switchFreeCameraOff(rdram);
            } else if (freeCameraPlayTest()) {
                switchFreeCameraOn(rdram);
            } else {
                std::printf("[gvr] free camera: not now (only while playing: not in films, events, menus or loading)\n");
                std::fflush(stdout);
            }
        }
        for (int n = 1; n <= 9; ++n) {
            bool& was = s.digitWasDown[n - 1];
            if (!freeCameraKeyDown(kKeyOne + n - 1)) {
                was = false;
            } else if (!was) {
                was = true;
                // Ctrl is looked at in the frame the digit goes down; pressing it afterwards does
                // not turn a jump into a save.
                if (ctrl) saveCameraPoint(rdram, n);
                else jumpToCameraPoint(rdram, n);
            }
        }
        if (s.on) moveAndLook(rdram);
    }
    // Repeated each frame in flight, because the game may clear these bits. It follows the F8
    // handling, so a switch in this frame takes effect before the game's frame runs.
    if (s.on) store<uint32_t>(rdram, kGameStateFlags, load<uint32_t>(rdram, kGameStateFlags) | kFreeCameraFlags);
    s.savedFrame(rdram, ctx, runtime);
}

// In flight the game's camera controller does not run at all: the free camera is written and the
// view update is called in its place. Otherwise the call passes through and marks normal play for
// freeCameraPlayTest.
void freeCameraControlMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    FreeCameraState& s = freeCamera();
    if (ctx->pc == kCameraControlPc && s.on) {
        writeCamera(rdram);
        // Arguments and pc are set as if the guest had called the view update itself. ra is
        // untouched, so it still holds the return address of the controller's caller.
        ctx->gpr[reg::a0].d[0] = kCameraRecord;
        ctx->gpr[reg::a1].d[0] = 0;
        ctx->pc = kViewUpdatePc;
        // The wrapped function is called directly, past freeCameraViewUpdate, which is why
        // writeCamera has to run first here.
        s.savedViewUpdate(rdram, ctx, runtime);
        return;
    }
    if (ctx->pc == kCameraControlPc && (load<uint8_t>(rdram, kGameStateByte3) & 0x08) == 0) {
        s.cameraSeen = true;
        s.cameraSeenFrame = s.frameCounter;
    }
    s.savedControlMove(rdram, ctx, runtime);
}

// Covers view updates that the guest starts by itself. Only the main camera record is overwritten;
// an update for another record goes through with its own arguments.
void freeCameraViewUpdate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    FreeCameraState& s = freeCamera();
    if (s.on && ctx->pc == kViewUpdatePc && ctx->gpr[reg::a0].w[0] == kCameraRecord) {
        writeCamera(rdram);
        ctx->gpr[reg::a1].d[0] = 0;
    }
    s.savedViewUpdate(rdram, ctx, runtime);
}

}  // namespace mods_detail

void installFreeCamera(PS2Runtime* runtime) {
    using namespace mods_detail;
    const char* on = std::getenv("GVR_FREECAM");
    if (on == nullptr || std::strcmp(on, "1") != 0) return;
    const uint32_t pcs[3] = {kFramePc, kCameraControlPc, kViewUpdatePc};
    bool found[3];
    for (int i = 0; i < 3; ++i) found[i] = isGuestFunction(runtime, pcs[i]);
    // All three routines or none: a hook left alone would freeze the game without moving the view,
    // or move it without the controls.
    if (!found[0] || !found[1] || !found[2]) {
        std::printf("[gvr] free camera: game functions not found (0x%06X %d, 0x%06X %d, 0x%06X %d), it stays off\n",
                    pcs[0], found[0], pcs[1], found[1], pcs[2], found[2]);
        std::fflush(stdout);
        return;
    }
    FreeCameraState& s = freeCamera();
    // Looked up before the slots change; afterwards the table would return the hooks themselves,
    // and each would call itself without end.
    s.savedFrame = lookupGuestFunction(runtime, kFramePc);
    s.savedControlMove = lookupGuestFunction(runtime, kCameraControlPc);
    s.savedViewUpdate = lookupGuestFunction(runtime, kViewUpdatePc);

    const char* points = std::getenv("GVR_CAMERA_POINTS");
    s.pointsPath = points != nullptr && points[0] != '\0' ? points : "camera_points.ini";
    std::error_code ec;
    // Made absolute now, so a later change of the working directory does not move the points file.
    // If that fails the path stays as given.
    const std::filesystem::path absolute = std::filesystem::absolute(s.pointsPath, ec);
    if (!ec) s.pointsPath = absolute.string();
    const char* invert = std::getenv("GVR_PAD_INVERT_Y");
    s.padInvertY = invert != nullptr && std::strcmp(invert, "1") == 0;

    replaceGuestFunction(runtime, kFramePc, freeCameraFrame);
    replaceGuestFunction(runtime, kCameraControlPc, freeCameraControlMove);
    replaceGuestFunction(runtime, kViewUpdatePc, freeCameraViewUpdate);
    std::printf("[gvr] free camera ready: F8 in the game (points: %s)\n", s.pointsPath.c_str());
    std::fflush(stdout);
}
