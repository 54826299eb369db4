// Which host inputs press which pad controls: 24 controls (the 16 pad buttons, then four
// keyboard directions of the left stick and four of the right stick), each with a list of key
// codes (raylib key codes below 4096; 4096 + n the mouse buttons 0-4, 4101 wheel up, 4102 wheel
// down) and, for the buttons, one gamepad button. Built once from the defaults and GVR_KEYS,
// GVR_PAD_BUTTONS, GVR_PAD_SWAP, GVR_PAD_INVERT_X/Y and GVR_TOGGLE, with its report lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kControlCount = 24;
inline constexpr int kButtonControlCount = 16;
inline constexpr int32_t kMouseCodeBase = 4096;

// Rows of the control table, in order.
enum PadControlRow : int {
    kCross, kCircle, kSquare, kTriangle, kL1, kR1, kL2, kR2, kL3, kR3, kStart, kSelect,
    kUp, kDown, kLeft, kRight,
    kMoveUp, kMoveDown, kMoveLeft, kMoveRight, kCameraUp, kCameraDown, kCameraLeft, kCameraRight,
};

struct PadControl {
    const char* name;
    uint16_t ps2Bit;  // 0 for the stick directions
    const char* defaultKeys;
    const char* defaultPadButton;  // null for the stick directions
};
extern const std::array<PadControl, kControlCount> kPadControls;

struct ControlMapping {
    std::array<std::vector<int32_t>, kControlCount> keyCodes;
    std::array<std::vector<std::string>, kControlCount> keyNames;
    std::array<int32_t, kButtonControlCount> padButton{};
    std::array<std::string, kButtonControlCount> padButtonName;
    bool swapCrossCircle = false;
    float rightStickFactorX = 1.0f;
    float rightStickFactorY = 1.0f;
    uint32_t mouseCodes = 0;
    uint16_t toggleMask = 0;
};

// The environment as the build reads it: a variable's value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Builds a mapping from the tables and the given environment and appends the report lines to
// report, in the order they are printed. Any bytes in the values are accepted.
ControlMapping buildControlMappingFrom(const EnvironmentLookup& environment, std::string& report);

// The process's mapping, built on first use from the real environment (its report printed).
const ControlMapping& buildControlMapping();
bool isKeyMapped(int32_t code);
uint32_t mouseCodesInUse();

// One key list ("NONE", or key names separated by commas): false with the reason on a refusal.
bool parseKeyList(std::string_view text, std::vector<int32_t>& codes, std::vector<std::string>& names,
                  std::string& reason);
std::vector<std::string> splitTrimmed(std::string_view text, char delimiter);
std::string trimWhitespace(std::string_view text);
