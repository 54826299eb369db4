// R3000 exception entry and the out-of-line entry to the instruction interpreter.
#include <cstdio>

#include "iop/iop_host_adapter.h"
#include "iop/iop_interpreter_inl.h"

namespace vexa::iop::detail {

void raiseIopException(IopInterpreter& unit, IopCpuState& c, uint32_t code, uint32_t epc,
                       bool inDelaySlot, uint32_t badVAddr) {
    uint32_t& cause = c.cop0[kCop0Cause];
    cause = (cause & 0x7FFFFF83u) | (code << 2) | (inDelaySlot ? 0x80000000u : 0u);
    c.cop0[kCop0Epc] = inDelaySlot ? epc - 4 : epc;
    if (code == kExcAddressLoad || code == kExcAddressStore) c.cop0[kCop0BadVAddr] = badVAddr;
    const uint32_t status = c.cop0[kCop0Status];
    c.cop0[kCop0Status] = (status & ~0x3Fu) | ((status & 0xFu) << 2);
    const bool bev = (status & (1u << 22)) != 0;
    c.pc = bev ? 0xBFC00180u : 0x80000080u;
    c.pendingLoad = 0;
    c.inDelaySlot = 0;
    c.exceptionRaised = 1;
    // Nothing installed at the RAM vector: the module cannot take the exception, and running on
    // through the zero words there would walk into the module arena. Stop it with a report.
    if (!bev && !unit.memory.isWritten(0x80, 4)) {
        c.halted = 1;
        if (unit.host) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "[IOP] unhandled exception code=%u epc=0x%x badvaddr=0x%x: no handler "
                          "at 0x80000080, context stopped",
                          code, c.cop0[kCop0Epc], c.cop0[kCop0BadVAddr]);
            unit.host->log(3, line);
        }
    }
}

bool executeIopInstruction(IopInterpreter& unit, IopCpuState& context) {
    return interpretIopInstruction(unit, context);
}

}  // namespace vexa::iop::detail
