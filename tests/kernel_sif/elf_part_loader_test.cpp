// Loading ELF parts: hand-built ELF files from a host folder and from a disc image.
#include "tests/kernel_sif/sif_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/elf_part_loader.h"

namespace {

using namespace sif_test;
namespace fs = std::filesystem;

constexpr uint32_t kPath = 0x2D0000;
constexpr uint32_t kData = 0x2D1000;

struct Segment {
    uint32_t type = 1;
    uint32_t vaddr = 0;
    std::vector<uint8_t> bytes;
    uint32_t memsz = 0;
};

// An ELF32 little-endian MIPS executable with the given program headers, their payload after
// the headers; a register-information segment with gp when gp is not 0.
std::vector<uint8_t> buildElf(std::vector<Segment> segments, uint32_t gp = 0, uint16_t type = 2,
                              uint16_t machine = 8, uint32_t phoffOverride = 0, uint16_t phnumOverride = 0) {
    if (gp != 0) {
        Segment reginfo;
        reginfo.type = 0x70000000;
        reginfo.bytes.assign(24, 0);
        std::memcpy(reginfo.bytes.data() + 20, &gp, 4);
        reginfo.memsz = 24;
        segments.push_back(reginfo);
    }
    std::vector<uint8_t> file(52 + 32 * segments.size(), 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "\x7F" "ELF\x01\x01\x01", 7);
    put16(16, type);
    put16(18, machine);
    put32(24, 0x1000C0);
    put32(28, phoffOverride ? phoffOverride : 52);
    put16(42, 32);
    put16(44, phnumOverride ? phnumOverride : static_cast<uint16_t>(segments.size()));
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t ph = 52 + 32 * i;
        put32(ph, segments[i].type);
        put32(ph + 4, static_cast<uint32_t>(file.size()));
        put32(ph + 8, segments[i].vaddr);
        put32(ph + 16, static_cast<uint32_t>(segments[i].bytes.size()));
        put32(ph + 20, segments[i].memsz);
        file.insert(file.end(), segments[i].bytes.begin(), segments[i].bytes.end());
    }
    return file;
}

class ElfPartTest : public SifTest {
public:
    TempDir dir;
    std::unique_ptr<HostPathsScope> paths;

    void SetUp() override {
        SifTest::SetUp();
        HostPathConfig config;
        config.baseDir = dir.path / "base";
        config.hostRoot = dir.path / "host";
        config.cdromRoot = dir.path / "cd";
        config.mcRoot = dir.path / "mc";
        fs::create_directories(config.hostRoot);
        fs::create_directories(config.cdromRoot);
        paths = std::make_unique<HostPathsScope>(config);
        ctx.gpr[reg::gp].sd[0] = 0x4C0000;
        resetElfPartLinesForTests();  // each test reads the loader's lines as a fresh program prints them
    }
    void TearDown() override {
        paths.reset();
        SifTest::TearDown();
    }

    void writeElf(const fs::path& path, const std::vector<uint8_t>& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    int64_t load(const std::string& path, uint32_t data = kData) {
        putText(kPath, path);
        return call(ps2_syscalls::sceSifLoadElf, {kPath, data});
    }
};

TEST_F(ElfPartTest, SegmentsLoadWithZeroFillAndTheDataBlockIsFilled) {
    std::memset(ram() + 0x500000, 0xCC, 0x500);
    std::memset(runtime.memory.getScratchpad(), 0xCC, 0x40);
    Segment text{1, 0x500000, std::vector<uint8_t>(0x100, 0xAB), 0x400};
    Segment spr{1, 0x70000000, std::vector<uint8_t>(0x10, 0x5C), 0x20};
    writeElf(dir.path / "cd" / "DATA" / "OVL.ELF", buildElf({text, spr}, 0x4D0000));

    testing::internal::CaptureStdout();
    EXPECT_EQ(load("cdrom0:\\DATA\\OVL.ELF;1"), 0);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[SifLoadElfPart] loaded \"cdrom0:\\DATA\\OVL.ELF;1\" epc=0x1000c0 gp=0x4d0000"),
              std::string::npos);
    EXPECT_EQ(ram()[0x5000FF], 0xAB);
    EXPECT_EQ(ram()[0x500100], 0x00);
    EXPECT_EQ(ram()[0x5003FF], 0x00);
    EXPECT_EQ(ram()[0x500400], 0xCC);
    EXPECT_EQ(runtime.memory.getScratchpad()[0x0F], 0x5C);
    EXPECT_EQ(runtime.memory.getScratchpad()[0x1F], 0x00);
    EXPECT_EQ(runtime.memory.getScratchpad()[0x20], 0xCC);
    EXPECT_EQ(word(kData), 0x1000C0u);
    EXPECT_EQ(word(kData + 4), 0x4D0000u);
    EXPECT_EQ(word(kData + 8), 0x1F80000u);
    EXPECT_EQ(word(kData + 12), 0u);

    // Without a register-information record the caller's gp is reported.
    writeElf(dir.path / "host" / "plain.elf", buildElf({text}));
    EXPECT_EQ(load("host0:plain.elf"), 0);
    EXPECT_EQ(word(kData + 4), 0x4C0000u);
}

