// The VU1 engine hooks as guest memory reads them: lent memories and MPG notifications.
#include "vif_fixture.h"
#include "vu/vu1_engine.h"

namespace {
int microCalls = 0;
void countMicroWrite(uint32_t, uint32_t, uint64_t) { ++microCalls; }
}  // namespace

TEST(Vu1EngineHooks, GuestMemoryTakesLentMemories) {
    static uint8_t code[kVu1MemorySize], data[kVu1MemorySize];
    code[5] = data[5] = 0xFF;
    Vu1EngineHooks hooks;
    hooks.vu1Micro = code;
    hooks.vu1Data = data;
    setVu1Engine(hooks);
    {
        PS2Memory mem;
        ASSERT_TRUE(mem.initialize(kRdramSize));
        EXPECT_EQ(mem.vu1Micro, code);
        EXPECT_EQ(mem.vu1Data, data);
        EXPECT_EQ(code[5], 0);  // zero-filled
    }
    setVu1Engine(Vu1EngineHooks{});
    PS2Memory own;
    ASSERT_TRUE(own.initialize(kRdramSize));
    EXPECT_NE(own.vu1Micro, code);
}

TEST_F(VifTest, MpgTellsOnlyTheEngineThatOwnsTheMemory) {
    Vu1EngineHooks hooks;
    hooks.microWritten = countMicroWrite;  // no memory of its own: not told
    setVu1Engine(hooks);
    microCalls = 0;
    vif1(VifStream().code(0x4A, 0, 2).qwords(1, 1));
    EXPECT_EQ(microCalls, 0);
    setVu1Engine(Vu1EngineHooks{});
}
