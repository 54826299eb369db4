// The host sound-effect player: answers the game's sound-driver RPC by playing, through the host
// audio device, the VAG samples the game read through its file calls, decoded and cached by the
// guest address they were read to; at most four play at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct SfxSample {
    std::vector<int16_t> pcm;  // mono
    uint32_t sampleRate = 44100;
};

class HostSfxPlayer {
public:
    static constexpr uint32_t kSoundServerId = 0x80000701;

    HostSfxPlayer();
    ~HostSfxPlayer();
    HostSfxPlayer(const HostSfxPlayer&) = delete;
    HostSfxPlayer& operator=(const HostSfxPlayer&) = delete;

    // A file image the guest closed, read to guestAddr; kept when it decodes as a VAG.
    void cacheVagSample(const uint8_t* data, uint32_t size, uint32_t guestAddr);
    // One request of the sound-driver RPC (request null when the send buffer is not mapped).
    void handleSoundRpc(uint32_t sid, uint32_t function, const uint8_t* request, uint32_t size);
    // Plays the sample cached for address, else the recent sample of voice, else the last one
    // cached. voice 0xFFFFFFFF means none.
    void play(uint32_t address, float pitch, float volume, uint32_t voice);

    // What the player holds, for diagnostics and tests.
    size_t activeCount();
    std::vector<uint32_t> activeKeys();
    bool cachedSample(uint32_t key, SfxSample& out);
    std::vector<uint32_t> recentKeyList();
    uint32_t lastCachedKey();

    // The host audio device is ready; the runtime sets it after its audio start-up.
    std::atomic<bool> enabled{false};

private:
    struct ActiveSounds;  // the window library's sounds, kept out of this header
    void startSample(const SfxSample& sample, uint32_t key, bool longSample, float pitch, float volume);

    std::unique_ptr<ActiveSounds> activeSounds;
    uint32_t lastKey = 0;
    std::vector<SfxSample> recentSamples;
    std::vector<uint32_t> recentKeys;
    std::unordered_map<uint32_t, SfxSample> samples;
    std::mutex mutex;
};

// What a sound-driver request asks for: the sample address (0 when no candidate word holds one),
// the pitch factor and the voice (0xFFFFFFFF for none); valid false when the request is ignored.
struct SoundRpcRequest {
    bool valid = false;
    bool hasAddress = false;
    uint32_t address = 0;
    float pitch = 1.0f;
    uint32_t voice = 0xFFFFFFFF;
};
SoundRpcRequest parseSoundRpc(uint32_t sid, uint32_t function, const uint8_t* request, uint32_t size);

// Little-endian mono 16-bit WAV image of a sample (44-byte header, then the samples); empty when
// the rate or the length cannot be described by the format.
std::vector<uint8_t> buildWavInMemory(const SfxSample& sample);