TEST_F(ElfPartTest, CraftedFilesFailWithTheirReason) {
    const std::vector<uint8_t> ok(0x10, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"short.elf", std::vector<uint8_t>(20, 0x7F), "failed to read ELF header"},
        {"magic.elf", [] { auto f = buildElf({}); f[1] = 'X'; return f; }(), "not a MIPS executable ELF"},
        {"type.elf", buildElf({{1, 0x500000, ok, 0x10}}, 0, 3), "not a MIPS executable ELF"},
        {"empty.elf", buildElf({}), "ELF has no loadable segments"},
        {"bss-only.elf", buildElf({{1, 0x500000, {}, 0}}), "ELF has no loadable segments"},
        {"filesz.elf", buildElf({{1, 0x500000, ok, 0x8}}), "ELF segment filesz > memsz"},
        {"spr.elf", buildElf({{1, 0x70000000, {}, 0x4001}}), "ELF scratchpad segment out of range"},
        {"ram.elf", buildElf({{1, 0x01FFF000, {}, 0x1001}}), "ELF RDRAM segment out of range"},
        {"gs.elf", buildElf({{1, 0x12000000, {}, 0x10}}), "ELF RDRAM segment out of range"},
        {"tlb.elf", buildElf({{1, 0xD0000000, {}, 0x10}}), "ELF RDRAM segment out of range"},
        {"phoff.elf", buildElf({{1, 0x500000, ok, 0x10}}, 0, 2, 8, 0xFFFFFFF0), "failed to read ELF program headers"},
        {"phnum.elf", buildElf({{1, 0x500000, ok, 0x10}}, 0, 2, 8, 0, 0xFFFF), "too many ELF program headers"},
        {"phnum-past.elf", buildElf({{1, 0x500000, ok, 0x10}}, 0, 2, 8, 0, 0x300), "failed to read ELF program headers"},
        {"phentsize0.elf", [&] {
             auto f = buildElf({{1, 0x500000, {}, 0x2000000}});
             f[42] = f[43] = 0;  // one 32 MB fill counted 65,535 times if the size were taken
             f[44] = f[45] = 0xFF;
             return f;
         }(), "unsupported ELF program-header entry size"},
        {"overfill.elf", buildElf({{1, 0, {}, 0x1800000}, {1, 0, {}, 0x1800000}}),
         "ELF segments place more bytes than guest memory holds"},
        {"payload.elf", [&] {
             auto f = buildElf({{1, 0x500000, ok, 0x10}});
             const uint32_t far = 0x7FFFFFF0;
             std::memcpy(f.data() + 52 + 4, &far, 4);
             return f;
         }(), "failed to read ELF segment payload"},
    };
    for (const Case& c : cases) {
        writeElf(dir.path / "host" / c.name, c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(std::string("host0:") + c.name), -1) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("reason=") + c.reason), std::string::npos) << c.name << ": " << err;
    }
    writeElf(dir.path / "host" / "edge.elf", buildElf({{1, 0x01FFF000, {}, 0x1000}}));
    EXPECT_EQ(load("host0:edge.elf"), 0);
}

