// The external renderer bridge: its settings, ReShade decisions, packets, register copy and
// wide-screen detector as pure functions, and loading, forwarding and closing against a stand-in
// renderer library (one forked child per scenario: the bridge loads once per process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gpu_bridge.h"
#include "tests/support/child_process.h"
#include "tests/support/host_folder.h"

namespace {

namespace fs = std::filesystem;
using gpu_bridge::GpuSettings;

// A bad upscale refuses the whole value, while a bad renderer number only falls back to 1: "gpu 3
// 7" still selects the GPU at upscale 3. An upscale of 16 is accepted and 16.5 is not, and "nan"
// and "inf" are refused like any number out of range.
TEST(GpuBridgeSettings, GraphicsVariableAndSettingsFile) {
    struct Graphics {
        const char* value;
        bool gpu;
        float upscale;
        int renderer;
    } graphics[] = {{"gpu 2", true, 2.0f, 1},     {"gpu 0.5 2", false, 1.0f, 1}, {"cpu", false, 1.0f, 1},
                    {"gpu 3 7", true, 3.0f, 1},   {"gpu 2 2", true, 2.0f, 2},    {"gpu nan", false, 1.0f, 1},
                    {"gpu inf 1", false, 1.0f, 1}, {"", false, 1.0f, 1},   {"gpu 16 2", true, 16.0f, 2},
                    {"gpu 16.5", false, 1.0f, 1},  {"gpu 1 3", true, 1.0f, 3}};
    for (const Graphics& g : graphics) {
        // Fresh settings for each case, so a refused value has to show the defaults: "gpu 0.5 2"
        // must leave renderer 1, not the 2 it names.
        GpuSettings s;
        EXPECT_EQ(gpu_bridge::parseGraphicsVariable(g.value, s), g.gpu) << g.value;
        EXPECT_EQ(s.upscale, g.upscale) << g.value;
        EXPECT_EQ(s.renderer, g.renderer) << g.value;
        EXPECT_EQ(s.inWindow, g.gpu ? 1 : 0) << g.value;
    }

    // In the settings file a bad number is replaced on its own and the rest of the line still
    // counts: "0.2 9 1" becomes upscale 1 and renderer 1 with a note, yet keeps its third number.
    // Text without a number, or a line that stops early, gives defaults silently.
    struct Line {
        const char* text;
        float upscale;
        int renderer, inWindow;
        bool noted;
    } lines[] = {{"1.5 2 0", 1.5f, 2, 0, false}, {"2 4 1", 2.0f, 4, 1, false}, {"0.2 9 1", 1.0f, 1, 1, true},
                 {"1e9 1 0", 1.0f, 1, 0, true},  {"abc", 1.0f, 1, 0, false},   {"3", 3.0f, 1, 0, false}};
    for (const Line& l : lines) {
        GpuSettings s;
        std::string note;
        gpu_bridge::parseGpuFileLine(l.text, s, &note);
        EXPECT_EQ(s.upscale, l.upscale) << l.text;
        EXPECT_EQ(s.renderer, l.renderer) << l.text;
        EXPECT_EQ(s.inWindow, l.inWindow) << l.text;
        EXPECT_EQ(!note.empty(), l.noted) << l.text;
    }
}

TEST(GpuBridgeSettings, ReshadeDecisions) {
    // The first argument outranks the file text in both directions; null hands the decision to the
    // file, and an empty file means off.
    EXPECT_TRUE(gpu_bridge::reshadeWanted("1", "reshade=0\n"));
    EXPECT_FALSE(gpu_bridge::reshadeWanted("0", "reshade=1\n"));
    EXPECT_TRUE(gpu_bridge::reshadeWanted(nullptr, "x=1\nreshade=1\n"));
    EXPECT_FALSE(gpu_bridge::reshadeWanted(nullptr, "reshade=1\nreshade=0\n"));  // the last line decides
    EXPECT_FALSE(gpu_bridge::reshadeWanted(nullptr, ""));
    using gpu_bridge::OldReshadeCopy;
    // Of the four combinations tried, only the one with all three flags true removes the file.
    EXPECT_EQ(gpu_bridge::decideOldReshadeCopy(true, true, true), OldReshadeCopy::Remove);
    EXPECT_EQ(gpu_bridge::decideOldReshadeCopy(true, true, false), OldReshadeCopy::Leave);  // the user's own dxgi.dll
    EXPECT_EQ(gpu_bridge::decideOldReshadeCopy(true, false, false), OldReshadeCopy::Leave);
    EXPECT_EQ(gpu_bridge::decideOldReshadeCopy(false, true, false), OldReshadeCopy::Leave);
}

// Reads one 64-bit half of a 16-byte quadword, half 0 being the low one: word(p, 4, 1) starts at
// byte 72. It checks no bounds, so callers assert the packet's size first.
uint64_t word(const std::vector<uint8_t>& b, size_t qword, int half) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + qword * 16 + half * 8, 8);
    return v;
}

