#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DemoRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs build/gvr on the demo with the window offscreen and no sound device.
DemoRun runDemo(const std::string& seconds) {
    const std::string command = std::string("cd ") + GVR_TEST_BINARY_DIR +
                                " && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ./gvr guest/demo.elf '' " +
                                seconds + " 2>/dev/null";
    DemoRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(out);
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
