// summary.txt's judgement lines: speed, logic, loading, the per-second table and the crash line,
// from samples and notes set up by hand.
#include <cstring>

#include "tests/black_box/fixture.h"

using namespace bb_test;
namespace fs = std::filesystem;

namespace {

// Checks the lines of summary.txt that judge a run, without running one. The helpers write speed
// samples and notes straight into the rings behind s(), set the clock, call writeReportSummary and
// split the file into lines, which the tests look up by their prefix. Samples and notes accumulate
// within a test, so a loop over cases has to reset the matching counter first. The logic counter
// here stays at 0; movement is imitated through the samples and the logicMoved flag.
uint64_t someLogic() { return 0; }
void someScene(char* b, size_t n) { std::snprintf(b, n, "x"); }

class SummaryTest : public BlackBoxTest {
protected:
    // The report folder is made here because the tests call the summary writer directly, without
    // the report that would come before it.
    void SetUp() override {
        BlackBoxTest::SetUp();
        black_box::BlackBoxConfig c = smallConfig();
        c.logicCounter = someLogic;
        c.sceneText = someScene;
        c.inputText = someScene;
        start(c);
        fs::create_directories(folder);
    }
    // One sample a second ending at `lastTime`, oldest first.
    void samples(const std::vector<float>& fps, double lastTime, float logic = 30.0f) {
        // The last sample falls on `lastTime` and the others one second apart before it: four
        // values ending at 100 get the times 97, 98, 99 and 100.
        for (size_t i = 0; i < fps.size(); ++i) {
            // The index keeps counting up and only the slot wraps at 128. The slot is cleared
            // first, so fields not set here read as 0.
            black_box::SpeedSample& x = s().speedRing[s().speedIndex % 128];
            x = {};
            x.time = lastTime - double(fps.size() - 1 - i);
            x.framesPerSecond = fps[i];
            x.logicPerSecond = logic;
            s().speedIndex += 1;
        }
    }
    // The frame number is not set, which is why the expected error line starts with #0.
    void note(double time, const char* text, uint8_t kind = 0) {
        black_box::BlackBoxNote& n = s().noteRingCopy[notes % 1024];
        n.time = time;
        n.kind = kind;
        std::snprintf(n.text, sizeof n.text, "%s", text);
        ++notes;
    }
    // The summary saved at `saveTime`, its lines.
    std::vector<std::string> summary(double saveTime) {
        s().reportStartTime = saveTime;
        setTime(saveTime);
        black_box::ReportRequest r;
        std::snprintf(r.reason, sizeof r.reason, "key");
        // The last two arguments are the first and last note, both included. With no notes, `notes
        // - 1` would wrap to the largest 64-bit value, so an empty range is passed as 1 to 0.
        if (notes == 0) black_box::writeReportSummary(r, folder, 1, 0);
        else black_box::writeReportSummary(r, folder, 0, notes - 1);
        std::vector<std::string> lines;
        std::istringstream in(readFile(fs::path(folder) / "summary.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Gives the first match, or an empty string when there is none, so a missing line fails the
    // comparison.
    std::string lineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    uint64_t notes = 0;
};

}  // namespace

TEST_F(SummaryTest, SpeedLineJudgesTheLastThirtySeconds) {
    // 30 against a best of 50 is 60%, a drop when it lasts. One slow sample alone, or samples of
    // 0, make no drop. With `slowBelow` at 25, 40 frames/s is normal although it is only 67% of
    // the best. A last frame 1.0 s old overrides the speed judgement.
    struct Case {
        std::vector<float> fps;
        double best, slowBelow, lastFrameGap;
        const char* line;
    } cases[] = {
        {{50, 30, 30, 30}, 50, 0, 0.1,
         "speed: SLOW NOW, about 30 frames/s for the last 3 s, against a best of 50/s (60%). The pictures can look "
         "normal: this line is what tells it"},
        {{30, 30, 50, 50}, 50, 0, 0.1, "speed: normal now, 50 frames/s; it dropped to about 30/s for 2 s, until 98.0 s (best 50/s)"},
        {{50, 30, 50, 50}, 50, 0, 0.1, "speed: normal, no drop in the last 30 s (best 50/s)"},
        {{50, 0, 0, 50}, 50, 0, 0.1, "speed: normal, no drop in the last 30 s (best 50/s)"},
        {{60, 40, 40, 40}, 60, 25, 0.1, "speed: normal, no drop in the last 30 s (best 60/s)"},
        {{30, 30, 30}, 50, 0, 1.0, "speed: NO NEW FRAME for 1.0 s (best 50/s)"},
        {{}, 50, 0, 0.1, "speed: normal, no drop in the last 30 s (best 50/s)"},
    };
    for (const Case& c : cases) {
        // Restarts the ring, so the samples of the case before are not judged again.
        s().speedIndex = 0;
        s().config.slowBelowFps = c.slowBelow;
        s().bestFps.store(c.best);
        s().lastFrameTime.store(100.0 - c.lastFrameGap);
        samples(c.fps, 100.0);
        EXPECT_EQ(lineStarting(summary(100.0), "speed: "), c.line);
    }
}

TEST_F(SummaryTest, LoadingLineFollowsTheLastGroupOfReads) {
    // Saved at 12.0 s, the read at 11.2 s is recent enough for the group to count as going on, 2.0
    // s after its start. At 14.0 s the same group is over, 2.8 s after its last read. Reads at 1.0
    // and 5.0 s are too far apart for one group, so the last has a single read.
    struct Case {
        std::vector<double> reads;
        double save;
        const char* line;
    } cases[] = {
        {{10.0, 10.4, 10.9, 11.2}, 12.0, "loading: YES, reads going on for 2.0 s (4 since 10.00 s)"},
        {{10.0, 10.4, 10.9, 11.2}, 14.0, "loading: no, no read for the last 2.8 s (the last group: 4 reads, 10.00-11.20 s)"},
        {{1.0, 5.0}, 5.5, "loading: no, only 1 read around 5.00 s (a load means reads that continue)"},
        {{}, 5.5, "loading: no read in the log"},
    };
    for (const Case& c : cases) {
        // Older notes stay in the ring but lie beyond the range given to the writer.
        notes = 0;
        note(0.5, "something else");
        for (double t : c.reads) note(t, "[load] disc sector 1, 16 sectors, into 0x100000 (ra 0x120000)");
        EXPECT_EQ(lineStarting(summary(c.save), "loading: "), c.line);
    }
}

TEST_F(SummaryTest, LogicCrashSceneInputAndErrorLines) {
    s().lastFrameTime.store(49.9);
    // The crash line must stop at 150 characters and leave out the second line.
    std::snprintf(s().fatalText, sizeof s().fatalText, "%s\nsecond line", std::string(200, 'e').c_str());
    samples({30, 30, 0, 0, 0}, 50.0, 0.0f);
    // The samples lie at 46 to 50 s. Giving the one at 47 s a rate of 25 leaves three zeros after
    // it: stopped for 3 s, 25/s before.
    s().speedRing[1].logicPerSecond = 25.0f;
    note(1.0, "[scene] area 010 scene 1");
    note(2.0, "[input] CROSS", 1);
    note(3.0, "[scene] area 020 scene 4");
    note(4.0, "load failed: file missing");
    note(5.0, "[blackbox] exception 0x0000000b at image+0x10");
    std::vector<std::string> lines = summary(50.0);
    EXPECT_EQ(lineStarting(lines, "logic"), "logic (pad reads): the counter never moved");
    // The samples are unchanged between the two summaries; this flag alone turns "never moved"
    // into "STOPPED".
    s().logicMoved.store(1);
    lines = summary(50.0);
    EXPECT_EQ(lineStarting(lines, "logic"), "logic (pad reads per second): STOPPED, 0 for the last 3 s (25/s before)");
    EXPECT_EQ(lineStarting(lines, "crash: "), "crash: " + std::string(150, 'e'));
    EXPECT_EQ(lineStarting(lines, "scene: "), "scene: area 020 scene 4 since 3.00 s; before: area 010 scene 1");
    EXPECT_EQ(lineStarting(lines, "inputs "), "inputs (last changes): 2.00 CROSS;");
    EXPECT_EQ(lineStarting(lines, "errors "), "errors (last 3):");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  #0 4.00 load failed: file missing"), lines.end());
    EXPECT_EQ(lines.front().rfind("OPAL INSIGHT SUMMARY.", 0), 0u);
    EXPECT_EQ(lines.back(), "more: log.txt (last lines), state.txt (threads)");
}

TEST_F(SummaryTest, TheTableShowsTheLastFourteenGroups) {
    s().newestSheetStart = 0.0;
    // Twenty groups: the frame rate changes class every second.
    std::vector<float> fps;
    // Alternating 30 and 10 keeps neighbouring seconds from merging, so 20 samples make 20 groups:
    // 14 shown and 6 left out.
    for (int i = 0; i < 20; ++i) fps.push_back(i % 2 ? 10.0f : 30.0f);
    samples(fps, 20.0);
    s().lastFrameTime.store(20.0);
    const std::vector<std::string> lines = summary(20.0);
    auto at = std::find(lines.begin(), lines.end(), "  (6 earlier groups left out)");
    ASSERT_NE(at, lines.end());
    int groups = 0;
    // Group lines are indented by two spaces; the first line without the indent ends the table.
    for (++at; at != lines.end() && at->rfind("  ", 0) == 0; ++at) ++groups;
    EXPECT_EQ(groups, 14);
    // The first group shown is the seventh sample, at 7.0 s, which covers the second before it;
    // its index 6 is even, hence 30.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  6.0-7.0 s: fps 30, logic 30, new 0, worst 0 ms"), lines.end());
}
