// What the EE kernel uses of the runtime core, in one place: thin calls into PS2Runtime, the guest
// memory object and the guest function table.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct R5900Context;
class PS2Runtime;
class EeScheduler;

namespace kernel_host {

using GuestFn = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

EeScheduler& scheduler(PS2Runtime* runtime);
// The scheduler with the calling context taken in: what a kernel call on it does first.
EeScheduler& syncedScheduler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
R5900Context& mainContext(PS2Runtime* runtime);
void setLastGuestRegisters(PS2Runtime* runtime, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp);

bool isGuestFunction(PS2Runtime* runtime, uint32_t pc);
GuestFn lookupGuestFunction(PS2Runtime* runtime, uint32_t pc);
bool replaceGuestFunction(PS2Runtime* runtime, uint32_t pc, GuestFn fn);
void reportMissingBranchTarget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t pc,
                               const char* name);

uint8_t* scratchpad(PS2Runtime* runtime);  // the 16 KB scratchpad, or null
void resetTimers(PS2Runtime* runtime);
void setMemoryVBlankCount(PS2Runtime* runtime, uint64_t count);
uint64_t cyclesToNextTimerEvent(PS2Runtime* runtime);
void addGameThreadWaitMicroseconds(PS2Runtime* runtime, uint64_t microseconds);
void setGsCsrField(PS2Runtime* runtime, bool odd);
bool tlbWrite(PS2Runtime* runtime, uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t mask, bool valid);
uint32_t tlbEntryCount();
// The vblank hand-off to the VIF worker: waits in 2 ms slices while 2 or more frames are queued,
// then queues a frame marker (without the worker the frame is handed off at once).
void syncVifWorkerAtVBlank(PS2Runtime* runtime);
// The GS privileged registers PMODE, SMODE2 and IMR; null without a runtime.
uint64_t* gsPmode(PS2Runtime* runtime);
uint64_t* gsSmode2(PS2Runtime* runtime);
uint64_t* gsImr(PS2Runtime* runtime);

uint32_t guestMalloc(PS2Runtime* runtime, uint32_t size, uint32_t alignment);
void guestFree(PS2Runtime* runtime, uint32_t address);
uint32_t allocGuestStack(PS2Runtime* runtime, uint32_t size, uint32_t alignment);
void setupGuestHeap(PS2Runtime* runtime, uint32_t start, uint32_t end);
bool heapFixedByHost(PS2Runtime* runtime);
uint32_t guestHeapBase(PS2Runtime* runtime);
uint32_t guestHeapEnd(PS2Runtime* runtime);

void addExitHandler(PS2Runtime* runtime, int threadId, uint32_t function, uint32_t argument);
std::vector<std::pair<uint32_t, uint32_t>> takeExitHandlers(PS2Runtime* runtime, int threadId);
void clearExitHandlers(PS2Runtime* runtime, int threadId);

std::optional<uint32_t> findSyscallOverride(PS2Runtime* runtime, uint32_t number);
void setSyscallOverride(PS2Runtime* runtime, uint8_t* rdram, int32_t number, uint32_t handler);

}  // namespace kernel_host
