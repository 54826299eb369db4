// The VIF command processors: codes and registers, MPG, DIRECT and the IMAGE continuation,
// VIF0's reduced set, and a stream split at every byte boundary giving the same result as the
// whole stream.
#include <algorithm>

#include "vif_fixture.h"
#include "vu/vu1_engine.h"

namespace {
uint64_t lo64(const std::vector<uint8_t>& p) {
    uint64_t v;
    std::memcpy(&v, p.data(), 8);
    return v;
}
}  // namespace

TEST_F(VifTest, RegisterCodesAndDoubleBuffering) {
    VifStream s;
    s.word(0x87000005);  // MARK 5 with the interrupt bit
    s.code(0x03, 0x100).code(0x02, 0x80);  // BASE 0x100, OFFSET 0x80: TOPS = BASE, DBF clear
    s.code(0x04, 7);                       // ITOP
    s.code(0x14, 3);                       // MSCAL: TOP 0x100, TOPS = 0x180, DBF set
    vif1(s);
    const VifRegisters& r = mem.vifUnitState.vif1.regs;
    EXPECT_EQ(r.mark, 5u);
    EXPECT_EQ(r.stat & 0x8C0u, 0x8C0u);  // MRK, DBF, INT
    EXPECT_EQ(r.tops, 0x180u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::array<uint32_t, 3>{24, 0x100, 7}));
    VifStream t;
    t.code(0x17);          // MSCNT: TOP 0x180, TOPS back to BASE, DBF clear
    t.code(0x02, 0x40);    // OFFSET clears DBF only
    t.word(0x12000000).word(0x40000000);  // unknown codes: one word each
    t.code(0x05, 6);       // STMOD keeps 2 bits
    vif1(t);
    EXPECT_EQ(runs.back(), (std::array<uint32_t, 3>{0xFFFFFFFFu, 0x180, 7}));
    EXPECT_EQ(r.stat & 0x8C0u, 0x840u);
    EXPECT_EQ(r.mode, 2u);
    EXPECT_EQ(r.code, 0x05000006u);
    // Without callables the registers still move.
    mem.vu1Start = nullptr;
    vif1(VifStream().code(0x15, 1));
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(r.top, 0x100u);
}

namespace {
std::vector<std::array<uint32_t, 3>> microWrites;
void recordMicroWrite(uint32_t offset, uint32_t size, uint64_t generation) {
    microWrites.push_back({offset, size, static_cast<uint32_t>(generation)});
}
}  // namespace

TEST_F(VifTest, MpgWritesChangedCodeAndTellsTheEngine) {
    Vu1EngineHooks hooks;
    hooks.vu1Micro = mem.vu1Micro;
    hooks.microWritten = recordMicroWrite;
    setVu1Engine(hooks);
    microWrites.clear();
    const uint64_t uploads = mpgUploadCount;
    const uint64_t gen = mem.vu1MicroWriteCount.load();
    VifStream s;
    s.code(0x4A, 2047, 4).qwords(2, 0x10);  // 8 bytes land at 16376, the other 24 are skipped
    s.code(0x01, 0x0101);                   // the next code is read after all 32 bytes
    vif1(s);
    EXPECT_EQ(mem.vu1Micro[16376], 0x10);
    EXPECT_EQ(mem.vu1Micro[16383], 0x17);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.cycle, 0x0101u);
    ASSERT_EQ(microWrites.size(), 1u);
    EXPECT_EQ(microWrites[0], (std::array<uint32_t, 3>{16376, 8, static_cast<uint32_t>(gen + 1)}));
    vif1(s);  // the same code again: counted, but no new generation and no hook call
    EXPECT_EQ(mem.vu1MicroWriteCount.load(), gen + 1);
    EXPECT_EQ(microWrites.size(), 1u);
    EXPECT_EQ(mpgUploadCount, uploads + 2);
    vif1(VifStream().code(0x4A, 2048, 4).qwords(2, 0));  // outside micro memory: nothing
    EXPECT_EQ(mpgUploadCount, uploads + 2);
    setVu1Engine(Vu1EngineHooks{});
    // VIF0: the address wraps inside 4 KB and every write raises the generation.
    const uint64_t gen0 = mem.vu0MicroWriteCount.load();
    vif0(VifStream().code(0x4A, 512, 2).qwords(1, 0x40));
    vif0(VifStream().code(0x4A, 512, 2).qwords(1, 0x40));
    EXPECT_EQ(mem.vu0Micro[0], 0x40);
    EXPECT_EQ(mem.vu0MicroWriteCount.load(), gen0 + 2);
}

