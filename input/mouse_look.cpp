// Mouse look: the start-up switch and its speed factors, the movement collection, the camera
// function at 0x269450 with its one-time measurement of the camera's screen directions, and
// the hand-over of the mouse to the free camera.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/raylib.h"
#include "input/detail/mouse_state.h"
#include "input/detail/settings.h"
#include "input/input_clock.h"
#include "input/mouse_look.h"
#include "panel/remote_control.h"
#include "runtime/ps2_runtime.h"

namespace input_detail {

// Handed out by reference because the state holds a mutex and atomics and must stay the one shared
// instance.
MouseLookState& mouseLook() {
    static MouseLookState state;
    return state;
}

// Text after the number is ignored, and the value is clamped before rounding: "7.5" gives 8, "0"
// gives 1, "99" gives 10. A number too large for a float becomes infinite and gives 5.
int32_t parseMouseSpeed(const char* value) {
    if (value == nullptr || value[0] == '\0') return 5;
    char* end = nullptr;
    const float f = std::strtof(value, &end);
    if (end == value || !std::isfinite(f)) return 5;
    const float clamped = f < 1.0f ? 1.0f : f > 10.0f ? 10.0f : f;
    return static_cast<int32_t>(clamped + 0.5f);
}

}  // namespace input_detail

namespace {

using input_detail::MouseLookState;
using input_detail::mouseLook;

// Guest addresses of the camera controller (this = 0x523230) and the camera it drives.
constexpr uint32_t kCameraController = 0x523230;
constexpr uint32_t kControllerCamera = 0x523238;    // u32: must be 0x4C8B40
constexpr uint32_t kControllerMode = 0x523318;      // i16: 0 or less for the direct mode
constexpr uint32_t kControllerReset0 = 0x52331C;    // u16 pair: non-zero reads the angles again
constexpr uint32_t kControllerReset1 = 0x52331E;
constexpr uint32_t kControllerPitch = 0x52332C;     // u16, type 10
constexpr uint32_t kControllerYaw = 0x52332E;       // u16, type 10
constexpr uint32_t kCameraType = 0x5233B0;          // u8
constexpr uint32_t kPitchRangeSelector = 0x5233B3;  // u8
constexpr uint32_t kCameraRecord = 0x4C8B40;
constexpr uint32_t kCameraPosition = 0x4C8B40;      // f32 x3
constexpr uint32_t kCameraTarget = 0x4C8B50;        // f32 x3
constexpr uint32_t kCameraPitch = 0x4C8B60;         // u16, 12-bit angle
constexpr uint32_t kCameraYaw = 0x4C8B62;           // u16, 12-bit angle
constexpr uint32_t kWorldToScreen = 0x4D3930;       // f32 x16
constexpr uint32_t kSceneNumber = 0x4BE2E0;
constexpr uint32_t kAreaNumber = 0x4BE2E8;
constexpr uint32_t kGameStateFlags3 = 0x4EA173;     // bit 3: mouse look stands aside

// Serves twice: a longer gap between camera calls makes the angles be read again, and each direct
// call silences the stick fallback for this long.
constexpr int64_t kDirectHoldMs = 250;

// The mask folds an address into 32 MB of guest RAM, and memcpy avoids any alignment demand on the
// host pointer.
template <typename T>
T guestLoad(const uint8_t* ram, uint32_t address) {
    T v;
    std::memcpy(&v, ram + (address & 0x1FFFFFF), sizeof v);
    return v;
}

template <typename T>
void guestStore(uint8_t* ram, uint32_t address, T v) {
    std::memcpy(ram + (address & 0x1FFFFFF), &v, sizeof v);
}

// The integer nearest to x, halves away from zero.
int32_t nearest(float x) { return static_cast<int32_t>(std::round(x)); }

struct Vec3 {
    float x, y, z;
};

// Unit vector for pitch a and yaw b in radians. Both zero looks along -z, positive pitch raises y,
// and a quarter turn of yaw looks along -x.
Vec3 direction(float a, float b) { return {-std::cos(a) * std::sin(b), std::sin(a), -std::cos(a) * std::cos(b)}; }

// Projects the point at distance dist from p along the given angles with the game's current
// matrix, whose translation is in m[12] to m[15]. Results are compared with each other only, so
// their scale does not matter. A w near zero is refused because the division would blow up.
bool screenPoint(const uint8_t* ram, Vec3 p, float dist, float a, float b, float& sx, float& sy) {
    const Vec3 d = direction(a, b);
    const Vec3 q{p.x + d.x * dist, p.y + d.y * dist, p.z + d.z * dist};
    float m[16];
    std::memcpy(m, ram + kWorldToScreen, sizeof m);
    const float w = q.x * m[3] + q.y * m[7] + q.z * m[11] + m[15];
    if (!std::isfinite(w) || std::fabs(w) < 0.000001f) return false;
    sx = (q.x * m[0] + q.y * m[4] + q.z * m[8] + m[12]) / w;
    sy = (q.x * m[1] + q.y * m[5] + q.z * m[9] + m[13]) / w;
    return std::isfinite(sx) && std::isfinite(sy);
}

}  // namespace

