// The SPU2 register mirror.
#include "audio/spu2.h"

#include <cstring>

Spu2::Spu2() { reset(); }

void Spu2::reset() { std::memset(registers_, 0, sizeof(registers_)); }

int32_t Spu2::read16(uint32_t address) { return registers_[(address & 0x7FE) >> 1]; }

void Spu2::write16(uint32_t address, uint16_t value) { registers_[(address & 0x7FE) >> 1] = value; }

bool Spu2::dma(int, uint8_t*, uint32_t, uint32_t, uint32_t, bool) { return true; }

void Spu2::tick() {}

int32_t Spu2::popEvent() { return -1; }
