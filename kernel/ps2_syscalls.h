// The EE kernel's system-call layer: numbered dispatch, SetSyscall overrides, the report of calls
// without a handler, and the kernel-call handlers. Every handler is a guest function: arguments
// in the low 32 bits of a0..a3, the result in v0 as a 128-bit value with the upper half zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct R5900Context;
class PS2Runtime;

// Runs the SetSyscall override of the number, else its built-in handler; false when neither
// exists (v0 is then untouched). A handler that blocks leaves by EeDispatcherTransfer.
bool dispatchNumericSyscall(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Reports a call without a handler on standard error and answers 0 in v0. `encoded` is the number
// the SYSCALL entry was given (0 when it came from v1). Number 4 ends the thread as ExitThread.
void logUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encoded);

// Placeholder library routines call this with their own name: the first eight calls of a name
// print a warning and end the guest run (std::runtime_error); later calls answer -1.
void warnUnimplementedStub(const char* name, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Raises the DMAC interrupt of a channel through the scheduler.
void raiseDmacInterrupt(uint8_t* rdram, PS2Runtime* runtime, uint32_t channel);

namespace ps2_syscalls {

// The arguments of the program the kernel starts, as the console's kernel keeps those of the
// executable it ran: argv[0] is the program's own path, then its arguments. SetupThread copies
// them into the start-up code's argument block; with none set it leaves the block alone.
void setProgramArguments(std::vector<std::string> arguments);

using Handler = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The built-in handler of a call number (-255..254 in two's complement), or null.
Handler syscallHandler(uint32_t number);

// False: go on with the built-in handling. True: the call is complete. Does not return when it
// starts the override as a nested guest invocation.
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Common body of ExitThread and ExitDeleteThread: runs the thread's exit handlers, then ends it.
[[noreturn]] void exitThreadWithHandlers(int threadId, R5900Context* callerContext,
                                         PS2Runtime* runtime, bool deleteRecord);

// Thread lifecycle.
void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadTLS(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RegisterExitHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Thread state.
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Cache and EE control: answer 0 and do nothing else.
void FlushCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iFlushCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResetEE(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetMemoryMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// System.
void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitTLB(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
