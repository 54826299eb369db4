// Event flags of the EE kernel: 32-bit patterns waited on with AND or OR conditions and
// optional clearing when a wait is satisfied.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ee_kernel {

// Wait-mode bits of WaitEventFlag and PollEventFlag.
inline constexpr uint32_t kFlagModeOr = 0x01;
inline constexpr uint32_t kFlagModeClearBits = 0x10;
inline constexpr uint32_t kFlagModeClearAll = 0x20;
// Attribute bit: several threads may wait at once.
inline constexpr uint32_t kFlagAttrMultiWait = 0x02;

inline bool eventFlagSatisfied(uint32_t pattern, uint32_t wanted, uint32_t mode) {
    return (mode & kFlagModeOr) ? (pattern & wanted) != 0 : (pattern & wanted) == wanted;
}

}  // namespace ee_kernel

namespace ps2_syscalls {

void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
