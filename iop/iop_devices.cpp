// The IOP's hardware timers (timrman), interrupt manager (intrman), vblank waits and the device
// drivers of ioman. Timer counts are derived from the IOP cycle counter on demand, in 64-bit
// arithmetic; compare and overflow moments are kept as cycle times.
#include <algorithm>
#include <cmath>

#include "iop/iop_emulator.h"
#include "iop/iop_hle_libraries.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"

namespace vexa::iop::detail {

namespace {

// Serves guest calls to four IOP libraries: each import handler takes its arguments from a0 to a3
// and the caller's gp, leaves its answer in v0 and returns false for a function number it does not
// serve. A timer stores a count and the cycle it was valid at; reschedule turns the registered
// handlers into deadlines, the bank keeps the earliest one, and fireDueTimers calls the guest once
// it has passed. Interrupt handlers registered through intrman sit in a table that
// dispatchIopInterrupt reads later. Vblank waits put the calling thread to sleep in the kernel
// until a computed cycle, and ioman keeps a list of registered drivers.
constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kGp = 28;
constexpr uint64_t kIopClock = 36864000;
constexpr uint64_t kNone = UINT64_MAX;
constexpr uint32_t kHandlerBudget = 100000;

// The fixed properties of one timer. A bit in mask stands for a clock source the timer can count,
// and maxPrescale is the largest divider it takes; resetTimer copies these into the live timer.
struct TimerShape {
    uint32_t address;
    uint8_t mask, width;
    uint16_t maxPrescale;
    uint8_t interrupt;
};
// The position in this table is the timer's index and goes into its id, so reordering the rows
// changes the ids guests receive.
constexpr TimerShape kTimers[6] = {
    {0xBF801100, 0x0B, 16, 1, 4},   {0xBF801110, 0x0D, 16, 1, 5},   {0xBF801120, 0x01, 16, 8, 6},
    {0xBF801480, 0x05, 32, 1, 14},  {0xBF801490, 0x01, 32, 256, 15}, {0xBF8014A0, 0x01, 32, 256, 16},
};

// Ticks per second before the prescaler. A source other than 2 or 4 counts at the IOP clock.
uint64_t timerClock(const IopHardTimer& t) {
    return t.source == 2 ? 13500000 : t.source == 4 ? 15734 : kIopClock;
}

// Wraps a value to the counter's width: 0x10005 becomes 5 on a 16-bit timer and stays as it is on
// a 32-bit one.
uint32_t reduce(const IopHardTimer& t, uint64_t value) {
    return t.width == 16 ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
}

// Clears use count, handlers, deadlines and running state together, then restores the fixed
// properties that the blank timer lost.
void resetTimer(IopHardTimer& t, int index) {
    t = IopHardTimer{};
    t.counterAddress = kTimers[index].address;
    t.sourceMask = kTimers[index].mask;
    t.width = kTimers[index].width;
    t.maxPrescale = kTimers[index].maxPrescale;
    t.interrupt = kTimers[index].interrupt;
}

// Whole ticks since lastUpdate, rounded down: at the IOP clock with prescale 8, 80 cycles give 10
// ticks and 87 still give 10. A stopped timer gives 0, so its count stands still.
uint64_t elapsedTicks(const IopHardTimer& t, uint64_t now) {
    if (!t.running || now <= t.lastUpdate) return 0;
    const uint64_t prescale = t.prescale == 0 ? 1 : t.prescale;
    // Clock times cycles can pass 64 bits on a long gap, hence the 128-bit product.
    const unsigned __int128 ticks = static_cast<unsigned __int128>(timerClock(t)) * (now - t.lastUpdate);
    return static_cast<uint64_t>(ticks / (static_cast<unsigned __int128>(prescale) * kIopClock));
}

// Recomputes both deadlines from the present count. It must run after a change to count, compare
// or running state, otherwise the old moments stay in force. A stopped timer ends up with no
// deadline.
void reschedule(IopHardTimer& t, uint64_t now) {
    t.nextCompare = t.nextOverflow = kNone;
    if (!t.running) return;
    // The elapsed ticks are folded into count before lastUpdate moves; the other way round they
    // would be lost.
    t.count = timerCurrentCount(t, now);
    t.lastUpdate = now;
    const uint64_t full = t.width == 16 ? 0x10000 : 0x100000000ull;
    if (t.compareFunction != 0) {
        // Distance to the compare value going upwards, through the wrap if needed. On a 16-bit
        // timer with compare 0x10 and count 0xFFF0 it is 0x20, that is 32 ticks.
        uint64_t ticks = reduce(t, uint64_t{t.compare} - t.count + (t.width == 16 ? 0x10000 : 0x100000000ull));
        // A count already equal to compare matches again only after a full turn, not at once.
        if (ticks == 0) ticks = full;
        t.nextCompare = now + timerTicksToCycles(t, ticks);
    }
    // The overflow comes when the count reaches its full range: 16 ticks from 0xFFF0 on a 16-bit
    // timer.
    if (t.overflowFunction != 0) t.nextOverflow = now + timerTicksToCycles(t, full - t.count);
}

// Freezes the timer at its present count. The count has to be taken while running is still set,
// because elapsedTicks answers 0 for a stopped timer. Handlers and setup stay, so it can be
// started again.
void stopTimer(IopHardTimer& t, uint64_t now) {
    t.count = timerCurrentCount(t, now);
    t.lastUpdate = now;
    t.running = 0;
    t.modeRegister = 0;
    t.nextCompare = t.nextOverflow = kNone;
}

// Undoes timerIdFor: the top four bits hold index + 1 and the rest the counter address shifted
// right by 4, so timer 0 is 0x1BF80110. The bounds check keeps the index within 0 to 5, and an id
// whose timer has no user left is refused.
IopHardTimer* findTimerById(IopTimerBank& bank, uint32_t id) {
    if (id >= 0x70000000 || (id >> 28) == 0) return nullptr;
    IopHardTimer& t = bank.timers[(id >> 28) - 1];
    if (t.useCount == 0 || (id & 0x0FFFFFFF) != (t.counterAddress >> 4)) return nullptr;
    return &t;
}

// One shared bit is enough; a source of 0 is accepted by no timer.
bool accepts(const IopHardTimer& t, uint32_t source) { return (source & t.sourceMask) != 0; }

// Must follow any change to a deadline, since the bank's cached moment does not move by itself. It
// becomes kNone when no timer has anything to wait for.
void updateEarliest(IopTimerBank& bank) {
    uint64_t earliest = kNone;
    for (const IopHardTimer& t : bank.timers) earliest = std::min(earliest, std::min(t.nextCompare, t.nextOverflow));
    bank.earliest = earliest;
}

// Refreshes the bank's earliest moment on every way out of an operation, also when a guest
// handler throws.
struct EarliestUpdate {
    IopTimerBank& bank;
    ~EarliestUpdate() { updateEarliest(bank); }
};

// Declared ahead because handleTimrmanImport wraps it with the deadline refresh.
bool timrmanImport(IopTimerBank& bank, uint16_t fn, IopCpuState& c, uint64_t now);

}  // namespace

// --- timrman ---

uint32_t timerIdFor(int index) { return (static_cast<uint32_t>(index + 1) << 28) | (kTimers[index].address >> 4); }

// Gives the timers their addresses and widths, which the id lookup and allocation depend on, so it
// has to run before the first import.
void resetTimerBank(IopTimerBank& bank) {
    for (int i = 0; i < 6; ++i) resetTimer(bank.timers[i], i);
    bank.nibbles = 0;
    bank.busy = false;
    updateEarliest(bank);
}

// Works the count out without changing the timer: 0xFFFF plus 3 elapsed ticks reads as 2 on a
// 16-bit timer.
uint32_t timerCurrentCount(const IopHardTimer& t, uint64_t now) {
    return reduce(t, uint64_t{t.count} + elapsedTicks(t, now));
}

// Converts a tick distance into the cycles until it is reached, the counterpart of elapsedTicks.
uint64_t timerTicksToCycles(const IopHardTimer& t, uint64_t ticks) {
    const uint64_t clock = timerClock(t);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * (t.prescale == 0 ? 1 : t.prescale);
    unsigned __int128 cycles = scaled;
    // Rounds up so that the tick has really happened at the deadline. One tick of source 4 takes
    // 2343 cycles; after 2342, elapsedTicks would still answer 0.
    if (clock != kIopClock) cycles = (scaled * kIopClock + clock - 1) / clock;
    // The cap leaves room to add the result to the present cycle without wrapping, and the minimum
    // of 1 below puts a deadline later than now.
    if (cycles > UINT64_MAX / 2) cycles = UINT64_MAX / 2;
    return std::max<uint64_t>(static_cast<uint64_t>(cycles), 1);
}

// Calls the guest handler of each due timer and lets its answer decide: zero stops the timer,
// anything else restarts it from 0. The busy flag turns away a nested call made while a handler
// runs.
void fireDueTimers(IopTimerBank& bank, uint64_t now, IopGuestExecutor& executor) {
    // Every IOP run asks; most find no timer due and return before the guard is set.
    if (bank.busy || nextTimerDeadline(bank, UINT64_MAX) > now) return;
    EarliestUpdate update{bank};
    bank.busy = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{bank.busy};
    for (IopHardTimer& t : bank.timers) {
        if (!t.running || (t.nextCompare > now && t.nextOverflow > now)) continue;
        // The compare is served first when both moments are due; the overflow is taken only if the
        // compare still lies ahead.
        const bool overflow = t.nextCompare > now;
        // Both deadlines are dropped before the guest runs, so the moment being served is no
        // longer pending during the call.
        t.nextCompare = t.nextOverflow = kNone;
        const uint32_t f = overflow ? t.overflowFunction : t.compareFunction;
        const uint32_t argument = overflow ? t.overflowArgument : t.compareArgument;
        const uint32_t gp = overflow ? t.overflowGp : t.compareGp;
        uint32_t r = 0;
        if (f != 0) r = executor.callWithBudget(f, argument, 0, 0, 0, gp, kHandlerBudget);
        if (!t.running) continue;  // stopped by the handler, or nothing to run it again
        if (f != 0 && r != 0) {
            // A compare handler's answer is also the next compare value: 1000 on a timer at the
            // IOP clock with prescale 1 means another call 1000 cycles after now. An overflow
            // handler's answer leaves compare alone.
            if (!overflow) t.compare = reduce(t, r);
            t.count = 0;
            // The new period starts at the moment passed in, not when the handler returned.
            t.lastUpdate = now;
            reschedule(t, now);
        } else {
            stopTimer(t, now);
        }
    }
}

bool handleTimrmanImport(IopTimerBank& bank, uint16_t fn, IopCpuState& c, uint64_t now) {
    EarliestUpdate update{bank};
    return timrmanImport(bank, fn, c, now);
}

namespace {

// A refused request still returns true, with a negative code in v0; false means only that the
// function number is not served. Functions beyond the first switch need a timer id in a0.
bool timrmanImport(IopTimerBank& bank, uint16_t fn, IopCpuState& c, uint64_t now) {
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1], a2 = c.r[kA2], a3 = c.r[kA3];
    if (fn < 3 || fn > 24 || fn == 19) return false;
    switch (fn) {
    case 3: case 15: case 18: v0 = 0; return true;
    case 4:
        // The search order decides which timer a guest gets. Source 1 with 32 bits takes timer 5
        // first, then 4, then 3, while source 4 with 32 bits fits timer 3 alone. Source, exact
        // width and a large enough prescale limit must all agree.
        for (int index : {2, 5, 4, 3, 0, 1}) {
            IopHardTimer& t = bank.timers[index];
            if (t.useCount != 0 || !accepts(t, a0) || t.width != a1 || t.maxPrescale < a2) continue;
            t.useCount = 1;
            t.source = a0;
            t.prescale = a2 == 0 ? 1 : a2;
            t.lastUpdate = now;
            v0 = timerIdFor(index);
            return true;
        }
        v0 = static_cast<uint32_t>(-150);
        return true;
    case 5:
        // Shares a timer that is already in use and has a mode set, when its mode bits under a3
        // equal a2. The raised use count means it has to be released once more before it is free.
        for (int index = 0; index < 6; ++index) {
            IopHardTimer& t = bank.timers[index];
            if (t.useCount == 0 || t.modeRegister == 0 || !accepts(t, a0) || (t.modeRegister & a3) != a2 ||
                t.width != a1)
                continue;
            ++t.useCount;
            v0 = timerIdFor(index);
            return true;
        }
        v0 = static_cast<uint32_t>(-150);
        return true;
    case 13: {
        // Eight 4-bit fields packed in one word, the index wrapping at 8: index 3 is bits 12 to
        // 15, and index 8 is field 0 again.
        const uint32_t shift = (a0 * 4) % 32;
        bank.nibbles = (bank.nibbles & ~(0xFu << shift)) | ((a1 & 15) << shift);
        v0 = 0;
        return true;
    }
    case 14: v0 = (bank.nibbles >> ((a0 * 4) % 32)) & 15; return true;
    default: break;
    }
    IopHardTimer* tp = findTimerById(bank, a0);
    if (!tp) {
        v0 = static_cast<uint32_t>(-151);
        return true;
    }
    IopHardTimer& t = *tp;
    switch (fn) {
    case 6:
        // Only the last user's release resets the timer; from then on its id is unknown until it
        // is allocated again.
        if (--t.useCount == 0) resetTimer(t, static_cast<int>(tp - bank.timers));
        v0 = 0;
        return true;
    case 7:
        if (a1 != 0) {
            t.modeRegister = a1;
            t.running = 1;
            // Starting from a standstill, this keeps the time the timer was stopped from being
            // counted as ticks. The count goes on from where it stood.
            t.lastUpdate = now;
            reschedule(t, now);
        } else {
            stopTimer(t, now);
        }
        v0 = 0;
        return true;
    case 8:
    case 17: v0 = t.modeRegister; return true;
    case 9:
        t.count = reduce(t, a1);
        t.lastUpdate = now;
        reschedule(t, now);
        v0 = 0;
        return true;
    case 10: v0 = timerCurrentCount(t, now); return true;
    // The deadline is worked out anew, otherwise a running timer would still fire at the old
    // compare value.
    case 11: t.compare = reduce(t, a1); reschedule(t, now); v0 = 0; return true;
    case 12: v0 = t.compare; return true;
    case 16: v0 = t.interrupt; return true;
    case 20:
        // Handlers can only be exchanged while the timer stands still; -156 reports the wrong
        // running state, here and in function 24.
        if (t.running) {
            v0 = static_cast<uint32_t>(-156);
            return true;
        }
        t.compare = reduce(t, a1);
        t.compareFunction = a2;
        t.compareArgument = a3;
        // The caller's gp is kept with the handler, because the handler later runs outside the
        // caller's context and needs its own module's gp.
        t.compareGp = c.r[kGp];
        v0 = 0;
        return true;
    case 21:
        if (t.running) {
            v0 = static_cast<uint32_t>(-156);
            return true;
        }
        t.overflowFunction = a1;
        t.overflowArgument = a2;
        t.overflowGp = c.r[kGp];
        v0 = 0;
        return true;
    case 22:
        // The checks run in order and a failed one leaves the timer unchanged. Passing them sets
        // setUp, which function 23 requires before it starts the timer.
        if (t.running) v0 = static_cast<uint32_t>(-154);
        else if (a2 != 0 && a2 != 1 && a2 != 3 && a2 != 5 && a2 != 7) v0 = static_cast<uint32_t>(-405);
        else if (!accepts(t, a1)) v0 = static_cast<uint32_t>(-152);
        else if (a3 == 0 || a3 > t.maxPrescale) v0 = static_cast<uint32_t>(-153);
        else {
            t.source = a1;
            t.mode = a2;
            t.prescale = a3;
            t.setUp = 1;
            v0 = 0;
        }
        return true;
    case 23:
        if (t.running) v0 = static_cast<uint32_t>(-154);
        else if (!t.setUp) v0 = static_cast<uint32_t>(-155);
        else {
            t.count = 0;
            t.lastUpdate = now;
            // The top bit keeps the register nonzero even for mode 0, so that function 5 can find
            // the timer while it runs.
            t.modeRegister = 0x80000000u | t.mode;
            t.running = 1;
            reschedule(t, now);
            v0 = 0;
        }
        return true;
    case 24:
        if (!t.running) {
            v0 = static_cast<uint32_t>(-156);
            return true;
        }
        stopTimer(t, now);
        v0 = 0;
        return true;
    default: return false;
    }
}

}  // namespace

