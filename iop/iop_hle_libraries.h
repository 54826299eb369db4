// IOP libraries answered by host code beside the kernel and the SIF: the C library (sysclib),
// the hardware timers (timrman), the interrupt manager (intrman), vblank waits and the device
// drivers of ioman. Each handler takes the function number and the calling context (a0..a3 in
// r4..r7, result in r2) and answers whether it served the number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "iop/iop_cpu.h"

namespace vexa::iop::detail {

class IopMemory;
class IopKernel;
class IopGuestExecutor;

// --- sysclib ---
bool handleSysclibImport(IopMemory& memory, uint16_t fn, IopCpuState& context);
// strtol and strtoul as the IOP's C library has them: long is 32 bits. `consumed` is the number
// of characters the conversion used (0 when there was no number).
int32_t iopStrtol(const std::string& text, uint32_t base, uint32_t& consumed);
uint32_t iopStrtoul(const std::string& text, uint32_t base, uint32_t& consumed);

// --- timrman ---
struct IopHardTimer {
    uint32_t counterAddress = 0;
    uint8_t sourceMask = 0;
    uint8_t width = 16;
    uint16_t maxPrescale = 1;
    uint8_t interrupt = 0;
    uint8_t useCount = 0;
    uint32_t source = 1;
    uint32_t prescale = 1;
    uint32_t mode = 0;
    uint32_t modeRegister = 0;
    uint32_t count = 0;
    uint32_t compare = 0;
    uint64_t lastUpdate = 0;
    uint64_t nextCompare = UINT64_MAX;
    uint64_t nextOverflow = UINT64_MAX;
    uint8_t setUp = 0;
    uint8_t running = 0;
    uint32_t compareFunction = 0, compareArgument = 0, compareGp = 0;
    uint32_t overflowFunction = 0, overflowArgument = 0, overflowGp = 0;
};

struct IopTimerBank {
    IopHardTimer timers[6];
    uint32_t nibbles = 0;
    bool busy = false;
    // The earliest compare or overflow moment of the six, kept by every bank operation that can
    // move one (reset, the timrman imports, the firing of due timers).
    uint64_t earliest = UINT64_MAX;
};

void resetTimerBank(IopTimerBank& bank);
uint32_t timerIdFor(int index);
bool handleTimrmanImport(IopTimerBank& bank, uint16_t fn, IopCpuState& context, uint64_t now);
void fireDueTimers(IopTimerBank& bank, uint64_t now, IopGuestExecutor& executor);
inline uint64_t nextTimerDeadline(const IopTimerBank& bank, uint64_t limit) {
    return bank.earliest < limit ? bank.earliest : limit;
}
uint32_t timerCurrentCount(const IopHardTimer& timer, uint64_t now);
uint64_t timerTicksToCycles(const IopHardTimer& timer, uint64_t ticks);

// --- intrman ---
struct IopInterruptHandler {
    uint32_t function = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
};

struct IopInterruptTable {
    std::map<int32_t, IopInterruptHandler> handlers;
    std::map<int32_t, uint8_t> enabled;
};

bool handleIntrmanImport(IopInterruptTable& table, IopMemory& memory, uint16_t fn, IopCpuState& context,
                         IopGuestExecutor& executor);
bool dispatchIopInterrupt(IopInterruptTable& table, int32_t line, IopGuestExecutor& executor);

// --- vblank ---
// The vblank period in IOP cycles follows the video mode; the end of the blank lies 1/16 of the
// period after its start.
struct IopVblankTiming {
    uint64_t period = 615014;
    uint64_t endOffset = 38438;
};
IopVblankTiming iopVblankTimingForMicroseconds(double microseconds);
bool handleVblankImport(IopKernel& kernel, const IopVblankTiming& timing, uint16_t fn,
                        IopCpuState& context, uint64_t now);

// --- ioman device drivers ---
struct IopDeviceDriver {
    uint32_t device = 0;
    uint32_t gp = 0;
    std::string name;
};

struct IopDeviceTable {
    std::vector<IopDeviceDriver> drivers;
};

bool handleIomanImport(IopDeviceTable& table, IopMemory& memory, uint16_t fn, IopCpuState& context,
                       IopGuestExecutor& executor);

}  // namespace vexa::iop::detail
