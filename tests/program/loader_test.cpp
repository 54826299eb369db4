// The game executable loader against crafted files: every refusal with its message, and what a
// good file leaves behind (segments, zero fill, entry, code regions, heap and stack defaults).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bad_elf_cases.h"
#include "elf_builder.h"
#include "runtime/elf_loader.h"
#include "runtime/ps2_runtime.h"

using namespace elf_test;

namespace {

// Checks what loadELF reports and what it leaves in guest memory. Each fixture test gets a fresh
// runtime with initialised memory and its own folder, builds an image with buildElf, writes it
// there and loads it. Refusals are compared as exact stderr text, plus a reason that
// elfLoadFailureReason() gives without naming a runtime, so it is read right after the load it
// belongs to. Successful loads are checked through the runtime's public fields and raw memory.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory.initialize());
    }
    // Loads and returns what the loader wrote on stderr.
    std::string load(const std::string& path, bool& ok) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // Both streams are captured around this call, and both captures must end before returning:
        // gtest allows one capture per stream at a time, and a test may call this helper
        // repeatedly.
        ok = runtime->loadELF(path);
        ::testing::internal::GetCapturedStdout();
        return ::testing::internal::GetCapturedStderr();
    }
    std::unique_ptr<PS2Runtime> runtime;
    TempDir dir;
};

TEST_F(LoaderTest, EachCraftedFileIsRefusedWithItsMessage) {
    for (const BadElfCase& c : badElfCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".elf", c.bytes);
        std::string expected = c.message;
        // A message ending in ": " expects the file's path after it. The path depends on the
        // temporary folder, so the case table cannot hold it.
        if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, ": ") == 0) expected += path;
        bool ok = true;
        EXPECT_EQ(load(path, ok), expected + "\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(elfLoadFailureReason(), c.reason);
    }
}