bool isMouseLookEnabled() { return mouseLook().enabled; }

// The speed factors are set even when the hook is not installed, because the stick fallback and
// the free camera use them too.
void installMouseLook(PS2Runtime* runtime) {
    MouseLookState& s = mouseLook();
    s.guestRam = runtime != nullptr ? runtime->memory.getRDRAM() : nullptr;
    s.enabled = input_detail::startsWithOne(std::getenv("GVR_MOUSE_LOOK"));
    s.speed = input_detail::parseMouseSpeed(std::getenv("GVR_MOUSE_SPEED"));
    s.invertY = input_detail::startsWithOne(std::getenv("GVR_MOUSE_INVERT_Y"));
    // Speed 5 is the neutral step: gain 0.001 and 0.15 degrees or about 1.71 angle units per
    // pixel. Each step multiplies, so speed 10 gives 0.15 * 1.3^5, about 0.56 degrees.
    const float steps = static_cast<float>(s.speed - 5);
    s.stickGain = std::pow(1.35f, steps) / 1000.0f;
    s.degreesPerPixel = std::pow(1.3f, steps) * 0.15f;
    s.radiansPerPixel = s.degreesPerPixel * 3.1415927f / 180.0f;
    s.unitsPerPixel = s.degreesPerPixel * 4096.0f / 360.0f;
    std::printf("[gvr] mouse look: %s, speed %d, invert %s%s\n", s.enabled ? "on" : "off", s.speed,
                s.invertY ? "on" : "off",
                s.enabled ? " (click in the game window to turn the camera with the mouse; Alt gives the pointer back)"
                          : "");
    std::fflush(stdout);
    if (!s.enabled || s.guestRam == nullptr) return;
    // enabled stays true here, so applyMouseToRightStick goes on serving the mouse without the
    // hook.
    if (!isGuestFunction(runtime, kCameraMovePc)) {
        std::printf("[gvr] mouse camera: classCAMERA_CTRL::move (0x%06X) not found, the mouse works as the right stick\n",
                    kCameraMovePc);
        std::fflush(stdout);
        return;
    }
    // Looked up before the replacement, while the table still holds the game's function that
    // passOn has to call.
    s.savedCameraMove = lookupGuestFunction(runtime, kCameraMovePc);
    replaceGuestFunction(runtime, kCameraMovePc, mouseLookCameraMove);
}

