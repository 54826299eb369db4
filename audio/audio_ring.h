// The 48 kHz audio ring between the SPU2 (the one producer, on the game thread) and the audio
// stream callback (the one consumer, on the device thread), with no lock; the plain and the
// smoothed ways of reading it, and their statistics.
#pragma once

#include <cstdint>

inline constexpr uint64_t kAudioRingFrames = 16384;  // stereo frames of two 16-bit samples
inline constexpr uint32_t kAudioRate = 48000;

// Producer side: appends up to count frames (each the left sample in the low half, the right
// in the high half) while there is room; returns the number appended.
uint64_t audioRingWrite(const uint32_t* frames, uint64_t count);
// Frames waiting in the ring (written minus read).
int64_t audioRingAvailable();
// Copies min(count, waiting) frames and advances the read index; first trims the latency when
// the ring stayed full for a while (GVR_AUDIO_CODA not "0").
uint64_t audioRingReadTrimmed(uint32_t* frames, uint64_t count);
// The plain path's ring-level statistics and the periodic "[gvr-audio]" report.
void countAudioPlain(uint64_t requested, uint64_t got);
// 1 when the smoothed path is on (GVR_AUDIO_STRETCH not "0"), else 0; prints the path.
uint32_t initAudioSmoothing();
// Fills the whole buffer through the smoothed path, silence where no sound is available;
// returns the frames that carried sound.
uint64_t readAudioSmoothed(int16_t* samples, uint64_t frames);
// Empties the ring and the statistics (tests, and the start of a run).
void audioRingReset();