TEST_F(LoaderTest, FilesThatCannotBeReadAreRefused) {
    bool ok = true;
    const std::string missing = (dir.path / "missing.elf").string();
    EXPECT_EQ(load(missing, ok), "Failed to open ELF file: " + missing + "\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(elfLoadFailureReason(), "il file non esiste");
    // A folder opens but yields no header.
    const std::string folder = dir.path.string();
    const std::string message = load(folder, ok);
    EXPECT_FALSE(ok);
    // Either message is accepted, because hosts differ in how opening and sizing a folder behaves.
    // The reason checked below is the same for both.
    EXPECT_TRUE(message == "Failed to read ELF header from: " + folder + "\n" ||
                message == "ELF file is too small: " + folder + "\n")
        << message;
    EXPECT_EQ(elfLoadFailureReason(), "e' una cartella, non un file");
}

// Uses its own runtime, on which memory.initialize() is never called. The segment is otherwise an
// ordinary one, so the refusal comes from the absent RAM buffer.
TEST_F(LoaderTest, WithoutGuestMemoryTheSegmentHasNoDestination) {
    PS2Runtime bare;
    ElfLayout layout;
    layout.segments.push_back(loadSegment(0x100000, 16, 16));
    const std::string path = dir.write("bare.elf", buildElf(layout));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(bare.loadELF(path));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ELF segment 0 has no destination memory backing.\n");
}

TEST_F(LoaderTest, LoadsSegmentsWithZeroFillAndSetsEntryAndDefaults) {
    ElfLayout layout;
    layout.entry = 0x100010;
    // Only 64 bytes come from the file while memory size is 0x300000, so the segment ends at
    // 0x100000 + 0x300000 = 0x400000, the end the log line below must show.
    Segment code = loadSegment(0x100000, 64, 0x300000);
    uint8_t* ram = runtime->memory.getRDRAM();
    // Fresh RAM could already be zero, which would hide a skipped fill. The poison must be written
    // before the load and runs to 0x100FFF, the last byte checked.
    std::memset(ram + 0x100000, 0xEE, 0x1000);  // the zero fill must cover this
    layout.segments.push_back(code);
    Segment scratch = loadSegment(0x70000000, 0x4000, 0x4000);  // exactly the scratchpad
    // Read and write without the execute bit, so this segment must not be registered as code.
    scratch.flags = 6;
    layout.segments.push_back(scratch);
    Segment top = loadSegment(0x1FFFF00, 0x100, 0x100);  // ends exactly at 32 MB
    top.flags = 6;
    layout.segments.push_back(top);
    const std::string path = dir.write("good.elf", buildElf(layout));

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(runtime->loadELF(path));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading segment: 0x100000 - 0x400000 (filesz: 0x40, memsz: 0x300000)\n"), std::string::npos);
    EXPECT_NE(out.find("ELF file loaded successfully. Entry point: 0x100010"), std::string::npos);

    EXPECT_EQ(runtime->mainContext.pc, 0x100010u);
    EXPECT_EQ(runtime->lastGuestPc.load(), 0x100010u);
    EXPECT_EQ(ram[0x100000], 0xA0);
    // The builder's file bytes repeat every 32 from 0xA0: offset 63 gives 0xA0 + 31 = 0xBF. This
    // is the last file byte; the zero fill starts at the next address.
    EXPECT_EQ(ram[0x10003F], 0xA0 + 63 % 32);
    EXPECT_EQ(ram[0x100040], 0);
    EXPECT_EQ(ram[0x100FFF], 0);
    EXPECT_EQ(runtime->memory.getScratchpad()[0x3FFF], 0xA0 + 0x3FFF % 32);
    // The last byte of the 32 MB RAM, offset 0xFF in the top segment, proves that a segment ending
    // exactly at the limit is copied whole.
    EXPECT_EQ(ram[0x1FFFFFF], 0xA0 + 0xFF % 32);
    // The code region covers the file bytes of the executable segment only.
    EXPECT_TRUE(runtime->memory.isCodeAddress(0x100000));
    EXPECT_FALSE(runtime->memory.isCodeAddress(0x100040));
    EXPECT_FALSE(runtime->memory.isCodeAddress(0x1FFFF00));
    // The segment at the top of RAM caps the heap candidate; the scratchpad does not count.
    EXPECT_EQ(runtime->heapBase, 0x1F00000u);
    // Base and end are equal, so the heap is empty. The stack area below is empty too, since the
    // image already reaches 0x2000000.
    EXPECT_EQ(runtime->heapEnd, 0x1F00000u);
    EXPECT_EQ(runtime->stackAreaLow, 0x2000000u);
    EXPECT_EQ(runtime->stackAreaTop, 0x2000000u);
}

// Address 0xF0000010 must land at scratchpad offset 0x10. The check on RAM at the same offset
// catches a load that masks the address but picks the wrong memory.
TEST_F(LoaderTest, TheScratchpadMirrorLoadsIntoTheScratchpad) {
    ElfLayout layout;
    layout.segments.push_back(loadSegment(0xF0000010, 16, 16));
    const std::string path = dir.write("mirror.elf", buildElf(layout));
    uint8_t* ram = runtime->memory.getRDRAM();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(runtime->loadELF(path));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(runtime->memory.getScratchpad()[0x10], 0xA0);
    EXPECT_EQ(ram[0x10], 0);
    EXPECT_EQ(runtime->heapBase, 0x101000u);  // a scratchpad segment does not move the heap

    // One byte more than the 0x4000 the scratchpad holds. Just 16 bytes come from the file, so the
    // bound has to be tested against the memory size.
    layout.segments[0] = loadSegment(0xF0000000, 16, 0x4001);
    bool ok = true;
    EXPECT_EQ(load(dir.write("mirror-big.elf", buildElf(layout)), ok),
              "ELF segment 0 exceeds scratchpad bounds (vaddr=0xf0000000 memsz=0x4001).\n");
}

TEST_F(LoaderTest, HeapAndStackDefaultsFollowTheImage) {
    ElfLayout layout;
    layout.segments.push_back(loadSegment(0x00100000, 16, 0x300000));
    const std::string path = dir.write("image.elf", buildElf(layout));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(runtime->loadELF(path));
    ::testing::internal::GetCapturedStdout();
    // The image ends at 0x400000 and the heap starts 0x1000 above it. It runs up to 0x1F00000,
    // where the stack area takes the last 1 MB of RAM.
    EXPECT_EQ(runtime->heapBase, 0x401000u);
    EXPECT_EQ(runtime->heapHighWater, 0x401000u);
    EXPECT_EQ(runtime->heapRequestedBase, 0x401000u);
    EXPECT_EQ(runtime->heapEnd, 0x1F00000u);
    EXPECT_EQ(runtime->stackAreaLow, 0x1F00000u);
    EXPECT_EQ(runtime->stackAreaTop, 0x2000000u);
}

// A plain TEST, since the checksum needs no runtime.
TEST(FileCrc32, MatchesTheStandardCheckValueAndFailsOnAMissingFile) {
    TempDir dir;
    const std::string text = "123456789";
    const std::string path = dir.write("check.bin", std::vector<uint8_t>(text.begin(), text.end()));
    uint32_t crc = 0;
    ASSERT_TRUE(computeFileCrc32(path, crc));
    EXPECT_EQ(crc, 0xCBF43926u);
    // Spanning three 16 KiB blocks (value from zlib).
    std::vector<uint8_t> big(40000);
    // 40000 bytes are two full blocks of 16384 and a partial one of 7232, so the running value
    // must carry across reads and the short last read must count only its own bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(computeFileCrc32(dir.write("big.bin", big), crc));
    EXPECT_EQ(crc, 0xA3A4559Cu);
    // A recognisable value shows that a failed call leaves the caller's output untouched.
    crc = 0x1234;
    EXPECT_FALSE(computeFileCrc32((dir.path / "none").string(), crc));
    EXPECT_EQ(crc, 0x1234u);
}

}  // namespace
