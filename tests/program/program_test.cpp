// The program as a subprocess: gvr_bare (the program with an empty function table) started
// with crafted command lines and environments; exit codes, messages and files are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bad_elf_cases.h"
#include "elf_builder.h"
#include "tests/support/run_program.h"

using namespace elf_test;

namespace {

using testing_support::RunResult;

// The program under test, headless and silent unless a case says otherwise.
RunResult runProgram(const std::vector<std::string>& args, std::map<std::string, const char*> env,
                     const std::filesystem::path& workDir, int timeoutSeconds = 30,
                     const char* program = GVR_BARE_PATH) {
    env.emplace("SDL_VIDEODRIVER", "dummy");
    env.emplace("GVR_MUTO", "1");
    return testing_support::runProgram(program, args, env, workDir, timeoutSeconds);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text without the host layer's "INFO: " lines (the window and renderer it opened).
std::string withoutHostInfo(const std::string& text) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("INFO: ", 0) != 0) kept += line + "\n";
    return kept;
}

TEST(Program, WithoutArgumentsPrintsUsageAndCreatesNothing) {
    TempDir dir;
    const std::string log = (dir.path / "run.log").string();
    const RunResult r = runProgram({}, {{"GVR_LOG", log.c_str()}}, dir.path);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "uso: gvr.exe <SLES_604.17> [immagine.iso] [secondi]\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "mc0"));
}

TEST(Program, EachCraftedElfEndsTheStartWithItsMessageAndExitCode1) {
    for (const BadElfCase& c : badElfCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("game.elf", c.bytes);
        const RunResult r = runProgram({path}, {}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        std::string expected = c.message;
        if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, ": ") == 0) expected += path;
        EXPECT_EQ(withoutHostInfo(r.err), expected + "\n[gvr] ELF non caricato: " + path + ": " + c.reason + "\n");
    }
}

TEST(Program, AValidGuestElfRunsUntilTheTimeLimit) {
    TempDir dir;
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "", "1"}, {}, dir.path);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ELF file loaded successfully. Entry point: 0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "Starting execution at address 0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n[gvr] === stato a 1 s: ciclo EE ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n[gvr] tempo massimo di 1 s raggiunto: chiudo\n")) << r.out;
    // No translated code: the scheduler reports the entry as a missing target.
    EXPECT_TRUE(contains(r.err, "[guest-branch:missing-target]")) << r.err;
    // An empty disc argument records no disc image.
    EXPECT_FALSE(contains(r.out, "[gvr] immagine del disco: ")) << r.out;
}

TEST(Program, ALimitOf11DumpsAt10AndEndsAt11) {
    TempDir dir;
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "", "11"}, {}, dir.path, 40);
    EXPECT_EQ(r.exitCode, 3);
    const size_t first = r.out.find("\n[gvr] === stato a 10 s: ");
    const size_t last = r.out.find("\n[gvr] === stato a 11 s: ");
    const size_t end = r.out.find("\n[gvr] tempo massimo di 11 s raggiunto: chiudo\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(last, std::string::npos) << r.out;
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_LT(first, last);
    EXPECT_LT(last, end);
    EXPECT_EQ(r.out.find("=== stato a 20 s"), std::string::npos);
}

TEST(Program, TheDiscImageIsRecordedAsAnAbsolutePath) {
    TempDir dir;
    // The smallest volume: a primary volume descriptor at sector 16 and the root directory after it.
    std::string iso(18 * 2048, '\0');
    iso.replace(16 * 2048, 6, "\1CD001");
    iso[16 * 2048 + 80] = 18;               // volume size in sectors
    iso[16 * 2048 + 156 + 2] = 17;          // root directory extent
    iso[16 * 2048 + 156 + 11] = 2048 >> 8;  // and its size
    dir.write("disc.iso", std::vector<uint8_t>(iso.begin(), iso.end()));
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "disc.iso", "1"}, {}, dir.path);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(contains(r.out, "[gvr] immagine del disco: " + (dir.path / "disc.iso").string() + "\n")) << r.out;
}

