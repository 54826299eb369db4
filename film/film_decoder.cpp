// The MPEG-2 film decoder on FFmpeg: sequence-header resynchronisation, the picture period from
// the frame-rate code, the parser and decoder calls, and the conversion to RGBA.
#include "film/film_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns pieces of an MPEG-2 video stream into RGBA pictures on the stream's queue. feedVideoBytes
// is the way in: it updates the picture period from recent headers, holds bytes back until a
// usable sequence header arrives, then passes them through the FFmpeg parser to FilmDecoder::send,
// which copies each packet and lets receive convert the frames that come out. A failed step that
// returns false drops the decoder and puts the stream back to waiting for a header. Once the
// stream has ended, flush brings out the pictures the parser and decoder still hold.
struct FrameRate {
    uint64_t numerator;
    uint64_t denominator;
};
// Indexed by frame_rate_code 1 to 8: the period of a picture in vblanks of 1001/60000 s.
constexpr FrameRate kFrameRates[9] = {
    {0, 1},
    {60'060'000, 24'024'000}, {60'000, 24'024}, {60'000, 25'025}, {60'060'000, 30'030'000},
    {60'000, 30'030},         {60'000, 50'050}, {60'060'000, 60'060'000}, {60'000, 60'060},
};

// Each of the two counters has its own allowance, so a flood of rejected packets doesn't silence
// receive errors.
constexpr uint32_t kMessageLimit = 32;
std::atomic<uint32_t> rejectedMessages{0};
std::atomic<uint32_t> receiveMessages{0};

std::string errorText(int code) {
    char text[64];
    if (av_strerror(code, text, sizeof text) < 0) return "unknown FFmpeg error";
    return text;
}

void message(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void limitedMessage(std::atomic<uint32_t>& counter, const char* text, int code) {
    if (counter.load() >= kMessageLimit) return;
    ++counter;
    message(text + errorText(code));
}

bool startCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

uint64_t roundedPeriod(uint64_t numerator, uint64_t denominator) {
    // Adding half the denominator rounds to the nearest unit. Code 8 gives 60000/60060, just under
    // one vblank, so the maximum is needed to keep the period from falling below kFilmClockOne.
    return std::max((numerator + denominator / 2) / denominator, kFilmClockOne);
}

void resetPacing(MpegStreamState& s) {
    s.nextDue = kFilmNoTime;
    s.lastPictureEnd = kFilmNoTime;
    s.ptsBase = -1;
    s.clockAtPtsBase = 0;
}

// The picture period from the last sequence header in the header window, with its extension.
void notePictureRate(MpegStreamState& s) {
    const std::vector<uint8_t>& w = s.headerWindow;
    if (w.size() < 8) return;
    size_t found = SIZE_MAX;
    for (size_t p = 0; p + 8 <= w.size(); ++p) {
        if (!startCode(&w[p], 0xB3)) continue;
        const uint8_t code = w[p + 7] & 0x0F;
        // Overwrites earlier hits, so the last header with a valid code wins. Codes outside 1 to 8
        // are passed over, which also keeps the index into kFrameRates in range.
        if (code >= 1 && code <= 8) found = p;
    }
    if (found == SIZE_MAX) return;
    s.frameRateCode = w[found + 7] & 0x0F;
    // Cleared first, because a header without an extension must not keep the factors of the one
    // before.
    s.frameRateExtN = s.frameRateExtD = s.hasFrameRateExtension = 0;
    s.picturePeriod = framePicturePeriod(s.frameRateCode);
    for (size_t q = found + 8; q + 9 < w.size(); ++q) {
        // An extension beyond the next sequence header belongs to that header, so the search stops
        // there.
        if (startCode(&w[q], 0xB3)) break;
        // Start code 0xB5 serves several extensions; the high four bits of the next byte tell them
        // apart, and 1 is the sequence extension. Its sixth byte holds the two-bit N and the
        // five-bit D in its low seven bits.
        if (startCode(&w[q], 0xB5) && (w[q + 4] >> 4) == 1) {
            s.frameRateExtN = (w[q + 9] >> 5) & 3;
            s.frameRateExtD = w[q + 9] & 0x1F;
            s.hasFrameRateExtension = 1;
            s.picturePeriod = sequencePicturePeriod(s.frameRateCode, s.frameRateExtN, s.frameRateExtD);
            break;
        }
    }
    if (s.picturePeriod == 0) s.picturePeriod = 2 * kFilmClockOne;
}

// The first sequence header with both sizes and a frame-rate code set.
size_t usableSequenceHeader(const std::vector<uint8_t>& v) {
    for (size_t p = 0; p + 8 <= v.size(); ++p) {
        if (!startCode(&v[p], 0xB3)) continue;
        // Width and height are 12 bits each and share the middle byte: 28 01 C0 gives width 0x280
        // = 640 and height 0x1C0 = 448.
        const uint32_t width = (uint32_t{v[p + 4]} << 4) | (v[p + 5] >> 4);
        const uint32_t height = (static_cast<uint32_t>(v[p + 5] & 0x0F) << 8) | v[p + 6];
        const uint8_t code = v[p + 7] & 0x0F;
        if (width != 0 && height != 0 && code >= 1 && code <= 8) return p;
    }
    return SIZE_MAX;
}

void appendBounded(std::vector<uint8_t>& v, const uint8_t* bytes, uint64_t count) {
    // Beyond the cap only the last 3 bytes stay, so a start code cut at the end is still found.
    if (v.size() + count > kFilmPendingVideoLimit) {
        std::vector<uint8_t> tail;
        if (count >= 3) {
            tail.assign(bytes + count - 3, bytes + count);
        } else {
            // Fewer than 3 new bytes are topped up from the old ones: one new byte keeps the last
            // two old bytes. The tail is built apart because it reads from v, which is replaced
            // afterwards.
            const size_t fromOld = 3 - static_cast<size_t>(count);
            tail.assign(v.end() - static_cast<std::ptrdiff_t>(std::min(fromOld, v.size())), v.end());
            tail.insert(tail.end(), bytes, bytes + count);
        }
        v = std::move(tail);
        return;
    }
    v.insert(v.end(), bytes, bytes + count);
}

// The next feed starts by looking for a sequence header again. Pictures already queued stay until
// that header is found.
void failureExit(MpegStreamState& s) {
    s.decoder.reset();
    s.awaitingSequenceHeader = 1;
    s.pendingVideo.clear();
}

std::once_flag logLevelOnce;

}  // namespace

