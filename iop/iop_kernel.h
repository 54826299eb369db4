// The IOP's thread table as the emulator core schedules it: threads with their R3000 contexts
// and stacks, run in creation order while they are ready, marked dead when their entry function
// returns or the module that holds their code stops; and the event flags that device services
// set.
#pragma once

#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <string>

#include "iop/iop_cpu.h"

namespace vexa::iop::detail {

class IopMemory;

struct IopThread {
    int32_t id = 0;
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    bool dead = false;
    IopCpuState context;
};

class IopKernel {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    explicit IopKernel(IopMemory& memory) : memory_(memory) {}

    void reset();
    // A ready thread that starts at entry with argument a0, a stack of stackSize bytes from the
    // IOP heap and gp; its entry function returns to the thread sentinel. -400 without memory.
    int32_t createThread(uint32_t entry, uint32_t argument, uint32_t gp, uint32_t stackSize);
    // The next ready thread after the one that ran last, or none.
    IopThread* scheduleNext(uint64_t cycles);
    // After a slice: a context that returned to the sentinel or stopped ends its thread.
    void onThreadStopped(IopThread& thread, uint32_t sentinel);
    uint64_t nextWakeCycle() const { return kNever; }
    void killThreadsInRange(uint32_t base, uint32_t size);
    void reapDeadThreads();
    std::string describeThreads() const;
    uint32_t threadCount() const { return static_cast<uint32_t>(threads_.size()); }

    // Event flags as bit sets: created with their initial bits, set by device services.
    uint32_t createEventFlag(uint32_t initialBits);
    void setEventFlagBits(uint32_t id, uint32_t bits);
    uint32_t eventFlagBits(uint32_t id) const;

private:
    IopMemory& memory_;
    std::list<IopThread> threads_;
    std::map<uint32_t, uint32_t> eventFlags_;
    uint32_t nextEventFlag_ = 1;
    int32_t nextId_ = 1;
    int32_t lastRun_ = 0;
};

}  // namespace vexa::iop::detail
