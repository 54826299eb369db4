// The free camera's record and the pieces that the camera points share with it. Everything runs
// on GameThread inside the game's calls of the three replaced routines; the record has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/function_table.h"

namespace mods_detail {

inline constexpr uint32_t kCameraControlPc = 0x269450, kViewUpdatePc = 0x146F90;
inline constexpr uint32_t kCameraRecord = 0x4C8B40, kCameraRecordBytes = 112;
inline constexpr uint32_t kGameStateFlags = 0x4EA170;
inline constexpr uint32_t kFreeCameraFlags = 0xFFE98000;  // ORed in while the free camera flies

struct Vec3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct FreeCameraState {
    GuestFunction savedFrame = nullptr, savedControlMove = nullptr, savedViewUpdate = nullptr;
    std::string pointsPath = "camera_points.ini";
    bool padInvertY = false;
    uint64_t frameCounter = 0;
    bool cameraSeen = false;
    uint64_t cameraSeenFrame = 0;
    bool on = false;
    bool f8WasDown = false;
    bool digitWasDown[9] = {};
    uint8_t savedRecord[kCameraRecordBytes] = {};
    Vec3f position;
    float yaw = 0.0f, pitch = 0.0f;
    float targetDistance = 1.0f;
    float moveSpeed = 1.0f;
    float upSign = -1.0f, rightSign = 1.0f, turnSign = 1.0f;
    int64_t lastFrameNs = 0, lastReportNs = 0;
};
FreeCameraState& freeCamera();

void freeCameraFrame(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void freeCameraControlMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void freeCameraViewUpdate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

bool freeCameraPlayTest();
void switchFreeCameraOn(uint8_t* rdram);
// The key rule of the free camera: the remote control's keys while it runs, else the keyboard.
bool freeCameraKeyDown(int key);
Vec3f viewDirection(const FreeCameraState& s);
// "area %03x scene %u" of the game's current area and scene.
std::string areaText(const uint8_t* rdram);
void printCameraLine(const uint8_t* rdram, const char* label);

// --- camera points ---

struct PointValue {
    bool readable = false;
    float numbers[6] = {};
    int count = 0;           // numbers read
    bool hasArea = false;
    uint32_t area = 0;
};

std::vector<std::string> readCameraPointLines(bool* opened);
std::string trimBlanks(const std::string& text);
// (key, value); the key is empty for a line that has none.
std::pair<std::string, std::string> splitPointLine(const std::string& line);
PointValue parsePointValue(const std::string& value);
void jumpToCameraPoint(uint8_t* rdram, int n);
void saveCameraPoint(uint8_t* rdram, int n);

}  // namespace mods_detail
