// The audio device, audio streams and sounds. One SDL device plays 48 kHz stereo float; its
// callback mixes every playing stream and sound under one lock that the API calls share.
// A stream's fill callback runs on the device's thread whenever the stream runs short, with a
// whole sub-buffer of frames in the stream's own format; SDL converts that to the device format.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/detail/input_state.h"
#include "host/raylib.h"
#include "runtime/thread_start.h"

// The layer's record behind AudioStream::buffer.
struct rAudioBuffer {
    // Selects which half of the record is in use. The mixer branches on it, and each unload
    // function refuses a record of the other kind.
    bool isSound = false;
    // Set by the play calls. For a sound it is cleared by StopSound or by the mixer when the
    // samples run out.
    bool playing = false;
    float volume = 1.0f;
    // Stream: the fill callback, the converter from the stream format, one sub-buffer of scratch.
    AudioCallback callback = nullptr;
    // Owned by the record and null for sounds. It holds converted samples between device
    // callbacks, so the surplus of one sub-buffer is played in the next callback.
    SDL_AudioStream* converter = nullptr;
    unsigned int subBufferFrames = 0;
    // Size of one frame in the stream's own format: 16-bit stereo gives 4.
    unsigned int frameBytes = 0;
    // Sized once when the stream is loaded, so the device's thread does not have to allocate it.
    std::vector<unsigned char> fill;
    // Sound: the samples in the device format, the read position in frames and its step.
    std::vector<float> pcm;
    // Has a fractional part, because a pitch other than a whole number lands between two frames.
    double position = 0.0;
    float pitch = 1.0f;
};

