// The guest function table of gvr_fault: every slot null except the entry of the guest program,
// whose function fails with a standard exception, as a broken translated function would.
#include <stdexcept>

#include "runtime/function_table.h"

GuestFunction guestFunctionTable[966043] = {};
extern const uint32_t guestFunctionTableBase = 0x100008;
extern const uint32_t guestFunctionTableEnd = 0x4AF674;
extern const uint32_t guestFunctionTableSlots = 966043;

namespace {

void failingEntry(uint8_t*, R5900Context*, PS2Runtime*) { throw std::runtime_error("guest fault at the entry"); }

const bool bound = [] {
    guestFunctionTable[(GVR_FAULT_ENTRY - 0x100008) / 4] = failingEntry;
    return true;
}();

}  // namespace