TEST_F(VifTest, DirectSendsPath2AndResumesCutImages) {
    VifStream s;
    s.code(0x50, 41).gifTag(100, 2, 0, true).qwords(40, 0);  // IMAGE of 100, 40 here
    vif1(s);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 41u * 16);
    EXPECT_EQ(mem.directRemaining, 60u);
    VifStream t;
    t.words({0, 0, 0}).code(0x51, 60).qwords(60, 0x80);
    vif1(t);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].size(), 61u * 16);
    EXPECT_EQ(lo64(packets[1]), 60u | (1u << 15) | (2ull << 58));
    EXPECT_EQ(packets[1][16], 0x80);
    EXPECT_EQ(mem.directRemaining, 0u);
    EXPECT_EQ(mem.directHl, 0);
    // A next buffer that starts with other data is taken as image data from its first byte.
    reset();
    vif1(VifStream().code(0x50, 1).gifTag(2, 2, 0));
    vif1(VifStream().code(0x01, 0x0404).qwords(1, 0).words({1, 2, 3}));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1][16], 0x04);  // the STCYCL word went out as image data
    EXPECT_EQ(mem.directRemaining, 0u);
    // A cut PACKED packet leaves nothing owed.
    reset();
    vif1(VifStream().code(0x50, 2).gifTag(4, 0, 1).qwords(1, 0));
    EXPECT_EQ(mem.directRemaining, 0u);
}

TEST_F(VifTest, CountMissingImageQwords) {
    struct Case {
        VifStream data;
        uint32_t missing;
    };
    Case cases[] = {
        {VifStream().gifTag(100, 2, 0).qwords(40, 0), 60},
        {VifStream().gifTag(1, 0, 0).qwords(16, 0).gifTag(5, 3, 0).qwords(2, 0), 3},  // NREG 0 is 16
        {VifStream().gifTag(3, 1, 3).qwords(5, 0).gifTag(9, 2, 0), 9},  // REGLIST: 3*3*8+8 -> 80
        {VifStream().gifTag(4, 0, 1).qwords(1, 0), 0},
        {VifStream().gifTag(1, 2, 0).qwords(1, 0).words({1, 2}), 0},  // the next tag is cut
    };
    for (Case& c : cases)
        EXPECT_EQ(countMissingImageQwords(c.data.bytes.data(), c.data.size()), c.missing);
    EXPECT_EQ(countMissingImageQwords(nullptr, 64), 0u);
}

TEST_F(VifTest, Vif0HandlesItsOwnSet) {
    mem.vifUnitState.vif0.regs.cycle = 0x0101;
    // V4-32 at quadword 254 with NUM 3: quadwords 254, 255 written, 256 (offset 4096) not.
    vif0(VifStream().code(0x6C, 254, 3).qwords(3, 1).code(0x07, 9));
    EXPECT_EQ(mem.vu0Data[254 * 16], 1);
    EXPECT_EQ(mem.vu0Data[255 * 16], 17);
    EXPECT_EQ(mem.vifUnitState.vif0.regs.mark, 9u);
    // V4-16 consumes its input and writes nothing; CMD 0x12 ends the buffer.
    vif0(VifStream().code(0x6D, 0, 1).qwords(1, 0x55).code(0x12).code(0x07, 3));
    EXPECT_EQ(mem.vu0Data[0], 0);
    EXPECT_EQ(mem.vifUnitState.vif0.regs.mark, 9u);
    // MSCAL and DIRECT end it too: no VU1 run, no packet.
    vif0(VifStream().code(0x14, 0).code(0x07, 4));
    vif0(VifStream().code(0x50, 1).qwords(1, 0));
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(mem.vifUnitState.vif0.regs.mark, 9u);
}

