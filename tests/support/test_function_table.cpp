// The guest function table for tests, which have no generated code: the game's bounds, every
// slot null. The definitions are weak, so a test binary that links generated code uses the
// generated table instead.
#include "runtime/function_table.h"

__attribute__((weak)) GuestFunction guestFunctionTable[966043] = {};
__attribute__((weak)) extern const uint32_t guestFunctionTableBase = 0x100008;
__attribute__((weak)) extern const uint32_t guestFunctionTableEnd = 0x4AF674;
__attribute__((weak)) extern const uint32_t guestFunctionTableSlots = 966043;
