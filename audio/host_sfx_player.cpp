/*
 * Turns sound files the guest loaded into host sounds and starts them when the guest's sound
 * driver is called. cacheVagSample decodes a file and stores it both under its masked guest
 * address and in a list of the 32 latest. handleSoundRpc parses a request and passes it to play,
 * which picks a sample from those stores and has startSample build a WAV image for raylib. One
 * mutex guards the stores and the active sounds, so startSample must be entered with it held.
 */
#include "audio/host_sfx_player.h"

#include <cstring>

#include "audio/vag_decoder.h"
#include "host/raylib.h"

namespace {

// Addresses that differ only above bit 24 share an entry: 0x20100000 and 0x00100000 both give key
// 0x100000.
constexpr uint32_t kKeyMask = 0x1FFFFFF;
constexpr size_t kRecentLimit = 32;
constexpr size_t kMaxPlaying = 4;
constexpr uint32_t kNoVoice = 0xFFFFFFFF;
constexpr uint32_t kVoices = 24;
constexpr uint32_t kAddressLow = 0x1000;
constexpr uint32_t kAddressHigh = 0x1FFFFFF;
constexpr uint32_t kWavHeaderBytes = 44;
// Above what any console sample plays at (four times 48 kHz): larger header rates are refused
// before they reach the audio layer.
constexpr uint32_t kMaxSampleRate = 192000;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

struct HostSfxPlayer::ActiveSounds {
    struct ActiveSfx {
        Sound sound;
        uint32_t key;
    };
    std::vector<ActiveSfx> list;

    // Erasing moves later entries down by one, so callers go backwards or take index 0. The list
    // is in start order, with the oldest sound at the front.
    void drop(size_t i, bool stop) {
        if (stop) StopSound(list[i].sound);
        UnloadSound(list[i].sound);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
};

// The RIFF size leaves out its own first 8 bytes: 1,000 samples make 2,000 data bytes, a RIFF size
// of 2,036 and an image of 2,044 bytes. The format fields say PCM, one channel, 2 bytes per frame
// and 16 bits.
std::vector<uint8_t> buildWavInMemory(const SfxSample& sample) {
    const uint64_t dataBytes = uint64_t{sample.pcm.size()} * 2;
    // The RIFF sizes are 32-bit and raylib takes the image length as an int.
    if (sample.sampleRate == 0 || sample.sampleRate > kMaxSampleRate || dataBytes + kWavHeaderBytes > 0x7FFFFFFF)
        return {};
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, static_cast<uint32_t>(dataBytes + 36));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, 1);
    put32(header + 24, sample.sampleRate);
    put32(header + 28, sample.sampleRate * 2);  // at most 384,000
    put16(header + 32, 2);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, static_cast<uint32_t>(dataBytes));
    std::vector<uint8_t> wav(header, header + kWavHeaderBytes);
    wav.resize(static_cast<size_t>(dataBytes) + kWavHeaderBytes);
    for (size_t i = 0; i < sample.pcm.size(); ++i)
        put16(wav.data() + kWavHeaderBytes + 2 * i, static_cast<uint16_t>(sample.pcm[i]));
    return wav;
}

HostSfxPlayer::HostSfxPlayer() : activeSounds(std::make_unique<ActiveSounds>()) {}

HostSfxPlayer::~HostSfxPlayer() {
    std::lock_guard lock(mutex);
    for (auto& active : activeSounds->list) {
        StopSound(active.sound);
        UnloadSound(active.sound);
    }
    activeSounds->list.clear();
}

void HostSfxPlayer::cacheVagSample(const uint8_t* data, uint32_t size, uint32_t guestAddr) {
    if (data == nullptr || size < 48) return;
    SfxSample decoded;
    if (!decodeVag(data, size, decoded.pcm, decoded.sampleRate)) return;
    const uint32_t key = guestAddr & kKeyMask;
    // Decoding is finished before the lock is taken, so a long file does not hold up play. The map
    // entry gets a copy first because the move into the recent list empties decoded.
    std::lock_guard lock(mutex);
    SfxSample& entry = samples[key];
    entry.pcm = decoded.pcm;
    entry.sampleRate = decoded.sampleRate;
    lastKey = key;
    recentSamples.push_back(std::move(decoded));
    recentKeys.push_back(key);
    // Both lists lose their oldest entry together to keep sample and key at the same index. After
    // that, a given voice number selects the next newer sample.
    if (recentSamples.size() > kRecentLimit) {
        recentSamples.erase(recentSamples.begin());
        recentKeys.erase(recentKeys.begin());
    }
}