// Finds which way the picture moves when an angle grows, by projecting the view point at the
// current angles and again with yaw or pitch raised by 20 units (about 1.8 degrees). Returns the
// wording for the log. A failure keeps the present signs and leaves measured false, so the next
// synchronisation tries again.
const char* measureMouseCamera(float pitchUnits, float yawUnits) {
    MouseLookState& s = mouseLook();
    if (s.measured) return "measured";
    const uint8_t* ram = s.guestRam;
    const Vec3 p{guestLoad<float>(ram, kCameraPosition), guestLoad<float>(ram, kCameraPosition + 4),
                 guestLoad<float>(ram, kCameraPosition + 8)};
    const Vec3 t{guestLoad<float>(ram, kCameraTarget), guestLoad<float>(ram, kCameraTarget + 4),
                 guestLoad<float>(ram, kCameraTarget + 8)};
    const Vec3 d{t.x - p.x, t.y - p.y, t.z - p.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!std::isfinite(dist) || dist < 0.001f) return "not measured (no camera distance), defaults";
    constexpr float k = 0.0015339808f;  // 2 pi / 4096
    const float a = pitchUnits * k, b = yawUnits * k;
    const Vec3 dir = direction(a, b);
    // Position and target must agree with the angles to within about 11 degrees (cosine 0.98), or
    // the projected points would say nothing about this camera.
    if ((d.x * dir.x + d.y * dir.y + d.z * dir.z) / dist < 0.98f)
        return "not measured (the camera's direction does not match its angles), defaults";
    float s1x, s1y, s2x, s2y, s3x, s3y;
    if (!screenPoint(ram, p, dist, a, b, s1x, s1y) || !screenPoint(ram, p, dist, a, (yawUnits + 20.0f) * k, s2x, s2y) ||
        !screenPoint(ram, p, dist, (pitchUnits + 20.0f) * k, b, s3x, s3y))
        return "not measured (projection failed), defaults";
    if (std::fabs(s2x - s1x) < 0.0001f || std::fabs(s3y - s1y) < 0.0001f)
        return "not measured (no movement on the screen), defaults";
    // If the point at the larger yaw lies further right, mouse right must raise yaw. Screen y
    // grows downwards, so a smaller y at the larger pitch means that mouse up raises pitch.
    s.yawSign = s1x < s2x ? 1.0f : -1.0f;
    s.pitchSign = s3y < s1y ? 1.0f : -1.0f;
    s.measured = true;
    return "measured";
}

