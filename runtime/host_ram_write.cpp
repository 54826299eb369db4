/*
 * Defines the shared hook pointer, null until other code stores one.
 */
#include "runtime/host_ram_write.h"

std::atomic<HostRamWriteHook> hostRamWriteHook{nullptr};
