// The demo runs headless as the README's main command runs it: it exits 0, prints its progress,
// and the last frame it shows (frame 240, held on screen at the end) is the GS's own display
// read-back, the golden picture, and holds what the scene puts there. The GS compare mode and
// the VU1 exact check run over the whole run and find no difference, and the banded back end
// draws the same frame with one worker and with eight. Its frame count is its first argument.
#include <gtest/gtest.h>
#include <stdlib.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/display_readback.h"
#include "tests/support/run_program.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool load(const std::filesystem::path& path) {
        int channels = 0;
        stbi_uc* p = stbi_load(path.c_str(), &width, &height, &channels, 4);
        if (p == nullptr) return false;
        rgba.assign(p, p + size_t(width) * height * 4);
        stbi_image_free(p);
        return true;
    }
    // 0xAABBGGRR, as the GS stores PSMCT32.
    uint32_t at(int x, int y) const {
        const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

struct DemoRun {
    int exitCode = -1;
    std::string out;
    std::vector<std::string> lines;
    std::filesystem::path lastShot, lastVram;
};

// The folder of a test's runs: the ELF is copied there, so that its memory card (mc0) and its
// CD root folder are the test's own. A fresh, unique folder each time (ctest runs the tests side
// by side, and two runs of one build tree must not share one); the folders are removed when the
// program ends with every test passed, and stay for a look otherwise.
std::vector<std::filesystem::path>& runFolders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

class RemoveRunFoldersOnSuccess : public testing::Environment {
public:
    void TearDown() override {
        if (testing::UnitTest::GetInstance()->Failed()) return;
        std::error_code ec;
        for (const auto& dir : runFolders()) std::filesystem::remove_all(dir, ec);
    }
};
const testing::Environment* const kRemoveRunFolders =
    testing::AddGlobalTestEnvironment(new RemoveRunFoldersOnSuccess);

std::filesystem::path freshRunFolder() {
    const auto parent = std::filesystem::path(GVR_TEST_BINARY_DIR) / "tests/demo";
    std::filesystem::create_directories(parent);
    std::string pattern =
        (parent / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a run folder under " << parent;
        return parent;
    }
    const std::filesystem::path dir = pattern;
    runFolders().push_back(dir);
    std::filesystem::copy_file(std::string(GVR_TEST_BINARY_DIR) + "/guest/demo.elf", dir / "demo.elf");
    return dir;
}

// How a test runs the demo: the run-time limit, the demo's own arguments and the GS back end
// (the compare mode by default, else the banded back end with a number of workers).
struct RunOptions {
    std::string seconds = "90";
    std::vector<std::string> arguments;
    const char* gsWorkers = nullptr;
};

// Runs the demo in dir on the disc image, or on the CD root folder when image is empty.
DemoRun runDemo(const std::filesystem::path& dir, const std::string& image, const RunOptions& options = {}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("shot_", 0) == 0) std::filesystem::remove(entry.path());
    const std::string gvr = std::string(GVR_TEST_BINARY_DIR) + "/gvr";
    std::vector<std::string> arguments{(dir / "demo.elf").string(), image, options.seconds};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::map<std::string, const char*> environment{
        {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_FOTO", "shot"},
        {"GVR_FOTO_OGNI", "0.4"},         {"GVR_FOTO_VRAM", "1"}};
    if (options.gsWorkers != nullptr) environment["GVR_GSTHREAD"] = options.gsWorkers;
    else environment.insert({{"GVR_GSCONFRONTO", "1"}, {"GVR_VU1VERIFICA", "0"}});
    const auto result = testing_support::runProgram(gvr.c_str(), arguments, environment, dir, 150);
    DemoRun run;
    run.exitCode = result.exitCode;
    run.out = result.out;
    std::istringstream in(result.out);
    // Some runtime messages end without a line feed, so a demo line may follow one on its line.
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("[demo]");
        if (at != std::string::npos) run.lines.push_back(line.substr(at));
    }
    for (int n = 1; n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "shot_%02d", n);
        if (!std::filesystem::exists(dir / (std::string(name) + ".png"))) break;
        run.lastShot = dir / (std::string(name) + ".png");
        run.lastVram = dir / (std::string(name) + ".vram");
    }
    return run;
}

const std::string kImage = std::string(GVR_TEST_BINARY_DIR) + "/guest/demo.iso";

// The run on the disc image that the tests of the picture and the checks share.
const DemoRun& demoRun() {
    static const DemoRun run = runDemo(freshRunFolder(), kImage);
    return run;
}