TEST(GpuBridgePackets, RegisterAndImagePackets) {
    std::vector<uint8_t> p;
    gpu_bridge::buildRegisterPacket(p, 0x3F, 0x1234);
    ASSERT_EQ(p.size(), 32u);
    // NREG 1 in the top four bits, EOP in bit 15 and NLOOP 1 below it. The next half names A+D as
    // the one register, so the quadword after the tag carries the value low and the register
    // address high.
    EXPECT_EQ(word(p, 0, 0), (1ull << 60) | 0x8001u);
    EXPECT_EQ(word(p, 0, 1), 0xEu);
    EXPECT_EQ(word(p, 1, 0), 0x1234u);
    EXPECT_EQ(word(p, 1, 1), 0x3Fu);

    // 20 bytes: the A+D tag, four register qwords, the IMAGE tag with NLOOP 2 and 32 data bytes.
    std::vector<uint8_t> data(20, 0xAB);
    // The vector still holds the register packet's 32 bytes; the exact size expected next shows
    // that the builder replaces the contents instead of appending.
    gpu_bridge::buildImagePacket(p, 1, 2, 3, 0, data.data(), 20);
    ASSERT_EQ(p.size(), 8u * 16);
    EXPECT_EQ(word(p, 0, 0), (1ull << 60) | 0x8004u);
    EXPECT_EQ(word(p, 1, 1), 0x50u);
    EXPECT_EQ(word(p, 4, 1), 0x53u);
    EXPECT_EQ(word(p, 5, 0), (2ull << 58) | 0x8002u);
    EXPECT_EQ(p[6 * 16 + 19], 0xAB);
    // 20 bytes are rounded up to two quadwords, and the 12 bytes of filling must be zero.
    EXPECT_EQ(p[6 * 16 + 20], 0);

    // More than one IMAGE tag can hold: split at 32,767 quadwords, no byte lost.
    std::vector<uint8_t> big(640 * 448 * 4);
    // The pattern repeats only after 256 bytes, so data displaced by anything but a multiple of 16
    // quadwords fails the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    gpu_bridge::buildImagePacket(p, 0, 0, 0, 0, big.data(), static_cast<uint32_t>(big.size()));
    const size_t qwords = big.size() / 16;
    // Rounds up: 1,146,880 bytes are 71,680 quadwords, which need three tags, two full ones and a
    // last one of 6,146. The 5 in the size below is the A+D tag and its four registers.
    const size_t tags = (qwords + 32766) / 32767;
    ASSERT_EQ(p.size(), (5 + tags + qwords) * 16);
    // Both count quadwords: at walks the packet from the first IMAGE tag, copied walks the source
    // data.
    size_t at = 5, copied = 0;
    for (size_t t = 0; t < tags; ++t) {
        const uint64_t tag = word(p, at, 0);
        // NLOOP is the low 15 bits, which is where the limit of 32,767 comes from.
        const size_t n = tag & 0x7FFF;
        EXPECT_EQ(tag >> 58 & 3, 2u);
        ASSERT_EQ(std::memcmp(p.data() + (at + 1) * 16, big.data() + copied * 16, n * 16), 0) << t;
        copied += n;
        at += 1 + n;
    }
    EXPECT_EQ(copied, qwords);
}