// --- intrman ---

bool handleIntrmanImport(IopInterruptTable& table, IopMemory& memory, uint16_t fn, IopCpuState& c,
                         IopGuestExecutor& executor) {
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1];
    const auto line = static_cast<int32_t>(a0);
    switch (fn) {
    // Accepted with no effect beyond a zero answer.
    case 3: case 15: case 16: case 23: case 24: case 25: case 28: case 30: v0 = 0; return true;
    // Registering replaces the line's earlier handler but does not enable the line; function 6
    // does that.
    case 4: table.handlers[line] = IopInterruptHandler{c.r[kA2], c.r[kA3], c.r[kGp]}; v0 = 0; return true;
    case 5: table.handlers.erase(line); v0 = 0; return true;
    case 6:
        table.enabled[line] = 1;
        // The mask register has 32 bits, so higher lines live in the table only; the test also
        // keeps the shift in range.
        if (a0 <= 31) memory.setInterruptMask(memory.interruptMask() | (1u << a0));
        v0 = 0;
        return true;
    case 7:
        if (a1 != 0) memory.write32(a1, a0);
        if (a0 <= 31) memory.setInterruptMask(memory.interruptMask() & ~(1u << a0));
        table.enabled[line] = 0;
        v0 = 0;
        return true;
    case 8: memory.setInterruptControl(0); v0 = 0; return true;
    case 9: memory.setInterruptControl(1); v0 = 0; return true;
    case 14:
        v0 = a0 != 0 ? executor.callWithBudget(a0, a1, c.r[kA2], c.r[kA3], 0, c.r[kGp], kHandlerBudget) : 0;
        return true;
    case 17:
        // The old control value is stored before it is cleared, so that function 18 can put it
        // back and nested pairs restore the right state.
        if (a0 != 0) memory.write32(a0, memory.interruptControl());
        memory.setInterruptControl(0);
        v0 = 0;
        return true;
    case 18: memory.setInterruptControl(a0 != 0 ? 1 : 0); v0 = 0; return true;
    default: return false;
    }
}

