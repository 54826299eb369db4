// The IOP kernel's thread manager with its semaphores and event flags, as IRX modules reach them
// through "thbase"/"threadman", "thsemap" and "thevent". Threads own a saved R3000 context and a
// stack block on the IOP heap; the emulator core runs the thread scheduleNext picks one slice at
// a time. A blocking call puts the calling thread into a waiting state and sets the context's
// yield flag, which ends the slice.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "iop/iop_cpu.h"

namespace vexa::iop::detail {

class IopMemory;

enum class IopThreadState : uint8_t {
    Dormant = 0,
    Ready = 1,
    Running = 2,
    Sleep = 3,
    Delay = 4,
    Sema = 5,
    EventFlag = 6,
    Suspended = 7,
    Dead = 8,
};

struct IopThread {
    uint32_t id = 0;
    IopThreadState state = IopThreadState::Dormant;
    IopCpuState context;
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    uint32_t currentPriority = 0;
    uint32_t initialPriority = 0;
    uint32_t option = 0;
    uint32_t attr = 0;
    uint64_t wakeCycle = 0;
    uint32_t waitId = 0;
    uint32_t waitBits = 0;
    uint32_t waitMode = 0;
    uint32_t waitResultAddress = 0;
    int32_t wakeupCount = 0;
};

struct IopSemaphore {
    uint32_t id = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    int32_t count = 0;
    int32_t maxCount = 0;
};

struct IopEventFlag {
    uint32_t id = 0;
    uint32_t bits = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
};

class IopKernel {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    static constexpr uint64_t kCyclesPerSecond = 36864000;

    explicit IopKernel(IopMemory& memory) : memory_(memory) {}

    void reset();

    bool handleThreadman(uint16_t fn, IopCpuState& context, uint64_t nowCycle);
    bool handleThsemap(uint16_t fn, IopCpuState& context);
    bool handleThevent(uint16_t fn, IopCpuState& context);

    IopThread* scheduleNext(uint64_t nowCycle);
    void onThreadStopped(IopThread& thread, uint32_t exitAddress);
    uint64_t nextWakeCycle(uint64_t limit) const;
    // True when scheduleNext would find no thread to run at any cycle before `cycle`: none is
    // ready and none is delayed to wake before it. The idle runs of the EE's accounting steps ask
    // this between changes, so the answer's terms are kept until the next change.
    bool idleBefore(uint64_t cycle) const {
        if (!idleKnown_) [[unlikely]] learnIdle();
        return !anyReady_ && cycle <= earliestDelayWake_;
    }
    // The same without learning: false also when the terms are not known.
    bool idleBeforeIfKnown(uint64_t cycle) const { return idleKnown_ && !anyReady_ && cycle <= earliestDelayWake_; }
    void reapDeadThreads();
    void killThreadsInRange(uint32_t base, uint32_t size);
    void sleepCurrent(IopCpuState& context);
    void delayCurrentUntil(uint64_t cycle, IopCpuState& context);
    uint32_t createEventFlag(uint32_t attr, uint32_t option, uint32_t bits);
    bool setEventFlagBits(uint32_t id, uint32_t bits);
    std::string describeThreads() const;
    // Host-side: CreateThread and StartThread in one, for the IOP's tools and tests.
    int32_t createThread(uint32_t entry, uint32_t argument, uint32_t gp, uint32_t stackSize,
                         uint32_t priority = 64);

    uint32_t threadCount() const { return static_cast<uint32_t>(threads_.size()); }
    const IopThread* thread(uint32_t id) const;
    const IopSemaphore* semaphore(uint32_t id) const;
    const IopEventFlag* eventFlag(uint32_t id) const;
    IopThread* current() const { return current_; }

private:
    // Every public call that can change a thread's state, wake cycle or the set of threads makes
    // this first (thread states change nowhere else).
    void threadsMayChange() { idleKnown_ = false; }
    void learnIdle() const;
    IopThread* find(uint32_t id);
    IopThread* target(uint32_t id) { return id == 0 ? current_ : find(id); }
    void startThread(IopThread& thread, uint32_t a0, uint32_t a1, uint32_t gp);
    void signalSema(IopSemaphore& sema);
    void wakeEventFlagWaiters(IopEventFlag& flag);
    uint32_t waitEventFlag(IopCpuState& context, bool poll);
    uint32_t argument(const IopCpuState& context, uint32_t index) const;

    IopMemory& memory_;
    std::map<uint32_t, IopThread> threads_;
    std::map<uint32_t, IopSemaphore> semaphores_;
    std::map<uint32_t, IopEventFlag> eventFlags_;
    uint32_t nextThreadId_ = 1;
    uint32_t nextSemaphoreId_ = 1;
    uint32_t nextEventFlagId_ = 1;
    IopThread* current_ = nullptr;
    // idleBefore's terms, while idleKnown_: a thread is ready; the earliest wake cycle of the
    // delayed threads (kNever when none).
    mutable bool idleKnown_ = false;
    mutable bool anyReady_ = false;
    mutable uint64_t earliestDelayWake_ = kNever;
};

const char* iopThreadStateName(IopThreadState state);

}  // namespace vexa::iop::detail
