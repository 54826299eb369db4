// Picture options that the port adds to the game, each read from the environment once and
// cached, and the counters that the automatic widescreen detection compares between frames.
#pragma once

#include <atomic>
#include <cstdint>

bool optionWidescreenOn();       // GVR_WIDESCREEN starts with '1', '2' or '3'
bool optionWidescreenWide();     // ... with '2' or '3'
bool optionWidescreenSuper();    // ... with '3'
bool optionWidescreenCounted();  // counts a query, then answers optionWidescreenOn
float optionFovFactor();         // 100 / GVR_FOV for 101..150, else 1.0
int32_t option60Hz();            // atoi(GVR_60HZ), 0 when unset
bool optionInterlace();          // GVR_INTERLACE starts with '1'

void countWideAutoMarkA();
void countWideAutoMarkB();
void countFilmPicture();

struct WideAutoCounters {
    std::atomic<uint32_t> queries{0};
    std::atomic<uint32_t> markA{0};
    std::atomic<uint32_t> filmPictures{0};
    std::atomic<uint32_t> markB{0};
};
extern WideAutoCounters wideAutoCounters;
