// One R3000 execution context of the IOP and the instruction interpreter that runs it over the
// IOP bus, with load and branch delay slots and the R3000 exceptions.
#pragma once

#include <cstdint>

namespace vexa::iop {
class IopHost;
}

namespace vexa::iop::detail {

class IopMemory;

// Return addresses that end execution: a host-initiated guest call returns to the first, an
// IOP thread's entry function to the second.
inline constexpr uint32_t kIopCallReturnSentinel = 0x1FFFFF04;
inline constexpr uint32_t kIopThreadReturnSentinel = 0x1FFFFF00;

enum IopCop0 : uint32_t { kCop0BadVAddr = 8, kCop0Status = 12, kCop0Cause = 13, kCop0Epc = 14 };

enum IopExceptionCode : uint32_t {
    kExcInterrupt = 0,
    kExcAddressLoad = 4,
    kExcAddressStore = 5,
    kExcSyscall = 8,
    kExcBreak = 9,
    kExcReserved = 10,
    kExcOverflow = 12,
};

struct IopCpuState {
    uint32_t r[32]{};
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t pc = 0;
    uint32_t cop0[32]{};
    uint32_t pendingLoadRegister = 0;
    uint32_t pendingLoadValue = 0;
    uint8_t pendingLoad = 0;
    uint8_t inDelaySlot = 0;
    uint32_t branchTarget = 0;
    uint8_t halted = 0;
    uint8_t yield = 0;
    uint8_t exceptionRaised = 0;
};

// What the interpreter reaches: the bus, and the host for the report of an exception that no
// guest handler can take.
struct IopInterpreter {
    IopMemory& memory;
    IopHost* host = nullptr;
};

// Enters exception `code`: Cause, EPC, BadVAddr (address errors) and the Status stack, then the
// vector. With nothing ever written at the RAM vector (no guest handler installed) the context
// halts with a report instead of running through zero words.
void raiseIopException(IopInterpreter& unit, IopCpuState& context, uint32_t code, uint32_t epc,
                       bool inDelaySlot, uint32_t badVAddr = 0);

// Executes the instruction at pc; false when the context is halted afterwards.
bool executeIopInstruction(IopInterpreter& unit, IopCpuState& context);

}  // namespace vexa::iop::detail