// Puts the mouse's angles into guest memory and then lets the game's own move function run on
// them. Every path ends in passOn, so the game's function runs once per call whether or not the
// mouse steers.
void mouseLookCameraMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    MouseLookState& s = mouseLook();
    uint8_t* ram = s.guestRam;
    auto passOn = [&] {
        if (s.savedCameraMove != nullptr) s.savedCameraMove(rdram, ctx, runtime);
    };
    if (ram == nullptr || ctx->pc != kCameraMovePc || ctx->gpr[reg::a0].w[0] != kCameraController ||
        isRemoteControlActive())
        return passOn();

    const int64_t now = input_clock::nowMs();
    const int64_t prev = s.lastHookMs;
    s.lastHookMs = now;
    const uint32_t key = uint32_t{guestLoad<uint16_t>(ram, kAreaNumber)} << 16 | guestLoad<uint16_t>(ram, kSceneNumber);
    // Angles kept from before a pause, or from another area or scene, no longer describe the
    // camera and must be read again.
    if (prev == 0 || now - prev > kDirectHoldMs || key != s.lastAreaScene) s.synced = false;
    s.lastAreaScene = key;

    // Zero ends the hold at once, so the stick fallback does not wait out the rest of the 250 ms.
    if (s.freeCameraTakesMouse.load() || (guestLoad<uint8_t>(ram, kGameStateFlags3) & 0x08) != 0) {
        s.directCameraUntilMs.store(0);
        return passOn();
    }
    const uint8_t type = guestLoad<uint8_t>(ram, kCameraType);
    const bool knownType = type == 6 || type == 10;
    const bool direct = knownType && guestLoad<int16_t>(ram, kControllerMode) <= 0 &&
                        guestLoad<uint32_t>(ram, kControllerCamera) == kCameraRecord;
    // The game moves the camera itself here, so the kept angles go stale and are read again on
    // return to direct mode.
    if (!direct) {
        s.synced = false;
        s.directCameraUntilMs.store(0);
        if (!knownType && !s.ownTypesLogged.test(type)) {
            s.ownTypesLogged.set(type);
            std::printf("[gvr] mouse camera: camera type 0x%02X is the game's own, the mouse works there as the right stick\n",
                        type);
            std::fflush(stdout);
        }
        return passOn();
    }

    // Set before the deltas are taken: applyMouseToRightStick checks this time first and leaves
    // the movement alone, so the same motion does not also turn the right stick.
    s.directCameraUntilMs.store(now + kDirectHoldMs);
    if (guestLoad<uint16_t>(ram, kControllerReset0) != 0 || guestLoad<uint16_t>(ram, kControllerReset1) != 0)
        s.synced = false;
    float dx, dy;
    {
        std::lock_guard<std::mutex> lock(s.deltaLock);
        dx = s.cameraDeltaX;
        dy = s.cameraDeltaY;
        s.cameraDeltaX = s.cameraDeltaY = 0.0f;
    }
    s.stickSmoothX = s.stickSmoothY = 0.0f;

    // Pitch limits in 4096ths of a turn: -640..340 for type 10, otherwise -690..290 or -780..200
    // depending on the selector.
    const float base = guestLoad<uint8_t>(ram, kPitchRangeSelector) == 1 ? -50.0f : -140.0f;
    const float lower = type == 10 ? -640.0f : base - 640.0f;
    const float upper = type == 10 ? 340.0f : base + 340.0f;

    if (dx != 0.0f || dy != 0.0f) {
        // The first movement starts from the angles the game has now, so the view does not jump.
        if (!s.synced) {
            s.yaw = static_cast<float>(guestLoad<uint16_t>(ram, kCameraYaw) & 0xFFF);
            const int32_t p = guestLoad<uint16_t>(ram, kCameraPitch) & 0xFFF;
            // Sign-extends the 12-bit angle: 0xF00 is 3840 and becomes -256.
            s.pitch = static_cast<float>(p < 0x800 ? p : p - 0x1000);
            const char* text = measureMouseCamera(s.pitch, s.yaw);
            s.synced = true;
            if (!s.directLogged) {
                s.directLogged = true;
                std::printf("[gvr] mouse camera: direct (yaw 0x%06X, pitch 0x%06X), auto-level off; %.3f degrees per pixel, "
                            "mouse right = yaw %+d, mouse up = pitch %+d (%s), pitch kept in %d..%d\n",
                            kCameraYaw, kCameraPitch, static_cast<double>(s.degreesPerPixel),
                            static_cast<int>(s.yawSign), static_cast<int>(s.pitchSign), text,
                            static_cast<int>(base - 640.0f), static_cast<int>(base + 340.0f));
                std::fflush(stdout);
            }
        }
        // fmod keeps the sign, so a negative result is moved up one turn: 10 - 30 = -20 becomes
        // 4076.
        float yaw = std::fmod(s.yaw + dx * s.yawSign * s.unitsPerPixel, 4096.0f);
        if (yaw < 0.0f) yaw += 4096.0f;
        s.yaw = yaw;
        // Mouse y grows downwards, hence the minus: moving up has a negative dy and raises pitch
        // when pitchSign is 1.
        const float candidate = s.pitch - dy * s.pitchSign * s.unitsPerPixel * (s.invertY ? -1.0f : 1.0f);
        // The limits widen to include the present pitch, so a camera already outside is not
        // snapped back. At 400 with an upper limit of 340 it can move down to 390 but not above
        // 400.
        const float low = std::fmin(s.pitch, lower), high = std::fmax(s.pitch, upper);
        s.pitch = candidate < low ? low : candidate > high ? high : candidate;
    } else if (!s.synced) {
        // Until the mouse first moves, the game keeps its own angles. Once synced, they are
        // rewritten on every direct call even without movement, which holds the view against the
        // game's levelling.
        return passOn();
    }

    // The mask handles rounding up to a full turn: 4095.7 becomes 4096 and is stored as 0. Pitch
    // is stored as a signed 16-bit pattern, and the 12-bit mask on reading gives the same angle
    // back.
    guestStore<uint16_t>(ram, kCameraYaw, static_cast<uint16_t>(nearest(s.yaw) & 0xFFF));
    guestStore<uint16_t>(ram, kCameraPitch, static_cast<uint16_t>(nearest(s.pitch)));
    // Type 10 has its own pair of angles in the controller, which must match the camera's before
    // the game's function runs.
    if (type == 10) {
        guestStore<uint16_t>(ram, kControllerPitch, static_cast<uint16_t>(nearest(s.pitch)));
        guestStore<uint16_t>(ram, kControllerYaw, static_cast<uint16_t>(nearest(s.yaw) & 0xFFF));
    }
    passOn();
}

