// The report folder (new and continued), its files, the pruning of old folders, the contact
// sheets decoded back, the tile labels, and write errors that must not count as written.
#include <sys/stat.h>

#include <cstring>
#include <regex>

#include "tests/black_box/fixture.h"
#include "tests/black_box/stb_image_decoder.h"

using namespace bb_test;
namespace fs = std::filesystem;

namespace {

// Runs the report writer against real folders on disk and checks what it leaves there: folder and
// file names, text, decoded JPEG pixels, and the notes and state reachable through s(). The
// fixture's helpers feed in distinct pictures at set times and build the requests. A test then
// either asks for a whole report or calls one stage directly, such as the contact sheets, the
// pruning or the label drawing. Order matters within a test, since the current folder and the last
// reason are shared state that decides whether a repeat continues or starts afresh.
class ReportTest : public BlackBoxTest {
protected:
    // Tiles have the same size as the pictures the tests draw, 64 x 48, so a picture pixel can be
    // looked up in a sheet without scaling. The 40 ring places hold the 33 pictures of the longest
    // test.
    black_box::BlackBoxConfig sheetConfig() {
        black_box::BlackBoxConfig c = smallConfig();
        c.tileWidth = 64;
        c.tileHeight = 48;
        c.ringImages = 40;
        return c;
    }
    // `count` different lit pictures, one per 0.1 s from `from` on.
    void frames(int count, double from) {
        for (int i = 0; i < count; ++i) {
            // Equal pictures in a row are merged into one tile, so each must differ from the one
            // before. The shade runs 40, 47, 54 and so on, stays within 40 to 239 and repeats only
            // after 200 pictures; `next` carries on across calls, so a second batch does not begin
            // with the first one's shades.
            const uint8_t shade = static_cast<uint8_t>(40 + (next++ * 7) % 200);
            frameAt(from + 0.1 * i, picture(64, 48, 0, shade, 220), 64, 48);
        }
    }
    black_box::ReportRequest request(const char* reason, uint32_t images, uint8_t repeat, uint8_t fatal = 0) {
        black_box::ReportRequest r;
        std::snprintf(r.reason, sizeof r.reason, "%s", reason);
        r.images = images;
        r.repeat = repeat;
        r.fatal = fatal;
        return r;
    }
    std::vector<std::string> sheetNames(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".jpg") out.push_back(e.path().filename().string());
        // Directory order is unspecified. The zero-padded frame numbers make the alphabetical
        // order the numerical one.
        std::sort(out.begin(), out.end());
        return out;
    }
    int next = 0;
};

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Rgb {
    int r, g, b;
};
// Rows are packed at three bytes a pixel without padding, which is what stbi_load returns when
// asked for 3 channels.
Rgb pixelAt(const uint8_t* p, int width, int x, int y) {
    const uint8_t* q = p + (size_t(y) * width + x) * 3;
    return {q[0], q[1], q[2]};
}

}  // namespace

