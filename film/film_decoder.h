// The MPEG-2 film decoder: video bytes of one film player are held until a usable sequence
// header, cut into coded pictures by FFmpeg's MPEG-video parser, decoded by its MPEG-2 decoder
// and converted to RGBA pictures in the player's queue.
#pragma once

#include <cstdint>
#include <vector>

#include "film/film_registry.h"

struct AVCodecParserContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class FilmDecoder {
public:
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int32_t scalerWidth = 0;
    int32_t scalerHeight = 0;
    int32_t scalerFormat = -1;
    uint8_t opened = 0;
    uint8_t drained = 0;
    // The bytes handed to the parser, followed by the zeroed padding that FFmpeg's parsers may
    // read past the end of their input.
    std::vector<uint8_t> parseInput;

    bool open();
    bool send(const uint8_t* data, int32_t size, FilmPictureQueue& queue, int64_t pts, int64_t dts);
    bool receive(FilmPictureQueue& queue);
    void flush(FilmPictureQueue& queue);
    void free();
};

inline constexpr uint64_t kFilmPendingVideoLimit = 2u << 20;  // 2 MiB
inline constexpr uint64_t kFilmHeaderWindow = 4096;
// Pictures a player queues before its input is held back: while this many wait, the
// demultiplexer and sceMpegAddBs take no more bytes and answer the smaller count, so a game that
// feeds far ahead never loses a picture and the host never runs out of memory. The bytes not
// taken stay in the game's own buffer or ring, and the game offers them again at its next call,
// which takes them once a picture has been consumed. The queue may pass the limit by the
// pictures of the last packet taken (and by those of the flush at the film's end).
inline constexpr size_t kFilmPictureQueueLimit = 64;
inline bool filmInputHeldBack(const MpegStreamState& s) { return s.pictureQueue.size() >= kFilmPictureQueueLimit; }

// The video input of a stream; pts and dts of 2^63 or more count as none.
void feedVideoBytes(MpegStreamState& stream, const uint8_t* bytes, uint64_t count, uint64_t pts, uint64_t dts);
// The picture period (32.32 vblanks) of a frame-rate code with its sequence extension; 0 for a
// code outside 1 to 8.
uint64_t sequencePicturePeriod(uint8_t code, uint8_t extN, uint8_t extD);
// The period of a frame-rate code alone (at least 1.0); 0 for a code outside 1 to 8.
uint64_t framePicturePeriod(uint8_t code);
