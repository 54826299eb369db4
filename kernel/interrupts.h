// Interrupt handlers of the INTC causes and DMAC channels, their enable masks, and the calls
// that register and switch them. Delivery (EeScheduler::raiseInterrupt) queues every enabled
// handler of a raised cause as a guest invocation, in order of their order keys.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ee_kernel {

// INTC causes this system raises.
inline constexpr uint32_t kIntcVBlankStart = 2;
inline constexpr uint32_t kIntcVBlankEnd = 3;
inline constexpr uint32_t kIntcTimer0 = 9;  // EE timers 0..3 are causes 9..12

}  // namespace ee_kernel

namespace ps2_syscalls {

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddIntcHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