// Under ThreadSanitizer the demo's runs (the long one with GS compare mode and the VU1 check on,
// the timed and the banded ones) need several times the limits they are given, so their tests
// cannot finish there.
#ifdef GVR_TSAN
#define SKIP_DEMO_RUN_UNDER_TSAN() \
    GTEST_SKIP() << "the demo's runs need several times their time limits under ThreadSanitizer"
#else
#define SKIP_DEMO_RUN_UNDER_TSAN() \
    do {                           \
    } while (0)
#endif

TEST(Demo, RunsToItsEndAndPrintsItsProgress) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    const DemoRun& run = demoRun();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::vector<std::string> got, iop;
    unsigned frames = 0, vblanks = 0, whole = 0, tenth = 0;
    for (std::string line : run.lines) {
        if (line.rfind("[demo] IOP", 0) == 0 || line.rfind("[demo] RPC", 0) == 0) {
            iop.push_back(line);
            continue;
        }
        if (std::sscanf(line.c_str(), "[demo] %u frames in %u vblanks", &frames, &vblanks) == 2)
            line = "[demo] 240 frames in N vblanks";
        else if (std::sscanf(line.c_str(), "[demo] frame rate %u.%u frames/s", &whole, &tenth) == 2)
            line = "[demo] frame rate R frames/s";
        got.push_back(line);
    }
    const std::vector<std::string> expected = {
        "[demo] start: cdrom0:\\DEMO.ELF;1",
        "[demo] frames: 240",
        "[demo] cdrom0:\\DEMO\\TEX.BIN;1: 576 bytes",
        "[demo] \\DEMO\\CUBE.BIN;1: 1728 bytes read by sector",
        "[demo] save: 0 runs before, best 0 frames/s",
        "[demo] scene: 12 triangles, microprogram 256 bytes",
        "[demo] frame 60",
        "[demo] frame 120",
        "[demo] frame 180",
        "[demo] frame 240",
        "[demo] 240 frames in N vblanks",
        "[demo] frame rate R frames/s",
        "[demo] save: run 1, best 60 frames/s",
        "[demo] done",
    };
    EXPECT_EQ(got, expected);
    // Paced by the vblank: one frame per vblank at most, so never above 60 frames/s.
    EXPECT_GE(vblanks, 240u);
    EXPECT_LE(whole, 60u);
    EXPECT_EQ(whole * 10 + tenth, 240u * 600u / vblanks);

    // The IOP module is loaded by its name on the disc image. Its server thread registers the
    // RPC server, the demo binds and the server answers once a second with the checksum of the
    // frame count.
    ASSERT_GE(iop.size(), 2u) << run.out;
    size_t at = 0;
    ASSERT_EQ(iop[at++], "[demo] IOP module DEMORPC.IRX: loaded") << run.out;
    ASSERT_LT(at, iop.size());
    ASSERT_EQ(iop[at++], "[demo] RPC server bound") << run.out;
    std::vector<std::string> calls;
    for (uint32_t frame : {60u, 120u, 180u, 240u}) {
        char line[64];
        std::snprintf(line, sizeof line, "[demo] RPC round trip: checksum %08x ok",
                      (frame * 2654435761u) ^ 0x5A5A5A5Au);
        calls.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(iop.begin() + static_cast<std::ptrdiff_t>(at), iop.end()), calls);
}

// Without the image the same files come from the CD root folder; the save on the card counts
// the runs, and a damaged save reads as none.
TEST(Demo, ReadsTheCdRootFolderAndKeepsItsSave) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    const auto dir = freshRunFolder();
    std::filesystem::copy(std::string(GVR_TEST_BINARY_DIR) + "/guest/DEMO", dir / "DEMO");
    auto saveLines = [](const DemoRun& run) {
        std::vector<std::string> lines;
        for (const std::string& line : run.lines)
            if (line.find("save") != std::string::npos || line.find(".BIN") != std::string::npos) lines.push_back(line);
        return lines;
    };
    const DemoRun first = runDemo(dir, "");
    EXPECT_EQ(first.exitCode, 0) << first.out;
    const DemoRun second = runDemo(dir, "");
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_EQ(saveLines(second), (std::vector<std::string>{
                                     "[demo] cdrom0:\\DEMO\\TEX.BIN;1: 576 bytes",
                                     "[demo] \\DEMO\\CUBE.BIN;1: 1728 bytes read by sector",
                                     "[demo] save: 1 runs before, best 60 frames/s",
                                     "[demo] save: run 2, best 60 frames/s",
                                 }));
    {
        std::ofstream damaged(dir / "mc0/GVRDEMO/SAVE.DAT", std::ios::binary | std::ios::trunc);
        damaged << "not a save of the demo";
    }
    const DemoRun third = runDemo(dir, "");
    EXPECT_EQ(third.exitCode, 0) << third.out;
    const std::vector<std::string> lines = saveLines(third);
    ASSERT_EQ(lines.size(), 4u) << third.out;
    EXPECT_EQ(lines[2], "[demo] save: 0 runs before, best 0 frames/s");
    EXPECT_EQ(lines[3], "[demo] save: run 1, best 60 frames/s");
}

