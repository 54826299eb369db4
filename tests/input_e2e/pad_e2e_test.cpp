// A translated guest program reads the pad through the pad library's handlers, run as gvr runs
// it (headless): scripted presses reach its reads at the reads they name, and without a script
// it reads a neutral pad.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

std::string padLines(const std::string& out) {
    std::istringstream in(out);
    std::string line, lines;
    while (std::getline(in, line)) {
        const size_t at = line.find("[pad]");
        if (at != std::string::npos) lines += line.substr(at) + "\n";
    }
    return lines;
}

testing_support::RunResult runPad(const char* script, const char* name) {
    const gvr_test::WorkFolder work(("gvr_input_e2e_" + std::string(name)).c_str());
    const std::string elf = work.copy(GVR_INPUT_PAD_ELF);  // the run's memory cards go beside it
    return testing_support::runProgram(
        GVR_INPUT_PAD_PATH, {elf, "", "20"},
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_MUTO", "1"}, {"GVR_TASTI", script}},
        work, 60);
}

TEST(PadProgram, ScriptedPressesReachTheGuestsReads) {
    const auto run = runPad("p10:x,p20:sgiu", "script");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(padLines(run.out),
              "[pad] state 5 then 6\n"
              "[pad] mode 73\n"
              "[pad] read 10: cross down\n"
              "[pad] read 20: left stick 80ff\n"
              "[pad] read 22: cross up\n"
              "[pad] read 22: left stick 8080\n"
              "[pad] done\n")
        << run.out;
    EXPECT_NE(run.out.find("[gvr] tasto di prova a 10.0 s: 0x4000"), std::string::npos) << run.out;
}

TEST(PadProgram, WithoutAScriptThePadIsNeutral) {
    const auto run = runPad(nullptr, "plain");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(padLines(run.out), "[pad] state 5 then 6\n[pad] mode 73\n[pad] done\n") << run.out;
    EXPECT_NE(run.out.find("[gvr] controller: nessuno"), std::string::npos) << run.out;
}

}  // namespace
