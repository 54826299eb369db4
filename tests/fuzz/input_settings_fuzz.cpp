// The input settings the launcher writes (GVR_KEYS, GVR_PAD_BUTTONS, GVR_TOGGLE, GVR_PAD_SWAP,
// GVR_PAD_INVERT_X, GVR_MOUSE_LOOK, GVR_TASTI, GVR_MOUSE_SPEED), one value per line of the
// input, with an oracle: every key code is a known one with its name beside it, every gamepad
// button is a raylib button or none, the toggle is one button, every report line is a whole
// "[gvr] " line, every scripted press is one of the known kinds, and the speed is 1 to 10.
#include <cstdlib>
#include <string>
#include <vector>

#include "input/control_mapping.h"
#include "input/detail/mouse_state.h"
#include "input/detail/test_presses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"GVR_KEYS", "GVR_PAD_BUTTONS", "GVR_TOGGLE", "GVR_PAD_SWAP",
                                         "GVR_PAD_INVERT_X", "GVR_MOUSE_LOOK", "GVR_TASTI", "GVR_MOUSE_SPEED"};
    constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
    std::vector<std::string> values;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && values.size() + 1 < kCount) {
            values.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    values.push_back(current);
    // A value holding a zero byte ends there, as an environment value would.
    auto value = [&](const char* name) -> const char* {
        for (size_t i = 0; i < values.size(); ++i)
            if (std::string(name) == kNames[i]) return values[i].c_str();
        return nullptr;
    };

    std::string report;
    const ControlMapping m = buildControlMappingFrom(value, report);
    for (size_t row = 0; row < kControlCount; ++row) {
        const bool none = m.keyNames[row].size() == 1 && m.keyNames[row][0] == "NONE" && m.keyCodes[row].empty();
        if (!none && m.keyNames[row].size() != m.keyCodes[row].size()) std::abort();
        for (int32_t code : m.keyCodes[row]) {
            if (code <= 0 || code > kMouseCodeBase + 6 || (code >= 49 && code <= 57)) std::abort();
            static constexpr int32_t kReserved[] = {290, 291, 292, 295, 296, 297, 298, 300, 301, 342, 343, 346, 347};
            for (int32_t reserved : kReserved)
                if (code == reserved) std::abort();
        }
    }
    for (int32_t button : m.padButton)
        if (button != -1 && (button < 1 || button > 17)) std::abort();
    if (m.toggleMask != 0 && (m.toggleMask & (m.toggleMask - 1)) != 0) std::abort();
    if (m.mouseCodes > 0x7F) std::abort();
    for (size_t at = 0; at < report.size();) {
        if (report.compare(at, 6, "[gvr] ") != 0) std::abort();
        const size_t end = report.find('\n', at);
        if (end == std::string::npos) std::abort();
        at = end + 1;
    }

    const char* tasti = value("GVR_TASTI");
    for (const input_detail::TestPress& p : input_detail::parseTestKeyList(tasti ? tasti : "")) {
        const bool stick = p.stickX != 0 || p.stickY != 0;
        if (p.stickX < -1 || p.stickX > 1 || p.stickY < -1 || p.stickY > 1 || (stick == (p.buttons != 0)))
            std::abort();
        if (p.sinceFilmSkip && p.inReads) std::abort();
    }
    const int32_t speed = input_detail::parseMouseSpeed(value("GVR_MOUSE_SPEED"));
    if (speed < 1 || speed > 10) std::abort();
    return 0;
}