TEST(Program, AFileThatIsNoDiscImageIsNamedAndStillRecorded) {
    TempDir dir;
    dir.write("random.bin", std::vector<uint8_t>(100 * 1024, 0x5A));
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "random.bin", "1"}, {}, dir.path);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(contains(r.err, "[gvr] random.bin non e' un'immagine del disco: nessun descrittore di volume "
                                "primario ISO9660 al settore 16; la si usa lo stesso per i settori che ha\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "[gvr] immagine del disco: " + (dir.path / "random.bin").string() + "\n")) << r.out;
}

TEST(Program, GvrLogTakesStdoutAndStderrInOrder) {
    TempDir dir;
    const std::string log = (dir.path / "run.log").string();
    ElfLayout layout;
    layout.segments.push_back(loadSegment(0x100000, 16, 16));
    layout.magic = 0;
    const std::string bad = dir.write("bad.elf", buildElf(layout));
    auto logText = [&log] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Everything the program wrote, sanitizer reports included, is in the log: a failure shows it.
    RunResult r = runProgram({bad}, {{"GVR_LOG", log.c_str()}}, dir.path);
    const std::string first = logText();
    EXPECT_EQ(r.exitCode, 1) << first;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutHostInfo(r.err), "");
    EXPECT_TRUE(contains(first, "Invalid ELF magic number\n[gvr] ELF non caricato: " + bad + ": non e' un file ELF\n"))
        << first;

    // The time-limit end writes its reports into the log as well.
    r = runProgram({dir.copy(GVR_HELLO_ELF), "", "1"}, {{"GVR_LOG", log.c_str()}}, dir.path);
    const std::string second = logText();
    EXPECT_EQ(r.exitCode, 3) << second;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(second, "[gvr] tempo massimo di 1 s raggiunto: chiudo")) << second;
    EXPECT_FALSE(contains(second, "Invalid ELF magic number"));  // truncated at the start

    // An empty GVR_LOG redirects nothing; nor does a path that cannot be opened, and the
    // messages still reach the streams.
    r = runProgram({bad}, {{"GVR_LOG", ""}}, dir.path);
    EXPECT_TRUE(contains(r.err, "Invalid ELF magic number"));
    const std::string unwritable = (dir.path / "no-such-folder" / "run.log").string();
    r = runProgram({dir.copy(GVR_HELLO_ELF), "", "1"}, {{"GVR_LOG", unwritable.c_str()}}, dir.path);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(contains(r.out, "[gvr] tempo massimo di 1 s raggiunto: chiudo")) << r.out;
    EXPECT_TRUE(contains(r.err, "[guest-branch:missing-target]")) << r.err;
}

TEST(Program, StartUpSwitchesFollowTheirVariables) {
    // Each run ends at the loader (a bad ELF), after the panel and the audio start-up.
    struct Case {
        std::map<std::string, const char*> env;
        const char* line;
        bool present;
    };
    const char* panelLine = "[gvr] engine panel: on (F12 opens and closes it)\n";
    const char* audioOn = "[gvr] audio: flusso a 48 kHz acceso\n";
    const Case cases[] = {
        {{{"GVR_DEBUG_PANEL", "1"}}, panelLine, true},
        {{{"GVR_DEBUG_PANEL", "1x"}}, panelLine, true},
        {{{"GVR_DEBUG_PANEL", "x1"}}, panelLine, false},
        {{{"GVR_DEBUG_PANEL", "0"}}, panelLine, false},
        {{{"GVR_MUTO", nullptr}, {"SDL_AUDIODRIVER", "dummy"}}, audioOn, true},
        {{{"GVR_MUTO", "0"}, {"SDL_AUDIODRIVER", "dummy"}}, audioOn, false},
    };
    TempDir dir;
    ElfLayout layout;
    layout.machine = 3;
    const std::string bad = dir.write("bad.elf", buildElf(layout));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.env.begin()->first << "=" << (c.env.begin()->second ? c.env.begin()->second : "(unset)"));
        const RunResult r = runProgram({bad}, c.env, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(contains(r.out, c.line), c.present) << r.out;
    }
}

TEST(Program, TheVu1EngineIsChosenBeforeTheDiagnosticThreadsAndThePanel) {
    // The diagnostic threads start between the two lines and print nothing of their own at once;
    // the panel's line comes after them, so the engine's line must come first.
    TempDir dir;
    ElfLayout layout;
    layout.machine = 3;
    const std::string bad = dir.write("bad.elf", buildElf(layout));
    const RunResult r = runProgram(
        {bad}, {{"GVR_VU1", "nostro"}, {"GVR_TRAPPOLA", "zz,600"}, {"GVR_DEBUG_PANEL", "1"}}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    const size_t engine = r.out.find("[gvr-vu] VU1 engine: ours (GVR_VU1=nostro)\n");
    const size_t panel = r.out.find("[gvr] engine panel: on (F12 opens and closes it)\n");
    ASSERT_NE(engine, std::string::npos) << r.out;
    ASSERT_NE(panel, std::string::npos) << r.out;
    EXPECT_LT(engine, panel) << r.out;
    EXPECT_EQ(r.out.find("[trappola]"), std::string::npos) << r.out;  // a bad value is no error
}

TEST(Program, AGuestFailureEndsTheRunWithExitCode1) {
    TempDir dir;
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "", "20"}, {}, dir.path, 30, GVR_FAULT_PATH);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Error during program execution: guest fault at the entry\n")) << r.err;
    // The loop ends through the game thread, stops the runtime and the program ends normally,
    // with the final dump, but reports the failure by its exit code.
    EXPECT_TRUE(contains(r.out, "[gvr] PS2Runtime::requestStop pc=0x100008")) << r.out;
    EXPECT_TRUE(contains(r.out, "[gvr] run() finito\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[gvr] === stato a -1 s: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "Game thread returned")) << r.out;
}

TEST(Program, ALimitBelowOneMeansNoLimit) {
    // With no limit the run goes on until stopped from outside; the deadline kills it.
    TempDir dir;
    const RunResult r = runProgram({dir.copy(GVR_HELLO_ELF), "", "abc"}, {}, dir.path, 3);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(contains(r.out, "tempo massimo"));
}

}  // namespace
