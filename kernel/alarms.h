// One-shot alarms of the EE kernel, measured in horizontal-sync periods in both the EE clock and
// host time, whose handlers run as guest invocations.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ee_kernel {

inline constexpr uint64_t kHsyncCycles = 18'875;       // one horizontal-sync period at the EE clock
inline constexpr int64_t kHsyncNanoseconds = 64'000;   // and in host time

}  // namespace ee_kernel

namespace ps2_syscalls {

void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Deci2Call(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