uint64_t framePicturePeriod(uint8_t code) {
    if (code < 1 || code > 8) return 0;
    // The shift gives the period 32 fractional bits: code 4 is exactly 2 vblanks, or 2 << 32, and
    // code 1 is 2.5.
    return roundedPeriod(kFrameRates[code].numerator << 32, kFrameRates[code].denominator);
}

uint64_t sequencePicturePeriod(uint8_t code, uint8_t extN, uint8_t extD) {
    if (code < 1 || code > 8) return 0;
    // The extension multiplies the rate by (N + 1) / (D + 1), so the period takes the inverse:
    // code 4 with N 0 and D 1 goes from 2 vblanks to 4.
    const uint64_t den = (uint64_t{extN} + 1) * kFrameRates[code].denominator;
    // 128 bits, because extD can be up to 255 by its type, and 256 * 60'060'000 shifted by 32
    // doesn't fit in 64.
    const unsigned __int128 num =
        static_cast<unsigned __int128>(uint64_t{extD} + 1) * kFrameRates[code].numerator << 32;
    const uint64_t period = static_cast<uint64_t>((num + den / 2) / den);
    return std::max(period, kFilmClockOne);
}

bool FilmDecoder::open() {
    // The FFmpeg log level is global to the process, so one call serves every decoder.
    std::call_once(logLevelOnce, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) {
        message("[MPEG] FFmpeg MPEG-2 decoder not found.");
        return false;
    }
    parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    if (!parser) {
        message("[MPEG] FFmpeg MPEG-video parser not found.");
        return false;
    }
    codecContext = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codecContext || !frame || !packet) {
        message("[MPEG] failed to allocate FFmpeg decoder state.");
        return false;
    }
    // One thread decodes on the caller's thread, without the extra delay of frame threading.
    codecContext->thread_count = 1;
    // MPEG timestamps count a 90 kHz clock.
    codecContext->pkt_timebase = AVRational{1, 90000};
    codecContext->skip_frame = AVDISCARD_DEFAULT;
    codecContext->err_recognition = 0;
    if (const int rc = avcodec_open2(codecContext, codec, nullptr); rc < 0) {
        message("[MPEG] failed to open MPEG decoder: " + errorText(rc));
        return false;
    }
    opened = 1;
    drained = 0;
    return true;
}