// Answers false when the line is not enabled or has no function to call, and uses find so that
// asking adds no entries.
bool dispatchIopInterrupt(IopInterruptTable& table, int32_t line, IopGuestExecutor& executor) {
    const auto on = table.enabled.find(line);
    const auto handler = table.handlers.find(line);
    if (on == table.enabled.end() || on->second != 1 || handler == table.handlers.end() ||
        handler->second.function == 0)
        return false;
    // A copy, because the handler may deregister itself through intrman and erase the table entry
    // while it runs.
    const IopInterruptHandler h = handler->second;
    executor.callWithBudget(h.function, h.argument, 0, 0, 0, h.gp, kHandlerBudget);
    return true;
}

// --- vblank ---

IopVblankTiming iopVblankTimingForMicroseconds(double microseconds) {
    IopVblankTiming timing;
    // Written as a negated comparison so that NaN also falls back to the default timing, as do
    // zero, negative values and more than one second.
    if (!(microseconds > 0) || microseconds > 1e6) return timing;
    // 20000 microseconds give a period of 737280 cycles and an end offset of 46080.
    timing.period = static_cast<uint64_t>(std::llround(microseconds * kIopClock / 1e6));
    timing.endOffset = timing.period / 16;
    return timing;
}

bool handleVblankImport(IopKernel& kernel, const IopVblankTiming& timing, uint16_t fn, IopCpuState& c,
                        uint64_t now) {
    // Keeps the divisions below from dividing by zero when no period is set.
    const uint64_t period = timing.period == 0 ? 1 : timing.period;
    switch (fn) {
    case 4:
    // The next multiple of the period strictly after now: a call made exactly on a boundary waits
    // a whole period.
    case 6: kernel.delayCurrentUntil((now / period + 1) * period, c); break;
    case 5:
    case 7: {
        // With a period of 737280 and an end offset of 46080, a call at cycle 100 waits until
        // 46080 and one at 50000 until 783360.
        uint64_t t = now / period * period + timing.endOffset;
        if (t <= now) t += period;
        kernel.delayCurrentUntil(t, c);
        break;
    }
    case 8:
    case 9: break;
    default: return false;
    }
    c.r[kV0] = 0;
    return true;
}

