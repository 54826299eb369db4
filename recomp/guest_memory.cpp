/*
 * Emits the window test once as a real function.
 */
#include "recomp/guest_memory.h"

// isSlowPathAddress calls this when address & 0x7E000000 is nonzero.
bool isSlowPathWindowOutOfLine(uint32_t address) { return isSlowPathWindow(address); }