bool FilmDecoder::send(const uint8_t* data, int32_t size, FilmPictureQueue& queue, int64_t pts, int64_t dts) {
    if (!data) return true;
    av_packet_unref(packet);
    if (const int rc = av_new_packet(packet, size); rc < 0) {
        message("[MPEG] failed to allocate packet: " + errorText(rc));
        return false;
    }
    // The parser's output buffer isn't ours to keep, so the packet gets its own copy;
    // av_new_packet also adds the padding that FFmpeg requires.
    std::memcpy(packet->data, data, static_cast<size_t>(size));
    packet->pts = pts;
    packet->dts = dts;
    int rc = avcodec_send_packet(codecContext, packet);
    // EAGAIN means the decoder won't take input until its output is read, so the waiting frames
    // are received and the same packet is sent again.
    if (rc == AVERROR(EAGAIN)) {
        if (!receive(queue)) {
            av_packet_unref(packet);
            return false;
        }
        rc = avcodec_send_packet(codecContext, packet);
    }
    av_packet_unref(packet);
    if (rc >= 0 || rc == AVERROR(EAGAIN)) return receive(queue);
    limitedMessage(rejectedMessages, "[MPEG] decoder rejected packet, dropping: ", rc);
    // A rejected packet costs only itself: true tells the caller to go on with the next one, while
    // false makes it drop the decoder.
    return true;
}

bool FilmDecoder::receive(FilmPictureQueue& queue) {
    while (true) {
        const int rc = avcodec_receive_frame(codecContext, frame);
        // EAGAIN means more input is needed and EOF that draining is complete; both are the normal
        // way out of the loop.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            limitedMessage(receiveMessages, "[MPEG] decoder receive failed, dropping: ", rc);
            return true;
        }
        if (frame->width < 1 || frame->height < 1 || frame->format == AV_PIX_FMT_NONE) {
            av_frame_unref(frame);
            return false;
        }
        // The scaler is kept between frames and rebuilt only when size or pixel format changes, as
        // it is bound to them. A failed rebuild leaves it null, so the next frame tries again.
        if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight || frame->format != scalerFormat) {
            sws_freeContext(scaler);
            scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
            if (!scaler) {
                message("[MPEG] failed to create FFmpeg scaler.");
                av_frame_unref(frame);
                return false;
            }
            scalerWidth = frame->width;
            scalerHeight = frame->height;
            scalerFormat = frame->format;
        }
        FilmPicture picture;
        picture.width = frame->width;
        picture.height = frame->height;
        picture.repeat = std::max(frame->repeat_pict, 0);
        // -1 stands for no timestamp in the queue, in place of FFmpeg's own marker.
        picture.pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame->best_effort_timestamp;
        // Four bytes a pixel with no row padding, matching the stride below: 640 by 448 takes
        // 1,146,880 bytes.
        picture.pixels.assign(static_cast<size_t>(frame->width) * frame->height * 4, 0);
        uint8_t* planes[1] = {picture.pixels.data()};
        const int strides[1] = {frame->width * 4};
        const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (rows < 1) {
            message("[MPEG] FFmpeg scaler produced no rows.");
            av_frame_unref(frame);
            return false;
        }
        queue.push_back(std::move(picture));  // never dropped: the input is held back instead
        av_frame_unref(frame);
    }
}

void FilmDecoder::flush(FilmPictureQueue& queue) {
    // drained makes a second flush do nothing.
    if (!opened || drained) return;
    uint8_t* out = nullptr;
    int outSize = 0;
    // Empty input tells the parser that the stream is over, so it gives out the last picture,
    // which it held while waiting for the next start code.
    av_parser_parse2(parser, codecContext, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0 && !send(out, outSize, queue, parser->pts, parser->dts)) return;
    // A null packet puts the decoder into draining, which releases the frames it held back for
    // reordering.
    const int rc = avcodec_send_packet(codecContext, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
        message("[MPEG] decoder flush failed: " + errorText(rc));
        return;
    }
    receive(queue);
    drained = 1;
}

