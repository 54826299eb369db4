// The 48 kHz audio ring between the SPU2 (the one producer, on the game thread) and the audio
// stream callback (the one consumer, on the device thread), with no lock, and the count of frames
// the SPU2 has made, which the smoothing and the film pacing read as the SPU2's clock.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint64_t kAudioRingFrames = 16384;  // stereo frames of two 16-bit samples
inline constexpr uint32_t kAudioRate = 48000;

// Frames the SPU2 has mixed since start, frames the full ring dropped included; never reset.
extern std::atomic<uint64_t> spu2SamplesProduced;

// Producer side: appends up to count frames (the left sample in the low half, the right in the
// high half) while there is room; the rest is dropped. Returns the number appended.
uint64_t audioRingWrite(const uint32_t* frames, uint64_t count);
// Frames waiting in the ring (written minus read), 0..16,384.
int64_t audioRingAvailable();
// Copies the min(count, waiting) oldest frames to dst and advances the read index by as many; a
// null dst discards them.
uint64_t audioRingRead(uint32_t* dst, uint64_t count);
// As audioRingRead, after trimming the latency when the ring stayed above 60 ms for half a
// second of requests (off when GVR_AUDIO_CODA begins with "0").
uint64_t audioRingReadTrimmed(uint32_t* dst, uint64_t count);
// Empties the ring and forgets the trimming state (tests only: the indices otherwise only grow).
void audioRingReset();
