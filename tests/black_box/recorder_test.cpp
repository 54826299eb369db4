// The recorder: tile capture (pace, folding of repeated and black pictures, sampling across a
// size change), the note ring, the request slot and the remote "blackbox" command.
#include <cstring>

#include "tests/black_box/fixture.h"

using namespace bb_test;

TEST_F(BlackBoxTest, CapturesFoldRepeatsAndBlackAndCountNullFrames) {
    start(smallConfig());
    const auto lit = picture(64, 48, 200, 100, 50);
    const auto dark1 = picture(64, 48, 0, 0, 0);
    const auto dark2 = picture(64, 48, 10, 10, 10);  // R+G+B 30: still black
    frameAt(0.00, lit, 64, 48);
    frameAt(0.05, lit, 64, 48);  // identical: folded into the first record
    ASSERT_EQ(s().storedFrames.load(), 1u);
    EXPECT_EQ(s().frameRecords[0].repeats, 2u);
    EXPECT_EQ(s().frameRecords[0].frameNumber, 1u);
    const uint8_t* tile = s().frameRing.data();
    EXPECT_EQ(tile[0], 200);
    EXPECT_EQ(tile[1], 100);
    EXPECT_EQ(tile[2], 50);

    frameAt(0.10, dark1, 64, 48);
    frameAt(0.15, dark2, 64, 48);  // another black picture: folded too
    ASSERT_EQ(s().storedFrames.load(), 2u);
    EXPECT_EQ(s().frameRecords[1].black, 1);
    EXPECT_EQ(s().frameRecords[1].repeats, 2u);
    EXPECT_DOUBLE_EQ(s().blackSince.load(), 0.10);

    setTime(0.20);
    black_box::recordFrame(nullptr, 0, 0);  // counted, ends the black run, stores nothing
    EXPECT_EQ(s().presentedFrames.load(), 5u);
    EXPECT_EQ(s().storedFrames.load(), 2u);
    EXPECT_EQ(s().blackSince.load(), 0.0);
    EXPECT_EQ(s().pictureSeen.load(), 1);
}

TEST_F(BlackBoxTest, CapturesAtMostTheRateAndRestartsTheGridAfterAHoldUp) {
    start(smallConfig());  // 25 per second: a period of 0.04 s
    const double times[10] = {0, 0.01, 0.02, 0.03, 0.041, 0.05, 0.06, 0.07, 0.081, 0.09};
    for (int i = 0; i < 10; ++i) frameAt(times[i], picture(8, 8, uint8_t(100 + i), 0, 0), 8, 8);
    // Captures at 0, 0.041 and 0.081 s only.
    EXPECT_EQ(s().presentedFrames.load(), 10u);
    EXPECT_EQ(s().storedFrames.load(), 3u);
    frameAt(2.10, picture(8, 8, 1, 200, 0), 8, 8);   // after a hold-up: at once
    frameAt(2.12, picture(8, 8, 2, 200, 0), 8, 8);   // within the new period: skipped
    frameAt(2.141, picture(8, 8, 3, 200, 0), 8, 8);  // a full period later
    EXPECT_EQ(s().storedFrames.load(), 5u);
    EXPECT_EQ(s().frameRecords[4].frameNumber, 13u);
}

TEST_F(BlackBoxTest, SamplesTheCellCentresAndFollowsASizeChange) {
    black_box::BlackBoxConfig c = smallConfig();
    c.tileWidth = 4;
    c.tileHeight = 2;
    start(c);
    // Each source pixel holds its own column in R and its row in G.
    auto gradient = [](int w, int h) {
        std::vector<uint8_t> p(size_t(w) * h * 4, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                p[(size_t(y) * w + x) * 4] = uint8_t(x);
                p[(size_t(y) * w + x) * 4 + 1] = uint8_t(y);
            }
        return p;
    };
    frameAt(0.0, gradient(16, 8), 16, 8);
    frameAt(0.1, gradient(200, 100), 200, 100);
    const uint8_t* first = s().frameRing.data();
    const uint8_t* second = first + s().tileBytes;
    // Column i samples ((2i + 1) * width) / (2 * 4), row j ((2j + 1) * height) / 4.
    const int columns16[4] = {2, 6, 10, 14}, columns200[4] = {25, 75, 125, 175};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first[i * 3], columns16[i]);
        EXPECT_EQ(second[i * 3], columns200[i]);
    }
    EXPECT_EQ(first[(4 + 0) * 3 + 1], 6);     // row 1 of the first tile: source row 6
    EXPECT_EQ(second[(4 + 0) * 3 + 1], 75);   // of the second: row 75
}