// Without its files the demo says what is missing and stops before drawing. (The runtime's exit
// does not read the guest's status, so the process itself still ends with 0.)
// A frame count that is not a number is reported and the default taken.
TEST(Demo, WithoutItsFilesItSaysSoAndStops) {
    RunOptions options;
    options.arguments = {"4x"};
    const DemoRun run = runDemo(freshRunFolder(), "", options);
    ASSERT_EQ(run.lines.size(), 4u) << run.out;
    EXPECT_EQ(run.lines[1], "[demo] the frame count must be a number up to 99999999: running 240 frames");
    EXPECT_EQ(run.lines[2], "[demo] frames: 240");
    EXPECT_NE(run.lines[3].find("the scene's files are missing"), std::string::npos) << run.lines[3];
}

// Frame count 0 runs until the window is closed or, here, the run-time limit ends the process.
TEST(Demo, FrameCountZeroRunsUntilStopped) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    RunOptions options;
    options.seconds = "3";
    options.arguments = {"0"};
    options.gsWorkers = "2";
    const DemoRun run = runDemo(freshRunFolder(), kImage, options);
    EXPECT_EQ(run.exitCode, 3) << run.out;
    ASSERT_GE(run.lines.size(), 2u) << run.out;
    EXPECT_EQ(run.lines[1], "[demo] frames: until the window is closed");
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "[demo] frame 60"), run.lines.end()) << run.out;
    EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), "[demo] done"), run.lines.end());
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The banded back end draws the frame it holds at the end (an odd one, in the second buffer)
// with one worker and with eight exactly as the compare mode's path, whose fast and reference
// rasterisers agree primitive by primitive: the picture and the whole GS local memory.
TEST(Demo, BandedBackEndWithOneAndEightWorkersDrawsTheSameFrame) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    const auto dir = freshRunFolder();
    RunOptions options;
    options.arguments = {"45"};
    const DemoRun reference = runDemo(dir, kImage, options);
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    EXPECT_NE(std::find(reference.lines.begin(), reference.lines.end(), "[demo] frames: 45"), reference.lines.end());
    unsigned frames = 0, vblanks = 0;
    for (const std::string& line : reference.lines) std::sscanf(line.c_str(), "[demo] %u frames in %u vblanks", &frames, &vblanks);
    EXPECT_EQ(frames, 45u) << reference.out;
    ASSERT_FALSE(reference.lastShot.empty()) << reference.out;
    const std::vector<uint8_t> picture = fileBytes(reference.lastShot), memory = fileBytes(reference.lastVram);
    ASSERT_EQ(memory.size(), kGsMemoryBytes);

    for (const char* workers : {"1", "8"}) {
        options.gsWorkers = workers;
        const DemoRun banded = runDemo(dir, kImage, options);
        ASSERT_EQ(banded.exitCode, 0) << banded.out;
        EXPECT_NE(banded.out.find(std::string("[gvr] GS: disegno su ") + workers + " thread"), std::string::npos)
            << banded.out;
        ASSERT_FALSE(banded.lastShot.empty()) << banded.out;
        EXPECT_TRUE(fileBytes(banded.lastShot) == picture) << workers << " workers: the picture differs";
        EXPECT_TRUE(fileBytes(banded.lastVram) == memory) << workers << " workers: GS local memory differs";
    }
}

