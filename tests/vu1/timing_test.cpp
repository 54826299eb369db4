// Pipeline timing of the exact interpreter: stalls and latencies, the VI branch bypass, the
// halves' hazards on one VF register, E/D/T stops and delay slots, pc wrap, Q latency, XGKICK
// timing and its packet forms.
#include <cstdio>
#include <utility>

#include "tests/vu1/vu_harness.h"

namespace {

using vutest::bits;
using vutest::Harness;

uint64_t cyclesOf(const std::string& source) {
    Harness h;
    h.setVf(2, 1.0f, 2.0f, 3.0f, 4.0f);
    h.setVf(3, 1.0f, 1.0f, 1.0f, 1.0f);
    h.load(source);
    h.execute();
    EXPECT_FALSE(h.unit.faulted);
    return h.unit.cycle;
}

TEST(VuTiming, HandTimedStallAndDrain) {
    // MUL at 0; MADD needs vf1 (ready at 4): stalls 3 cycles, issues at 4; E at 5, its delay
    // slot at 6; the drain waits for the MADD's result and flags, due at 8.
    EXPECT_EQ(cyclesOf("mul.xyzw vf1, vf2, vf3 | nop\nmadd.xyzw vf4, vf1, vf3 | nop\nnop[e] | nop\nnop | nop"), 8u);
    // The same pair without the dependency issues at once.
    EXPECT_EQ(cyclesOf("mul.xyzw vf1, vf2, vf3 | nop\nmadd.xyzw vf4, vf5, vf3 | nop\nnop[e] | nop\nnop | nop"), 5u);
    // An ACC result is readable by the next pair.
    EXPECT_EQ(cyclesOf("mula.xyzw acc, vf2, vf3 | nop\nmadd.xyzw vf4, vf2, vf3 | nop\nnop[e] | nop\nnop | nop"), 5u);
    // A DIV while another is pending waits for it (7 cycles); WAITQ without a pending Q does not.
    EXPECT_EQ(cyclesOf("nop | div q, vf2x, vf3x\nnop | div q, vf2y, vf3x\nnop[e] | nop\nnop | nop"), 14u);
    EXPECT_EQ(cyclesOf("nop | waitq\nnop[e] | nop\nnop | nop"), 3u);
}

TEST(VuTiming, ResultsBecomeVisibleAfterTheirLatency) {
    Harness h;
    h.setVf(2, 6.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(3, 2.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(4, 5.0f, 0.0f, 0.0f, 0.0f);
    h.load(R"(
        nop                  | div q, vf2x, vf3x
        mulq.x vf1, vf4, q   | nop           # Q is still 1.0
        nop                  | waitq
        mulq.x vf5, vf4, q   | nop           # Q is 3.0
        nop[e]               | nop
        nop                  | nop
    )");
    h.execute();
    EXPECT_EQ(h.vf(1, 0), bits(5.0f));
    EXPECT_EQ(h.vf(5, 0), bits(15.0f));
}

TEST(VuTiming, BranchAfterIntegerOpSeesTheOldValue) {
    Harness h;
    h.load(R"(
            nop    | iaddiu vi3, vi0, 5
            nop    | ibne vi3, vi0, taken    # compares the old vi3 (0): not taken
            nop    | iadd vi5, vi3, vi0      # a non-branch reader sees 5
            nop    | iaddiu vi4, vi0, 1
            nop[e] | nop
            nop    | nop
    taken:  nop    | iaddiu vi4, vi0, 2
            nop[e] | nop
            nop    | nop
    )");
    h.execute();
    EXPECT_EQ(h.unit.vi[4], 1u);
    EXPECT_EQ(h.unit.vi[5], 5u);
}

TEST(VuTiming, HalvesSharingOneVfRegister) {
    Harness h;
    h.setVf(2, 1.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(3, 2.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(4, 9.0f, 0.0f, 0.0f, 0.0f);
    h.setVf(5, 7.0f, 0.0f, 0.0f, 0.0f);
    h.load(R"(
        add.x vf5, vf2, vf3 | move.x vf6, vf5    # MOVE copies vf5 from before the pair
        add.x vf7, vf2, vf3 | move.x vf7, vf4    # both write vf7: the upper half's value stands
        nop[e]              | nop
        nop                 | nop
    )");
    h.execute();
    EXPECT_EQ(h.vf(6, 0), bits(7.0f));
    EXPECT_EQ(h.vf(5, 0), bits(3.0f));
    EXPECT_EQ(h.vf(7, 0), bits(3.0f));
}

TEST(VuTiming, EndAndStopBits) {
    struct Case {
        const char* name;
        const char* source;
        bool dEnable;
        uint32_t wantPc;
        uint32_t wantVi1;  // bits of the pairs that ran: 1 first, 2 second, 4 third, 8 target
        bool dStop;
        bool tEnable = false, tStop = false;
    };
    const Case cases[] = {
        {"E runs its delay slot", "nop[e] | iaddiu vi1, vi1, 1\nnop | iaddiu vi1, vi1, 2\nnop | iaddiu vi1, vi1, 4",
         false, 16, 3, false},
        {"D stops after its pair", "nop[d] | iaddiu vi1, vi1, 1\nnop | iaddiu vi1, vi1, 2", true, 8, 1, true},
        {"D wins over E", "nop[de] | iaddiu vi1, vi1, 1\nnop | iaddiu vi1, vi1, 2", true, 8, 1, true},
        {"D without enable does nothing",
         "nop[d] | iaddiu vi1, vi1, 1\nnop[e] | iaddiu vi1, vi1, 2\nnop | iaddiu vi1, vi1, 4", false, 24, 7, false},
        {"D on a branch stops after the delay slot at the target",
         "nop[d] | b t\nnop | iaddiu vi1, vi1, 2\nnop | iaddiu vi1, vi1, 4\nt: nop | iaddiu vi1, vi1, 8", true, 24, 2,
         true},
        {"T stops like D, with its own bit", "nop[t] | iaddiu vi1, vi1, 1\nnop | iaddiu vi1, vi1, 2", false, 8, 1, false,
         true, true},
        {"T on a taken jump stops after the delay slot",
         "nop[t] | jr vi2\nnop | iaddiu vi1, vi1, 2\nnop | iaddiu vi1, vi1, 4\nnop | iaddiu vi1, vi1, 8", false, 24, 2,
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.load(c.source);
        h.unit.dBitEnable = c.dEnable;
        h.unit.tBitEnable = c.tEnable;
        h.unit.vi[2] = 3;  // jump target: pair 3
        h.execute();
        EXPECT_EQ(h.unit.pc, c.wantPc);
        EXPECT_EQ(h.unit.vi[1], c.wantVi1);
        EXPECT_EQ(h.unit.dBitStop, c.dStop);
        EXPECT_EQ(h.unit.tBitStop, c.tStop);
        EXPECT_FALSE(h.unit.pipelineBusy());
    }
}

TEST(VuTiming, PcWrapsAtTheEndOfMicroMemory) {
    Harness h;
    h.load("nop | iaddiu vi1, vi0, 7", 2047);
    h.load("nop[e] | iaddiu vi2, vi0, 1\nnop | nop");
    h.execute(0x3FF8);
    EXPECT_EQ(h.unit.vi[1], 7u);
    EXPECT_EQ(h.unit.vi[2], 1u);
    EXPECT_EQ(h.unit.pc, 16u);
}

TEST(VuTiming, TheYoungestQueuedWriteWins) {
    // ILW (latency 4) then IADDIU (latency 1) to vi3: the younger lands first, and the older is
    // dropped when it falls due because its tag is no longer the newest.
    Harness h;
    h.putQuad(0, 77, 0, 0, 0);
    h.load("nop | ilw.x vi3, 0(vi0)\nnop | iaddiu vi3, vi0, 9\nnop[e] | nop\nnop | nop");
    h.execute();
    EXPECT_EQ(h.unit.vi[3], 9u);
}

TEST(VuTiming, FssetInTheSamePairTakesTheStatusUpdate) {
    Harness h;
    h.unit.statusFlag = 0x002;  // S from before
    h.setVf(2, 0.0f, 0.0f, 0.0f, 0.0f);
    h.load("add.x vf1, vf2, vf2 | fsset 0xfc0\nnop[e] | nop\nnop | nop");
    h.execute();
    EXPECT_EQ(h.unit.macFlag, 0x0008u);      // the ADD's MAC still lands
    EXPECT_EQ(h.unit.statusFlag, 0xFC2u);    // low bits untouched, sticky bits from FSSET
}

TEST(VuTiming, LoiClampsItsImmediate) {
    for (const auto& [imm, want] : {std::pair{0x7F800000u, 0x7F7FFFFFu}, std::pair{0x00000001u, 0u},
                                    std::pair{0x80000001u, 0x80000000u}, std::pair{0x3FC00000u, 0x3FC00000u}}) {
        Harness h;
        char text[64];
        std::snprintf(text, sizeof text, "nop | loi 0x%08x\nnop[e] | nop\nnop | nop", imm);
        h.load(text);
        h.execute();
        EXPECT_EQ(bits(h.unit.i), want);
    }
}

// A GIF tag's low doubleword: NLOOP, EOP, FLG, NREG.
uint64_t gifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
    return nloop | (uint64_t{eop} << 15) | (uint64_t{flg} << 58) | (uint64_t{nreg} << 60);
}

void putTag(Harness& h, uint32_t address, uint64_t tag) {
    h.putQuad(address, static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), 0x5, 0);
}

TEST(VuXgkick, OneQuadwordPerTwoCycles) {
    // A tag and three data quadwords arrive at the seventh cycle step after the kick.
    for (uint32_t budget : {6u, 7u}) {
        SCOPED_TRACE(budget);
        Harness h;
        putTag(h, 0, gifTag(3, true, 0, 1));
        h.load("nop | xgkick vi0\nnop | nop\nnop | nop\nnop | nop\nnop | nop\nnop | nop\nnop | nop\nnop | nop");
        h.execute(0, budget);
        EXPECT_EQ(h.packets.size(), budget == 7 ? 1u : 0u);
        EXPECT_EQ(h.unit.xgkickActive, budget == 7 ? 0 : 1);
        h.resume(1);  // the transfer goes on where the budget cut it
        ASSERT_EQ(h.packets.size(), 1u);
        EXPECT_EQ(h.packets[0].size(), 64u);
    }
    // An empty tag with EOP is delivered at the first step.
    Harness h;
    putTag(h, 0, gifTag(0, true, 0, 1));
    h.load("nop | xgkick vi0\nnop | nop");
    h.execute(0, 1);
    EXPECT_EQ(h.packets.size(), 1u);
}

TEST(VuXgkick, PacketForms) {
    struct Case {
        const char* name;
        uint32_t kickQuad;
        uint64_t tags[2];  // at the kick address and at the next tag position
        uint32_t secondTagAt;
        size_t wantSize;   // 0: fault, no packet
    };
    const Case cases[] = {
        {"REGLIST 3 x 1 register rounds 24 data bytes up to 32", 0, {gifTag(3, true, 1, 1), 0}, 0, 48},
        {"IMAGE counts NLOOP quadwords", 0, {gifTag(2, true, 2, 0), 0}, 0, 48},
        {"PACKED NREG 0 means 16 registers", 0, {gifTag(1, true, 0, 0), 0}, 0, 16 + 256},
        {"a tag without EOP is followed by the next tag", 0, {gifTag(1, false, 0, 1), gifTag(0, true, 0, 1)}, 0x20,
         48},
        {"a packet starting at the last quadword wraps to address 0", 0x3FF, {gifTag(1, true, 0, 1), 0}, 0, 32},
        {"a packet larger than 64 KB faults", 0, {gifTag(0x7FFF, true, 0, 0), 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        putTag(h, c.kickQuad * 16, c.tags[0]);
        if (c.secondTagAt) putTag(h, c.secondTagAt, c.tags[1]);
        if (c.kickQuad == 0x3FF) h.putQuad(0, 0xAB, 0xCD, 0xEF, 0x12);
        h.unit.vi[1] = c.kickQuad;
        h.load("nop | xgkick vi1\nnop[e] | nop\nnop | nop");
        h.execute();
        if (c.wantSize == 0) {
            EXPECT_TRUE(h.unit.faulted);
            EXPECT_TRUE(h.packets.empty());
            continue;
        }
        ASSERT_EQ(h.packets.size(), 1u);
        EXPECT_EQ(h.packets[0].size(), c.wantSize);
        if (c.kickQuad == 0x3FF) {
            EXPECT_EQ(h.packets[0][16], 0xAB);
        }
    }
}

TEST(VuXgkick, ASecondKickWaitsForTheFirstTransfer) {
    Harness h;
    putTag(h, 0, gifTag(3, true, 0, 1));
    putTag(h, 0x100, gifTag(0, true, 0, 1));
    h.unit.vi[2] = 0x10;
    h.load("nop | xgkick vi0\nnop | xgkick vi2\nnop[e] | nop\nnop | nop");
    h.execute();
    ASSERT_EQ(h.packets.size(), 2u);
    EXPECT_EQ(h.packets[0].size(), 64u);
    EXPECT_EQ(h.packets[1].size(), 16u);
    // First kick at 0, its packet at step 7; the second kick issues at 7, delivers at 8.
    EXPECT_EQ(h.unit.cycle, 10u);
}

}  // namespace