TEST_F(BlackBoxTest, SmallRingsBecomeTwoSlots) {
    for (int ring : {0, 1, 2}) {
        black_box::resetForTest();
        black_box::BlackBoxConfig c = smallConfig();
        c.ringImages = ring;
        start(c);
        EXPECT_EQ(s().config.ringImages, 2) << ring;
        EXPECT_EQ(s().frameRecords.size(), 2u) << ring;
    }
}

TEST_F(BlackBoxTest, NoteRingCutsLongTextsOverwritesTheOldestAndCountsKinds) {
    start(smallConfig());
    const std::string longText(200, 'a');
    black_box::appendNote(longText.c_str(), 0);
    EXPECT_EQ(std::strlen(s().noteRing[0].text), 159u);
    for (int i = 1; i < 1025; ++i) black_box::appendNote(("note " + std::to_string(i)).c_str(), 0);
    EXPECT_STREQ(s().noteRing[0].text, "note 1024");  // the 1025th overwrote the first
    black_box::appendNote("[load] disc sector 5", 0);
    black_box::appendNote("read failed", 0);
    black_box::appendNote("[blackbox] exception 0x0000000b", 0);
    black_box::appendNote("[speed] error status", 1);  // status notes are not classified
    EXPECT_EQ(s().progressLines.load(), 1u);
    EXPECT_EQ(s().problemLines.load(), 1u);
}

TEST_F(BlackBoxTest, RequestsAreDroppedWhilePendingAndTheRemoteCommandAsksItsCount) {
    start(smallConfig());
    struct Case {
        const char* line;
        uint32_t images;
    } cases[] = {{"blackbox 40", 40}, {"blackbox", 25}, {"blackbox -3", 25}};
    for (const Case& c : cases) {
        blackBoxRemoteCommand(c.line);
        black_box::ReportRequest r;
        ASSERT_TRUE(takeRequest(r)) << c.line;
        EXPECT_STREQ(r.reason, "remote");
        EXPECT_EQ(r.images, c.images) << c.line;
        EXPECT_EQ(r.fatal, 0);
    }
    requestBlackBoxReport("key", 0);
    requestBlackBoxReport("freeze", 50);  // dropped: "key" is pending
    black_box::ReportRequest r;
    ASSERT_TRUE(takeRequest(r));
    EXPECT_STREQ(r.reason, "key");
    EXPECT_EQ(s().reportsRequested.load(), 4u);
}

TEST_F(BlackBoxTest, TestCommandsSetTheirCounters) {
    start(smallConfig());
    blackBoxRemoteCommand("bbtest stall 3");
    blackBoxRemoteCommand("bbtest slow 7");
    blackBoxRemoteCommand("bbtest black 9");
    blackBoxRemoteCommand("bbtest crash");
    blackBoxRemoteCommand("bbtest unknown 5");
    EXPECT_EQ(s().testStallSeconds.load(), 3);
    EXPECT_EQ(s().testSlowFrames.load(), 7);
    EXPECT_EQ(s().testBlackFrames.load(), 9);
    EXPECT_EQ(s().testCrash.load(), 1);
}

TEST_F(BlackBoxTest, BlackTestFramesAreRecordedBlackAndOversizedPicturesOnlyCounted) {
    start(smallConfig());
    s().blackBoxOn.store(1);
    const auto lit = picture(40, 30, 250, 250, 250);
    blackBoxRemoteCommand("bbtest black 2");
    for (int i = 0; i < 3; ++i) {
        setTime(0.1 * i);
        blackBoxCaptureFrame(lit.data(), 40, 30);
    }
    ASSERT_EQ(s().storedFrames.load(), 2u);
    EXPECT_EQ(s().frameRecords[0].black, 1);
    EXPECT_EQ(s().frameRecords[0].repeats, 2u);
    EXPECT_EQ(s().frameRecords[1].black, 0);
    setTime(1.0);
    blackBoxCaptureFrame(lit.data(), 70000, 30);  // no console picture: counted, not sampled
    EXPECT_EQ(s().presentedFrames.load(), 4u);
    EXPECT_EQ(s().storedFrames.load(), 2u);
}