// Thirty pictures at 0.0 to 2.9 s fill one sheet of 25 and start a second with 5. The 25th picture
// is at 24 x 0.1 = 2.40 s, the end time expected in info.txt.
TEST_F(ReportTest, AFreezeReportAndItsRepeatShareOneFolderAndAnotherReasonStartsANewOne) {
    start(sheetConfig());
    frames(30, 0.0);
    // Added after the last picture, so it carries that picture's number and time, #30 and 2.90.
    black_box::appendNote("the game said hello", 0);
    black_box::writeBlackBoxReport(request("freeze", 50, 0));
    std::vector<fs::path> folders = reportFolders(folder);
    ASSERT_EQ(folders.size(), 1u);
    const fs::path dir = folders[0];
    // regex_match must cover the whole name, so a folder still bearing a partial suffix after the
    // report would fail here.
    EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_freeze)")))
        << dir;
    EXPECT_EQ(sheetNames(dir), (std::vector<std::string>{"frames_0000001-0000025.jpg", "frames_0000026-0000030.jpg"}));
    const std::string info = readFile(dir / "info.txt");
    EXPECT_NE(info.find("reason: freeze\nframe 30, "), std::string::npos) << info;
    EXPECT_NE(info.find("frames_0000001-0000025.jpg: 25 images, from 0.00 s to 2.40 s\n"), std::string::npos) << info;
    const std::string log = readFile(dir / "log.txt");
    EXPECT_EQ(log.rfind("# frame number (same as on the images), seconds since the start, text\n", 0), 0u);
    EXPECT_NE(log.find("#30 2.90 the game said hello\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[blackbox] freeze: 30 images on 2 sheets in "), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir / "summary.txt"));

    frames(3, 3.0);
    black_box::writeBlackBoxReport(request("freeze", 75, 1));
    ASSERT_EQ(reportFolders(folder).size(), 1u);
    EXPECT_EQ(sheetNames(dir).size(), 3u);  // only the three new tiles
    EXPECT_TRUE(fs::exists(dir / "frames_0000031-0000033.jpg"));
    // A repeat adds its own entry to info.txt and keeps the first one, hence two.
    EXPECT_EQ(occurrences(readFile(dir / "info.txt"), "reason: freeze\n"), 2);
    EXPECT_NE(readFile(dir / "log.txt").find("[blackbox] freeze: 3 images on 1 sheets in "), std::string::npos);

    black_box::writeBlackBoxReport(request("freeze", 100, 1));  // nothing new: no sheet
    EXPECT_EQ(sheetNames(dir).size(), 3u);
    EXPECT_NE(readFile(dir / "log.txt").find("[blackbox] freeze: 0 images on 0 sheets in "), std::string::npos);

    // The repeat flag is set here too; the changed reason alone forces the new folder.
    black_box::writeBlackBoxReport(request("black", 50, 1));  // another reason: a new folder
    EXPECT_EQ(reportFolders(folder).size(), 2u);
}

// Notes of kind 1 are status notes and those of kind 0 are events. Once the clock is at 31 s the
// first speed note is too old for the log, while the event written right after it stays.
TEST_F(ReportTest, OldStatusNotesLeaveTheLogAndOnlyANonFatalReportAsksForTheState) {
    black_box::BlackBoxConfig c = sheetConfig();
    c.stateFile = [](FILE* f) { std::fputs("state\n", f); };
    start(c);
    black_box::appendNote("[speed] frames/s=60.0", 1);
    black_box::appendNote("an old event", 0);
    setTime(31.0);
    black_box::appendNote("[speed] frames/s=59.0", 1);
    black_box::writeBlackBoxReport(request("crash", 100, 0, 1));
    EXPECT_EQ(s().stateFileRequested.load(), 0u);
    const std::string log = readFile(fs::path(s().reportFolder) / "log.txt");
    EXPECT_EQ(log.find("frames/s=60.0"), std::string::npos) << log;
    EXPECT_NE(log.find("an old event"), std::string::npos);
    EXPECT_NE(log.find("frames/s=59.0"), std::string::npos);
    black_box::writeBlackBoxReport(request("key", 25, 0));
    EXPECT_EQ(s().stateFileRequested.load(), 1u);
    // The report only raises the request counter. The file appears when a scene pass runs
    // afterwards, so the pass has to follow the report.
    black_box::SceneState scene;
    black_box::scenePass(scene, 1);  // the scene thread writes state.txt into the folder
    EXPECT_EQ(readFile(fs::path(s().reportFolder) / "state.txt"), "state\n");
}

