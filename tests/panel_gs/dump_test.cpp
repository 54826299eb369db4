// The dump files: their names and folder, the GS and log dump texts against golden files, and
// the failure paths (a file in the folder's place, a file that cannot be opened, a full disk).
#include <gtest/gtest.h>
#include <imgui.h>

#include <sstream>

#include "panel/debug_dumps.h"
#include "panel/panel_views.h"
#include "panel_gs_fixture.h"
#include "runtime/ps2_memory.h"
#include "tests/panel/headless_imgui.h"

namespace {

namespace fs = std::filesystem;

// Checks the dump code from the file name up to the finished file: the path maker, the text
// writers that fill a stream, the file writers that report a DumpOutcome, and the button's
// function that stores the result in the GS history view. One counter numbers the dumps of both
// kinds and lives on between tests in a process, so expected names are worked out from a number
// just taken and not written as constants. Tests that touch the disk first enter a
// ScopedWorkFolder, because the dump folder is made in the current directory.
const std::array<uint64_t, kGsPrivilegedRowCount> kRegisters = {
    0x0000000000008067ull, 0, 0x0000000000001400ull, 0x001DF9FF0182427Cull, 0, 0, 0x0000000000FF0000ull,
    0x0000000100000002ull, 0x0000000000007F00ull, 0, 0xFFFFFFFFFFFFFFFFull};

TEST(DebugDumpPath, NamesCountAcrossKindsAndTheFolderIsMadeInTheCurrentDirectory) {
    ScopedWorkFolder work;
    const fs::path log = makeDebugDumpPath("runtime_log", 0);
    const fs::path gs = makeDebugDumpPath("gs_history", 0x1A2B);
    EXPECT_EQ(log.parent_path(), fs::current_path() / "ps2_debug_dumps");
    EXPECT_TRUE(fs::is_directory(log.parent_path()));
    // The starting number is read back from the name, since tests run earlier in the same process
    // may already have taken some.
    const unsigned first = dumpNumber(log);
    char expected[64];
    std::snprintf(expected, sizeof expected, "runtime_log_frame_00000000_%04u.txt", first);
    EXPECT_EQ(log.filename(), expected);
    // The frame is written as eight upper-case hexadecimal digits, and the number is one more than
    // the log's although the kind differs.
    std::snprintf(expected, sizeof expected, "gs_history_frame_00001A2B_%04u.txt", first + 1);
    EXPECT_EQ(gs.filename(), expected);
    // Past 9999 the number takes five digits.
    fs::path path;
    // Walks the shared counter up to 10000. With first = 1 the names above took 1 and 2, so n runs
    // from 3 and the last path carries 10000.
    for (unsigned n = first + 2; n <= 10000; ++n) path = makeDebugDumpPath("runtime_log", 0);
    // If the counter had already reached 10000 the loop makes no path, and there is nothing to
    // compare.
    if (first + 1 < 10000) {
        EXPECT_EQ(path.filename(), "runtime_log_frame_00000000_10000.txt");
    }
}

TEST(DebugDumpPath, AFileInTheFolderPlaceThrowsAndTakesNoNumber) {
    ScopedWorkFolder work;
    const unsigned before = dumpNumber(makeDebugDumpPath("runtime_log", 0));
    fs::remove_all("ps2_debug_dumps");
    std::ofstream("ps2_debug_dumps") << "x";
    // The folder is made before a number is taken, so the throw leaves the counter where it was
    // and the next success gets before + 1.
    EXPECT_THROW(makeDebugDumpPath("runtime_log", 0), fs::filesystem_error);
    fs::remove("ps2_debug_dumps");
    EXPECT_EQ(dumpNumber(makeDebugDumpPath("runtime_log", 0)), before + 1);
}

TEST(GsTextDump, TheWholeTextMatchesItsGoldenFile) {
    std::ostringstream out;
    // The path is a fixed text that is printed and never opened, which keeps the output
    // independent of the working folder. The 1 after the history is the latest frame.
    writeGsDumpText(out, "/dumps/gs_history_frame_00000001_0001.txt", kRegisters, sampleSnapshot(), sampleHistory(), 1,
                    false, false);
    EXPECT_EQ(out.str(), goldenFile("gs_dump_all.txt"));
}

TEST(GsTextDump, FiltersSelectRowsNewestFirst) {
    struct Case {
        bool currentFrameOnly, drawsOnly;
        std::vector<uint64_t> seqs;
    };
    // In sampleHistory the entries 1 to 4 belong to frame 0 and 5 to 8 to frame 1, and the draws
    // are 4 and 6. With 1 as the latest frame, both filters together leave 6.
    const Case cases[] = {
        {false, false, {8, 7, 6, 5, 4, 3, 2, 1}},
        {true, false, {8, 7, 6, 5}},
        {false, true, {6, 4}},
        {true, true, {6}},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        writeGsDumpText(out, "p", kRegisters, sampleSnapshot(), sampleHistory(), 1, c.currentFrameOnly, c.drawsOnly);
        const std::string text = out.str();
        // The rows start right after the column line, whose last nine characters are the tab,
        // "present" and the newline.
        std::istringstream rows(text.substr(text.find("\tpresent\n") + 9));
        std::vector<uint64_t> seqs;
        // stoull stops at the first character that is not a digit, so it yields the leading
        // sequence column. A blank line among the rows would make it throw.
        for (std::string line; std::getline(rows, line);) seqs.push_back(std::stoull(line));
        EXPECT_EQ(seqs, c.seqs) << c.currentFrameOnly << c.drawsOnly;
        EXPECT_NE(text.find("filters: currentFrameOnly=" + std::to_string(c.currentFrameOnly) +
                            " drawsOnly=" + std::to_string(c.drawsOnly) + "\n\n"),
                  std::string::npos);
    }
    // An empty history: the column line ends the file.
    std::ostringstream out;
    writeGsDumpText(out, "p", kRegisters, GsDebugSnapshot{}, {}, 0, true, true);
    const std::string text = out.str();
    EXPECT_NE(text.find("latestFrame: 0\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 9), "\tpresent\n");
}

TEST(GsTextDump, TheButtonWritesNumberedFilesAndCopiesThePathOrShowsTheFailure) {
    ScopedWorkFolder work;
    HeadlessImGui imgui;
    PS2Memory memory;
    GsHistoryView& view = gsHistoryView();
    const auto rows = sampleHistory();

    writeGsDebugDump(memory, sampleSnapshot(), rows, 0x2A, false, false);
    ASSERT_TRUE(view.lastGsDumpError.empty()) << view.lastGsDumpError;
    const fs::path first = view.lastGsDumpPath;
    EXPECT_EQ(first.parent_path(), fs::current_path() / "ps2_debug_dumps");
    // The 26 characters run through the underscore after the frame number and leave out the
    // counter, which depends on earlier tests.
    EXPECT_EQ(first.filename().string().substr(0, 26), "gs_history_frame_0000002A_");
    EXPECT_STREQ(ImGui::GetClipboardText(), view.lastGsDumpPath.c_str());
    const std::string text = readFile(first);
    EXPECT_NE(text.find("path: " + first.string() + "\n"), std::string::npos);

    // A file where the folder should be: the file system's message, no path, clipboard untouched.
    fs::rename("ps2_debug_dumps", "moved");
    std::ofstream("ps2_debug_dumps") << "x";
    // A marker text: if the failing dump copied anything, the comparison below would no longer
    // find "before".
    ImGui::SetClipboardText("before");
    writeGsDebugDump(memory, sampleSnapshot(), rows, 0, false, false);
    EXPECT_TRUE(view.lastGsDumpPath.empty());
    EXPECT_NE(view.lastGsDumpError.find("ps2_debug_dumps"), std::string::npos) << view.lastGsDumpError;
    EXPECT_STREQ(ImGui::GetClipboardText(), "before");
    fs::remove("ps2_debug_dumps");
    // The folder was moved aside and not deleted, so that the first dump is still there for the
    // last check.
    fs::rename("moved", "ps2_debug_dumps");

    // The next file cannot be opened (a folder stands at its name): the Part's own message.
    const unsigned next = dumpNumber(first) + 1;
    char name[64];
    std::snprintf(name, sizeof name, "gs_history_frame_00000000_%04u.txt", next);
    fs::create_directory(fs::path("ps2_debug_dumps") / name);
    writeGsDebugDump(memory, sampleSnapshot(), rows, 0, false, false);
    EXPECT_EQ(view.lastGsDumpError, "failed to open output file");
    EXPECT_TRUE(view.lastGsDumpPath.empty());

    // A later success shows only the path; the first file stays.
    writeGsDebugDump(memory, sampleSnapshot(), rows, 0, false, false);
    EXPECT_TRUE(view.lastGsDumpError.empty());
    // The dump that could not be opened did use up its number: the name was made before the open
    // failed. The later success therefore has next + 1.
    EXPECT_EQ(dumpNumber(view.lastGsDumpPath), next + 1);
    EXPECT_TRUE(fs::exists(first));
}

TEST(DumpFiles, AFullDiskIsAFailureNotAWrittenDump) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScopedWorkFolder work;
    // The probe makes the dump folder for the links and reveals the counter, so both coming names
    // can be foretold: the GS dump takes next and the log dump next + 1.
    const unsigned next = dumpNumber(makeDebugDumpPath("probe", 0)) + 1;
    char name[64];
    std::snprintf(name, sizeof name, "gs_history_frame_00000000_%04u.txt", next);
    // Opening /dev/full succeeds and writing to it fails for lack of space. Buffered output may
    // learn of this no earlier than the flush, so a writer that checked the open alone would
    // report success.
    fs::create_symlink("/dev/full", fs::path("ps2_debug_dumps") / name);
    std::snprintf(name, sizeof name, "runtime_log_frame_00000000_%04u.txt", next + 1);
    fs::create_symlink("/dev/full", fs::path("ps2_debug_dumps") / name);

    const DumpOutcome gs = writeGsDumpFile(kRegisters, sampleSnapshot(), sampleHistory(), 0, false, false);
    EXPECT_FALSE(gs.written);
    EXPECT_TRUE(gs.path.empty());
    EXPECT_EQ(gs.error, "failed to write output file");
    ImGuiTextFilter filter;
    const DumpOutcome log = writeLogDumpFile({EngineLogEntry{1, "line"}}, filter);
    EXPECT_FALSE(log.written);
    EXPECT_EQ(log.error, "failed to write dump file");
}

TEST(LogDump, TheFileMatchesItsGoldenFormsWithAndWithoutAFilter) {
    ScopedWorkFolder work;
    // The texts cover a line with and without its own newline and both letter cases: the filter
    // "vif" is to keep 8 and 10.
    const std::vector<EngineLogEntry> entries = {
        {7, "abc"}, {8, "VIF1 kick\n"}, {9, "gs draw"}, {10, "gs vif done"}};
    struct Case {
        const char* filter;
        const char* golden;
    };
    for (const Case c : {Case{"", "log_dump_all.txt"}, Case{"vif", "log_dump_vif.txt"}}) {
        ImGuiTextFilter filter(c.filter);
        const DumpOutcome outcome = writeLogDumpFile(entries, filter);
        ASSERT_TRUE(outcome.written) << outcome.error;
        std::string expected = goldenFile(c.golden);
        // The golden file leaves this value blank because the real path lies in a folder that is
        // new on each run. The path is filled in before comparing; without the marker, replace
        // would throw.
        const std::string marker = "ps2_log_txt=\n";
        expected.replace(expected.find(marker), marker.size(), "ps2_log_txt=" + ps2LogTxtPath() + "\n");
        EXPECT_EQ(readFile(outcome.path), expected) << c.golden;
    }
    // An empty ring: the six header lines alone.
    ImGuiTextFilter none;
    const DumpOutcome empty = writeLogDumpFile({}, none);
    EXPECT_EQ(readFile(empty.path), "PS2 runtime log dump\nentries=0\nfilter=<none>\nps2_log_txt=" + ps2LogTxtPath() +
                                        "\n\nseq\ttext\n");
}

}  // namespace