namespace gvr_host::detail {
namespace {

constexpr int kDeviceRate = 48000;
constexpr int kDeviceChannels = 2;
constexpr int kDevicePeriod = 512;  // frames per device callback
// Bounds the refill loop, so a stream whose converter gains nothing from its fills cannot keep the
// device's thread, and with it the lock, busy without end.
constexpr int kMaxStreamFillsPerCallback = 64;

struct AudioState {
    std::mutex lock;  // the mixer's lock: held by the device callback and every API call
    SDL_AudioDeviceID device = 0;
    // Replaced by the period SDL reports on opening; it is also the smallest sub-buffer a stream
    // gets.
    unsigned int periodFrames = kDevicePeriod;
    float masterVolume = 1.0f;
    // Zero means that no default was set and the size follows from the stream's sample rate.
    int defaultBufferFrames = 0;
    // These pointers do not own the records. The unload functions take a record out of the list
    // and then delete it.
    std::vector<rAudioBuffer*> buffers;  // every live stream and sound
    // The mix and scratch buffers live here so that their capacity is reused from one callback to
    // the next.
    std::vector<float> mix;
    std::vector<float> scratch;
};

// The state is built on first use, and C++ guarantees that two threads arriving together build it
// once.
AudioState& audio() {
    static AudioState state;
    return state;
}

// Returns 0 for a sample size that is not supported, which the callers treat as a reason to refuse
// the data. The SYS formats use the machine's own byte order.
SDL_AudioFormat sdlFormat(unsigned int sampleSize) {
    switch (sampleSize) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16SYS;
    case 32: return AUDIO_F32SYS;
    default: return 0;
    }
}

// Appends the stream's next device frames into `out` (count frames), calling its fill callback
// as often as needed; what the callback cannot provide stays silent.
void mixStream(AudioState& a, rAudioBuffer& b, float* out, int frames) {
    // 512 frames of two floats need 4096 bytes.
    const int needBytes = frames * kDeviceChannels * static_cast<int>(sizeof(float));
    for (int fills = 0; fills < kMaxStreamFillsPerCallback && b.callback &&
                        SDL_AudioStreamAvailable(b.converter) < needBytes;
         ++fills) {
        // Clears what the previous fill left, so that frames the callback does not write do not
        // repeat old audio.
        std::fill(b.fill.begin(), b.fill.end(), 0);
        // The callback runs with the mixer's lock held, and std::mutex is not recursive. A fill
        // callback must therefore not call the API functions here that take this lock, or its
        // thread would wait for itself.
        b.callback(b.fill.data(), b.subBufferFrames);
        SDL_AudioStreamPut(b.converter, b.fill.data(), static_cast<int>(b.fill.size()));
    }
    a.scratch.assign(static_cast<size_t>(frames) * kDeviceChannels, 0.0f);
    // Gives the number of bytes delivered, or a negative value on error; in that case samples is 0
    // and the stream adds nothing to the mix.
    const int got = SDL_AudioStreamGet(b.converter, a.scratch.data(), needBytes);
    const int samples = got > 0 ? got / static_cast<int>(sizeof(float)) : 0;
    // Adds to out rather than storing, since other streams and sounds share the same buffer.
    for (int i = 0; i < samples; ++i) out[i] += a.scratch[static_cast<size_t>(i)] * b.volume;
}

// Resamples by linear interpolation between neighbouring frames. At position 2.25 it takes frame 2
// plus a quarter of the way to frame 3, then moves on by the pitch.
void mixSound(rAudioBuffer& b, float* out, int frames) {
    const size_t total = b.pcm.size() / kDeviceChannels;
    for (int f = 0; f < frames; ++f) {
        const size_t index = static_cast<size_t>(b.position);
        // Tested before any sample is read, because the last step may have gone well past the end.
        // It also catches an empty sound, for which total - 1 below would wrap around. Rewinding
        // here lets the next play start at the beginning.
        if (index >= total) {
            b.playing = false;
            b.position = 0.0;
            return;
        }
        // The last frame has no successor and is interpolated with itself.
        const size_t next = std::min(index + 1, total - 1);
        const float t = static_cast<float>(b.position - static_cast<double>(index));
        for (int c = 0; c < kDeviceChannels; ++c) {
            const float s0 = b.pcm[index * kDeviceChannels + c];
            const float s1 = b.pcm[next * kDeviceChannels + c];
            out[f * kDeviceChannels + c] += (s0 + (s1 - s0) * t) * b.volume;
        }
        // A pitch of 2 skips every other frame, which doubles the speed and raises the sound by an
        // octave.
        b.position += b.pitch;
    }
}

void deviceCallback(void*, Uint8* stream, int len) {
    prepareHostThread();  // the device's thread, started by the sound library
    AudioState& a = audio();
    std::lock_guard<std::mutex> guard(a.lock);
    const int frames = len / (kDeviceChannels * static_cast<int>(sizeof(float)));
    a.mix.assign(static_cast<size_t>(frames) * kDeviceChannels, 0.0f);
    for (rAudioBuffer* b : a.buffers) {
        // A stopped stream is not asked for data, and what its converter holds stays there until
        // it plays again.
        if (!b->playing) continue;
        if (b->isSound) mixSound(*b, a.mix.data(), frames);
        else mixStream(a, *b, a.mix.data(), frames);
    }
    auto* out = reinterpret_cast<float*>(stream);
    // Clamping comes after the sum and the master volume, so two loud sources of 0.8 may add up to
    // 1.6 and still be brought back into range by a master volume of 0.5.
    for (size_t i = 0; i < a.mix.size(); ++i)
        out[i] = std::clamp(a.mix[i] * a.masterVolume, -1.0f, 1.0f);
    // Zeroes the bytes after the last whole frame if len is not a multiple of the 8-byte frame.
    std::memset(stream + a.mix.size() * sizeof(float), 0,
                static_cast<size_t>(len) - a.mix.size() * sizeof(float));
}

// Takes the pointer out of the list without deleting the record, and does nothing if it is not
// there. The caller must hold the lock.
void removeBuffer(AudioState& a, rAudioBuffer* b) {
    a.buffers.erase(std::remove(a.buffers.begin(), a.buffers.end(), b), a.buffers.end());
}

// Converts interleaved samples to the device format (48 kHz stereo float).
bool convertToDevice(const void* data, size_t bytes, SDL_AudioFormat format, int channels, int rate,
                     std::vector<float>& out) {
    SDL_AudioStream* conv = SDL_NewAudioStream(format, static_cast<Uint8>(channels), rate,
                                               AUDIO_F32SYS, kDeviceChannels, kDeviceRate);
    if (!conv) return false;
    // Resampling holds back some input while waiting for more. The flush pushes that remainder
    // out, without which the end of the sound would be missing.
    bool ok = SDL_AudioStreamPut(conv, data, static_cast<int>(bytes)) == 0 &&
              SDL_AudioStreamFlush(conv) == 0;
    if (ok) {
        // The vector is sized for what is available and afterwards cut to what was delivered.
        out.resize(static_cast<size_t>(SDL_AudioStreamAvailable(conv)) / sizeof(float));
        const int got = SDL_AudioStreamGet(conv, out.data(), static_cast<int>(out.size() * sizeof(float)));
        ok = got >= 0;
        out.resize(ok ? static_cast<size_t>(got) / sizeof(float) : 0);
        // Drops an incomplete last frame, so 7 samples become 6 and the mixer can index both
        // channels of each frame.
        out.resize(out.size() - out.size() % kDeviceChannels);
    }
    SDL_FreeAudioStream(conv);
    return ok;
}

}  // namespace
}  // namespace gvr_host::detail

