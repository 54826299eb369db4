// Scripted test presses (GVR_TASTI) and the read counters they are clocked by: the stage of
// scePadRead that replaces all input by the scripted presses while a script exists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace input_detail {

struct TestPress {
    double time = 0.0;       // in the unit of its clock
    uint16_t buttons = 0;    // bits to press; 0 for a stick entry
    uint8_t sinceFilmSkip = 0;  // clock: seconds since the last film skip
    uint8_t inReads = 0;        // clock: port-0 pad reads
    int8_t stickX = 0;       // left stick: -1 left, +1 right
    int8_t stickY = 0;       // left stick: -1 up, +1 down
};

// "time:name,..." entries; entries without a colon or with an unknown name are dropped.
std::vector<TestPress> parseTestKeyList(std::string_view text);

// The process's list, parsed from GVR_TASTI at the first call.
const std::vector<TestPress>& parseTestKeys();

// Steps of scePadRead after the input is chosen: with a script the input is replaced by the
// presses due now; the port-0 read counters advance either way.
void applyTestPressStage(uint32_t port, uint16_t& buttons, uint8_t sticks[4]);

}  // namespace input_detail