// --- ioman device drivers ---

bool handleIomanImport(IopDeviceTable& table, IopMemory& memory, uint16_t fn, IopCpuState& c,
                       IopGuestExecutor& executor) {
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0];
    if (fn == 20) {
        // Failure is the answer prepared for the early returns; only a completed registration sets
        // 0.
        v0 = 0xFFFFFFFFu;
        if (a0 == 0 || table.drivers.size() >= 16) return true;
        // The device record holds its name pointer at offset 0 and its operation table pointer at
        // 16.
        const uint32_t nameAddress = memory.read32(a0), ops = memory.read32(a0 + 16);
        if (nameAddress == 0 || ops == 0) return true;
        const std::string name = memory.readString(nameAddress, 64);
        if (name.empty()) return true;
        const uint32_t gp = c.r[kGp];
        // Listed before its init function runs, so the driver is already in the table during that
        // call; a negative result takes it out again.
        table.drivers.push_back(IopDeviceDriver{a0, gp, name});
        if (const uint32_t init = memory.read32(ops); init != 0) {
            if (static_cast<int32_t>(executor.call(init, a0, 0, 0, 0, gp)) < 0) {
                // Searched afresh, since the guest call may have changed the list and made earlier
                // iterators or positions invalid.
                for (auto it = table.drivers.begin(); it != table.drivers.end(); ++it)
                    if (it->device == a0 && it->name == name) {
                        table.drivers.erase(it);
                        break;
                    }
                return true;
            }
        }
        v0 = 0;
        return true;
    }
    if (fn == 21) {
        const std::string name = memory.readString(a0, 64);
        for (auto it = table.drivers.begin(); it != table.drivers.end(); ++it) {
            if (it->name != name) continue;
            const IopDeviceDriver driver = *it;
            const uint32_t ops = memory.read32(driver.device + 16);
            if (ops != 0)
                if (const uint32_t deinit = memory.read32(ops); deinit != 0)
                    executor.call(deinit, driver.device, 0, 0, 0, driver.gp);
            for (auto e = table.drivers.begin(); e != table.drivers.end(); ++e)
                if (e->device == driver.device && e->name == driver.name) {
                    table.drivers.erase(e);
                    break;
                }
            v0 = 0;
            return true;
        }
        v0 = 0xFFFFFFFFu;
        return true;
    }
    return false;
}

}  // namespace vexa::iop::detail
