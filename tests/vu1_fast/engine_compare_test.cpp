// The comparison of our VU1 with the library (the stand-in running our interpreter): every
// category of difference and its line, the word rule, the sampling of one program in N.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/ps2_memory.h"
#include "tests/vu1_fast/fake_cpu.h"
#include "tools/vuasm/vu_assembler.h"
#include "vu/gvr_vu_bridge.h"
#include "vu/vu1_engine.h"
#include "vu/vu1_engine_compare.h"
#include "vu/vu_unit.h"

namespace {

const CpuidSeam& kCpu = fakecpu::kSeam;

// The sum of VF2 and VF3, (11, 22, 33, 44) with the fixture's inputs, is stored at quadword 0x41
// and kicked from 0x40. One result thus shows up in a register, in data memory and in a GIF
// packet, so a difference can be provoked in each.
constexpr const char* kProgram = R"(
    nop | iaddiu vi1, vi0, 0x40
    add.xyzw vf1, vf2, vf3 | nop
    nop | nop
    nop | nop
    nop | nop
    nop | sq.xyzw vf1, 1(vi1)
    nop | xgkick vi1
    nop[e] | nop
    nop | nop
)";

struct Compare : testing::Test {
    void SetUp() override {
        resetVu1EngineChoiceForTest();
        setCpuidSeamForTest(&kCpu);
        setVu1LibraryFolderForTest(std::string(GVR_VU1_STANDIN_DIR) + "/standin_full");
        // An interval of 1 makes every program a compared one, so the tests need not allow for
        // sampling.
        setenv("GVR_VU1", "confronto:1", 1);
        testing::internal::CaptureStdout();
        selectVu1Engine(memory);
        testing::internal::GetCapturedStdout();
        unsetenv("GVR_VU1");
        // RTLD_NOLOAD yields a handle only if the library is already loaded, so inject acts on the
        // very instance the bridge uses, and a null handle shows that the choice did not load it.
        void* handle = dlopen((std::string(GVR_VU1_STANDIN_DIR) + "/standin_full/gvr-vu.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        inject = reinterpret_cast<void (*)(int)>(dlsym(handle, "gvrvu_standin_inject"));
        // This gives back only the reference taken just above; the function pointer stays usable
        // as long as the bridge keeps the library loaded.
        dlclose(handle);
        ASSERT_NE(inject, nullptr);
        inject(0);
        const vuasm::Program p = vuasm::assemble(kProgram);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto image = p.image();
        std::memcpy(micro, image.data(), image.size());
        // One loop of one register makes a packet of two quadwords, so the sum stored at 0x410 is
        // its qword 1.
        const uint64_t tag[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};  // PACKED, EOP, one A+D quadword
        std::memcpy(data + 0x400, tag, 16);
        const float a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40};
        std::memcpy(unit.vf[2], a, 16);
        std::memcpy(unit.vf[3], b, 16);
    }
    void TearDown() override {
        // Done before the reset, while the library is still loaded. The pointer is null if SetUp
        // failed early, since TearDown runs even then.
        if (inject) inject(0);
        resetVu1EngineChoiceForTest();
        setCpuidSeamForTest(nullptr);
        setVu1LibraryFolderForTest("");
    }
    // One program through both hooks, as the runtime runs it; returns what was printed.
    std::string runOne(uint64_t generation = 1) {
        const Vu1EngineHooks& hooks = vu1Engine();
        testing::internal::CaptureStdout();
        // Must come before execute, which changes the registers and data memory that both sides
        // have to start from.
        const bool compared = hooks.comparePrepare(&unit, micro, data, generation, 0, 0, 0, 0);
        std::vector<std::vector<uint8_t>> packets;
        unit.exactOnly = 1;
        unit.packetCapture = &packets;
        unit.execute(micro, 16384, data, 16384, nullptr, nullptr, 0, 0, 0, 100000);
        if (compared) hooks.compare(&unit, data, &packets);
        return testing::internal::GetCapturedStdout();
    }
    PS2Memory memory;
    VuUnit unit{1};
    uint8_t micro[16384] = {};
    uint8_t data[16384] = {};
    void (*inject)(int) = nullptr;
};

TEST_F(Compare, EachCategoryOfDifference) {
    struct Case {
        int injection;
        std::string line;  // empty: identical
        // A pointer to member lets each row name the counter that must rise.
        uint64_t Vu1CompareStats::*counter;
        bool lastBitsOnly;
    };
    const std::string prefix = "[gvr-vu] confronto difference 1/20: program at 0x0000 (MSCAL): ";
    const Case cases[] = {
        {0, "", &Vu1CompareStats::identical, false},
        {1, prefix + "VF01.x: ours 0x41300000 (11), microVU 0x41400000 (12)\n", &Vu1CompareStats::registersDiffer, false},
        {2, prefix + "data memory qword 0x3ff word 0 (1 words differ): ours 0x00000000 (0), microVU 0x00000001 (1.40129846e-45)\n",
         &Vu1CompareStats::dataDiffer, true},
        {3, prefix + "GIF packet 1 of 1, qword 1 word 3 (1 words differ in it): ours 0x42300000 (44), microVU 0x43300000 (176)\n",
         &Vu1CompareStats::gifDiffer, false},
        {4, prefix + "GIF packets: ours 1, microVU 0\n", &Vu1CompareStats::gifDiffer, false},
        {5, "", &Vu1CompareStats::flagsDiffer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injection);
        // A fresh choice restarts the counts; otherwise the second difference would not be
        // numbered 1/20 and compared would exceed 1.
        TearDown();
        SetUp();
        inject(c.injection);
        EXPECT_EQ(runOne(), c.line);
        const Vu1CompareStats s = vu1CompareStats();
        EXPECT_EQ(s.compared, 1u);
        EXPECT_EQ(s.*c.counter, 1u);
        // Injection 5 raises flagsDiffer yet prints no line and leaves different at 0, so a
        // mismatch in flags alone does not count as a different program.
        EXPECT_EQ(s.different, c.line.empty() ? 0u : 1u);
        if (c.counter == &Vu1CompareStats::dataDiffer) {
            EXPECT_EQ(s.dataLastBits, 1u);
        }
        if (c.counter == &Vu1CompareStats::gifDiffer) {
            EXPECT_EQ(s.gifLastBits, 0u);
        }
    }
}

// With 22 differing programs, the last two are counted but print nothing.
TEST_F(Compare, LinesStopAtTwentyButCountingGoesOn) {
    inject(1);
    int printed = 0;
    for (int n = 0; n < 22; ++n)
        if (!runOne().empty()) ++printed;
    EXPECT_EQ(printed, 20);
    EXPECT_EQ(vu1CompareTotals().different, 22u);
}

TEST_F(Compare, OneProgramInNIsSampledTheSameWayEveryRun) {
    auto sampled = [this](uint32_t n) {
        resetVu1CompareForTest();
        // Set after the reset, so the interval under test is the one in force when sampling
        // starts.
        vu1CompareInterval = n;
        std::vector<int> chosen;
        for (int k = 0; k < 200; ++k)
            if (vu1Engine().comparePrepare(&unit, micro, data, 1, 0, 0, 0, 0)) chosen.push_back(k);
        return chosen;
    };
    const std::vector<int> first = sampled(10), second = sampled(10);
    EXPECT_EQ(first, second);
    // One in 10 of 200 programs is about 20. The bounds accept 9 to 39, so the choice need not
    // fall on exactly every tenth program.
    EXPECT_GT(first.size(), 8u);
    EXPECT_LT(first.size(), 40u);
    EXPECT_EQ(sampled(1).size(), 200u);
}

// A distance of 4 in the bit pattern still passes and 5 does not. Zeros of opposite sign count as
// close, but 0x00000001 and 0x80000001 do not, although both are tiny.
TEST(CompareWordRule, LastBits) {
    struct Case { uint32_t ours, theirs; bool lastBits; };
    const Case cases[] = {
        {0x3F800000, 0x3F800004, true}, {0x3F800000, 0x3F800005, false}, {0x00000000, 0x80000000, true},
        {0x00000001, 0x80000001, false}, {0xBF800004, 0xBF800000, true},
    };
    for (const Case& c : cases) EXPECT_EQ(vu1WordOnlyInLastBits(c.ours, c.theirs), c.lastBits) << std::hex << c.ours;
}

}  // namespace
