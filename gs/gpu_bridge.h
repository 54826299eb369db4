// The bridge to an external GS renderer library. No such library is loaded by this build: every
// forwarding call is the documented fallback (the renderer is not open, nothing is passed on),
// and the CPU back end draws and shows every frame.
#pragma once

#include <cstdint>

inline void gpuBridgeGif(const uint8_t*, uint32_t) {}
inline void gpuBridgeWriteRegister(uint8_t, uint64_t) {}
inline void gpuBridgeImage(uint64_t, uint64_t, uint64_t, uint64_t, const uint8_t*, uint32_t) {}
inline void gpuBridgeVSync(const uint64_t*) {}
inline bool gpuBridgeDrawsFrames() { return false; }