TEST_F(ReportTest, PruningRemovesTheOldestSlowFolderFirstAndLeavesOtherNamesAlone) {
    // Six report folders go in and exactly one must go. In the first case the slow folder goes
    // although the freeze is a second older; in the second the slow folder is the newest, so it
    // stays and the oldest goes.
    struct Case {
        std::vector<std::string> folders;
        std::string removed;
    } cases[] = {
        {{"2025-01-01_10-00-00_freeze", "2025-01-01_10-00-01_slow", "2025-01-01_10-00-02_key",
          "2025-01-01_10-00-03_key", "2025-01-01_10-00-04_key", "2025-01-01_10-00-05_key"},
         "2025-01-01_10-00-01_slow"},
        {{"2025-01-01_10-00-00_freeze", "2025-01-01_10-00-01_key", "2025-01-01_10-00-02_key",
          "2025-01-01_10-00-03_key", "2025-01-01_10-00-04_key", "2025-01-01_10-00-05_slow"},
         "2025-01-01_10-00-00_freeze"},
    };
    for (const Case& c : cases) {
        black_box::resetForTest();
        start(smallConfig());
        // Folders left by the previous case would otherwise count towards the limit.
        fs::remove_all(folder);
        // The inner folder makes each one non-empty, so a removal that is not recursive would
        // fail.
        for (const std::string& name : c.folders) fs::create_directories(fs::path(folder) / name / "inner");
        for (const char* other : {"notes", "unknown_freeze", "2025-01-01_09-00-00"})  // not the stamp shape
            fs::create_directories(fs::path(folder) / other);
        // Has the full stamp and reason shape and is older than every folder, so it would be the
        // first to go if plain files were counted.
        std::ofstream(fs::path(folder) / "2025-01-01_08-00-00_file") << "a file, not a folder";
        black_box::pruneReportFolders();
        for (const std::string& name : c.folders)
            EXPECT_EQ(fs::exists(fs::path(folder) / name), name != c.removed) << name;
        for (const char* other : {"notes", "unknown_freeze", "2025-01-01_09-00-00", "2025-01-01_08-00-00_file"})
            EXPECT_TRUE(fs::exists(fs::path(folder) / other)) << other;
    }
}

// 26 distinct pictures and three equal ones make 27 tiles: a full sheet of 25 and one of 2. Five
// tiles across with four one-pixel gaps give 5 x 64 + 4 = 324 pixels; the second sheet has a
// single row and so is 48 high.
TEST_F(ReportTest, SheetsDecodeToTheirLayoutWithLabelsOverTheTiles) {
    start(sheetConfig());
    frames(26, 0.0);
    for (int i = 0; i < 3; ++i) frameAt(2.6 + 0.1 * i, picture(64, 48, 0, 240, 0), 64, 48);  // one tile, x3
    const fs::path dir = fs::path(folder) / "sheets";
    fs::create_directories(dir);
    const black_box::SheetResult r = black_box::writeContactSheets(100, dir.string(), false);
    EXPECT_EQ(r.tiles, 27);
    EXPECT_EQ(r.sheets, 2);
    struct Expect {
        const char* name;
        int width, height;
    } sheets[] = {{"frames_0000001-0000025.jpg", 5 * 64 + 4, 5 * 48 + 4}, {"frames_0000026-0000027.jpg", 5 * 64 + 4, 48}};
    for (const Expect& e : sheets) {
        int w = 0, h = 0, n = 0;
        uint8_t* p = stbi_load((dir / e.name).c_str(), &w, &h, &n, 3);
        // Stops the test on a failed decode. The checks below are EXPECTs, so the free at the end
        // of the loop is still reached.
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(w, e.width) << e.name;
        EXPECT_EQ(h, e.height) << e.name;
        if (std::string(e.name) == "frames_0000026-0000027.jpg") {
            // Second tile (x 65): "#27x3". The '#' glyph's full third row is white at y 6-7.
            const Rgb white = pixelAt(p, w, 65 + 6, 6);
            // JPEG is lossy, so colours are checked against wide limits and not exact values.
            EXPECT_GT(white.r, 180);
            EXPECT_GT(white.b, 180);
            const Rgb box = pixelAt(p, w, 65 + 30, 16);  // the box's blank rows under the glyphs
            EXPECT_LT(box.r + box.g + box.b, 120);
            const Rgb tile = pixelAt(p, w, 65 + 40, 24);  // the picture itself, green
            EXPECT_GT(tile.g, 200);
            EXPECT_LT(tile.r, 60);
            const Rgb empty = pixelAt(p, w, 3 * 65 + 30, 24);  // an empty cell stays grey
            EXPECT_NEAR(empty.r, 0x5A, 12);
            EXPECT_NEAR(empty.g, 0x5A, 12);
        }
        stbi_image_free(p);
    }
    // The merged tile keeps the time of its first picture, 2.60, and shows the other two only in
    // the count.
    EXPECT_NE(s().newestSheetTiles.find("  1-2: #26 2.50 | #27 2.60 x3\n"), std::string::npos) << s().newestSheetTiles;
}

