// VIF1 command streams as DMA and the FIFO deliver them: MPG, UNPACK, microprogram starts,
// DIRECT across packets, and PATH3 masking of GIF DMA data.
#include "memory_fixture.h"

namespace {
std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}
uint32_t vu1Word(PS2Memory& mem, uint32_t qword, uint32_t field) {
    uint32_t v;
    std::memcpy(&v, mem.vu1Data + qword * 16 + field * 4, 4);
    return v;
}
}  // namespace

TEST_F(MemoryTest, MpgAndUnpackWriteVu1) {
    const auto stream = words({
        0x4A020001, 0x11111111, 0x22222222, 0x33333333, 0x44444444,  // MPG 2 dwords at 8
        0x01000101,                                                  // STCYCL CL=1 WL=1
        0x6C020010, 1, 2, 3, 4, 5, 6, 7, 8,                          // UNPACK V4-32 x2 at 16
        0x01000102,                                                  // STCYCL CL=2 WL=1
        0x69020020, 0x0002FFFF, 0x00000003, 0,                       // UNPACK V3-16 x2 at 32
        0x60010030, 0xABCD,                                          // UNPACK S-32 at 48
    });
    const uint64_t before = mem.vu1MicroWriteCount.load();
    vif1ProcessCommands(mem, stream.data(), stream.size());
    uint32_t w;
    std::memcpy(&w, mem.vu1Micro + 8, 4);
    EXPECT_EQ(w, 0x11111111u);
    std::memcpy(&w, mem.vu1Micro + 20, 4);
    EXPECT_EQ(w, 0x44444444u);
    EXPECT_EQ(mem.vu1MicroWriteCount.load(), before + 1);
    EXPECT_EQ(vu1Word(mem, 16, 0), 1u);
    EXPECT_EQ(vu1Word(mem, 17, 3), 8u);
    // CL=2 WL=1 skips every second quadword; 16-bit fields are sign-extended.
    EXPECT_EQ(vu1Word(mem, 32, 0), 0xFFFFFFFFu);
    EXPECT_EQ(vu1Word(mem, 32, 1), 2u);
    EXPECT_EQ(vu1Word(mem, 32, 2), 3u);
    EXPECT_EQ(vu1Word(mem, 34, 0), 0u);
    EXPECT_EQ(vu1Word(mem, 33, 0), 0u);
    for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(vu1Word(mem, 48, f), 0xABCDu);
}

TEST_F(MemoryTest, UnpackMaskModeAndColours) {
    const auto stream = words({
        0x01000101,                  // STCYCL 1/1
        0x30000000, 10, 20, 30, 40,  // STROW
        0x05000001,                  // STMOD offset: the row is added
        0x20000000, 0x000000E4,      // STMASK: x from data, y row, z column, w protected
        0x31000000, 7, 8, 9, 10,     // STCOL
        0x7C010000, 1, 2, 3, 4,      // UNPACK V4-32 masked at 0
        0x05000000,                  // STMOD none
        0x6F010001, 0x0000FFFF,      // UNPACK V4-5 at 1
    });
    mem.vu1Data[12] = 0x99;
    vif1ProcessCommands(mem, stream.data(), stream.size());
    EXPECT_EQ(vu1Word(mem, 0, 0), 11u);
    EXPECT_EQ(vu1Word(mem, 0, 1), 20u);
    EXPECT_EQ(vu1Word(mem, 0, 2), 7u);
    EXPECT_EQ(vu1Word(mem, 0, 3), 0x99u);
    EXPECT_EQ(vu1Word(mem, 1, 0), 0xF8u);
    EXPECT_EQ(vu1Word(mem, 1, 3), 0x80u);
}

TEST_F(MemoryTest, MicroprogramStartsWithDoubleBuffering) {
    std::vector<std::array<uint32_t, 3>> starts;
    mem.vu1Start = [&](uint32_t pc, uint32_t top, uint32_t itop) { starts.push_back({pc, top, itop}); };
    uint32_t continued = 0;
    mem.vu1Continue = [&](uint32_t, uint32_t) { ++continued; };
    const auto stream = words({
        0x03000010,  // BASE 0x10
        0x02000020,  // OFFSET 0x20: TOPS = BASE
        0x04000005,  // ITOP 5
        0x14000003,  // MSCAL 3: TOP = 0x10, then TOPS = BASE + OFST
        0x14000004,  // MSCAL 4: TOP = 0x30
        0x17000000,  // MSCNT
    });
    vif1ProcessCommands(mem, stream.data(), stream.size());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], (std::array<uint32_t, 3>{24, 0x10, 5}));
    EXPECT_EQ(starts[1], (std::array<uint32_t, 3>{32, 0x30, 5}));
    EXPECT_EQ(continued, 1u);
}

TEST_F(MemoryTest, DirectSpansFifoWrites) {
    Gpr128 q{};
    q.w[3] = 0x50000002;  // DIRECT 2 in the last word of a quadword
    mem.write128(0x10005000, q);
    EXPECT_TRUE(sunk.empty());
    for (uint32_t i = 0; i < 2; ++i) {
        Gpr128 d{};
        d.w[0] = 0x100 + i;
        mem.write128(0x10005000, d);
    }
    EXPECT_EQ(mem.directRemaining, 0u);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].size(), 32u);
    EXPECT_EQ(sunk[0][16], 0x01);
}

TEST_F(MemoryTest, MaskedPath3HoldsGifDma) {
    const auto mask = words({0x06008000});
    vif1ProcessCommands(mem, mask.data(), mask.size());
    fillQwords(0x5000, 1, 0x21);
    mem.writeIoRegister(0x1000A010, 0x5000);
    mem.writeIoRegister(0x1000A020, 1);
    mem.writeIoRegister(0x1000A000, 0x100);
    mem.waitForVifIdle();
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(mem.read32(0x10003020) & 2u, 2u);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});  // the channel is done
    const auto unmask = words({0x06000000});
    vif1ProcessCommands(mem, unmask.data(), unmask.size());
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0], ramBytes(0x5000, 16));
}

TEST_F(MemoryTest, UnpackDataStayWithinWhatArrived) {
    // UNPACK V4-32 of four vectors under CL=1 WL=4 carries one input vector (16 bytes). The
    // guest rewrites CYCLE to 1/1 before the data arrive: only the vector that came is used.
    Gpr128 q{};
    q.w[2] = 0x01000401;  // STCYCL CL=1 WL=4
    q.w[3] = 0x6C040000;  // UNPACK V4-32, four vectors at 0
    mem.write128(0x10005000, q);
    mem.writeIoRegister(0x10003C40, 0x0101);
    Gpr128 d{};
    d.w[0] = 7;
    mem.write128(0x10005000, d);
    EXPECT_EQ(vu1Word(mem, 0, 0), 7u);
    EXPECT_EQ(vu1Word(mem, 1, 0), 0u);
    EXPECT_TRUE(mem.vifUnitState.vif1.carry.empty());
}
