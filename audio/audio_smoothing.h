// The smoothing between the audio ring and the audio device: a SoundTouch time-stretcher whose
// tempo follows the amount of audio queued, and the audio statistics of both paths.
#pragma once

#include <cstdint>

// Settles the path once, before the stream starts (GVR_AUDIO_STRETCH, GVR_AUDIO_STRETCH_MS),
// sets up and primes the stretcher, prints the path; true selects readAudioSmoothed.
bool initAudioSmoothing();
// Fills all `frames` stereo frames of out: smoothed audio first, silence after it. Returns the
// frames of audio. Runs on the audio device thread: no lock, no allocation, no wait.
uint64_t readAudioSmoothed(int16_t* out, uint64_t frames);
// Statistics of the plain path, after it read `delivered` frames of `frames` from the ring.
void countAudioPlain(uint64_t frames, uint64_t delivered);
// Accounts one callback and prints the "[gvr-audio] 5 s" line when five seconds were requested.
void reportAudioStats(uint64_t frames, uint64_t delivered);
// Totals since the start (or resetAudioStats); tempo figures 1.0 before any tempo step.
void getAudioStats(uint64_t& given, uint64_t& missing, double& tempoMin, double& tempoAvg, double& tempoMax,
                   double& queueAvgMs);
void resetAudioStats();

// The tempo estimator: recent ratios of queued audio to its target and the lock at 1.0.
struct TempoEstimator {
    float effectiveTarget = 720.0f;
    float ratioHistory[256]{};
    uint8_t historyIndex = 0;
    uint32_t historyCount = 0;
    bool tempoLocked = false;
    uint32_t inBandCount = 0;
};

// One tempo step after a chunk went into the stretcher: from the queue excess above the reserve,
// the queue target, the frames requested since the SPU2 last made any, and the pending
// re-synchronisations (5 or more restart the estimator and are then cleared). Returns the tempo.
float tempoStep(TempoEstimator& estimator, uint32_t excess, uint32_t queueTarget, uint64_t stallFrames,
                uint32_t& resyncCount);
