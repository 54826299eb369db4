// Guest-memory stores of the film handlers: each store translated as one guest pointer and
// skipped when the whole value does not translate.
#pragma once

#include <cstdint>
#include <cstring>

#include "stubs/stub_convention.h"

namespace film_detail {

inline uint8_t* guestBytes(uint8_t* rdram, uint32_t address, uint32_t size) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    return p && p.window >= size ? p.host : nullptr;
}
inline void store32(uint8_t* rdram, uint32_t address, uint32_t value) {
    if (uint8_t* p = guestBytes(rdram, address, 4)) std::memcpy(p, &value, 4);
}
inline void store64(uint8_t* rdram, uint32_t address, uint64_t value) {
    if (uint8_t* p = guestBytes(rdram, address, 8)) std::memcpy(p, &value, 8);
}
inline bool load32(uint8_t* rdram, uint32_t address, uint32_t& value) {
    const uint8_t* p = guestBytes(rdram, address, 4);
    if (p) std::memcpy(&value, p, 4);
    return p != nullptr;
}

}  // namespace film_detail
