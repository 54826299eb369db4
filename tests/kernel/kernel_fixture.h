// A runtime with synthetic guest threads: each guest pc used by a test is bound in the guest
// function table to one trampoline that runs the test's step for that pc. A step works on the
// thread's own context like generated code: it sets pc to where the thread goes on, or issues a
// kernel call with pc already at the instruction after the SYSCALL.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/ps2_syscalls.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"

namespace kernel_test {

// Jumps to every deadline at once, so paced waits cost no real time. After many waits with
// nothing else happening it stops the scheduler, so that a faulty test ends instead of hanging.
class JumpClock final : public EeSchedulerClock {
public:
    int64_t now = 1'000'000'000;
    int waits = 0;
    int waitLimit = 100'000;
    EeScheduler* scheduler = nullptr;

    int64_t nowNanoseconds() override { return now; }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, int64_t deadline) override {
        if (deadline > now) now = deadline;
        tick(lock);
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) override {
        tick(lock);
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }

private:
    void tick(std::unique_lock<std::mutex>& lock) {
        if (++waits == waitLimit && scheduler) {
            lock.unlock();
            scheduler->requestStop();
            lock.lock();
        }
    }
};

using Step = std::function<void(R5900Context&)>;

inline std::unordered_map<uint32_t, Step>& steps() {
    static std::unordered_map<uint32_t, Step> table;
    return table;
}

inline void trampoline(uint8_t*, R5900Context* ctx, PS2Runtime*) { steps().at(ctx->pc)(*ctx); }

inline constexpr uint32_t kCodeBase = 0x100100;

// A runtime whose scheduler is started on a jump clock with thread 1 current, no timer counting
// and no reschedule asked: where the cycle charge tests begin.
inline EeScheduler& startOnThreadOne(PS2Runtime& runtime) {
    EXPECT_TRUE(runtime.memory.initialize());
    for (EeTimer& timer : runtime.memory.timers) timer.mode = 0;  // no timer raises an event
    EeScheduler& s = *runtime.scheduler();
    s.setClock(std::make_shared<JumpClock>());
    s.start(runtime.memory.getRDRAM(), &runtime.mainContext);
    s.syncCallingContext(&runtime.mainContext, runtime.memory.getRDRAM());  // thread 1 current
    s.clearRescheduleForTest();
    return s;
}

class KernelTest : public ::testing::Test {
public:
    PS2Runtime runtime;
    std::shared_ptr<JumpClock> clock = std::make_shared<JumpClock>();
    std::vector<uint32_t> bound;
    std::vector<std::string> log;

    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize());
        runtime.setGuestStackArea(0x80000, 0x100000);
        runtime.initGuestHeap(0x10000, 0x80000);
        clock->scheduler = runtime.scheduler();
        sched().setClock(clock);
    }

    void TearDown() override {
        for (uint32_t pc : bound) {
            const int64_t slot = guestFunctionSlot(pc);
            if (slot >= 0) guestFunctionTable[slot] = nullptr;
            steps().erase(pc);
        }
    }

    EeScheduler& sched() { return *runtime.scheduler(); }
    uint8_t* ram() { return runtime.memory.getRDRAM(); }

    // Binds a step at pc.
    void at(uint32_t pc, Step step) {
        const int64_t slot = guestFunctionSlot(pc);
        ASSERT_GE(slot, 0);
        guestFunctionTable[slot] = trampoline;
        steps()[pc] = std::move(step);
        bound.push_back(pc);
    }

    // A kernel call as generated code makes it: pc at the next instruction, number in v1.
    void sys(R5900Context& c, uint32_t number, uint32_t nextPc, uint32_t a0 = 0, uint32_t a1 = 0,
             uint32_t a2 = 0, uint32_t a3 = 0) {
        c.pc = nextPc;
        c.gpr[reg::v1].sd[0] = static_cast<int32_t>(number);
        c.gpr[reg::a0].sd[0] = static_cast<int32_t>(a0);
        c.gpr[reg::a1].sd[0] = static_cast<int32_t>(a1);
        c.gpr[reg::a2].sd[0] = static_cast<int32_t>(a2);
        c.gpr[reg::a3].sd[0] = static_cast<int32_t>(a3);
        if (!dispatchNumericSyscall(number, ram(), &c, &runtime))
            logUnimplementedSyscall(ram(), &c, &runtime, 0);
    }

    static int32_t v0(const R5900Context& c) { return c.gpr[reg::v0].sw[0]; }

    // Writes a thread parameter block at address and returns the address.
    uint32_t threadParam(uint32_t address, uint32_t entry, int32_t priority, uint32_t stack = 0,
                         int32_t stackSize = 0, uint32_t gp = 0, uint32_t attr = 0, uint32_t option = 0) {
        const uint32_t words[9] = {0, entry, stack, static_cast<uint32_t>(stackSize), gp,
                                   static_cast<uint32_t>(priority), 0, attr, option};
        std::memcpy(ram() + (address & 0x1FFFFFF), words, sizeof words);
        return address;
    }

    uint32_t word(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, ram() + address, 4);
        return w;
    }

    // Starts the scheduler with thread 1 at entry and runs until a step requests the stop.
    void runFrom(uint32_t entry) {
        R5900Context main = runtime.mainContext;
        main.pc = entry;
        main.gpr[reg::sp].sd[0] = 0x1F80000;
        main.gpr[reg::gp].sd[0] = 0x4C0000;
        sched().start(ram(), &main);
        sched().run();
    }

    void stop() { sched().requestStop(); }
};

}  // namespace kernel_test
