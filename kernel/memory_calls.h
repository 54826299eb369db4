// Kernel calls about guest memory and the machine: heap bounds, RAM size, word search, copy,
// kernel-call vectors and boot-mode records; and the bounded guest-pointer rule they share with
// the GS, OSD and vsync calls.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ee_kernel {

inline constexpr uint32_t kGuestRamBytes = 0x2000000;  // 32 MB
inline constexpr uint32_t kScratchpadBytes = 0x4000;   // 16 KB
inline constexpr uint32_t kBootModeArea = 0x1F30000;

// The guest-pointer rule with the window's end: the 16 KB at 0x70000000 (and its 0xF0000000
// mirror) go to the scratchpad, other addresses with bit 30 clear to RAM (address & 0x1FFFFFF).
// Null when the size bytes from the address do not fit in their window, when the window is
// missing, and for addresses with bit 30 set outside the scratchpad, which only the TLB maps.
inline uint8_t* guestSpan(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size) {
    if ((address & 0x7FFFC000u) == 0x70000000u) {
        const uint32_t offset = address & (kScratchpadBytes - 1);
        if (!scratchpad || size > kScratchpadBytes - offset) return nullptr;
        return scratchpad + offset;
    }
    if (address & 0x40000000u) return nullptr;
    const uint32_t offset = address & (kGuestRamBytes - 1);
    if (!rdram || size > kGuestRamBytes - offset) return nullptr;
    return rdram + offset;
}

}  // namespace ee_kernel

namespace ps2_syscalls {

void SetupHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EndOfHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Copy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetEntryAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetMemorySize(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FindAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void QueryBootMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