// Non-finite movement is dropped because it would spoil the running sum, and each sum is limited
// to 4000 pixels either way so that movement nobody collects cannot build up into a huge turn.
void accumulateMouseDelta() {
    const Vector2 d = GetMouseDelta();
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0.0f && d.y == 0.0f)) return;
    MouseLookState& s = mouseLook();
    auto add = [](float& sum, float v) { sum = std::fmax(-4000.0f, std::fmin(4000.0f, sum + v)); };
    std::lock_guard<std::mutex> lock(s.deltaLock);
    // Read under the lock, which setMouseTakenByFreeCamera relies on when it clears the sums.
    if (s.freeCameraTakesMouse.load()) {
        add(s.freeCameraDeltaX, d.x);
        add(s.freeCameraDeltaY, d.y);
    } else {
        add(s.cameraDeltaX, d.x);
        add(s.cameraDeltaY, d.y);
    }
}

void clearMouseDeltas() {
    MouseLookState& s = mouseLook();
    std::lock_guard<std::mutex> lock(s.deltaLock);
    s.cameraDeltaX = s.cameraDeltaY = s.freeCameraDeltaX = s.freeCameraDeltaY = 0.0f;
}

void setMouseTakenByFreeCamera(bool taken) {
    MouseLookState& s = mouseLook();
    // The flag changes before the sums are cleared. An accumulation that still saw the old flag
    // holds the lock until its add is done, so the clearing below removes that movement too.
    s.freeCameraTakesMouse.store(taken);
    std::lock_guard<std::mutex> lock(s.deltaLock);
    s.cameraDeltaX = s.cameraDeltaY = s.freeCameraDeltaX = s.freeCameraDeltaY = 0.0f;
    s.stickSmoothX = s.stickSmoothY = 0.0f;
}

// Consumes the free camera's movement and returns it in radians; at speed 5, 100 pixels give 15
// degrees or about 0.26. Both outputs are zero whenever it returns false. The measured signs are
// not applied, only the invert setting on pitch.
bool takeMouseDelta(float* outYaw, float* outPitch) {
    *outYaw = *outPitch = 0.0f;
    MouseLookState& s = mouseLook();
    if (!s.enabled) return false;
    float dx, dy;
    {
        std::lock_guard<std::mutex> lock(s.deltaLock);
        dx = s.freeCameraDeltaX;
        dy = s.freeCameraDeltaY;
        s.freeCameraDeltaX = s.freeCameraDeltaY = 0.0f;
    }
    if (dx == 0.0f && dy == 0.0f) return false;
    *outYaw = dx * s.radiansPerPixel;
    *outPitch = dy * s.radiansPerPixel * (s.invertY ? -1.0f : 1.0f);
    return true;
}
