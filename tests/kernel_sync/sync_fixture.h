// Helpers shared by the synchronisation tests: kernel-call numbers and a few thread builders on
// top of the kernel test fixture.
#pragma once

#include <string>

#include "tests/kernel/kernel_fixture.h"

namespace sync_test {

using kernel_test::KernelTest;
using kernel_test::kCodeBase;

namespace nr {
inline constexpr uint32_t kCreateThread = 0x20, kStartThread = 0x22, kExitThread = 0x23, kChangePriority = 0x29,
                          kSleep = 0x32;
inline constexpr uint32_t kCreateSema = 0x40, kDeleteSema = 0x41, kSignalSema = 0x42, kWaitSema = 0x44,
                          kPollSema = 0x45, kReferSema = 0x47;
inline constexpr uint32_t kISignalSema = 0xFFFFFFBDu;  // -0x43
inline constexpr uint32_t kCreateFlag = 0x50, kDeleteFlag = 0x51, kSetFlag = 0x52, kClearFlag = 0x54,
                          kWaitFlag = 0x56, kPollFlag = 0x57, kReferFlag = 0x59;
inline constexpr uint32_t kSetAlarm = 0x18, kCancelAlarm = 0x19, kDeci2Call = 0x7C;
inline constexpr uint32_t kAddIntc = 0x10, kRemoveIntc = 0x11, kAddDmac = 0x12, kEnableIntc = 0x14,
                          kDisableIntc = 0x15, kDisableDmac = 0x17, kEnableIntcHandler = 0x5C,
                          kDisableIntcHandler = 0x5D;
inline constexpr uint32_t kSetVSyncFlag = 0x73;
}  // namespace nr

inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

class SyncTest : public KernelTest {
public:
    // A kernel call from outside the run loop (the caller acts as thread 1); returns v0.
    int32_t call(uint32_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        host.pc = kCodeBase;
        sys(host, number, kCodeBase, a0, a1, a2, a3);
        return v0(host);
    }

    void putWords(uint32_t address, std::initializer_list<uint32_t> words) {
        uint32_t offset = 0;
        for (uint32_t w : words) {
            std::memcpy(ram() + address + offset, &w, 4);
            offset += 4;
        }
    }

    // Creates and starts a thread at entry with a priority (from a step, or from outside).
    int32_t spawn(R5900Context& c, uint32_t entry, int32_t priority, uint32_t argument = 0) {
        const uint32_t pc = c.pc;
        sys(c, nr::kCreateThread, pc, threadParam(0x200000, entry, priority));
        const int32_t id = v0(c);
        sys(c, nr::kStartThread, pc, u(id), argument);
        return id;
    }

    // A step that logs its name with v0 and ends the thread.
    void logAndExit(uint32_t pc, const std::string& name) {
        at(pc, [this, pc, name](R5900Context& c) {
            log.push_back(name + " " + std::to_string(v0(c)));
            sys(c, nr::kExitThread, pc + 4);
        });
    }

    R5900Context host = runtime.mainContext;
};

}  // namespace sync_test
