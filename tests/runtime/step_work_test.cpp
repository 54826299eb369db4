// The process-wide summary of what makes an accounting step do more than count: every writer of
// a timer MODE, of GIF_STAT's FIFO count flag and of the timing scopes keeps it in step with the
// fields, and whatever a memory still holds goes when the memory goes.
#include <gtest/gtest.h>

#include <memory>

#include "gs/timing_scopes.h"
#include "runtime/ee_timers.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "runtime/step_work.h"

namespace {

// The MODE registers of timers 0 and 1 lie 0x800 apart.
constexpr uint32_t kTimer0Mode = 0x10000010, kTimer1Mode = 0x10000810;

// One way of changing the state of a fresh memory, with its expected effect on the summary and the
// way back.
struct WriterCase {
    const char* name;
    void (*apply)(PS2Memory&);
    uint32_t delta;            // what apply adds to the summary
    void (*undo)(PS2Memory&);  // null: the memory's destruction gives it back
};

// Counting timers add up, one kCountingTimer each, while the FIFO flag counts once per memory. In
// the byte case 0x81 and 0x01 differ only in bit 0x80, so that bit alone makes the timer count.
// GIF_STAT raises its flag even when 0 is written, and the next timer step takes it back.
const WriterCase kCases[] = {
    {"MODE written with CUE", [](PS2Memory& m) { m.writeIoRegister(kTimer0Mode, ee_timer_mode::kCue); },
     step_work::kCountingTimer, [](PS2Memory& m) { m.writeIoRegister(kTimer0Mode, 0); }},
    {"MODE byte written with CUE", [](PS2Memory& m) { m.write8(kTimer1Mode, 0x81); }, step_work::kCountingTimer,
     [](PS2Memory& m) { m.write8(kTimer1Mode, 0x01); }},
    {"MODE stored directly", [](PS2Memory& m) { m.timers[2].mode = ee_timer_mode::kCue | 2; },
     step_work::kCountingTimer, [](PS2Memory& m) { m.timers[2].mode &= ~ee_timer_mode::kCue; }},
    {"CUE ORed into MODE", [](PS2Memory& m) { m.timers[3].mode |= ee_timer_mode::kCue; }, step_work::kCountingTimer,
     [](PS2Memory& m) { m.resetTimers(); }},
    {"two counting timers, one copied from the other",
     [](PS2Memory& m) {
         m.timers[0].mode = ee_timer_mode::kCue;
         // Assigning a whole timer must count the target as well, hence twice the amount.
         m.timers[1] = m.timers[0];
     },
     2 * step_work::kCountingTimer, [](PS2Memory& m) { m.resetTimers(); }},
    {"a counting timer left to the destruction", [](PS2Memory& m) { m.timers[1].mode = ee_timer_mode::kCue; },
     step_work::kCountingTimer, nullptr},
    {"GIF_STAT written", [](PS2Memory& m) { m.writeIoRegister(io_reg::kGifStat, 0); }, step_work::kGifFifoCount,
     [](PS2Memory& m) { m.advanceTimers(1); }},
    {"GIF_STAT slot taken twice",
     [](PS2Memory& m) {
         m.ioRegisterSlot(io_reg::kGifStat) |= 1;
         // Taking the slot again while the flag is already up must not add a second time.
         m.ioRegisterSlot(io_reg::kGifStat) |= 2;
     },
     step_work::kGifFifoCount, [](PS2Memory& m) { m.advanceTimers(1); }},
    {"GIF_STAT left to the destruction", [](PS2Memory& m) { m.ioRegisterSlot(io_reg::kGifStat) = 0; },
     step_work::kGifFifoCount, nullptr},
};

TEST(StepWorkTest, EveryWriterKeepsTheSummaryInStepWithTheFields) {
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The summary belongs to the whole process, so the checks compare with this starting value
        // and not with zero.
        const uint32_t before = step_work::current();
        {
            // The inner block ends the memory's life before the last check, which then sees what
            // the destructor gave back.
            auto memory = std::make_unique<PS2Memory>();
            ASSERT_TRUE(memory->initialize());
            EXPECT_TRUE(memory->timerStepDoesNothing());
            c.apply(*memory);
            EXPECT_EQ(step_work::current() - before, c.delta);
            EXPECT_FALSE(memory->timerStepDoesNothing());
            if (c.undo != nullptr) {
                c.undo(*memory);
                EXPECT_EQ(step_work::current(), before);
                EXPECT_TRUE(memory->timerStepDoesNothing());
            }
        }
        // For cases with an undo this also shows that the destructor does not subtract the same
        // amount twice.
        EXPECT_EQ(step_work::current(), before);
    }
}

TEST(StepWorkTest, TheTimingScopesSwitchTheirBit) {
    setTimingScopesForTest(true);
    EXPECT_TRUE(timingScopesMaybeOn());
    EXPECT_NE(step_work::current() & step_work::kScopesMaybeOn, 0u);
    // Ending with the scopes off also leaves the bit clear for whatever runs next in this process.
    setTimingScopesForTest(false);
    EXPECT_FALSE(timingScopesMaybeOn());
    EXPECT_EQ(step_work::current() & step_work::kScopesMaybeOn, 0u);
}

}  // namespace