namespace {
// A stream with a step of every kind: register codes, STROW/STCOL/STMASK, UNPACK of several
// formats, MPG, DIRECT with PACKED data, an IMAGE cut and resumed, MSCAL and MSCNT.
VifStream mixedStream() {
    VifStream s;
    s.code(0x01, 0x0204).code(0x05, 1).code(0x03, 0x40).code(0x02, 0x20);
    s.code(0x30).words({1, 2, 3, 4}).code(0x31).words({9, 8, 7, 6}).code(0x20).word(0x1B1B1B1B);
    s.code(0x6C, 0x10, 4).qwords(4, 3);                     // V4-32, skipping cycle
    s.code(0x7D, 0x4000 | 0x30, 3).qwords(1, 0x70).words({0x11223344, 0x55667788});  // V4-16 masked, unsigned
    s.code(0x6F, 0x8000 | 0x50, 2).words({0x7FFF8421});     // V4-5 with TOPS
    s.code(0x62, 0x60, 5).words({0x01020304, 0x00000005});  // S-8
    s.code(0x4A, 8, 3).qwords(1, 0xA0).words({1, 2});       // MPG of 3 instructions
    s.code(0x50, 2).gifTag(1, 0, 1, true, 0xE).qwords(1, 0x30);
    s.code(0x14, 2);
    s.code(0x51, 3).gifTag(5, 2, 0).qwords(2, 0x90);        // IMAGE of 5, 2 here
    s.words({0, 0}).code(0x50, 4).qwords(4, 0xC0);          // resumed: 3 owed, 1 more after
    s.code(0x17).code(0x06, 0x8000).code(0x06, 0);
    s.code(0x60, 0x200, 1).words({0xDEADBEEF});             // S-32 at 0x200, last code
    return s;
}
}  // namespace

TEST_F(VifTest, SplitStreamsGiveTheSameResult) {
    const VifStream s = mixedStream();
    vif1(s);
    const std::vector<uint8_t> data(mem.vu1Data, mem.vu1Data + kVu1MemorySize);
    const std::vector<uint8_t> micro(mem.vu1Micro, mem.vu1Micro + kVu1MemorySize);
    const auto wholePackets = packets;
    const auto wholeRuns = runs;
    const VifRegisters regs = mem.vifUnitState.vif1.regs;
    ASSERT_EQ(wholePackets.size(), 4u);
    ASSERT_EQ(wholeRuns.size(), 2u);
    EXPECT_TRUE(mem.vifUnitState.vif1.carry.empty());
    EXPECT_EQ(vu1Word(0x200, 3), 0xDEADBEEFu + 4);  // MODE 1 adds R3

    auto check = [&](const std::vector<size_t>& cuts, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(data, std::vector<uint8_t>(mem.vu1Data, mem.vu1Data + kVu1MemorySize));
        ASSERT_EQ(micro, std::vector<uint8_t>(mem.vu1Micro, mem.vu1Micro + kVu1MemorySize));
        ASSERT_EQ(wholePackets, packets) << cuts.front();
        ASSERT_EQ(wholeRuns, runs);
        ASSERT_EQ(0, std::memcmp(&regs, &mem.vifUnitState.vif1.regs, sizeof regs));
    };
    for (size_t cut = 1; cut < s.bytes.size(); ++cut) {
        reset();
        vif1ProcessCommands(mem, s.bytes.data(), static_cast<uint32_t>(cut));
        vif1ProcessCommands(mem, s.bytes.data() + cut, static_cast<uint32_t>(s.bytes.size() - cut));
        check({cut}, "two pieces");
    }
    for (size_t piece : {1u, 3u, 16u}) {  // byte by byte, odd pieces, FIFO writes
        reset();
        for (size_t at = 0; at < s.bytes.size(); at += piece)
            vif1ProcessCommands(mem, s.bytes.data() + at,
                                static_cast<uint32_t>(std::min(piece, s.bytes.size() - at)));
        check({piece}, "even pieces");
    }
}

TEST_F(VifTest, StepsWaitForTheirDataAcrossFifoWrites) {
    // STROW needs 20 bytes: it completes with the next FIFO write, whose rest is read as codes.
    Gpr128 a{}, b{};
    a.w[0] = 0x30000000;
    a.w[1] = 1;
    a.w[2] = 2;
    a.w[3] = 3;
    b.w[0] = 4;
    b.w[1] = 0x07000042;  // MARK
    mem.write128(0x10005000, a);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.row[0], 0u);
    mem.write128(0x10005000, b);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.row[3], 4u);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.mark, 0x42u);
    // A VIF1 reset drops a half-arrived step.
    mem.write128(0x10005000, a);
    mem.writeIoRegister(0x10003C10, 1);
    EXPECT_TRUE(mem.vifUnitState.vif1.carry.empty());
}
