// The audio stream's fill callback: sound from the audio ring, silence for what is missing.
#pragma once

#include <atomic>
#include <cstdint>

// Set once by PS2Runtime::initialize, before the stream starts: 1 = the smoothed path.
extern std::atomic<uint8_t> audioSmoothingSwitch;
// Frames filled with sound and frames left silent since the start; only the callback writes.
extern uint64_t audioFramesDelivered;
extern uint64_t audioFramesMissed;

// Runs on the audio device's thread: no lock, no allocation, no wait.
void audioStreamCallback(void* buffer, unsigned int frames);
