#include "runtime/options.h"

#include <cstdlib>

WideAutoCounters wideAutoCounters;

namespace {

// First character of a variable, or 0 when it is unset or empty.
char firstChar(const char* name) {
    const char* v = std::getenv(name);
    return v ? v[0] : '\0';
}

// Function-local statics give each cache a thread-safe one-time initialisation; afterwards a
// getter is a guard test and a load.
char widescreenChar() {
    static const char c = firstChar("GVR_WIDESCREEN");
    return c;
}

}  // namespace

bool optionWidescreenOn() {
    static const bool on = widescreenChar() == '1' || widescreenChar() == '2' || widescreenChar() == '3';
    return on;
}

bool optionWidescreenWide() {
    static const bool wide = widescreenChar() == '2' || widescreenChar() == '3';
    return wide;
}

bool optionWidescreenSuper() {
    static const bool super = widescreenChar() == '3';
    return super;
}

bool optionWidescreenCounted() {
    wideAutoCounters.queries.fetch_add(1);
    return optionWidescreenOn();
}

float optionFovFactor() {
    static const float factor = [] {
        const char* v = std::getenv("GVR_FOV");
        if (!v) return 1.0f;
        int n = std::atoi(v);
        return (n >= 101 && n <= 150) ? 100.0f / static_cast<float>(n) : 1.0f;
    }();
    return factor;
}

int32_t option60Hz() {
    static const int32_t value = [] {
        const char* v = std::getenv("GVR_60HZ");
        return v ? static_cast<int32_t>(std::atoi(v)) : 0;
    }();
    return value;
}

bool optionInterlace() {
    static const bool on = firstChar("GVR_INTERLACE") == '1';
    return on;
}

void countWideAutoMarkA() { wideAutoCounters.markA.fetch_add(1); }
void countWideAutoMarkB() { wideAutoCounters.markB.fetch_add(1); }
void countFilmPicture() { wideAutoCounters.filmPictures.fetch_add(1); }
