// Host stand-ins for the sound library's remote calls: four transfer commands answered from a
// small bookkeeping state, with no sound data moved.
#pragma once

#include <cstdint>

struct R5900Context;
class PS2Runtime;

// Both channels back to their start: voice transfers done, block transfers cleared.
void resetSdRemoteState();

namespace ps2_stubs {
void sceSdRemote(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSdRemoteInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetOutputMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
