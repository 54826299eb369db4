#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct DemoRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs build/gvr on the demo with the window offscreen and no sound device.
DemoRun runDemo(const std::string& seconds) {
    const std::filesystem::path work = std::filesystem::path(GVR_TEST_BINARY_DIR) / "tests/demo/run";
    std::filesystem::create_directories(work);
    const std::string gvr = std::string(GVR_TEST_BINARY_DIR) + "/gvr";
    const std::string elf = std::string(GVR_TEST_BINARY_DIR) + "/guest/demo.elf";
    const testing_support::RunResult result = testing_support::runProgram(
        gvr.c_str(), {elf, "", seconds}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, work,
        std::stoi(seconds) + 30);
    DemoRun run;
    run.exitCode = result.exitCode;
    std::istringstream in(result.out);
    // Some runtime messages end without a line feed, so a demo line may follow one on its line.
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("[demo]");
        if (at != std::string::npos) run.lines.push_back(line.substr(at));
    }
    return run;
}

TEST(Demo, RunsToItsEndAndPrintsItsProgress) {
    const DemoRun run = runDemo("30");
    const std::vector<std::string> expected = {
        "[demo] start",
        "[demo] produced 4 items",
        "[demo] consumed 4 items, checksum 00007c86",
        "[demo] produced 8 items",
        "[demo] consumed 8 items, checksum dacaea1c",
        "[demo] produced 12 items",
        "[demo] consumed 12 items, checksum 48ef48c2",
        "[demo] produced 16 items",
        "[demo] consumed 16 items, checksum 3afd9878",
        "[demo] done: 16 items after N vblanks",
        "[demo] checksum 3afd9878, flags 7",
    };
    // The producer waits one vblank per item; a vblank that falls between its last item and
    // the final report may add one more, so only the count's lower bound is fixed.
    std::vector<std::string> got = run.lines;
    unsigned vblanks = 0;
    for (std::string& line : got) {
        if (std::sscanf(line.c_str(), "[demo] done: 16 items after %u vblanks", &vblanks) == 1)
            line = "[demo] done: 16 items after N vblanks";
    }
    EXPECT_EQ(got, expected);
    EXPECT_GE(vblanks, 16u);
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