// The exact interpreter rounds to nearest and the fast engine toward zero, as each is specified,
// so the exact check may report values a few units in the last place apart, and GIF packets of
// the same count whose bytes differ by them. Anything larger is a real difference.
bool onlyRoundingDifference(const std::string& line) {
    char name[32] = {};
    int index = 0;
    unsigned interpreter = 0, fast = 0;
    const size_t at = line.find("VU1 DIFFERENZA");
    if (std::sscanf(line.c_str() + at, "VU1 DIFFERENZA ingresso 0x%*x: %31s %d: interprete %x, veloce %x", name, &index,
                    &interpreter, &fast) != 4)
        return false;
    const std::string field(name);
    if (field == "pacchetti") return static_cast<unsigned>(index) == interpreter;  // same packet count
    if (field != "vf" && field != "acc" && field != "q" && field != "i" && field != "dati") return false;
    if ((interpreter ^ fast) & 0x80000000u) return false;
    const unsigned apart = interpreter > fast ? interpreter - fast : fast - interpreter;
    return apart <= 16;
}

TEST(Demo, CompareModeAndVu1ExactCheckFindNoDifference) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    const DemoRun& run = demoRun();
    EXPECT_NE(run.out.find("[gvr] VU1 veloce: ingresso"), std::string::npos) << "the VU1 check did not run";
    std::istringstream in(run.out);
    int reports = 0, groups = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("VU1 DIFFERENZA") != std::string::npos) {
            EXPECT_TRUE(onlyRoundingDifference(line)) << line;
        }
        if (line.find("GS confronto dopo") != std::string::npos) ++reports;
        if (line.find(": prim ") == std::string::npos) continue;
        ++groups;
        EXPECT_NE(line.find("ritocchi 0, diversi 0, Z 0,"), std::string::npos) << line;
    }
    EXPECT_GE(reports, 3);  // a report every 4000 primitives
    EXPECT_GE(groups, 4 * reports);  // the triangles, and the plain, blended and textured sprites
}

// The cube's rotation and projection at a frame, as the demo computes them (within a fraction
// of a pixel): the screen position of the centre of the face that looks most at the camera.
void frontFaceCentre(int frame, double& sx, double& sy) {
    const double a = frame * 0.035, b = frame * 0.022 + 0.5;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double r[3][3] = {{ca, sa * sb, sa * cb}, {0, cb, -sb}, {-sa, ca * sb, ca * cb}};
    const double centres[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    double best = 1e9;
    for (const auto& c : centres) {
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = r[i][0] * c[0] + r[i][1] * c[1] + r[i][2] * c[2];
        const double z = v[2] + 4.5;
        if (z >= best) continue;
        best = z;
        sx = 320 + 230 * v[0] / z;
        sy = 224 - 230 * v[1] / z;
    }
}

TEST(Demo, TheLastFrameIsTheGsPictureAndTheGolden) {
    SKIP_DEMO_RUN_UNDER_TSAN();
    const DemoRun& run = demoRun();
    ASSERT_FALSE(run.lastShot.empty()) << run.out;
    Picture shown;
    ASSERT_TRUE(shown.load(run.lastShot));
    ASSERT_EQ(shown.width, 640);
    ASSERT_EQ(shown.height, 448);

    // The GS display read-back of the local memory saved with the picture: frame 240 is drawn
    // into the buffer at page 0.
    std::ifstream in(run.lastVram, std::ios::binary);
    std::vector<uint8_t> memory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(memory.size(), kGsMemoryBytes);
    const DisplayFrame frame = testing_support::readDisplay640x448(memory, 10 << 9);
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 448u);
    EXPECT_EQ(testing_support::differingRows(shown.rgba.data(), frame), 0);

    Picture golden;
    ASSERT_TRUE(golden.load(GVR_DEMO_GOLDEN));
    EXPECT_TRUE(golden.rgba == shown.rgba) << "the last frame differs from " << GVR_DEMO_GOLDEN;

    // Facts of the scene itself: the background at the corners, the texture's centre texel
    // (colour 3 of the CLUT, green) in the unmodulated preview in the lower right corner and,
    // shaded, at the projected centre of the cube's front face.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 447}, {639, 447}})
        EXPECT_EQ(shown.at(x, y), 0xFF402010u) << x << "," << y;
    EXPECT_EQ(shown.at(592, 400), 0xFF40E040u);
    double cx = 0, cy = 0;
    frontFaceCentre(240, cx, cy);
    const uint32_t c = shown.at(int(std::lround(cx)), int(std::lround(cy)));
    const int red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
    EXPECT_GT(green, red + 0x20) << std::hex << c << " at " << cx << "," << cy;
    EXPECT_GT(green, blue + 0x20) << std::hex << c;
}

}  // namespace
