// The runtime entry points that generated code calls: indirect branches and calls, the memory
// slow paths, the loop tick, guest exceptions, SYSCALL, the TLB instructions, the ERET hook and
// the VU0 microprogram call.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/r5900_context.h"

class PS2Runtime;

// The runtime's state that generated code reads and writes inline around a nested call: the
// stop request and the yield mark. PS2Runtime derives from it alone, so a PS2Runtime* points at
// it (checked by a test).
struct GuestRunState {
    std::atomic<bool> stopRequested{false};
    // Set where a yield back to the scheduler is decided (loop tick, dispatch charge, a jump
    // handed to the scheduler); cleared before each nested call, so that a callee that yields at
    // its own entry pc is not taken for one that returned.
    uint8_t guestYieldMark = 0;
};
inline GuestRunState& guestRunState(PS2Runtime* runtime) { return *reinterpret_cast<GuestRunState*>(runtime); }

// The kind of a branch handed to dispatchIndirectBranch (kinds 1 and 3 are calls).
namespace branch_kind {
inline constexpr uint32_t DirectJump = 0;    // J, op "J"
inline constexpr uint32_t DirectCall = 1;    // JAL, op "JAL"
inline constexpr uint32_t IndirectJump = 2;  // JR, op "JR"
inline constexpr uint32_t IndirectCall = 3;  // JALR, op "JALR"
inline constexpr uint32_t Return = 4;        // never passed
}  // namespace branch_kind

// Cause.ExcCode values that the runtime raises.
namespace exc_code {
inline constexpr uint32_t kTlbLoad = 2;
inline constexpr uint32_t kAddressLoad = 4;   // AdEL
inline constexpr uint32_t kAddressStore = 5;  // AdES
inline constexpr uint32_t kBreakpoint = 9;    // Bp
inline constexpr uint32_t kReserved = 10;     // RI
inline constexpr uint32_t kOverflow = 12;     // Ov
inline constexpr uint32_t kTrap = 13;         // Tr
}  // namespace exc_code

// Exception vectors (the common vector is 0x80000080 on this console, not 0x80000180).
namespace exc_vector {
inline constexpr uint32_t kBootstrap = 0xBFC00200;
inline constexpr uint32_t kTlbRefill = 0x80000000;
inline constexpr uint32_t kCommon = 0x80000080;
}  // namespace exc_vector

// Cycles charged per dispatched branch and per loop back-edge.
inline constexpr uint32_t kDispatchCycles = 8;
inline constexpr uint32_t kLoopTickCycles = 32;

// --- indirect branches ---
// True: the guest returned to returnAddr and the caller goes on inline. False: the caller
// returns at once; the guest continues later at the pc the context holds.
bool dispatchIndirectBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                            uint32_t target, uint32_t sourcePc, uint32_t returnAddr,
                            uint32_t kind, const char* opName);
void reportMissingBranchTarget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                               uint32_t target, uint32_t sourcePc, uint32_t kind,
                               const char* opName);
const char* branchKindName(uint32_t kind);
namespace detail {
// After a nested call of the function registered for entryPc whose pc is not plainly returnAddr
// (or with a stop asked): true when the caller goes on at returnAddr, as dispatchIndirectBranch
// answers.
bool nestedCallReturned(PS2Runtime* runtime, R5900Context* ctx, uint32_t entryPc, uint32_t returnAddr);
}  // namespace detail
void setMissingTargetPolicy(PS2Runtime* runtime, uint32_t policy);
uint32_t getMissingTargetPolicy(PS2Runtime* runtime);
void clearMissingTargetReported(PS2Runtime* runtime);
bool isStopRequested(PS2Runtime* runtime);

// --- memory slow paths: a refused access raises AdEL/AdES and reads as 0 ---
uint8_t guestRead8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint16_t guestRead16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint32_t guestRead32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint64_t guestRead64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
Gpr128 guestRead128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
void guestWrite8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                 uint8_t value);
void guestWrite16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  uint16_t value);
void guestWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  uint32_t value);
void guestWrite64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  uint64_t value);
void guestWrite128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                   const Gpr128& value);

// --- loop tick and scheduler services ---
// True when the caller must leave its host function now (the pc already holds the loop head).
bool guestLoopTick(PS2Runtime* runtime, uint32_t cycles);
// The out-of-line half of generated code's loop tick, once the context's cycle budget has run
// out: charges the cycles counted against the budget (this tick's included) as guestLoopTick
// would have, one tick at a time, and grants a new budget. True when the caller must leave.
bool guestCycleRefill(PS2Runtime* runtime, R5900Context* ctx, uint32_t cycles);
// Charges what the context counted against its budget and clears the budget; generated code
// calls it before a call into the runtime that can observe the cycle count and before it returns.
void guestCommitCycles(PS2Runtime* runtime, R5900Context* ctx);
void kickGifDma(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t pcr,
                uint32_t stat, uint32_t tadr, uint32_t chcr);

// --- exceptions and CPU instructions ---
void raiseGuestException(PS2Runtime* runtime, R5900Context* ctx, uint32_t excCode);
void raiseOverflowException(PS2Runtime* runtime, R5900Context* ctx);
void guestBreak(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void raiseTrapException(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void guestSyscall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t number);
void guestSyscallV1(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void drainPendingInterrupts(PS2Runtime* runtime, uint8_t* rdram);
void guestTlbRead(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void guestTlbWrite(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void guestTlbWriteRandom(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void guestTlbProbe(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void guestEretHook(PS2Runtime* runtime, R5900Context* ctx);
void guestVu0CallMicroprogram(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                              uint32_t startAddress);
// CTC2 to CMSAR1: starts the VU1 microprogram at startAddress (bytes of VU1 micro memory).
void guestVu1CallMicroprogram(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                              uint32_t startAddress);
