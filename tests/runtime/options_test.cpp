/*
 * Checks how environment variables turn into runtime options, including odd, out-of-range and
 * unset values. Each child starts with the given variables, queries the options and returns the
 * answers as text. The last two cases cover the caching of values after their first use and the
 * counters kept beside the widescreen query.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/options.h"
#include "tests/support/child_process.h"

using testing_support::runInChild;

namespace {

// Each option is read once per process, so every setting runs in a child of its own.
struct WidescreenCase {
    // Null stands for a variable that is not set, as opposed to one set to an empty text.
    const char* value;
    const char* expected;  // on, wide, super
};

// The levels nest: 3 turns on all three answers, 2 the first two, 1 only the first. "12" counts as
// level 1, while "4" is off and not capped to 3.
TEST(Options, WidescreenLevels) {
    const WidescreenCase cases[] = {
        {"1", "100"}, {"2", "110"}, {"3", "111"}, {"12", "100"},
        {"0", "000"}, {"4", "000"}, {"", "000"}, {nullptr, "000"},
    };
    for (const auto& c : cases) {
        auto r = runInChild({{"GVR_WIDESCREEN", c.value}}, [] {
            std::string s;
            s += optionWidescreenOn() ? '1' : '0';
            s += optionWidescreenWide() ? '1' : '0';
            s += optionWidescreenSuper() ? '1' : '0';
            return s;
        });
        EXPECT_EQ(r.output, c.expected) << "GVR_WIDESCREEN=" << (c.value ? c.value : "(unset)");
    }
}

// Values from 101 to 150 give 100 / value, so 150 gives about 0.667. 151 falls back to 1.0 and is
// not clamped to 150, and trailing text as in "120x" is ignored.
TEST(Options, FovFactor) {
    const struct { const char* value; float expected; } cases[] = {
        {"100", 1.0f}, {"101", 100.0f / 101.0f}, {"150", 100.0f / 150.0f},
        {"151", 1.0f}, {"120x", 100.0f / 120.0f}, {"abc", 1.0f}, {nullptr, 1.0f},
    };
    for (const auto& c : cases) {
        auto r = runInChild({{"GVR_FOV", c.value}}, [] {
            float f = optionFovFactor();
            uint32_t bits;
            // The float travels as its bit pattern, so the comparison is exact and no decimal
            // rounding comes in.
            std::memcpy(&bits, &f, 4);
            return std::to_string(bits);
        });
        float expected = c.expected;
        uint32_t bits;
        std::memcpy(&bits, &expected, 4);
        EXPECT_EQ(r.output, std::to_string(bits)) << "GVR_FOV=" << (c.value ? c.value : "(unset)");
    }
}

TEST(Options, SixtyHertzAndInterlace) {
    const struct { const char* value; const char* expected; } hz[] = {
        {"abc", "0"}, {"-1", "-1"}, {"1", "1"}, {nullptr, "0"}};
    for (const auto& c : hz) {
        auto r = runInChild({{"GVR_60HZ", c.value}}, [] { return std::to_string(option60Hz()); });
        EXPECT_EQ(r.output, c.expected);
    }
    const struct { const char* value; const char* expected; } il[] = {
        {"10", "1"}, {"0", "0"}, {"yes", "0"}, {nullptr, "0"}};
    for (const auto& c : il) {
        auto r = runInChild({{"GVR_INTERLACE", c.value}}, [] { return std::string(optionInterlace() ? "1" : "0"); });
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(Options, CachedAfterFirstUse) {
    auto r = runInChild({{"GVR_WIDESCREEN", "2"}, {"GVR_FOV", "120"}}, [] {
        bool first = optionWidescreenWide();
        float fov = optionFovFactor();
        // Both new values would change the answers if read again: level 0 turns wide off, and 100
        // gives a factor of 1.0 in place of 100/120.
        setenv("GVR_WIDESCREEN", "0", 1);
        setenv("GVR_FOV", "100", 1);
        return std::string(first && optionWidescreenWide() && optionFovFactor() == fov ? "cached" : "reread");
    });
    EXPECT_EQ(r.output, "cached");
}

TEST(Options, CountedQueriesCountEveryCall) {
    auto r = runInChild({{"GVR_WIDESCREEN", nullptr}}, [] {
        bool any = false;
        // The compound OR does not short-circuit, so the query really runs 1000 times.
        for (int i = 0; i < 1000; ++i) any |= optionWidescreenCounted();
        countWideAutoMarkA();
        countWideAutoMarkB();
        countWideAutoMarkB();
        countFilmPicture();
        return std::to_string(any) + " " + std::to_string(wideAutoCounters.queries.load()) + " " +
               std::to_string(wideAutoCounters.markA.load()) + " " + std::to_string(wideAutoCounters.markB.load()) +
               " " + std::to_string(wideAutoCounters.filmPictures.load());
    });
    EXPECT_EQ(r.output, "0 1000 1 2 1");
}

}  // namespace
