// The four EE timers: records, clocks and the exact cycle-to-tick arithmetic. The timers count
// guest time: the scheduler hands over executed EE cycles, each timer turns them into ticks of
// its own clock with an exact integer remainder, so any split of the same cycles gives the same
// state.
#pragma once

#include <cstdint>

#include "runtime/step_work.h"

// A timer's MODE register: a plain value, but every write (also a test's direct one) keeps the
// process's count of counting timers (step_work) up to date, which the accounting step reads.
class EeTimerMode {
public:
    EeTimerMode() = default;
    explicit EeTimerMode(uint32_t value) : value_(value) {
        if (counts(value)) step_work::add(step_work::kCountingTimer);
    }
    EeTimerMode(const EeTimerMode& other) : EeTimerMode(other.value_) {}
    ~EeTimerMode() {
        if (counts(value_)) step_work::remove(step_work::kCountingTimer);
    }
    EeTimerMode& operator=(const EeTimerMode& other) { return *this = other.value_; }
    EeTimerMode& operator=(uint32_t value) {
        if (counts(value) != counts(value_)) {
            if (counts(value)) step_work::add(step_work::kCountingTimer);
            else step_work::remove(step_work::kCountingTimer);
        }
        value_ = value;
        return *this;
    }
    EeTimerMode& operator|=(uint32_t bits) { return *this = value_ | bits; }
    EeTimerMode& operator&=(uint32_t bits) { return *this = value_ & bits; }
    operator uint32_t() const { return value_; }

private:
    static bool counts(uint32_t value) { return (value & (1u << 7)) != 0; }  // CUE
    uint32_t value_ = 0;
};

struct EeTimer {
    uint32_t count = 0;      // bits 0-15 used
    EeTimerMode mode;        // the MODE register (ee_timer_mode bits)
    uint32_t compare = 0;    // bits 0-15 used
    uint32_t hold = 0;       // timers 0 and 1 only; read and written by the guest
    uint64_t remainder = 0;  // part of a tick not yet counted, in 1/kEeClockHz of a tick
};

namespace ee_timer_mode {
inline constexpr uint32_t kClockSelect = 0x3;   // bits 0-1
inline constexpr uint32_t kZret = 1u << 6;      // restart from 0 at the compare value
inline constexpr uint32_t kCue = 1u << 7;       // the timer counts
inline constexpr uint32_t kCmpe = 1u << 8;      // compare event enabled
inline constexpr uint32_t kOvfe = 1u << 9;      // overflow event enabled
inline constexpr uint32_t kEquf = 1u << 10;     // compare event raised (write 1 to clear)
inline constexpr uint32_t kOvff = 1u << 11;     // overflow event raised (write 1 to clear)
inline constexpr uint32_t kWritable = 0x3FF;    // bits 0-9 take the written value
}  // namespace ee_timer_mode

inline constexpr uint64_t kEeClockHz = 294912000;
inline constexpr uint64_t kNoTimerEvent = 0xFFFFFFFFFFFFFFFFull;
inline constexpr int kEeTimerCount = 4;

// Ticks per second of a clock select (bus clock, /16, /256, H-blank).
constexpr uint64_t eeTimerTicksPerSecond(uint32_t mode) {
    constexpr uint64_t rates[4] = {147456000, 9216000, 576000, 15734};
    return rates[mode & ee_timer_mode::kClockSelect];
}

// Advances one timer by q whole seconds plus r cycles (r < kEeClockHz); returns true when it
// raised an event (EQUF or OVFF newly set).
bool advanceEeTimer(EeTimer& timer, uint64_t q, uint64_t r);
// EE cycles until this timer's next event it can still raise; kNoTimerEvent when none.
uint64_t eeTimerCyclesToEvent(const EeTimer& timer);
// The MODE register write rule: bits 0-9 from the value, EQUF/OVFF write-one-to-clear,
// the remainder cleared when the clock select or CUE change.
void writeEeTimerMode(EeTimer& timer, uint32_t value);