TEST_F(ReportTest, LabelsAreTwoByTwoDotsOnABlackBox) {
    const int width = 40, height = 20;
    // The fill is neither black nor white, so any pixel written outside the box shows up.
    std::vector<uint8_t> p(size_t(width) * height * 3, 0x77);
    black_box::drawTileLabel(p.data(), width * 3, "1.");
    // The glyph of '1', 2 pixels in from the box's corner, each dot 2 x 2 pixels.
    const char* one[7] = {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t v = p[(size_t(y) * width + x) * 3];
            int want = 0x77;
            // The box is 2 + 2 x 12 + 2 = 28 wide, each character taking 10 pixels and a 2-pixel
            // gap, and 2 + 7 x 2 + 2 = 18 high.
            if (x < 28 && y < 18) {
                want = 0;
                const int dx = x - 2, dy = y - 2;
                // Halving maps a pixel to its dot: x 6 and 7 give dx 4 and 5, both column 2, the
                // lit one in the top row.
                if (dx >= 0 && dx < 10 && dy >= 0 && dy < 14 && one[dy / 2][dx / 2] == '#') want = 255;
                // The second character starts at 2 + 12 = 14; its lit dots are columns 1 and 2 of
                // the two bottom rows.
                if (x >= 16 && x < 20 && dy >= 10 && dy < 14) want = 255;  // the '.' dots
            }
            ASSERT_EQ(v, want) << x << "," << y;
        }
    }
}

// On Linux /dev/full opens normally and fails on writing, so an error in a small buffered file may
// appear only at the flush or close.
TEST_F(ReportTest, WriteErrorsAreReportedAndNotCountedAsWritten) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    start(sheetConfig());
    frames(3, 0.0);
    // A folder whose files all lead to a full disk.
    const fs::path dir = fs::path(folder) / "2025-01-01_10-00-00_freeze";
    fs::create_directories(dir);
    // The sheet's link works only if its name is the one the report will choose, which follows
    // from the three frames above.
    for (const char* name : {"frames_0000001-0000003.jpg", "log.txt", "summary.txt", "info.txt"})
        fs::create_symlink("/dev/full", dir / name);
    // Folder and last reason are set as if an earlier freeze report had made them, so the repeat
    // below continues in the prepared folder.
    s().reportFolder = dir.string();
    std::snprintf(s().lastReportReason, sizeof s().lastReportReason, "freeze");
    black_box::writeBlackBoxReport(request("freeze", 50, 1));
    EXPECT_EQ(countNotes("[blackbox] freeze: 3 images on 0 sheets"), 1);
    // Each names the file it wrote: the report is written under the folder's partial name.
    const fs::path working = dir.string() + black_box::kPartialSuffix;
    for (const char* name : {"frames_0000001-0000003.jpg", "log.txt", "summary.txt", "info.txt"})
        EXPECT_EQ(countNotes(std::string("[blackbox] could not write ") + (working / name).string()), 1) << name;
    // A sheet that failed to write must not be listed among the folder's sheets either.
    EXPECT_TRUE(s().folderSheetList.empty());
}