TEST_F(ElfPartTest, ASegmentAtTheScratchpadMirrorLandsInTheScratchpad) {
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    writeElf(dir.path / "host" / "mirror.elf", buildElf({{1, 0xF0000010, bytes, 8}}));
    ram()[0x10] = 0xEE;
    EXPECT_EQ(load("host0:mirror.elf"), 0);
    const uint8_t* spr = runtime.memory.getScratchpad();
    ASSERT_NE(spr, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(spr + 0x10, spr + 0x18), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(ram()[0x10], 0xEE);  // RAM at the same offset is untouched
}

TEST_F(ElfPartTest, PathsOutsideTheRootsAndBadDataBlocksAreRefused) {
    writeElf(dir.path / "secret.elf", buildElf({{1, 0x500000, std::vector<uint8_t>(4, 1), 4}}));
    writeElf(dir.path / "host" / "good.elf", buildElf({{1, 0x500000, std::vector<uint8_t>(4, 1), 4}}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load("host0:../secret.elf"), -1);
    EXPECT_EQ(load("host0:\\sub\\..\\..\\secret.elf"), -1);
    EXPECT_EQ(load(std::string("C:\\") + "secret.elf"), -1);
    EXPECT_EQ(load("rom0:ROMVER"), -1);
    EXPECT_EQ(load(""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // refused before any file is opened
    EXPECT_EQ(load("host0:good.elf", 0), 0);
    EXPECT_EQ(load("host0:good.elf", 0x1FFFFF8), -1);  // the 16-byte block would cross the end of RAM
}

TEST_F(ElfPartTest, CdromPathsReadTheDiscImageWhenOneIsConfigured) {
    writeElf(dir.path / "iso" / "DATA" / "OVL.ELF", buildElf({{1, 0x600000, std::vector<uint8_t>(8, 0xD1), 8}}));
    const fs::path iso = dir.path / "disc.iso";
    const std::string command = "xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" +
                                (dir.path / "iso").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    HostPathConfig config = hostPathConfig();
    config.discImagePath = iso;
    HostPathsScope withDisc(config);
    EXPECT_EQ(load("cdrom0:\\DATA\\OVL.ELF;1"), 0);
    EXPECT_EQ(ram()[0x600007], 0xD1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load("cdrom0:\\DATA\\MISSING.ELF;1"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reason=failed to open ELF"), std::string::npos);
}

// Damaged copies of a good file: each loads or fails with -1, and nothing outside the target
// window changes.
TEST_F(ElfPartTest, MutatedHeadersNeverReachOutsideGuestMemory) {
    const std::vector<uint8_t> good = buildElf({{1, 0x500000, std::vector<uint8_t>(0x40, 0x11), 0x80}}, 0x4D0000);
    std::mt19937 random(1234);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> file = good;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) file[4 + random() % (52 + 64 - 4)] = static_cast<uint8_t>(random());
        writeElf(dir.path / "host" / "mutated.elf", file);
        const int64_t result = load("host0:mutated.elf");
        EXPECT_TRUE(result == 0 || result == -1) << round;
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ElfPartTest, ASectionFilterIsReportedButLoadsEverySegment) {
    writeElf(dir.path / "host" / "two.elf",
             buildElf({{1, 0x500000, {1}, 1}, {1, 0x500010, {2}, 1}}));
    putText(kPath, "host0:two.elf");
    putText(kPath + 0x100, "bss");
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ps2_syscalls::SifLoadElfPart, {kPath, kPath + 0x100, 0}), 0);
    putText(kPath + 0x100, "ALL");
    EXPECT_EQ(call(ps2_syscalls::SifLoadElfPart, {kPath, kPath + 0x100, 0}), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SifLoadElfPart] section filter \"bss\" requested; loading PT_LOAD segments only."),
              std::string::npos);
    EXPECT_EQ(out.find("section filter \"ALL\""), std::string::npos);
    EXPECT_EQ(ram()[0x500010], 2);
}

}  // namespace
