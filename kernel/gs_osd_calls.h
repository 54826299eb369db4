// Kernel calls that set up the GS display output (PMODE, SMODE2, IMR) and that read or replace
// the console's OSD configuration, kept in one process-wide store.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

namespace ee_kernel {

// The host's offset from UTC in minutes east, clamped to the 11-bit field (-1024..1023);
// 0 when the conversions fail.
int32_t hostTimeZoneMinutes();
// Forgets the OSD configuration, so that the next call starts from the defaults again (tests).
void resetOsdConfigStore();

}  // namespace ee_kernel

namespace ps2_syscalls {

void GsSetCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsSetVideoMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