TEST(GpuBridgeRegisters, CopyForTheLibrary) {
    uint64_t block[18] = {};
    // Only 0x1 is altered, gaining 0xFF20. Zero and the values that also have bit 1 or bit 5 set
    // come back as they were.
    struct Case {
        uint64_t pmode, expected;
    } cases[] = {{0x1, 0xFF21}, {0x3, 0x3}, {0x21, 0x21}, {0x0, 0x0}};
    for (const Case& c : cases) {
        block[0] = c.pmode;
        EXPECT_EQ(gpu_bridge::libraryRegisters(block, false).values[0], c.expected) << c.pmode;
    }
    block[15] = 0x77;
    block[17] = 0x7F00;
    // Entries 1 and 6 of the block are zero here, so the values expected there come from the PAL
    // flag and not from the block. CSR and IMR are taken from entries 15 and 17.
    const gpu_bridge::LibraryRegisters pal = gpu_bridge::libraryRegisters(block, true);
    EXPECT_EQ(pal.values[1], 0x740836504ull);
    EXPECT_EQ(pal.values[6], 0xA9000502101401ull);
    EXPECT_EQ(pal.csr, 0x77u);
    EXPECT_EQ(pal.imr, 0x7F00u);
    const gpu_bridge::LibraryRegisters ntsc = gpu_bridge::libraryRegisters(block, false);
    EXPECT_EQ(ntsc.values[1], 0x740834504ull);
    EXPECT_EQ(ntsc.values[6], 0xC7800601A01801ull);
}

TEST(GpuBridgeWide, FilmsStayFourThreeAndAutoWaitsForTheGame) {
    gpu_bridge::WideDetector d;
    EXPECT_TRUE(d.update(0, 0, 0, 0, 0, true, false));  // no film ever: wide at once
    EXPECT_FALSE(d.update(0, 0, 0, 1, 1, true, false)); // a film picture
    // The film count stays at 1 from vsync 1 on, so vsyncs 2 to 15 are still within 15 of the last
    // picture and the answer stays 4:3.
    for (uint64_t f = 2; f < 16; ++f) EXPECT_FALSE(d.update(0, 0, 0, 1, f, true, false)) << f;
    EXPECT_TRUE(d.update(0, 0, 0, 1, 16, true, false));  // 15 vsyncs after the last picture
    EXPECT_FALSE(d.update(0, 0, 0, 1, 17, false, false));  // the option off

    gpu_bridge::WideDetector a;
    uint32_t queries = 0;
    uint64_t f = 0;
    for (; f < 20; ++f) {
        const bool wide = a.update(++queries, 0, 0, 0, f, true, true);
        // The expectation reads the detector's own steadyCount, so this loop alone would pass if
        // the count never reached 8. The check after it, at vsync 20, requires the wide answer.
        EXPECT_EQ(wide, a.steadyCount >= 8 && f >= 15) << f;
    }
    EXPECT_TRUE(a.update(++queries, 0, 0, 0, f++, true, true));
    EXPECT_FALSE(a.update(++queries, 1, 0, 0, f++, true, true));  // mark A: 4:3 again
}