// Leaves every pointer null and the flags at zero, so a second call has nothing left to release.
// The FFmpeg free functions used for frame, packet and context clear the pointers themselves.
void FilmDecoder::free() {
    sws_freeContext(scaler);
    scaler = nullptr;
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
    if (codecContext) avcodec_free_context(&codecContext);
    if (parser) {
        av_parser_close(parser);
        parser = nullptr;
    }
    scalerWidth = scalerHeight = 0;
    scalerFormat = -1;
    opened = drained = 0;
}

void feedVideoBytes(MpegStreamState& s, const uint8_t* bytes, uint64_t count, uint64_t pts, uint64_t dts) {
    if (!bytes || count == 0) return;
    s.hasData = 1;

    // Only the newest kFilmHeaderWindow bytes are kept across feeds, so a header split between two
    // feeds is still read whole.
    s.headerWindow.insert(s.headerWindow.end(), bytes + (count > kFilmHeaderWindow ? count - kFilmHeaderWindow : 0),
                          bytes + count);
    if (s.headerWindow.size() > kFilmHeaderWindow)
        s.headerWindow.erase(s.headerWindow.begin(),
                             s.headerWindow.end() - static_cast<std::ptrdiff_t>(kFilmHeaderWindow));
    notePictureRate(s);

    const uint8_t* data = bytes;
    uint64_t size = count;
    if (s.awaitingSequenceHeader) {
        appendBounded(s.pendingVideo, bytes, count);
        if (s.pendingVideo.size() < 8) return;
        const size_t p = usableSequenceHeader(s.pendingVideo);
        // The bytes stay in pendingVideo, and the next feed searches them again together with its
        // own.
        if (p == SIZE_MAX) return;
        // Drops what precedes the header, so the decoder begins with the picture sizes known.
        s.pendingVideo.erase(s.pendingVideo.begin(), s.pendingVideo.begin() + static_cast<std::ptrdiff_t>(p));
        if (s.picturePeriod == 0) s.picturePeriod = 2 * kFilmClockOne;
        resetPacing(s);
        s.awaitingSequenceHeader = 0;
        // Pictures and decoder state from before the new header don't belong with what follows, so
        // both go.
        s.decoder.reset();
        s.pictureQueue.clear();
        // data points into pendingVideo until parseInput takes its copy, so the vector must not
        // change before then.
        data = s.pendingVideo.data();
        size = s.pendingVideo.size();
    }

    // On a sequence end code the stream takes on the registry's current CD stream generation.
    for (uint64_t i = 0; i + 4 <= size; ++i)
        if (startCode(data + i, 0xB7)) {
            s.generation = filmRegistry().cdStreamGeneration;
            break;
        }

    if (!s.decoder) s.decoder.reset(new FilmDecoder);
    FilmDecoder& d = *s.decoder;
    if (size != 0) {
        if (!d.opened && !d.open()) return failureExit(s);
        // A value with the top bit set, such as -1 stored unsigned, means no timestamp.
        int64_t ptsNow = pts >= (uint64_t{1} << 63) ? AV_NOPTS_VALUE : static_cast<int64_t>(pts);
        int64_t dtsNow = dts >= (uint64_t{1} << 63) ? AV_NOPTS_VALUE : static_cast<int64_t>(dts);
        d.parseInput.assign(data, data + size);
        // FFmpeg may read past the end of its input, so zeroed padding follows; size still counts
        // only the real bytes.
        d.parseInput.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        data = d.parseInput.data();
        while (size != 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int piece = static_cast<int>(std::min<uint64_t>(size, 0x7FFFFFFF));
            const int used =
                av_parser_parse2(d.parser, d.codecContext, &out, &outSize, data, piece, ptsNow, dtsNow, 0);
            if (used < 0) {
                message("[MPEG] parser failed: " + errorText(used));
                return failureExit(s);
            }
            // Nothing consumed and nothing produced means no progress, and going on would loop
            // without end.
            if (used == 0 && outSize == 0) break;
            // The timestamps belong to the start of this feed, so they go in with the first bytes
            // consumed and later pieces carry none.
            if (used > 0) ptsNow = dtsNow = AV_NOPTS_VALUE;
            if (outSize > 0 && !d.send(out, outSize, s.pictureQueue, d.parser->pts, d.parser->dts))
                return failureExit(s);
            data += used;
            size -= static_cast<uint64_t>(used);
        }
    }
    s.pendingVideo.clear();
    if (s.ended && s.decoder) s.decoder->flush(s.pictureQueue);
}
