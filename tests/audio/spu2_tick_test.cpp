// SPU2 pacing against an injected clock: the acting tick, the lead, catching up in wall-clock and
// guest-time modes, and the wait for a starving AutoDMA stream.
#include "audio/audio_ring.h"
#include "kernel/game_clock.h"
#include "spu2_fixture.h"

namespace {

class Spu2TickTest : public spu2_test::Spu2Test {
protected:
    int64_t now = 1'000'000'000;
    GuestTimebase guest;

    void SetUp() override {
        audioRingReset();
        spu->clockNs = [this] { return now; };
        spu->timebase = &guest;
    }
    void TearDown() override { audioRingReset(); }

    // Runs one acting call (a sixteenth tick) and answers the frames it made.
    uint64_t act() {
        const uint64_t before = spu2SamplesProduced.load();
        spu->tickCalls |= 15;
        spu->tick();
        return spu2SamplesProduced.load() - before;
    }
    void guestStep(uint64_t ns) {
        guest.gameTimeNanoseconds += ns;
        guest.periodNanoseconds = ns;
        guest.lastVBlankNanoseconds = static_cast<uint64_t>(now);
    }
};

TEST_F(Spu2TickTest, OneCallInSixteenActs) {
    const uint64_t before = spu2SamplesProduced.load();
    for (int i = 0; i < 15; ++i) spu->tick();
    EXPECT_EQ(spu2SamplesProduced.load(), before);
    EXPECT_EQ(spu->paceOriginNs, 0);
    spu->tick();
    EXPECT_GT(spu2SamplesProduced.load(), before);
    EXPECT_EQ(spu->tickCalls, 16u);
}

// Between the sixteenths, every fourth tick acts when 10 ms of steady time have passed since the
// last acting one (never before the first), so that seldom ticks still keep up with real time.
TEST_F(Spu2TickTest, EveryFourthTickTenMillisecondsAfterTheLastActingOneActs) {
    for (int i = 0; i < 15; ++i) {
        now += 50'000'000;
        spu->tick();
    }
    EXPECT_EQ(spu->paceOriginNs, 0);
    spu->tick();  // the sixteenth: the first acting tick
    EXPECT_NE(spu->paceOriginNs, 0);
    const uint64_t before = spu2SamplesProduced.load();
    for (int i = 0; i < 3; ++i) {  // ticks 17 to 19 do not read the clock
        now += 10'000'000;
        EXPECT_FALSE(spu->nextTickReadsClock());
        spu->tick();
    }
    EXPECT_EQ(spu2SamplesProduced.load(), before);
    now += 10'000'000;
    EXPECT_TRUE(spu->nextTickReadsClock());
    EXPECT_TRUE(spu->actDueByClock());
    spu->tick();  // the twentieth acts for the 40 ms since the first
    EXPECT_EQ(spu2SamplesProduced.load() - before, 1920u);
    for (int i = 0; i < 3; ++i) spu->tick();
    now += 9'999'999;
    EXPECT_FALSE(spu->actDueByClock());
    spu->tick();  // the twenty-fourth: too soon
    EXPECT_EQ(spu2SamplesProduced.load() - before, 1920u);
    EXPECT_EQ(spu->tickCalls, 24u);
}

TEST_F(Spu2TickTest, WallClockSkipsWhatItCannotMakeAtOnce) {
    const uint64_t skipped = spu2PacingCounters().skippedSamples;
    EXPECT_EQ(act(), 2400u);  // 4,800 due: half skipped
    EXPECT_EQ(spu2PacingCounters().skippedSamples - skipped, 2400u);
    EXPECT_EQ(spu->produced, 4800u);
    EXPECT_EQ(audioRingAvailable(), 2400);
    now += 10'000'000;
    EXPECT_EQ(act(), 480u);  // 10 ms at 48 kHz
    now += 200'000'000;      // a stall: 9,600 due, 7,200 skipped
    EXPECT_EQ(act(), 2400u);
    EXPECT_EQ(spu2PacingCounters().skippedSamples - skipped, 2400u + 7200u);
    EXPECT_EQ(act(), 0u);
}

TEST_F(Spu2TickTest, GuestTimeCatchesUpWithoutSkipping) {
    guestStep(20'000'000);
    const uint64_t skipped = spu2PacingCounters().skippedSamples;
    EXPECT_EQ(act(), 2400u);
    EXPECT_EQ(act(), 2400u);  // the rest of the lead
    EXPECT_EQ(act(), 0u);
    EXPECT_TRUE(spu->paceFollowsGuest);
    // 200 ms of game clock arrive at once: made 2,400 per call until caught up.
    for (int i = 0; i < 10; ++i) guestStep(20'000'000);
    uint64_t made = 0;
    for (int i = 0; i < 5; ++i) made += act();
    EXPECT_EQ(made, 9600u);
    EXPECT_EQ(spu2PacingCounters().skippedSamples, skipped);
    // Wall time interpolates the game clock by at most one step.
    now += 500'000'000;
    EXPECT_EQ(act(), 960u);  // one step of 20 ms
    // The game clock's frames are counted from the first guest time seen.
    EXPECT_EQ(spu->producedAtFirstGuest, 0u);
}

TEST_F(Spu2TickTest, AStarvingStreamHoldsOutputBackForTwentyMilliseconds) {
    act();
    std::vector<uint8_t> iop(0x200000);
    coreWrite(0, 0x1B0, 1);
    spu->dma(0, iop.data(), 0x200000, 0, 256, true);
    now += 10'000'000;
    EXPECT_EQ(act(), 256u);  // of 480 due, 256 play the block, then it waits
    // The stream has no bytes left and its block is used up: the next call waits.
    const uint64_t waits = spu2PacingCounters().starvationWaits;
    now += 5'000'000;
    EXPECT_EQ(act(), 0u);
    now += 10'000'000;
    EXPECT_EQ(act(), 0u);
    EXPECT_EQ(spu2PacingCounters().starvationWaits - waits, 2u);
    // Refilled in time: output resumes with the new data.
    spu->dma(0, iop.data(), 0x200000, 0, 256, true);
    EXPECT_GT(act(), 0u);
    // Not refilled: after 20 ms one frame is mixed anyway and ends the stream.
    while (spu->cores[0].streamActive && spu->cores[0].streamPos < 256) act(), now += 1'000'000;
    act();
    now += 25'000'000;
    act();
    EXPECT_FALSE(spu->cores[0].streamActive);
}

}  // namespace
