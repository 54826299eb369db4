// The start-up choice of the VU1 engine: GVR_VU1 values, the processor test through its seam,
// and the gvr-vu.so bridge against the stand-in library (absent, lacking exports, wrong
// version, failed start, no memory, and a working one running a program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/ps2_memory.h"
#include "tests/vu1_fast/fake_cpu.h"
#include "tools/vuasm/vu_assembler.h"
#include "vu/gvr_vu_bridge.h"
#include "vu/vu1_engine.h"
#include "vu/vu_unit.h"

namespace {

using fakecpu::clearedBit;
using fakecpu::clearedLeaf;
using fakecpu::clearedReg;
const CpuidSeam& kFakeCpu = fakecpu::kSeam;

// The engine choice is process-wide, so it is reset both before and after each test. SetUp undoes
// whatever an earlier case set, which lets the table tests call it by hand to begin each case
// afresh.
struct Choice : testing::Test {
    void SetUp() override {
        resetVu1EngineChoiceForTest();
        // The fake processor answers no leaf with this number, so no feature bit is taken away and
        // old values in clearedReg and clearedBit have no effect.
        clearedLeaf = 0xFFFFFFFFu;
        setCpuidSeamForTest(&kFakeCpu);
        setVu1LibraryFolderForTest(std::string(GVR_VU1_STANDIN_DIR) + "/standin_full");
        for (const char* v : {"GVR_VU1", "GVRVU_STANDIN_VERSION", "GVRVU_STANDIN_INIT_FAIL", "GVRVU_STANDIN_NO_MEMORY"})
            unsetenv(v);
    }
    void TearDown() override {
        resetVu1EngineChoiceForTest();
        setCpuidSeamForTest(nullptr);
        setVu1LibraryFolderForTest("");
    }
    // A null value leaves GVR_VU1 unset, which relies on SetUp having removed it; "" sets it to an
    // empty string, a case of its own.
    std::string select(const char* value) {
        if (value) setenv("GVR_VU1", value, 1);
        testing::internal::CaptureStdout();
        selectVu1Engine(memory);
        return testing::internal::GetCapturedStdout();
    }
    PS2Memory memory;
};

// Matching is exact: other capitals, a trailing space, or "confronto7" without its colon are
// refused with a message. Unset and empty values choose our engine silently.
TEST_F(Choice, ValuesOfGvrVu1) {
    const std::string notUnderstood = " not understood (nostro, pcsx2, confronto, confronto:N): ours runs\n";
    struct Case { const char* value; std::string output; };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"nostro", "[gvr-vu] VU1 engine: ours (GVR_VU1=nostro)\n"},
        {"Pcsx2", "[gvr-vu] GVR_VU1=Pcsx2" + notUnderstood},
        {"PCSX2", "[gvr-vu] GVR_VU1=PCSX2" + notUnderstood},
        {"pcsx2 ", "[gvr-vu] GVR_VU1=pcsx2 " + notUnderstood},
        {"confronto7", "[gvr-vu] GVR_VU1=confronto7" + notUnderstood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        SetUp();
        EXPECT_EQ(select(c.value), c.output);
        EXPECT_EQ(vu1Engine().execute, nullptr);
        EXPECT_EQ(gvrvuLibrary(), nullptr);
        EXPECT_NE(vu1FastEngine(), nullptr);  // the own engine, fast engine included
    }
}

