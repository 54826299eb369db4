// Whole microprograms: the transform with its XGKICK packet and data memory, budget cuts that
// resume to the same result, faults, and the exact check.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "tests/support/child_process.h"
#include "tests/vu1/transform_program.h"
#include "tests/vu1/vu_harness.h"

namespace {

using vutest::Harness;

// Several literals below depend on this count: vi3=553 is 513 + 40, and c1e80000 is -29, the last
// vertex's 10 - 39. Change them together.
constexpr uint32_t kCount = 40;

void loadTransform(Harness& h) {
    h.load(kTransformSource);
    fillTransformData(h.data.data(), kCount);
}

// The output buffer starts at quadword 512: first a copy of the tag from quadword 5, then one
// quadword per vertex. The packet is therefore 16 + 40 * 16 = 656 bytes.
TEST(VuProgram, TransformWritesVerticesAndKicksThePacket) {
    Harness h;
    loadTransform(h);
    h.execute();
    ASSERT_FALSE(h.unit.faulted);
    ASSERT_EQ(h.packets.size(), 1u);
    const auto& packet = h.packets[0];
    ASSERT_EQ(packet.size(), 16u + kCount * 16);
    EXPECT_EQ(std::memcmp(packet.data(), h.data.data() + 5 * 16, 16), 0);  // the tag
    for (uint32_t n = 0; n < kCount; ++n) {
        SCOPED_TRACE(n);
        // For n = 0 this is byte 8208, quadword 513. Positions are scaled by 16, so vertex 0 has x
        // = 80 and y = 160.
        const uint32_t at = 512 * 16 + 16 + n * 16;
        EXPECT_EQ(static_cast<int32_t>(h.word(at)), static_cast<int32_t>(n + 5) * 16);
        EXPECT_EQ(static_cast<int32_t>(h.word(at + 4)), (10 - static_cast<int32_t>(n)) * 16);
        EXPECT_EQ(h.word(at + 8), 256u);
        EXPECT_EQ(std::memcmp(packet.data() + 16 + n * 16, h.data.data() + at, 16), 0);
    }
    EXPECT_EQ(h.unit.vi[1], 0u);
    // The output pointer stops one past the last vertex, which is in quadword 552.
    EXPECT_EQ(h.unit.vi[3], 513u + kCount);
    EXPECT_FALSE(h.unit.pipelineBusy());
}

// An uncut run supplies the reference. Each budget then runs the same program in slices, and
// cycles, memory, packets, registers and flags must all match, so a cut may neither cost a cycle
// nor lose a queued write.
TEST(VuProgram, BudgetCutsResumeToTheUncutResult) {
    Harness whole;
    loadTransform(whole);
    whole.execute();
    ASSERT_EQ(whole.packets.size(), 1u);
    const uint32_t endPc = whole.unit.pc;
    for (uint32_t budget : {1u, 3u, 7u, 37u}) {
        SCOPED_TRACE(budget);
        Harness cut;
        loadTransform(cut);
        cut.execute(0, budget);
        int calls = 1;
        // The pc alone does not prove the end: it can already match while results are queued or
        // the E bit's delay slot is still to run. The cap on calls turns a program that never
        // finishes into failed comparisons instead of a hang.
        while (!(cut.unit.pc == endPc && !cut.unit.pipelineBusy() && !cut.unit.eBitPending) && calls < 100000) {
            cut.resume(budget);
            ++calls;
        }
        // Guards the test itself: if one call were enough, the budget would have cut nothing.
        EXPECT_GT(calls, 1);
        EXPECT_EQ(cut.unit.cycle, whole.unit.cycle);
        EXPECT_EQ(cut.data, whole.data);
        EXPECT_EQ(cut.packets, whole.packets);
        // memcmp compares the registers bit by bit, so -0 differs from +0 and equal NaN patterns
        // match.
        EXPECT_EQ(std::memcmp(cut.unit.vf, whole.unit.vf, sizeof cut.unit.vf), 0);
        EXPECT_EQ(std::memcmp(cut.unit.vi, whole.unit.vi, sizeof cut.unit.vi), 0);
        EXPECT_EQ(cut.unit.statusFlag, whole.unit.statusFlag);
        EXPECT_EQ(cut.unit.macFlag, whole.unit.macFlag);
    }
}

TEST(VuProgram, ReservedWordFaultsWithoutDrainUntilTheNextExecute) {
    Harness h;
    h.load("mul.x vf1, vf2, vf3 | nop\nnop | iaddiu vi1, vi0, 1\nnop | nop");
    // The assembler has no name for a reserved word: write one in place of pair 2's upper word.
    const uint32_t reserved = 0x00000030u;
    // A pair takes 8 bytes with the lower word first, so the upper word of pair 2 is at byte 20.
    // The pair's own address is 0x10, the pc in the expected message, and with one pair issued per
    // cycle it is reached at cycle 2.
    std::memcpy(h.micro.data() + 2 * 8 + 4, &reserved, 4);
    h.setVf(2, 2.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(3, 3.0f, 0.0f, 0.0f, 0.0f);
    testing::internal::CaptureStderr();
    h.execute();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(h.unit.faulted);
    EXPECT_NE(err.find("[VU1 reserved upper] cycle=2 pc=0x10 instruction=0x30\n"), std::string::npos) << err;
    EXPECT_TRUE(h.unit.pipelineBusy());  // no drain: the MUL's write is still queued
    const uint64_t cycle = h.unit.cycle;
    h.resume();
    EXPECT_EQ(h.unit.cycle, cycle);  // a resume after a fault runs nothing
    // A new execute, unlike a resume, clears the fault. The pc ends at 16, after the E-bit pair
    // and its delay slot.
    h.load("nop[e] | nop\nnop | nop");
    h.execute();
    EXPECT_FALSE(h.unit.faulted);
    EXPECT_EQ(h.unit.pc, 16u);
}

TEST(VuProgram, FullQueueIsAFaultAndTheRunStops) {
    // One pair per cycle cannot fill the flag queue; nine CLIP judgements in one cycle do.
    VuUnit u(1);
    // The unit is used without a program, so its cycle stays at 0 and no judgement leaves the
    // queue between pushes. Eight fit, and the ninth raises the fault.
    for (int n = 0; n < 8; ++n) u.pushClip(1);
    EXPECT_FALSE(u.faulted);
    testing::internal::CaptureStderr();
    u.pushClip(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(u.faulted);
    EXPECT_NE(err.find("[VU1 reserved upper] cycle=0 pc=0x0 instruction=0xfffffffd"), std::string::npos) << err;
}

// Runs the body in a child process, so the toggles, counters and fast engine it sets cannot leak
// into other tests. Only text comes back, which is why the bodies print their results and the
// parent judges the output.
std::string runCapturingStdout(const std::map<std::string, const char*>& env, const std::function<void()>& body) {
    const auto result = testing_support::runInChild(env, [&] {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

// Runs the transform twice and prints what the unit kept.
void twoTransforms() {
    // Each run has its own Harness, while the check's counters belong to the process and add up.
    // After two checked runs and two unchecked ones, equal therefore still reads 2.
    Harness h;
    loadTransform(h);
    h.execute();
    Harness again;
    loadTransform(again);
    again.execute();
    const Vu1ExactCheckCounts counts = vu1ExactCheckCounts();
    std::printf("packets=%zu equal=%u different=%u vi3=%u\n", h.packets.size() + again.packets.size(),
                counts.equalPrograms, counts.differentPrograms, h.unit.vi[3]);
}

TEST(VuExactCheck, F6TogglesAndTheSelfComparisonKeepsTheInterpretersResult) {
    const std::string out = runCapturingStdout({{"GVR_VU1VERIFICA", nullptr}}, [] {
        toggleVu1ExactCheck();
        twoTransforms();
        toggleVu1ExactCheck();
        twoTransforms();  // off again: counted no further, packets to the harness again
    });
    EXPECT_NE(out.find("[gvr] F6: VU1 exact check on: the exact interpreter draws and the fast one is compared "
                       "with it (slow; F6 again to stop)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[gvr] F6: VU1 exact check off: the fast way again\n"), std::string::npos);
    // No fast engine is installed in this child, so the check has only the interpreter to compare
    // against.
    const std::string self = "compared with a second run of itself";
    ASSERT_NE(out.find(self), std::string::npos);
    // The first and last match being the same position means that the text occurs exactly once.
    EXPECT_EQ(out.find(self), out.rfind(self));  // said once, not per program
    EXPECT_EQ(out.find("DIFFERENZA"), std::string::npos);
    // Checked programs send their packets to PATH1 (nowhere here) and keep the exact results.
    EXPECT_NE(out.find("packets=0 equal=2 different=0 vi3=553"), std::string::npos) << out;
    EXPECT_NE(out.find("packets=2 equal=2 different=0 vi3=553"), std::string::npos) << out;
}

TEST(VuExactCheck, ACutProgramKeepsTheInterpretersQueuedStateForTheNextMscnt) {
    const std::string out = runCapturingStdout({{"GVR_VU1VERIFICA", nullptr}}, [] {
        // The reference has to run before the toggle, so that it is an unchecked run.
        Harness whole;
        loadTransform(whole);
        whole.execute();
        toggleVu1ExactCheck();
        Harness cut;
        loadTransform(cut);
        // Five cycles per call leave results in the pipeline at the cuts. The checker must keep
        // that queued state in the unit, or the next resume would go on from incomplete registers.
        cut.execute(0, 5);
        int calls = 1;
        while (!(cut.unit.pc == whole.unit.pc && !cut.unit.pipelineBusy()) && calls < 10000) {
            cut.resume(5);
            ++calls;
        }
        // Packets are left out of the comparison because checked programs do not send theirs to
        // the harness.
        std::printf("same=%d calls>1=%d\n",
                    cut.data == whole.data && std::memcmp(cut.unit.vf, whole.unit.vf, sizeof cut.unit.vf) == 0 &&
                        std::memcmp(cut.unit.vi, whole.unit.vi, sizeof cut.unit.vi) == 0 &&
                        cut.unit.cycle == whole.unit.cycle,
                    calls > 1);
    });
    EXPECT_NE(out.find("same=1 calls>1=1"), std::string::npos) << out;
    EXPECT_EQ(out.find("DIFFERENZA"), std::string::npos) << out;
}

// Stand-ins for a fast engine: the interpreter again, then one deliberate fault.
enum class FakeFault { Decline, Vf3y, ExtraPackets, Data };
// A global because the engine is installed as a plain function, with no argument to carry the
// chosen fault. Set it before running a program.
FakeFault fakeFault;

bool fakeFastEngine(VuUnit& unit, const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t, PS2Memory*) {
    // A declined program is counted neither as equal nor as different, hence the 0, 0 in its case.
    if (fakeFault == FakeFault::Decline) return false;
    unit.runInterpreter(micro, microSize, kVu1CycleBudget);
    switch (fakeFault) {
        // With the transform, -29 becomes -28, which is c1e80000 against c1e00000. The "vf 31" in
        // the expected line means register 3, lane 1.
        case FakeFault::Vf3y: unit.vf[3][1] += 1.0f; break;
        case FakeFault::ExtraPackets:
            // Needs a program that has already kicked a packet, since front() of an empty list is
            // undefined. The transform kicks one, so the list ends up with three.
            unit.packetCapture->push_back(unit.packetCapture->front());
            unit.packetCapture->push_back(unit.packetCapture->front());
            break;
        // This changes 16 words, yet one line is expected, naming the first of them at byte 256.
        case FakeFault::Data: std::memset(data + 0x100, 0xEE, 64); break;
        default: break;
    }
    return true;
}

TEST(VuExactCheck, DifferencesOfAFastEngineAreReportedAndTheInterpreterKept) {
    const struct {
        FakeFault fault;
        const char* line;  // expected difference line, or null for none
        uint32_t equal, different;
    } cases[] = {
        {FakeFault::Decline, nullptr, 0, 0},
        {FakeFault::Vf3y, "[gvr] VU1 DIFFERENZA ingresso 0x0: vf 31: interprete c1e80000, veloce c1e00000\n", 0, 1},
        {FakeFault::ExtraPackets, "[gvr] VU1 DIFFERENZA ingresso 0x0: pacchetti 3: interprete 00000001, veloce 00000000\n", 0, 1},
        {FakeFault::Data, "[gvr] VU1 DIFFERENZA ingresso 0x0: dati 256: interprete 00000000, veloce eeeeeeee\n", 0, 1},
    };
    // The transform leaves vf3.y = -29 (the last vertex) and 0 in the word at 0x100 (vertex 0's x).
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        const std::string out = runCapturingStdout({{"GVR_VU1VERIFICA", nullptr}}, [&] {
            fakeFault = c.fault;
            setVu1FastEngine(fakeFastEngine);
            // Requests the check directly, without the F6 toggle.
            vu1ExactCheckRequested = 1;
            Harness h;
            loadTransform(h);
            h.execute();
            const Vu1ExactCheckCounts counts = vu1ExactCheckCounts();
            std::printf("equal=%u different=%u vf3y=%08x data=%08x\n", counts.equalPrograms, counts.differentPrograms,
                        vutest::bits(h.unit.vf[3][1]), h.word(0x100));
        });
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_EQ(out.find("DIFFERENZA"), out.rfind("DIFFERENZA")) << out;  // one line only
        } else {
            EXPECT_EQ(out.find("DIFFERENZA"), std::string::npos) << out;
        }
        char counts[96];
        // The register and data values are the same for all four cases: whatever the fast engine
        // did to its results, the unit and memory must end with the interpreter's.
        std::snprintf(counts, sizeof counts, "equal=%u different=%u vf3y=c1e80000 data=00000000", c.equal, c.different);
        EXPECT_NE(out.find(counts), std::string::npos) << out;
    }
}

TEST(VuExactCheck, DifferenceLinesStopAt120AndEvery2000ProgramsASummary) {
    const std::string out = runCapturingStdout({{"GVR_VU1VERIFICA", nullptr}}, [] {
        fakeFault = FakeFault::Vf3y;
        setVu1FastEngine(fakeFastEngine);
        vu1ExactCheckRequested = 1;
        Harness h;
        // Two pairs are enough, since the fake engine alters vf3.y whatever the program does, and
        // they keep 2000 runs short.
        h.load("nop[e] | nop\nnop | nop");
        for (int n = 0; n < 2000; ++n) h.execute();
        std::printf("lines=%d\n", vu1ExactCheckCounts().differenceLines);
    });
    size_t printed = 0;
    for (size_t at = out.find("DIFFERENZA"); at != std::string::npos; at = out.find("DIFFERENZA", at + 1)) ++printed;
    // Printing stops at 120 lines while the counter goes on to 2000. The summary line does not
    // contain the searched word, so it does not disturb this count.
    EXPECT_EQ(printed, 120u);
    EXPECT_NE(out.find("lines=2000"), std::string::npos) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    EXPECT_NE(out.find("[gvr] VU1 verifica: 0 programmi uguali, 2000 diversi\n"), std::string::npos);
}

std::string runCommand(const std::string& command);

// GVR_VU1VERIFICA is read once per process, so each setting runs in a fresh process of this
// test program.
TEST(VuExactCheckChild, TwoTransforms) {
    // This is only the payload for the child processes. In a normal run of the test program the
    // variable is absent and the test skips itself.
    if (std::getenv("GVR_VU1_TEST_CHILD") == nullptr) GTEST_SKIP() << "run by EnvironmentSwitch";
    twoTransforms();
}

std::string runFreshProcess(const std::string& environment) {
    // The pid must be this process's own number: /proc/self/exe would be resolved inside the shell
    // that popen starts and name the shell. The environment text goes in front of the command
    // unquoted, so it must be a valid shell assignment without spaces. 2>&1 brings stderr into the
    // captured text too.
    const std::string command = environment + " GVR_VU1_TEST_CHILD=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=VuExactCheckChild.TwoTransforms 2>&1";
    return runCommand(command);
}

std::string runCommand(const std::string& command) {
    std::string out;
    // If popen fails the result is an empty string, which fails the callers' searches. The exit
    // status is not passed on, so callers judge by the text alone.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

TEST(VuExactCheck, EnvironmentSwitchChecksFromTheFirstProgramOrAfterItsSeconds) {
    // With 0 both programs are checked. With 30 the check would start only after 30 seconds, and
    // the child is done long before that, so its packets reach the harness and nothing is counted.
    const std::string now = runFreshProcess("GVR_VU1VERIFICA=0");
    EXPECT_NE(now.find("packets=0 equal=2 different=0"), std::string::npos) << now;
    const std::string later = runFreshProcess("GVR_VU1VERIFICA=30");
    EXPECT_NE(later.find("packets=2 equal=0 different=0"), std::string::npos) << later;
}

TEST(VuXgkick, DumpIsWrittenOnceAtTheFirstCompletedKick) {
    // The pid keeps test processes that run at the same time from sharing a file, and removing any
    // old one first means that a file found later came from this child.
    const std::string path = testing::TempDir() + "vu1dump_" + std::to_string(getpid()) + ".bin";
    std::remove(path.c_str());
    const std::string out = runFreshProcess("GVR_VU1DUMP=" + path);
    EXPECT_NE(out.find("[gvr] VU1 copiata: pc=0xc8 kick=0x2000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("copiata"), out.rfind("copiata"));  // two programs kicked, one dump
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Larger than the expected 16968 bytes, so a dump with extra content shows up as a wrong size
    // instead of being cut to fit.
    std::vector<uint8_t> bytes(20000);
    const size_t size = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::remove(path.c_str());
    // Data memory, the VF and VI registers, pc and the kick address; no guest memory bound, so
    // no micro memory.
    ASSERT_EQ(size, 16384u + 512 + 64 + 8);
    uint32_t vi4, pc;
    // The VI registers follow 16384 bytes of data memory and 512 of VF registers, four bytes each.
    // vi4 holds the kick address in quadwords: 512 * 16 is the 0x2000 in the message.
    std::memcpy(&vi4, bytes.data() + 16384 + 512 + 4 * 4, 4);
    std::memcpy(&pc, bytes.data() + 16384 + 576, 4);
    EXPECT_EQ(vi4, 512u);
    EXPECT_EQ(pc, 0xC8u);  // the packet completes in the drain after the end
}

}  // namespace