using gvr_host::detail::audio;
using gvr_host::detail::AudioState;

extern "C" {

void InitAudioDevice(void) {
    AudioState& a = audio();
    // A second call while the device is open changes nothing.
    if (a.device != 0) return;
    gvr_host::detail::setSdlHints();  // SDL's audio starts its event loop too
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "WARNING: AUDIO: Failed to initialize audio: %s\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec want{};
    want.freq = gvr_host::detail::kDeviceRate;
    want.format = AUDIO_F32SYS;
    want.channels = gvr_host::detail::kDeviceChannels;
    want.samples = gvr_host::detail::kDevicePeriod;
    want.callback = gvr_host::detail::deviceCallback;
    SDL_AudioSpec have{};
    // No format changes allowed: SDL converts to whatever the hardware plays.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "WARNING: AUDIO: Failed to open the audio device: %s\n", SDL_GetError());
        // Balances the successful initialisation above. The device id stays 0, so a later call can
        // try again.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(a.lock);
        a.device = device;
        a.periodFrames = have.samples ? have.samples : gvr_host::detail::kDevicePeriod;
    }
    // SDL opens a device paused. Playback starts here, after the device id and the period have
    // been stored.
    SDL_PauseAudioDevice(device, 0);
    std::fprintf(stderr, "INFO: AUDIO: device %s, %d Hz, %d channels, period %u frames\n",
                 SDL_GetCurrentAudioDriver(), want.freq, want.channels, a.periodFrames);
}

bool IsAudioDeviceReady(void) {
    AudioState& a = audio();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.device != 0;
}

void CloseAudioDevice(void) {
    AudioState& a = audio();
    SDL_AudioDeviceID device;
    {
        // The id is taken and cleared under the lock, but the device is closed after releasing it.
        // The device's callback needs this lock, so closing while holding it could leave both
        // threads waiting for each other.
        std::lock_guard<std::mutex> guard(a.lock);
        device = a.device;
        a.device = 0;
    }
    if (device == 0) return;
    // Closing waits for the device thread; streams and sounds stay loaded until unloaded.
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SetMasterVolume(float volume) {
    AudioState& a = audio();
    std::lock_guard<std::mutex> guard(a.lock);
    // A factor on every sample; negative and non-finite values are refused.
    if (std::isfinite(volume) && volume >= 0.0f) a.masterVolume = volume;
}

void SetAudioStreamBufferSizeDefault(int size) {
    AudioState& a = audio();
    std::lock_guard<std::mutex> guard(a.lock);
    // Affects streams loaded from now on; existing ones keep their size. Zero or a negative size
    // brings back the choice by sample rate.
    a.defaultBufferFrames = size > 0 ? size : 0;
}

AudioStream LoadAudioStream(unsigned int sampleRate, unsigned int sampleSize, unsigned int channels) {
    // On failure this is returned with a null buffer, though with the requested rate, size and
    // channels. IsAudioStreamValid tests the buffer alone.
    AudioStream stream{nullptr, nullptr, sampleRate, sampleSize, channels};
    const SDL_AudioFormat format = gvr_host::detail::sdlFormat(sampleSize);
    if (format == 0 || channels < 1 || channels > 2 || sampleRate == 0 || sampleRate > 384000) {
        std::fprintf(stderr, "WARNING: STREAM: Failed to load audio stream\n");
        return stream;
    }
    AudioState& a = audio();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.device == 0) {
        std::fprintf(stderr, "WARNING: STREAM: Failed to load audio stream: no audio device\n");
        return stream;
    }
    SDL_AudioStream* conv = SDL_NewAudioStream(format, static_cast<Uint8>(channels),
                                               static_cast<int>(sampleRate), AUDIO_F32SYS,
                                               gvr_host::detail::kDeviceChannels,
                                               gvr_host::detail::kDeviceRate);
    if (!conv) {
        std::fprintf(stderr, "WARNING: STREAM: Failed to load audio stream: %s\n", SDL_GetError());
        return stream;
    }
    auto* b = new rAudioBuffer;
    b->converter = conv;
    // Sub-buffers hold the default size, or a thirtieth of a second without one, and never less
    // than the device's period.
    const unsigned int wanted = a.defaultBufferFrames > 0 ? static_cast<unsigned int>(a.defaultBufferFrames)
                                                         : sampleRate / 30;
    // At 48000 Hz without a default this is 1600 frames. At 8000 Hz a thirtieth of a second is 266
    // frames, so a period of 512 wins.
    b->subBufferFrames = std::max(wanted, a.periodFrames);
    b->frameBytes = sampleSize / 8 * channels;
    b->fill.resize(static_cast<size_t>(b->subBufferFrames) * b->frameBytes);
    // The record joins the list when it is complete; it is not marked as playing yet, so the mixer
    // passes over it.
    a.buffers.push_back(b);
    stream.buffer = b;
    return stream;
}

