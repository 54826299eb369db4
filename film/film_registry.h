// Host state of the game's film players: one process-wide registry under one mutex, one stream
// state per guest sceMpeg address, the registered guest callbacks, and the bookkeeping that ties
// films to the CD stream they are read from.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class PS2Runtime;
class FilmDecoder;

// One decoded picture: RGBA rows top down, width x 4 bytes each.
struct FilmPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t repeat = 0;
    int64_t pts = -1;  // 90 kHz ticks, -1 for none
    std::vector<uint8_t> pixels;
};
using FilmPictureQueue = std::deque<FilmPicture>;

// A guest callback registered by sceMpegAddCallback (isStream 0) or sceMpegAddStrCallback (1).
struct MpegRegisteredCallback {
    uint32_t type = 0;
    uint32_t channel = 0;
    uint32_t func = 0;
    uint32_t data = 0;
    uint32_t id = 0;
    uint8_t isStream = 0;
};

// One piece of demultiplexed data and the stream callbacks that are to receive it.
struct MpegStreamCallbackEvent {
    uint32_t key = 0;
    uint32_t streamType = 0;
    uint32_t address = 0;
    uint32_t length = 0;
    int64_t pts = -1;
    int64_t dts = -1;
    std::vector<MpegRegisteredCallback> callbacks;
};

inline constexpr uint64_t kFilmClockOne = uint64_t{1} << 32;  // one vblank unit in 32.32
inline constexpr uint64_t kFilmNoTime = ~uint64_t{0};

struct FilmDecoderDeleter {
    void operator()(FilmDecoder* decoder) const;
};

struct MpegStreamState {
    uint32_t picturesDelivered = 0;
    uint32_t displayWidth = 320;
    uint32_t displayHeight = 240;
    uint32_t decodeMode = 0;
    uint32_t imageBuffer = 0;
    uint8_t hasData = 0;
    uint8_t ended = 0;
    uint32_t emptyPolls = 0;
    // Vblank of the last no-data callback, and the callbacks started in it: they are limited
    // per vblank, so that reruns without data do not spin while the game clock stands still.
    uint64_t noDataCallVblank = kFilmNoTime;
    uint32_t noDataCallsThisVblank = 0;
    // The demultiplexer's last call left bytes in the game's buffer because the picture queue
    // was full; and the end of the CD stream came meanwhile, so the film is finished only once
    // those bytes are taken (or the game lets its queue run empty without offering them).
    uint8_t inputHeldBack = 0;
    uint8_t endDeferred = 0;
    uint8_t ssAudioFormatOne = 0;
    uint64_t generation = 0;
    uint8_t awaitingSequenceHeader = 1;
    std::vector<uint8_t> pendingVideo;
    std::vector<uint8_t> pssBytes;
    std::vector<uint32_t> pssAddresses;
    FilmPictureQueue pictureQueue;
    std::unique_ptr<FilmDecoder, FilmDecoderDeleter> decoder;
    uint8_t frameRateCode = 0;
    uint8_t frameRateExtN = 0;
    uint8_t frameRateExtD = 0;
    uint8_t hasFrameRateExtension = 0;
    std::vector<uint8_t> headerWindow;
    uint64_t picturePeriod = 2 * kFilmClockOne;
    uint64_t nextDue = kFilmNoTime;
    uint64_t lastPictureEnd = kFilmNoTime;
    int64_t ptsBase = -1;
    uint64_t clockAtPtsBase = 0;

    MpegStreamState() = default;
    MpegStreamState(MpegStreamState&&) noexcept = default;
    MpegStreamState& operator=(MpegStreamState&&) noexcept = default;
};

struct FilmRegistry {
    std::mutex filmRegistryMutex;
    uint32_t nextCallbackId = 1;
    uint64_t cdStreamGeneration = 0;
    uint64_t streamBytes = 0;
    uint64_t demuxedBytes = 0;
    uint8_t cdStreamEnded = 0;
    uint8_t streamsDrained = 0;
    std::unordered_map<uint32_t, std::vector<MpegRegisteredCallback>> callbacks;
    std::unordered_map<uint32_t, MpegStreamState> streams;
    // Pacing of the film being shown; read by the game clock without the lock.
    int64_t picturePeriodNs = 0;
    uint64_t pictureStampNs = 0;
    int32_t pacingReports = 0;
    uint64_t drainCalls = 0;  // onCdStreamDrained calls, for diagnostics
    // The 1,536-byte guest block of each film player's work area, given again to the next
    // sceMpegCreate of the same player instead of a new one; kept across sceMpegInit.
    std::unordered_map<uint32_t, uint32_t> workBlocks;

    FilmRegistry();
};

FilmRegistry& filmRegistry();

// (lock held) The state of the film player at the address; the default state when it had none.
MpegStreamState& getMpegStream(uint32_t guestAddress);
// (lock held) Every state and callback gone; the CD-stream counters back to 0.
void resetFilmRegistry();
// Takes the lock and resets the registry (start of every run).
void resetFilmPlayback();
// (lock held) The end of the CD stream: every player's key collected, those with data finished.
// With deferHeldBack (the CD stream's drain), a player whose input is held back is not finished
// yet: the end stays pending until the demultiplexer has taken every delivered byte.
void collectEndedStreams(std::vector<uint32_t>& keys, bool& anyFinished, bool deferHeldBack = false);
// (lock held) Parses what the player holds to its end, marks it ended and flushes its decoder.
void finishMpegStream(uint32_t key, MpegStreamState& stream);

// The default state with the current generation, and the one that keeps the display size,
// decode mode and image buffer of the state it replaces.
MpegStreamState freshMpegStream();
MpegStreamState rebuiltMpegStream(const MpegStreamState& old);
