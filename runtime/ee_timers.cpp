// EE timer arithmetic and the timer operations of guest memory.
#include "runtime/ee_timers.h"

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

namespace {

struct Distances {
    uint64_t toCompare;   // ticks until the count reaches the compare value (1..0x10000)
    uint64_t toOverflow;  // ticks until the count passes 0xFFFF (1..0x10000)
};

// A compare value equal to the count is a whole turn away, not zero ticks. With count 0xFFF0 and
// compare 0x10, the compare is 0x20 ticks off and the overflow 0x10.
inline Distances distances(const EeTimer& t) {
    const uint32_t c = t.count & 0xFFFFu;
    const uint32_t d = ((t.compare & 0xFFFFu) - c) & 0xFFFFu;
    return {d == 0 ? 0x10000u : d, 0x10000u - c};
}

// An event whose flag is still set is not armed: it is raised again only after the guest has
// cleared the flag.
inline bool compareArmed(uint32_t mode) {
    return (mode & (ee_timer_mode::kCmpe | ee_timer_mode::kEquf)) == ee_timer_mode::kCmpe;
}
inline bool overflowArmed(uint32_t mode) {
    return (mode & (ee_timer_mode::kOvfe | ee_timer_mode::kOvff)) == ee_timer_mode::kOvfe;
}

}  // namespace

bool advanceEeTimer(EeTimer& t, uint64_t q, uint64_t r) {
    const uint64_t rate = eeTimerTicksPerSecond(t.mode);
    // Whole seconds are kept apart so that this product stays small. On the bus clock 3 cycles
    // give 442368000, which is 1 tick and a remainder of 147456000; one more cycle completes the
    // second tick.
    const uint64_t a = rate * r + t.remainder;
    t.remainder = a % kEeClockHz;
    const uint64_t ticks = a / kEeClockHz + rate * q;
    // The remainder is already stored, so cycles too few for a tick are not lost.
    if (ticks == 0) return false;

    const Distances dist = distances(t);
    const uint32_t c = t.count & 0xFFFFu;
    const uint32_t k = t.compare & 0xFFFFu;
    bool compareReached = false;
    bool overflowReached = false;
    if (!(t.mode & ee_timer_mode::kZret)) {
        t.count = static_cast<uint32_t>((c + ticks) & 0xFFFFu);
        compareReached = ticks >= dist.toCompare;
        overflowReached = ticks >= dist.toOverflow;
    } else {
        // The compare value restarts the count before it can pass 0xFFFF, unless it lies
        // beyond the overflow point.
        overflowReached = dist.toCompare >= dist.toOverflow && ticks >= dist.toOverflow;
        if (ticks >= dist.toCompare) {
            compareReached = true;
            const uint64_t past = ticks - dist.toCompare;
            // After the restart the count repeats every k ticks: from 90 with compare 100, 250
            // ticks leave 240 past the first restart, so the count is 40. A compare value of 0
            // would divide by zero; there the restart falls on the 16-bit wrap.
            t.count = static_cast<uint32_t>(k != 0 ? past % k : past & 0xFFFFu);
        } else {
            t.count = static_cast<uint32_t>((c + ticks) & 0xFFFFu);
        }
    }
    bool raised = false;
    if (compareReached && compareArmed(t.mode)) {
        t.mode |= ee_timer_mode::kEquf;
        raised = true;
    }
    if (overflowReached && overflowArmed(t.mode)) {
        t.mode |= ee_timer_mode::kOvff;
        raised = true;
    }
    return raised;
}

uint64_t eeTimerCyclesToEvent(const EeTimer& t) {
    if (!(t.mode & ee_timer_mode::kCue)) return kNoTimerEvent;
    const Distances dist = distances(t);
    // The same rule as in advanceEeTimer: with ZRET set, a compare value reached first restarts
    // the count and the overflow does not happen.
    const bool overflow = overflowArmed(t.mode) &&
                          (!(t.mode & ee_timer_mode::kZret) || dist.toOverflow <= dist.toCompare);
    const bool compare = compareArmed(t.mode);
    uint64_t distance;
    if (overflow) {
        distance = compare && dist.toCompare <= dist.toOverflow ? dist.toCompare : dist.toOverflow;
    } else if (compare) {
        distance = dist.toCompare;
    } else {
        return kNoTimerEvent;
    }
    // The division rounds up to the first cycle at which the event is due. On the bus clock, 5
    // ticks take 10 cycles, or 9 when the remainder already holds half a tick.
    const uint64_t rate = eeTimerTicksPerSecond(t.mode);
    // remainder < kEeClockHz <= distance * kEeClockHz, so this never goes below zero.
    const uint64_t cycles = (distance * kEeClockHz + rate - 1 - t.remainder) / rate;
    return cycles == 0 ? 1 : cycles;
}

void writeEeTimerMode(EeTimer& t, uint32_t value) {
    const uint32_t old = t.mode;
    const uint32_t flags = ee_timer_mode::kEquf | ee_timer_mode::kOvff;
    // A written 1 can clear a flag but not set one: with mode 0x580, writing 0x180 keeps EQUF and
    // gives 0x580, while writing 0x580 gives 0x180.
    const uint32_t next = (value & ee_timer_mode::kWritable) | (old & flags & ~value);
    if ((old ^ next) & (ee_timer_mode::kClockSelect | ee_timer_mode::kCue)) t.remainder = 0;
    t.mode = next;
}

void PS2Memory::resetTimers() {
    // The assignment goes through EeTimerMode, so a timer that was counting also leaves the
    // step_work count.
    for (EeTimer& t : timers) t = EeTimer{};
}

uint32_t PS2Memory::advanceTimersCounting(uint64_t cycles) {
    if (cycles == 0) return 0;
    if (gifFifoCountMayBeSet) {
        // The first nonzero step after the flag was set clears the FIFO count in the stored
        // GIF_STAT; the flag spares later steps the lookup.
        noteGifFifoCountMayBeSet(false);
        auto gifStat = ioRegisters.find(io_reg::kGifStat);
        if (gifStat != ioRegisters.end()) gifStat->second &= ~io_reg::kGifStatFqcMask;
    }
    const uint64_t q = cycles / kEeClockHz;
    const uint64_t r = cycles % kEeClockHz;
    uint32_t events = 0;
    for (int i = 0; i < kEeTimerCount; ++i) {
        if (!(timers[i].mode & ee_timer_mode::kCue)) continue;
        // Bit i stands for timer i: events from timers 0 and 2 give 5.
        if (advanceEeTimer(timers[i], q, r)) events |= 1u << i;
    }
    return events;
}

uint64_t PS2Memory::cyclesToNextTimerEvent() const {
    // kNoTimerEvent is the largest 64-bit value, so it loses to any real distance and remains when
    // no timer has an event.
    uint64_t best = kNoTimerEvent;
    for (const EeTimer& t : timers) {
        const uint64_t c = eeTimerCyclesToEvent(t);
        if (c < best) best = c;
    }
    return best;
}