bool IsAudioStreamValid(AudioStream stream) { return stream.buffer != nullptr; }

void UnloadAudioStream(AudioStream stream) {
    // A sound is refused because it has no converter and is released by UnloadSound.
    if (!stream.buffer || stream.buffer->isSound) return;
    AudioState& a = audio();
    {
        // Once the record is off the list under the lock, the device's thread can no longer reach
        // it, and it can be freed without holding the lock. Other copies of the handle still point
        // to it and must not be used afterwards.
        std::lock_guard<std::mutex> guard(a.lock);
        gvr_host::detail::removeBuffer(a, stream.buffer);
    }
    SDL_FreeAudioStream(stream.buffer->converter);
    delete stream.buffer;
}

void SetAudioStreamCallback(AudioStream stream, AudioCallback callback) {
    if (!stream.buffer) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    // A null callback is allowed: the mixer then plays what the converter still holds and after
    // that adds nothing.
    stream.buffer->callback = callback;
}

void PlayAudioStream(AudioStream stream) {
    if (!stream.buffer) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    stream.buffer->playing = true;
}

// Failures return an empty wave with null data. On success the data comes from malloc and belongs
// to the caller, who releases it with UnloadWave.
Wave LoadWaveFromMemory(const char* fileType, const unsigned char* fileData, int dataSize) {
    Wave wave{0, 0, 0, 0, nullptr};
    // The type is expected with its dot and in any letter case, so ".WAV" is accepted and "wav" is
    // not.
    if (!fileType || SDL_strcasecmp(fileType, ".wav") != 0 || !fileData || dataSize <= 0) {
        std::fprintf(stderr, "WARNING: WAVE: Data format not supported\n");
        return wave;
    }
    SDL_AudioSpec layout{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    // The argument 1 makes SDL close the memory reader itself. The decoded samples are SDL's
    // allocation and need SDL_FreeWAV on each path out from here.
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(fileData, dataSize), 1, &layout, &samples, &length)) {
        std::fprintf(stderr, "WARNING: WAVE: Failed to load wave data: %s\n", SDL_GetError());
        return wave;
    }
    // 8-bit unsigned, 16-bit signed and float samples are kept; other encodings become float.
    // More than two channels are mixed down to stereo.
    SDL_AudioFormat target = layout.format;
    unsigned int sampleSize = 32;
    if (layout.format == AUDIO_U8) sampleSize = 8;
    else if (layout.format == AUDIO_S16SYS) sampleSize = 16;
    else if (layout.format != AUDIO_F32SYS) target = AUDIO_F32SYS;
    const Uint8 channels = layout.channels > 2 ? 2 : layout.channels;
    std::vector<unsigned char> converted;
    if (target != layout.format || channels != layout.channels) {
        SDL_AudioCVT cvt;
        // The rate is the same on both sides, so only the encoding and the channel count change
        // here; resampling is left to LoadSoundFromWave.
        if (SDL_BuildAudioCVT(&cvt, layout.format, layout.channels, layout.freq, target, channels,
                              layout.freq) < 0) {
            SDL_FreeWAV(samples);
            return wave;
        }
        // SDL converts in place, so the buffer must have room for the largest intermediate result,
        // length times len_mult, and not just for the input.
        converted.resize(static_cast<size_t>(length) * static_cast<size_t>(cvt.len_mult));
        std::memcpy(converted.data(), samples, length);
        cvt.buf = converted.data();
        cvt.len = static_cast<int>(length);
        if (SDL_ConvertAudio(&cvt) != 0) {
            SDL_FreeWAV(samples);
            return wave;
        }
        // len_cvt is the real size after conversion, which can be smaller than the working space.
        converted.resize(static_cast<size_t>(cvt.len_cvt));
    } else {
        converted.assign(samples, samples + length);
    }
    SDL_FreeWAV(samples);
    const unsigned int frameBytes = sampleSize / 8 * channels;
    // The division drops an incomplete frame at the end, and a file with no whole frame gives the
    // empty wave.
    const unsigned int frames = frameBytes ? static_cast<unsigned int>(converted.size() / frameBytes) : 0;
    if (frames == 0) return wave;
    // Uses malloc because UnloadWave releases the data with free.
    wave.data = std::malloc(static_cast<size_t>(frames) * frameBytes);
    if (!wave.data) return wave;
    std::memcpy(wave.data, converted.data(), static_cast<size_t>(frames) * frameBytes);
    wave.frameCount = frames;
    wave.sampleRate = static_cast<unsigned int>(layout.freq);
    wave.sampleSize = sampleSize;
    wave.channels = channels;
    return wave;
}

