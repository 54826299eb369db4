// What the pad path asks of the remote control: whether it runs (GVR_TELECOMANDO), and which
// keys it holds. A key press of the remote control holds a key code (the input's key lists:
// raylib key codes, 4096 + n for mouse inputs) until a given count of port-0 pad reads.
#pragma once

#include <cstdint>

bool isRemoteControlActive();
bool isRemoteKeyDown(int32_t key);

// The remote control's side: raised when the diagnostic threads start with GVR_TELECOMANDO set,
// never lowered.
void raiseRemoteControlFlag();
// Holds key while padReadCount is below releaseAtRead (a later hold of the key replaces it).
void holdRemoteKey(int32_t key, uint64_t releaseAtRead);