// A folder for one scenario with the chosen stand-in library and settings files.
struct Scenario {
    const gvr_test::WorkFolder folder{"gvr-bridge"};
    fs::path record;
    // A null variant leaves the folder without a library and a null gpuFile leaves it without
    // settings. Either variant is copied under the one name the bridge looks for.
    explicit Scenario(const char* variant, const char* gpuFile) {
        if (variant) fs::copy_file(fs::path(GVR_STAND_IN_DIR) / variant / "gvr-gs.so", folder / "gvr-gs.so");
        if (gpuFile) std::ofstream(folder / "gpu") << gpuFile << "\n";
        record = folder / "record.txt";
    }
    // The file does not exist until the library writes its first line, and a missing file reads as
    // an empty string. An empty result therefore means that the library recorded no call.
    std::string recorded() const {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Runs the body in a child and returns its text, a '|' and the captured stderr. Callers cut at the
// first '|', so a body's own text must not contain one. Results travel as text because a failed
// expectation inside the child would not be counted in the parent.
std::string runBridge(const Scenario& sc, std::map<std::string, const char*> env,
                      const std::function<std::string()>& body) {
    // emplace keeps an entry the scenario has already given, so these three are defaults only.
    env.emplace("GVR_TEST_GS_RECORD", sc.record.c_str());
    env.emplace("GVR_GRAPHICS", nullptr);
    env.emplace("GVR_GPU", nullptr);
    const std::string folder = sc.folder.path.string();
    const testing_support::ChildResult r = testing_support::runInChild(env, [&] {
        // The folder has to be set before the body makes its first bridge call, since loading
        // happens once per process.
        gpuBridgeSetFolderForTests(folder);
        testing::internal::CaptureStderr();
        const std::string out = body();
        return out + "|" + testing::internal::GetCapturedStderr();
    });
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
}

TEST(GpuBridgeLoading, ForwardsToTheLibraryAndRefusesEverythingAfterClose) {
    Scenario sc("full", "1.5 2 0");
    const std::string out = runBridge(sc, {}, [] {
        std::string result = loadGpuBridge() ? "loaded" : "not loaded";
        const uint8_t packet[32] = {1, 0x80};
        gpuBridgeGif(packet, 32);
        gpuBridgeGif(packet, 15);  // less than a quadword: not passed
        gpuBridgeWriteRegister(0x3F, 7);
        const uint8_t image[20] = {};
        gpuBridgeImage(0, 0, 0, 0, image, 20);
        // PMODE 1 arrives at the library as ff21, through the register copy tested above.
        uint64_t privileged[18] = {1};
        gpuBridgeVSync(privileged);
        // A second vsync shows the field alternating, 1 and then 0.
        gpuBridgeVSync(privileged);
        result += gpuBridgeDrawsFrames() ? " draws" : " own-window";
        std::vector<uint8_t> frame;
        uint32_t w = 0, h = 0;
        result += gpuBridgeGrabFrame(frame, &w, &h) ? " grabbed" : " no-grab";
        gpuBridgeClose();
        // Nothing from here on may add a line to the record, and the second close must not reach
        // the library either.
        gpuBridgeGif(packet, 32);
        gpuBridgeVSync(privileged);
        gpuBridgeClose();
        result += gpuBridgePace(20000) == 0 ? " refused" : " paced";
        return result;
    });
    EXPECT_EQ(out.substr(0, out.find('|')), "loaded own-window no-grab refused");
    EXPECT_NE(out.find("[gpu] gvr-gs.so loaded, upscale 1.5 renderer 2"), std::string::npos) << out;
    EXPECT_NE(out.find("[gvr] reshade: off"), std::string::npos) << out;
    // The register write arrives as 2 quadwords and the 20-byte image as 8, the sizes the packet
    // tests expect; the 15-byte packet leaves no line.
    EXPECT_EQ(sc.recorded(),
              "open parent=0 upscale*10=15\nrenderer 2\ngif 2 tag=8001\ngif 2 tag=1000000000008001\n"
              "gif 8 tag=1000000000008004\nvsync field=1 pmode=ff21\nsmode1=740834504\n"
              "vsync field=0 pmode=ff21\nsmode1=740834504\nclose 1\n");
}

TEST(GpuBridgeLoading, MissingLibrariesAndExportsLeaveTheProcessorDrawing) {
    {
        Scenario sc("partial", "1 1 0");
        const std::string out = runBridge(sc, {}, [] { return loadGpuBridge() ? "loaded" : "not loaded"; });
        EXPECT_EQ(out.substr(0, out.find('|')), "not loaded");
        EXPECT_NE(out.find("lacks a required export"), std::string::npos) << out;
    }
    {
        Scenario sc(nullptr, nullptr);
        const std::string out = runBridge(sc, {{"GVR_GPU", "1"}}, [] { return loadGpuBridge() ? "loaded" : "not loaded"; });
        EXPECT_EQ(out.substr(0, out.find('|')), "not loaded");
        EXPECT_NE(out.find("[gpu] gvr-gs.so not found ("), std::string::npos) << out;
    }
    {
        Scenario sc("full", nullptr);  // no settings asking for it: nothing loaded, nothing said
        const std::string out = runBridge(sc, {}, [] { return loadGpuBridge() ? "loaded" : "not loaded"; });
        // The whole output is compared, so any message on stderr would fail this.
        EXPECT_EQ(out, "not loaded|");
        EXPECT_EQ(sc.recorded(), "");
    }
    {
        Scenario sc("full", nullptr);
        const std::string out =
            runBridge(sc, {{"GVR_GRAPHICS", "gpu 0.5 2"}}, [] { return loadGpuBridge() ? "loaded" : "not loaded"; });
        EXPECT_EQ(out, "not loaded|[gpu] graphics: the processor (GVR_GRAPHICS=gpu 0.5 2)\n");
    }
    {
        Scenario sc("full", "1 1 0");
        const std::string out = runBridge(sc, {{"GVR_TEST_GS_OPEN_FAILS", "1"}}, [] {
            const uint8_t packet[16] = {};
            gpuBridgeGif(packet, 16);
            gpuBridgeGif(packet, 16);  // a failed open is not retried
            return std::string(gpuBridgeOpen() ? "open" : "closed");
        });
        EXPECT_EQ(out.substr(0, out.find('|')), "closed");
        EXPECT_NE(out.find("[gpu] gvrgs_open failed, back to the CPU drawing"), std::string::npos);
        EXPECT_EQ(sc.recorded(), "open parent=0 upscale*10=10\nrenderer 1\n");
    }
}

TEST(GpuBridgeLoading, WindowModeWaitsForTheGameWindow) {
    Scenario sc("full", nullptr);
    const std::string out = runBridge(sc, {{"GVR_GRAPHICS", "gpu 2"}}, [] {
        const uint8_t packet[16] = {};
        gpuBridgeGif(packet, 16);  // no game window in this process: counted, not forwarded
        return std::string(loadGpuBridge() ? "loaded" : "not loaded");
    });
    EXPECT_EQ(out.substr(0, out.find('|')), "loaded");
    // The library is loaded, but without a window it is not even opened, or an open line would be
    // here.
    EXPECT_EQ(sc.recorded(), "");
}

TEST(GpuBridgeLoading, F7TogglesTheLibrarysWireframe) {
    Scenario sc("full", "1 1 0");
    const std::string out = runBridge(sc, {{"GVRGS_WIREFRAME", "1"}}, [] {
        testing::internal::CaptureStdout();
        // Opening also loads the library; no separate loadGpuBridge call is needed.
        const bool open = gpuBridgeOpen();
        gpuBridgeToggleWireframe();
        gpuBridgeToggleWireframe();
        return std::string(open ? "open " : "closed ") + testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(out.substr(0, out.find('|')),
              "open [gvr] wireframe: available (F7)\n[gvr] wireframe on\n[gvr] wireframe off\n");
    // The first 0 is sent before either toggle, so the library starts with wireframe off; the
    // toggles then send 1 and 0.
    EXPECT_NE(sc.recorded().find("wireframe 0\nwireframe 1\nwireframe 0\n"), std::string::npos) << sc.recorded();
}

}  // namespace
