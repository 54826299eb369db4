// Scripted test presses (GVR_TASTI) on their three clocks, each setting in a child process.
#include <gtest/gtest.h>

#include "input/detail/test_presses.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::contains;
using input_test::fakeNowMs;
using input_test::inChild;
using input_test::PadCalls;

TEST(TestPressList, EntriesTheirClocksAndWhatIsDropped) {
    // Five of the nine pieces survive. "5:X" goes because names are case-sensitive, "5:l2" because
    // the name is not accepted, "nocolon" for its missing colon, and the last comma leaves an
    // empty piece. A time that is no number does not drop its entry.
    const auto list = input_detail::parseTestKeyList("3:start,p600:x,m1.5:ssu,5:X,5:l2,nocolon,abc:o,2:sdx,");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].buttons, 0x0008);
    EXPECT_EQ(list[0].time, 3.0);
    EXPECT_TRUE(list[1].inReads);
    EXPECT_EQ(list[1].time, 600.0);
    EXPECT_TRUE(list[2].sinceFilmSkip);
    EXPECT_EQ(list[2].stickY, -1);
    EXPECT_EQ(list[2].buttons, 0);
    EXPECT_EQ(list[3].time, 0.0);  // not a number
    EXPECT_EQ(list[3].buttons, 0x2000);
    EXPECT_EQ(list[4].stickX, 1);
    EXPECT_TRUE(input_detail::parseTestKeyList("").empty());
}

// Reads port 0 at the given milliseconds after the first read; answers "buttons:lx,ly" per read.
std::string readsAt(const std::vector<int64_t>& times, const std::function<void(int64_t)>& before = {}) {
    input_test::useFakeClock();
    PadCalls pad;
    pad.call(ps2_stubs::scePadInit);
    pad.call(ps2_stubs::scePadPortOpen, 0, 0, 0);
    setInjectedPadState(0x0000, 0, 0, 0, 0);  // ignored while a script exists
    const int64_t start = fakeNowMs;
    std::string out;
    for (int64_t t : times) {
        fakeNowMs = start + t;
        // The hook runs after the clock has moved and before the read, so what it changes already
        // counts for the read at t.
        if (before) before(t);
        const std::string s = pad.read();
        char text[32];
        // Each record is exactly 11 characters long, and the read-count test finds its records by
        // that width.
        std::snprintf(text, sizeof text, "%04x:%02x,%02x ", pad.buttons(s), static_cast<uint8_t>(s[6]),
                      static_cast<uint8_t>(s[7]));
        out += text;
    }
    return out;
}

TEST(TestPresses, SecondsSinceTheFirstRead) {
    const std::string out = inChild({{"GVR_TASTI", "5:x,2:ssu"}}, [] {
        // A stick entry is held for 2 s, from 2000 to 3999 ms, and a button for 0.4 s, from 5000
        // to 5399 ms. The times sit on both sides of each edge.
        return readsAt({0, 1999, 2000, 3999, 4000, 4999, 5000, 5399, 5400});
    });
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "ffff:80,80 ffff:80,80 ffff:80,00 ffff:80,00 ffff:80,80 ffff:80,80 bfff:80,80 bfff:80,80 ffff:80,80 ");
    EXPECT_TRUE(contains(out, "[gvr] tasto di prova a 5.0 s: 0x4000\n")) << out;
    // First and last match coincide, so the line appears once although two reads see the button
    // held.
    EXPECT_EQ(out.find("tasto di prova"), out.rfind("tasto di prova")) << out;
}

TEST(TestPresses, ReadCountClockAndTheHundredsLine) {
    const std::string out = inChild({{"GVR_TASTI", "p300:start"}}, [] {
        // The clock stands still for all 320 reads, so the press can depend on nothing but their
        // number. It lasts 12 reads, 300 to 311.
        std::vector<int64_t> times(320, 0);
        const std::string reads = readsAt(times);
        std::string pressed;
        for (size_t i = 0; i < 320; ++i)
            if (reads.compare(i * 11, 4, "fff7") == 0) pressed += std::to_string(i + 1) + " ";
        return pressed;
    });
    EXPECT_EQ(out.substr(0, out.find('\n')), "300 301 302 303 304 305 306 307 308 309 310 311 ");
    EXPECT_TRUE(contains(out, "[gvr] letture pad: 100\n[gvr] letture pad: 200\n[gvr] letture pad: 300\n")) << out;
}

TEST(TestPresses, SecondsSinceTheLastFilmSkip) {
    const std::string out = inChild({{"GVR_TASTI", "m1:o,3:x,3:o"}}, [] {
        return readsAt({0, 3000, 6000, 6999, 7000, 7399, 7400}, [](int64_t t) {
            // The skip is stored at 6000 ms, so m1 falls due at 7000 ms: the read at 6999 is still
            // neutral.
            if (t == 6000) lastFilmSkipMs.store(input_test::fakeNowMs);
        });
    });
    // Never before the skip; 1.0 s to 1.4 s after it. Two entries at one time press both.
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "ffff:80,80 9fff:80,80 ffff:80,80 ffff:80,80 dfff:80,80 dfff:80,80 ffff:80,80 ");
    EXPECT_TRUE(contains(out, "[gvr] tasto di prova a 3.0 s: 0x4000\n[gvr] tasto di prova a 1.0 s: 0x2000\n")) << out;
}

TEST(TestPresses, WithoutAValidEntryInputPassesAndReadsAreCounted) {
    // Both entries are dropped, which leaves no script, and the injected state reaches both ports
    // unchanged: 0x1234 is 4660 in decimal.
    const std::string out = inChild({{"GVR_TASTI", "5:X,5:l2"}}, [] {
        input_test::useFakeClock();
        PadCalls pad;
        pad.call(ps2_stubs::scePadPortOpen, 0, 0, 0);
        pad.call(ps2_stubs::scePadPortOpen, 1, 0, 0);
        setInjectedPadState(0x1234, 1, 2, 3, 4);
        const uint64_t before = padReadCount.load();
        const uint16_t b0 = pad.buttons(pad.read(0));
        const uint16_t b1 = pad.buttons(pad.read(1));
        // Two reads, one per port, raise the counter by just 1, so it does not count both ports.
        // Taking the difference keeps the starting value out of the result.
        return std::to_string(b0) + " " + std::to_string(b1) + " " + std::to_string(padReadCount.load() - before);
    });
    EXPECT_EQ(out.substr(0, out.find('\n')), "4660 4660 1");
    EXPECT_FALSE(contains(out, "letture")) << out;
}

}  // namespace