// Freeing null does nothing, so the empty wave of a failed load can be passed here.
void UnloadWave(Wave wave) { std::free(wave.data); }

// The samples are converted into the sound's own memory, so the wave can be unloaded as soon as
// this returns.
Sound LoadSoundFromWave(Wave wave) {
    Sound sound{{nullptr, nullptr, 0, 0, 0}, 0};
    const SDL_AudioFormat format = gvr_host::detail::sdlFormat(wave.sampleSize);
    if (!wave.data || wave.frameCount == 0 || format == 0 || wave.channels < 1 || wave.channels > 2 ||
        wave.sampleRate == 0)
        return sound;
    auto* b = new rAudioBuffer;
    b->isSound = true;
    const size_t bytes = static_cast<size_t>(wave.frameCount) * (wave.sampleSize / 8) * wave.channels;
    if (!gvr_host::detail::convertToDevice(wave.data, bytes, format, static_cast<int>(wave.channels),
                                           static_cast<int>(wave.sampleRate), b->pcm) ||
        b->pcm.empty()) {
        delete b;
        std::fprintf(stderr, "WARNING: SOUND: Failed to load sound\n");
        return sound;
    }
    {
        AudioState& a = audio();
        // Conversion is finished before the lock is taken, so the mixer is held up just for the
        // insertion.
        std::lock_guard<std::mutex> guard(a.lock);
        a.buffers.push_back(b);
    }
    // The handle describes the converted samples, not the wave: 48 kHz, 32-bit, stereo.
    sound.stream = {b, nullptr, static_cast<unsigned int>(gvr_host::detail::kDeviceRate), 32,
                    static_cast<unsigned int>(gvr_host::detail::kDeviceChannels)};
    // Counted after resampling, so one second recorded at 22050 Hz reports about 48000 frames.
    sound.frameCount = static_cast<unsigned int>(b->pcm.size() / gvr_host::detail::kDeviceChannels);
    return sound;
}

bool IsSoundValid(Sound sound) { return sound.stream.buffer != nullptr; }

void UnloadSound(Sound sound) {
    rAudioBuffer* b = sound.stream.buffer;
    // A handle to a stream is refused, as its converter is released by UnloadAudioStream.
    if (!b || !b->isSound) return;
    {
        AudioState& a = audio();
        std::lock_guard<std::mutex> guard(a.lock);
        gvr_host::detail::removeBuffer(a, b);
    }
    delete b;
}

void PlaySound(Sound sound) {
    if (!sound.stream.buffer) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    // Playing a sound that is already running starts it over. There is one read position per
    // sound, so it cannot overlap with itself.
    sound.stream.buffer->position = 0.0;
    sound.stream.buffer->playing = true;
}

void StopSound(Sound sound) {
    if (!sound.stream.buffer) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    sound.stream.buffer->playing = false;
    sound.stream.buffer->position = 0.0;
}

bool IsSoundPlaying(Sound sound) {
    if (!sound.stream.buffer) return false;
    AudioState& a = audio();
    // The lock is needed because the mixer clears the playing flag on the device's thread when the
    // sound ends.
    std::lock_guard<std::mutex> guard(a.lock);
    // With the device closed nothing advances: a started sound no longer plays.
    return a.device != 0 && sound.stream.buffer->playing;
}

void SetSoundVolume(Sound sound, float volume) {
    if (!sound.stream.buffer || !std::isfinite(volume)) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    // Negative volumes become silence. Values above 1 amplify, and the final clamp in the device
    // callback limits the result.
    sound.stream.buffer->volume = std::max(volume, 0.0f);
}

void SetSoundPitch(Sound sound, float pitch) {
    // The pitch is the playback speed; zero, negative and non-finite values are ignored.
    if (!sound.stream.buffer || !std::isfinite(pitch) || pitch <= 0.0f) return;
    std::lock_guard<std::mutex> guard(audio().lock);
    // Takes effect from the next device callback without moving the read position, so a sound can
    // change speed while it plays.
    sound.stream.buffer->pitch = pitch;
}

}  // extern "C"
