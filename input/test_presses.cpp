// Scripted test presses: a list from GVR_TASTI pressing buttons or pushing the left stick on
// one of three clocks (seconds since the first pad read, seconds since the last film skip, and
// port-0 pad reads), for unattended runs.
#include "input/detail/test_presses.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "input/input_clock.h"
#include "input/pad.h"

// Turns a text list of timed presses into pad state. parseTestKeys reads the environment list once
// and keeps it; applyTestPressStage takes the buttons and sticks of one pad read, replaces them
// with a neutral pad and lays on the presses whose time window is open. Port-0 reads advance the
// counters, and the film-skip time is only read here. An empty list leaves the pad's own input as
// it came.
std::atomic<uint64_t> padReadCount{0};
// Milliseconds on the clock of input_clock::nowNs; 0 means that no film skip has been recorded.
std::atomic<int64_t> lastFilmSkipMs{0};

namespace input_detail {
namespace {

struct PressName {
    const char* name;
    uint16_t buttons;
    int8_t stickX;
    int8_t stickY;
};

constexpr PressName kPressNames[] = {
    {"x", pad_bits::kCross, 0, 0},   {"o", pad_bits::kCircle, 0, 0},  {"q", pad_bits::kSquare, 0, 0},
    {"t", pad_bits::kTriangle, 0, 0}, {"su", pad_bits::kUp, 0, 0},     {"giu", pad_bits::kDown, 0, 0},
    {"sx", pad_bits::kLeft, 0, 0},   {"dx", pad_bits::kRight, 0, 0},  {"start", pad_bits::kStart, 0, 0},
    {"select", pad_bits::kSelect, 0, 0}, {"l1", pad_bits::kL1, 0, 0}, {"r1", pad_bits::kR1, 0, 0},
    {"ssu", 0, 0, -1}, {"sgiu", 0, 0, 1}, {"ssx", 0, -1, 0}, {"sdx", 0, 1, 0},
};

// Touched by scePadRead only (GameThread).
uint32_t padReadTicks = 0;
// Starts below zero so that a press at time 0 still gets its log line.
double lastTestPressLogTime = -1.0;
int64_t testPressStartNs = 0;
std::once_flag startOnce;

uint8_t stickByte(int8_t direction) { return direction < 0 ? 0x00 : direction > 0 ? 0xFF : 0x80; }

}  // namespace

// An entry without a colon or with an unknown name is dropped and the others still count. "m2.5:x"
// is cross 2.5 s after a film skip, "p300:q" is square from port-0 read 300, and "4:o" is circle
// at 4 s.
std::vector<TestPress> parseTestKeyList(std::string_view text) {
    std::vector<TestPress> presses;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view timeText = entry.substr(0, colon);
        const std::string_view name = entry.substr(colon + 1);
        const PressName* found = nullptr;
        for (const PressName& row : kPressNames)
            if (name == row.name) found = &row;
        if (found == nullptr) continue;
        TestPress press;
        std::string number(timeText);
        if (!number.empty() && (number[0] == 'm' || number[0] == 'p')) {
            (number[0] == 'm' ? press.sinceFilmSkip : press.inReads) = 1;
            number.erase(0, 1);
        }
        // The clock letter must be gone by now, since atof gives 0 for text that does not start
        // with a number.
        press.time = std::atof(number.c_str());
        press.buttons = found->buttons;
        press.stickX = found->stickX;
        press.stickY = found->stickY;
        presses.push_back(press);
    }
    return presses;
}

const std::vector<TestPress>& parseTestKeys() {
    static const std::vector<TestPress> list = [] {
        const char* value = std::getenv("GVR_TASTI");
        return parseTestKeyList(value != nullptr ? value : "");
    }();
    return list;
}

void applyTestPressStage(uint32_t port, uint16_t& buttons, uint8_t sticks[4]) {
    const std::vector<TestPress>& list = parseTestKeys();
    if (!list.empty()) {
        // Button bits are active low, so all ones means nothing pressed. With a list present the
        // real pad is overridden on every port.
        buttons = 0xFFFF;
        for (int i = 0; i < 4; ++i) sticks[i] = 0x80;
    }
    if (port == 0) {
        padReadCount.fetch_add(1);
        ++padReadTicks;
        if (!list.empty() && padReadTicks % 100 == 0) {
            std::printf("[gvr] letture pad: %u\n", padReadTicks);
            std::fflush(stdout);
        }
    }
    std::call_once(startOnce, [] { testPressStartNs = input_clock::nowNs(); });
    if (list.empty()) return;

    const int64_t nowNs = input_clock::nowNs();
    const double seconds = static_cast<double>(nowNs - testPressStartNs) / 1e9;
    const int64_t skipMs = lastFilmSkipMs.load();
    // Before the first skip this clock stands at -1, so presses timed from 0 upwards stay closed.
    const double sinceSkip = skipMs == 0 ? -1.0 : static_cast<double>(nowNs / 1000000 - skipMs) / 1000.0;
    const double reads = padReadTicks;
    for (const TestPress& press : list) {
        const double c = press.inReads ? reads : press.sinceFilmSkip ? sinceSkip : seconds;
        if (press.stickX != 0 || press.stickY != 0) {
            if (press.time <= c && c < press.time + 2.0) {
                sticks[2] = stickByte(press.stickX);
                sticks[3] = stickByte(press.stickY);
            }
            continue;
        }
        // "p100:x" holds cross for reads 100 to 111, and "3:x" from 3.0 s up to, but not
        // including, 3.4 s.
        const double length = press.inReads ? 12.0 : 0.4;
        if (!(press.time <= c && c < press.time + length)) continue;
        // Clearing only this press's bits lets presses that overlap add up to a combination.
        buttons = static_cast<uint16_t>(buttons & ~press.buttons);
        if (press.time != lastTestPressLogTime) {
            lastTestPressLogTime = press.time;
            std::printf("[gvr] tasto di prova a %.1f s: 0x%04x\n", press.time, press.buttons);
            std::fflush(stdout);
        }
    }
}

}  // namespace input_detail