// The 20-byte minimum covers the voice words, the pitch and the first two address candidates. The
// second word is preferred as the voice and the first is tried only when that is 24 or more.
SoundRpcRequest parseSoundRpc(uint32_t sid, uint32_t function, const uint8_t* request, uint32_t size) {
    SoundRpcRequest r;
    if (sid != HostSfxPlayer::kSoundServerId) return r;
    if (function != 0x8010 && (function & 0xFF00) != 0x8100) return r;
    if (request == nullptr || size < 20) return r;
    r.valid = true;
    const uint32_t word0 = le32(request);
    const uint32_t word1 = le32(request + 4);
    r.voice = word1 < kVoices ? word1 : (word0 < kVoices ? word0 : kNoVoice);
    // Candidates at bytes 12, 16, 20 and 24, the last two only when the request holds them.
    for (uint32_t offset = 12; offset <= 24 && offset + 4 <= size; offset += 4) {
        const uint32_t candidate = le32(request + offset);
        if (candidate >= kAddressLow && candidate <= kAddressHigh) {
            r.address = candidate;
            r.hasAddress = true;
            break;
        }
    }
    // A smaller value plays faster: 2048 gives 2.0 and 8192 gives 0.5. Zero would divide by zero,
    // so it means normal pitch.
    const uint16_t pitchValue = static_cast<uint16_t>(request[8] | (request[9] << 8));
    r.pitch = pitchValue == 0 ? 1.0f : 4096.0f / static_cast<float>(pitchValue);
    return r;
}

void HostSfxPlayer::handleSoundRpc(uint32_t sid, uint32_t function, const uint8_t* request, uint32_t size) {
    const SoundRpcRequest r = parseSoundRpc(sid, function, request, size);
    if (!r.valid) return;
    uint32_t address = r.address;
    if (!r.hasAddress) {
        // The lock ends with this block because play takes the same non-recursive mutex.
        std::lock_guard lock(mutex);
        address = lastKey;
    }
    play(address, r.pitch, 1.0f, r.voice);
}

// The voice is an index into the recent list, 0 being the oldest. chosen points into the stores,
// so the lock stays held until startSample returns. An address that hits an empty sample plays
// nothing and does not fall back.
void HostSfxPlayer::play(uint32_t address, float pitch, float volume, uint32_t voice) {
    std::lock_guard lock(mutex);
    const SfxSample* chosen = nullptr;
    uint32_t key = 0;
    if (auto it = samples.find(address & kKeyMask); it != samples.end()) {
        chosen = &it->second;
        key = it->first;
    } else if (voice != kNoVoice && voice < recentSamples.size() && voice < recentKeys.size()) {
        chosen = &recentSamples[voice];
        key = recentKeys[voice];
    } else if (auto last = samples.find(lastKey); last != samples.end() && !last->second.pcm.empty()) {
        chosen = &last->second;
        key = lastKey;
    }
    if (chosen == nullptr || chosen->pcm.empty()) return;
    // Five seconds, counted in 64 bits: a header rate near 2^32 must not wrap the product.
    const bool longSample = uint64_t{chosen->pcm.size()} > uint64_t{chosen->sampleRate} * 5;
    startSample(*chosen, key, longSample, pitch, volume);
}

void HostSfxPlayer::startSample(const SfxSample& sample, uint32_t key, bool longSample, float pitch, float volume) {
    if (!enabled.load() || sample.pcm.empty()) return;
    auto& list = activeSounds->list;
    // Finished sounds go first, so they neither block a replay of their key nor use up a place.
    // The duplicate test comes before the evictions below, so a dropped request stops nothing.
    for (size_t i = list.size(); i-- > 0;)
        if (!IsSoundPlaying(list[i].sound)) activeSounds->drop(i, false);
    for (const auto& active : list)
        if (active.key == key) return;  // still playing: the request is dropped
    // A sample longer than five seconds clears the list; at 44,100 Hz that starts with 220,501
    // samples. Shorter ones push out the oldest only when four are playing.
    if (longSample)
        while (!list.empty()) activeSounds->drop(0, true);
    while (list.size() >= kMaxPlaying) activeSounds->drop(0, true);

    const std::vector<uint8_t> wav = buildWavInMemory(sample);
    if (wav.empty()) return;
    Wave wave = LoadWaveFromMemory(".wav", wav.data(), static_cast<int>(wav.size()));
    if (wave.frameCount == 0) return;
    // The sound gets its own copy of the samples, so the wave can be freed at once; the sound
    // itself is unloaded by drop or the destructor.
    Sound sound = LoadSoundFromWave(wave);
    UnloadWave(wave);
    SetSoundPitch(sound, pitch);
    SetSoundVolume(sound, volume);
    list.push_back({sound, key});
    PlaySound(sound);
}

// Sounds that have ended still count until the next startSample removes them.
size_t HostSfxPlayer::activeCount() {
    std::lock_guard lock(mutex);
    return activeSounds->list.size();
}

std::vector<uint32_t> HostSfxPlayer::activeKeys() {
    std::lock_guard lock(mutex);
    std::vector<uint32_t> keys;
    for (const auto& active : activeSounds->list) keys.push_back(active.key);
    return keys;
}

bool HostSfxPlayer::cachedSample(uint32_t key, SfxSample& out) {
    std::lock_guard lock(mutex);
    auto it = samples.find(key);
    if (it == samples.end()) return false;
    out = it->second;
    return true;
}

std::vector<uint32_t> HostSfxPlayer::recentKeyList() {
    std::lock_guard lock(mutex);
    return recentKeys;
}

uint32_t HostSfxPlayer::lastCachedKey() {
    std::lock_guard lock(mutex);
    return lastKey;
}
