// The EE kernel's per-process bookkeeping kept in PS2Runtime: exit handlers per guest thread and
// SetSyscall overrides, whose handlers are mirrored into the kernel's system-call table in low
// guest RAM (PS2Runtime::setSyscallOverride, PS2Runtime::writeKernelTablesToRam).
#pragma once

#include <cstdint>

struct GuestExitHandler {
    uint32_t function = 0;  // guest address
    uint32_t argument = 0;
};

namespace kernel_maps {
// The two kernel words that give the table's address 0x80011F80 in halves.
inline constexpr uint32_t kTableHighWordOffset = 0x2F0;
inline constexpr uint32_t kTableHighWordValue = 0x8001;
inline constexpr uint32_t kTableLowWordOffset = 0x2F8;
inline constexpr uint32_t kTableLowWordValue = 0x1F80;
inline constexpr uint32_t kTableOffset = 0x11F80;
// The system-call numbers the kernel dispatches (its table has entries for -255..254); only
// these have a table word, so the mirror stays inside the range the heap keeps reserved.
inline constexpr int32_t kFirstTableNumber = -255;
inline constexpr int32_t kLastTableNumber = 254;
// RAM ranges [begin, end) that the mirror writes; 16-byte aligned for the heap's reservation.
inline constexpr uint32_t kKernelWordsBegin = 0x2F0;
inline constexpr uint32_t kKernelWordsEnd = 0x300;
inline constexpr uint32_t kTableBegin = (kTableOffset - 4u * 255u) & ~15u;         // 0x11B80
inline constexpr uint32_t kTableEnd = (kTableOffset + 4u * 254u + 4u + 15u) & ~15u;  // 0x12380
}  // namespace kernel_maps

// The RAM offset of system call n's table word; false when n has no word.
constexpr bool syscallTableWordOffset(int32_t number, uint32_t& offset) {
    if (number < kernel_maps::kFirstTableNumber || number > kernel_maps::kLastTableNumber) {
        return false;
    }
    offset = static_cast<uint32_t>(static_cast<int64_t>(kernel_maps::kTableOffset) +
                                   4 * static_cast<int64_t>(number));
    return true;
}