// The interval is read as a leading integer: "3x" gives 3 and " 25" gives 25, while a missing,
// zero, negative or unreadable number falls back to 10.
TEST_F(Choice, ComparisonInterval) {
    struct Case { const char* value; uint32_t interval; };
    const Case cases[] = {{"confronto", 10}, {"confronto:", 10}, {"confronto:0", 10}, {"confronto:-3", 10},
                          {"confronto:x", 10}, {"confronto:3x", 3}, {"confronto: 25", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SetUp();
        const std::string out = select(c.value);
        EXPECT_EQ(vu1CompareInterval, c.interval);
        // As a substring search this would also accept "in 30" where 3 is expected; the check on
        // vu1CompareInterval is what pins the number.
        EXPECT_NE(out.find("compared with PCSX2 microVU on about 1 program in " + std::to_string(c.interval)),
                  std::string::npos) << out;
        EXPECT_NE(gvrvuLibrary(), nullptr);
        EXPECT_EQ(vu1Engine().execute, nullptr);  // ours still runs the programs
    }
}

TEST_F(Choice, LibraryRefusals) {
    struct Case {
        const char* name;
        // Runs between SetUp and select, so it can spoil one thing in an otherwise working setup.
        void (*prepare)();
        std::string reason;
    };
    const std::string full = std::string(GVR_VU1_STANDIN_DIR) + "/standin_full";
    // Each reason is only the start of the text in the parentheses, so the loader's own message
    // after "did not load (" is left open. The first case clears bit 5 of ECX in leaf 0x80000001,
    // turning the fake's 0x20 into 0.
    const Case cases[] = {
        {"no LZCNT", [] { clearedLeaf = 0x80000001u, clearedReg = 2, clearedBit = 5; },
         "this processor or its operating system lacks what gvr-vu.so needs: AVX yes, AVX2 yes, FMA3 yes, "
         "BMI1/BMI2/LZCNT no, AVX saved by the OS yes"},
        {"library absent", [] { setVu1LibraryFolderForTest(GVR_VU1_STANDIN_DIR); }, "gvr-vu.so did not load ("},
        {"exports missing", [] { setVu1LibraryFolderForTest(std::string(GVR_VU1_STANDIN_DIR) + "/standin_lacking"); },
         "gvr-vu.so lacks gvrvu_set_jit, gvrvu_get_acc"},
        {"wrong version", [] { setenv("GVRVU_STANDIN_VERSION", "2", 1); },
         "gvr-vu.so is version 2, this gvr needs version 1"},
        {"start failed, no reason", [] { setenv("GVRVU_STANDIN_INIT_FAIL", "-", 1); }, "microVU did not start: no reason given"},
        {"start failed", [] { setenv("GVRVU_STANDIN_INIT_FAIL", "out of memory", 1); }, "microVU did not start: out of memory"},
        {"no memory", [] { setenv("GVRVU_STANDIN_NO_MEMORY", "1", 1); }, "gvr-vu.so gave no VU1 memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare();
        const std::string out = select("pcsx2");
        // Searching backwards from position 0 can match only at the very start, so 0 means the
        // output begins with this text.
        EXPECT_EQ(out.rfind("[gvr-vu] PCSX2's VU1 not used (" + c.reason, 0), 0u) << out;
        EXPECT_NE(out.find("): ours runs\n"), std::string::npos) << out;
        EXPECT_EQ(vu1Engine().execute, nullptr);
        EXPECT_EQ(vu1Engine().vu1Micro, nullptr);
        EXPECT_EQ(gvrvuLibrary(), nullptr);
        // TearDown does not touch the environment, so without this the last case would leave its
        // switch set for whatever runs next in the process.
        unsetenv("GVRVU_STANDIN_VERSION");
        unsetenv("GVRVU_STANDIN_INIT_FAIL");
        unsetenv("GVRVU_STANDIN_NO_MEMORY");
    }
}

TEST_F(Choice, LibraryRunsProgramsThroughTheHooks) {
    const std::string out = select("pcsx2");
    EXPECT_EQ(out.rfind("[gvr-vu] VU1 engine: PCSX2 microVU (gvr-vu.so version 1; processor: AVX yes", 0), 0u) << out;
    const Vu1EngineHooks& hooks = vu1Engine();
    ASSERT_NE(hooks.execute, nullptr);
    ASSERT_NE(hooks.vu1Micro, nullptr);
    // VI1 holds the quadword address 0x40. The SQ writes to 0x41, just behind the tag, and the
    // kick starts at the tag itself.
    const vuasm::Program p = vuasm::assemble(R"(
        nop | iaddiu vi1, vi0, 0x40
        nop | xtop vi2
        nop | sq.xyzw vf0, 1(vi1)
        nop | xgkick vi1
        nop[e] | nop
        nop | nop
    )");
    ASSERT_TRUE(p.ok()) << p.error;
    const auto image = p.image();
    std::memcpy(hooks.vu1Micro, image.data(), image.size());
    // A one-quadword packet: a tag with EOP and no data.
    const uint64_t tag[2] = {1ull << 15, 0};
    // Byte 0x400 is quadword 0x40, the address in VI1.
    std::memcpy(hooks.vu1Data + 0x400, tag, 16);
    std::vector<std::vector<uint8_t>> packets;
    // The capture pointer refers to a local vector, so it is cleared right after the run, before
    // an ASSERT could leave the function and destroy the vector.
    gvrvuPacketCapture = &packets;
    // The 0x55 is the value XTOP must deliver, read back from VI2 below.
    EXPECT_EQ(hooks.execute(0, 0x55, 0, 0, 1), 0u);
    gvrvuPacketCapture = nullptr;
    EXPECT_EQ(gvrvuLibrary()->getVi(2), 0x55u);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 16u);
    // A null packet with a size never reaches the GIF.
    gvrvuXgkickCallback(nullptr, nullptr, 16);
}

}  // namespace
