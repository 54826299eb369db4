// The RAM write trap's parts that its tests reach.
#pragma once

#include <cstdint>

namespace ram_trap_detail {

// Arms the trap on the word at ram + offset: installs the handlers, protects the word's page and
// prints the arming line. The page is the one of the word's first byte. Refuses, with a line, a
// word that does not lie wholly inside the 32 MB of guest RAM. Once per process; false when
// nothing was armed.
bool armRamTrap(uint8_t* ram, uint64_t offset);
// Change reports printed so far (at most 40).
int32_t ramTrapReports();

}  // namespace ram_trap_detail
