// Film pacing: the statistics of the film being shown, the vblank pace it sets for the game
// clock, and its end-of-film line.
#pragma once

#include <cstdint>
#include <vector>

#include "film/film_registry.h"

struct FilmPaceStats {
    uint8_t active = 0;
    uint32_t player = 0;
    uint32_t filmSector = 0;
    int64_t periodNs = 0;
    uint64_t soundAtStart = 0;
    uint64_t vblankAtStart = 0;
    uint64_t vblankAtLast = 0;
    int64_t pictureClock = -1;
    uint32_t shown = 0;
    uint32_t leftOut = 0;
    uint32_t shownAgain = 0;
    uint32_t holdOff = 0;
    double driftMs = 0.0;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    int32_t lastRepeat = 0;
    int64_t lastPts = -1;
    std::vector<uint8_t> lastPixels;
};

FilmPaceStats& filmPaceStats();
// GVR_FILM_PACE: on unless set with a first character '0'; settled once.
bool filmPacingEnabled();
// (lock held) Prints the end-of-film line when statistics are active, and resets them.
void reportFilmPacing(const char* ending);
// The vblank interval (ns) while a film is paced, 0 for none; registered with the game clock.
uint64_t filmPaceRate(uint32_t nominalUs);
// The interval for a picture period in ns and a vblank interval in us, without the age test.
uint64_t filmPaceInterval(int64_t periodNs, uint32_t nominalUs);
// 90 kHz ticks to 32.32 vblank units.
uint64_t ticksToClock(uint64_t ticks);
