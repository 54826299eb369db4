// Instruction analysis: operand sets, ACC and VI masks, units and latencies, reserved forms
// per unit, the hazard fields, and the decoded-pair cache's key.
#include "runtime/ps2_memory.h"
#include "tests/vu1/vu_harness.h"

namespace {

// Checks what the VU analysis derives from single instruction words, then from decoded pairs, and
// last when the pair cache decodes again. Most words come from assembler text through the two
// helpers here, while reserved forms are given as raw hex. Results are compared with hand-written
// tables, one row per instruction, with the text as the trace. The cache test depends on its order
// of steps, since each fetch builds on the state the one before left in the unit.
uint32_t upperWord(const char* text) {
    uint32_t w = 0;
    std::string error;
    // EXPECT, because gtest's ASSERT macros need a void function. Text that fails to assemble is
    // reported and the test goes on with whatever w holds.
    EXPECT_TRUE(vuasm::assembleUpper(text, w, &error)) << error;
    return w;
}
uint32_t lowerWord(const char* text) {
    uint32_t w = 0;
    std::string error;
    EXPECT_TRUE(vuasm::assembleLower(text, w, &error)) << error;
    return w;
}

// Lane masks are x = 8, y = 4, z = 2, w = 1, so .xyz is 14 and .xy is 12.
TEST(VuAnalysis, UpperOperands) {
    struct Case {
        const char* text;
        uint8_t readCount, reg0, mask0, reg1, mask1, writeReg, writeMask, accRead, accWrite;
        uint8_t writesClip;
    };
    // A register read twice takes one entry with its masks joined: clipw.xyz vf4, vf4w reads xyz
    // (14) and w (1), giving a count of 1 and mask 15. An operand with no lanes read takes no
    // entry, which is why mulax with dest 0 lists vf3 first.
    const Case cases[] = {
        {"mulax acc, vf2, vf3x", 1, 3, 8, 0, 0, 0, 0, 0, 0, 0},  // dest 0: ft lane x only, no ACC write
        {"clipw.xyz vf4, vf4w", 1, 4, 15, 0, 0, 0, 0, 0, 0, 1},
        {"add.xyz vf5, vf5, vf5", 1, 5, 14, 0, 0, 5, 14, 0, 0, 0},
        {"maddw.xy vf1, vf2, vf3w", 2, 2, 12, 3, 1, 1, 12, 12, 0, 0},
        {"opmula.xyz acc, vf1, vf2", 2, 1, 14, 2, 14, 0, 0, 0, 14, 0},
        // The outer products read x, y and z of both operands whatever the dest mask.
        {"opmula.x acc, vf1, vf2", 2, 1, 14, 2, 14, 0, 0, 0, 8, 0},
        {"opmsub.y vf3, vf1, vf2", 2, 1, 14, 2, 14, 3, 4, 4, 0, 0},
        {"ftoi4.xyzw vf6, vf7", 1, 7, 15, 0, 0, 6, 15, 0, 0, 0},
        {"add.x vf0, vf1, vf2", 2, 1, 8, 2, 8, 0, 0, 0, 0, 0},  // VF0 is never a write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VuOperandInfo info;
        analyseVuUpper(info, upperWord(c.text));
        const VuOperandSet& o = info.operands;
        EXPECT_EQ(o.readCount, c.readCount);
        EXPECT_EQ(o.readReg[0], c.reg0);
        EXPECT_EQ(o.readMask[0], c.mask0);
        // The second entry is compared just when the row has two reads; the zeros in the other
        // rows are fillers and are not checked.
        if (c.readCount > 1) {
            EXPECT_EQ(o.readReg[1], c.reg1);
            EXPECT_EQ(o.readMask[1], c.mask1);
        }
        EXPECT_EQ(o.writeReg, c.writeReg);
        EXPECT_EQ(o.writeMask, c.writeMask);
        EXPECT_EQ(info.accReadMask, c.accRead);
        EXPECT_EQ(info.accWriteMask, c.accWrite);
        EXPECT_EQ(info.writesClip, c.writesClip);
        EXPECT_EQ(info.unit, kVuUnitFmac);
        EXPECT_EQ(info.latency, 4);
    }
    VuOperandInfo info;
    analyseVuUpper(info, 0x00000030u);  // first table 0x30
    EXPECT_TRUE(info.reserved);
    // Second table codes are bits 10-6 times 4 plus bits 1-0: 0x33C has 12 and 0, giving 48, and
    // 0x2BF has 10 and 3, giving 0x2B.
    analyseVuUpper(info, 0x0000033Cu);  // second table code 48: no operands, not reserved
    // info still holds the reserved result from the call before, so this also shows that the
    // analysis clears the flag.
    EXPECT_FALSE(info.reserved);
    analyseVuUpper(info, 0x000002BFu);  // second table code 0x2B
    EXPECT_TRUE(info.reserved);
}

// VI masks have one bit per register number, so reading vi1 and vi2 gives (1 << 1) | (1 << 2) = 6.
TEST(VuAnalysis, LowerUnitsLatenciesAndMasks) {
    struct Case {
        const char* text;
        uint8_t unit, latency, viLatency;
        uint16_t viRead, viWrite;
        uint8_t viBypass, waitQ, waitP;
    };
    // latency and viLatency differ when one instruction has two results: lqi gives its VF value
    // after 4 cycles and the stepped pointer after 1. viBypass does not follow from viWrite: bal
    // and fcand write a VI register with it clear, and iadd to vi0 has it set with no write
    // recorded.
    const Case cases[] = {
        {"lqi.xyzw vf1, (vi2++)", 2, 4, 1, 1 << 2, 1 << 2, 1, 0, 0},
        {"sq.xyzw vf1, 0(vi3)", 2, 1, 0, 1 << 3, 0, 0, 0, 0},
        {"iaddiu vi3, vi4, 1", 5, 1, 0, 1 << 4, 1 << 3, 1, 0, 0},
        {"ibne vi1, vi2, 0", 6, 0, 0, (1 << 1) | (1 << 2), 0, 0, 0, 0},
        {"bal vi15, 0", 6, 1, 0, 0, 1 << 15, 0, 0, 0},
        {"fcand vi1, 1", 5, 1, 0, 0, 1 << 1, 0, 0, 0},
        {"div q, vf1x, vf2y", 3, 7, 0, 0, 0, 0, 0, 0},
        {"rsqrt q, vf1x, vf2y", 3, 13, 0, 0, 0, 0, 0, 0},
        {"waitq", 3, 0, 0, 0, 0, 0, 1, 0},
        {"waitp", 4, 0, 0, 0, 0, 0, 0, 1},
        {"esin p, vf1x", 4, 29, 0, 0, 0, 0, 0, 0},
        {"eatan p, vf1x", 4, 54, 0, 0, 0, 0, 0, 0},
        {"eexp p, vf1x", 4, 44, 0, 0, 0, 0, 0, 0},
        {"ersqrt p, vf1x", 4, 18, 0, 0, 0, 0, 0, 0},
        {"xgkick vi5", 7, 2, 0, 1 << 5, 0, 0, 0, 0},
        {"iadd vi0, vi1, vi2", 5, 1, 0, (1 << 1) | (1 << 2), 0, 1, 0, 0},  // VI0 never recorded
    };
    VuUnit unit(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VuOperandInfo info;
        analyseVuLower(info, unit, lowerWord(c.text));
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_EQ(info.latency, c.latency);
        EXPECT_EQ(info.viLatency, c.viLatency);
        EXPECT_EQ(info.viReadMask, c.viRead);
        EXPECT_EQ(info.viWriteMask, c.viWrite);
        EXPECT_EQ(info.viBypass, c.viBypass);
        EXPECT_EQ(info.waitQ, c.waitQ);
        EXPECT_EQ(info.waitP, c.waitP);
        EXPECT_FALSE(info.reserved);
    }
    // Reserved lower forms, on both units.
    // Opcode 0x41, funct 0x33, extended codes 0x32, 0x77 (no EFU operation there) and 0x7F.
    for (uint32_t w : {0x82000000u, 0x80000033u, 0x8000033Eu, 0x8000077Fu, 0x800007FFu}) {
        SCOPED_TRACE(w);
        VuOperandInfo info;
        // The extended code is built as in the upper table: 0x8000033E has 12 in bits 10-6 and 2
        // in bits 1-0, so 12 * 4 + 2 = 0x32.
        analyseVuLower(info, unit, w);
        EXPECT_TRUE(info.reserved);
    }
}

TEST(VuAnalysis, PairHazardsAndTheIBit) {
    VuUnit unit(1);
    // Assembles one pair and decodes it at pc 0. The result is returned by value, as the image
    // lives only inside the lambda.
    auto decode = [&](const char* source) {
        const vuasm::Program p = vuasm::assemble(source);
        EXPECT_TRUE(p.ok()) << p.error;
        const auto image = p.image();
        VuDecodedInstruction d;
        decodeVuInstructionPair(d, unit, image.data(), 0);
        return d;
    };
    VuDecodedInstruction d = decode("add.x vf5, vf2, vf3 | move.x vf6, vf5");
    // The upper half writes vf5 and the lower half reads it in the same pair.
    EXPECT_EQ(d.hazardReg, 5);
    EXPECT_EQ(d.sharedDestReg, 0);
    d = decode("add.x vf5, vf2, vf3 | move.x vf5, vf4");
    // A lower half that writes the upper's destination counts as a hazard too, even without
    // reading it; sharedDestReg tells this case from the read.
    EXPECT_EQ(d.hazardReg, 5);
    EXPECT_EQ(d.sharedDestReg, 5);
    d = decode("add.x vf5, vf2, vf3 | move.x vf6, vf4");
    // Zero can mean no hazard because VF0 is never recorded as a write.
    EXPECT_EQ(d.hazardReg, 0);
    // With the I bit the lower word is an immediate: nothing analysed, whatever it holds.
    d = decode("add.x vf5, vf2, vf3 | loi 0x82000000");
    EXPECT_TRUE(d.iBit);
    EXPECT_EQ(d.lower.unit, kVuUnitNone);
    // 0x82000000 is one of the reserved lower words tested above, so a clear flag here shows the
    // immediate was not analysed as an instruction.
    EXPECT_FALSE(d.lower.reserved);
}

// The cache is keyed on vu1MicroWriteCount, not on the bytes: a plain memcpy into micro memory
// goes unnoticed until the counter moves.
TEST(VuAnalysis, CacheFollowsTheMicroMemoryGeneration) {
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize());
    VuUnit unit(1);
    uint32_t word = lowerWord("iaddiu vi1, vi0, 1");
    std::memcpy(memory.vu1Micro, &word, 4);
    VuDecodedInstruction d;
    fetchVuInstruction(d, unit, memory.vu1Micro, 16384, &memory, 0);
    EXPECT_TRUE(unit.cacheValid);
    EXPECT_EQ(d.lowerWord, word);
    // Kept so that the later checks can tell a refreshed cache from an untouched one.
    const uint64_t generation = unit.cacheGeneration;
    unit.reset();  // keeps the cache
    word = lowerWord("iaddiu vi2, vi0, 1");
    std::memcpy(memory.vu1Micro, &word, 4);
    fetchVuInstruction(d, unit, memory.vu1Micro, 16384, &memory, 0);
    EXPECT_NE(d.lowerWord, word);  // same generation: the cached pair
    // Without this step the next fetch would return the old pair again, as the one above did.
    memory.vu1MicroWriteCount.fetch_add(1);
    fetchVuInstruction(d, unit, memory.vu1Micro, 16384, &memory, 0);
    EXPECT_EQ(d.lowerWord, word);
    EXPECT_EQ(unit.cacheGeneration, generation + 1);
    // An unaligned pc is decoded directly.
    fetchVuInstruction(d, unit, memory.vu1Micro, 16384, &memory, 4);
    // Pairs are 8 bytes, so pc 4 falls inside one. The unchanged generation shows that the direct
    // decode leaves the cache's key as it was.
    EXPECT_EQ(unit.cacheGeneration, generation + 1);
}

}  // namespace
