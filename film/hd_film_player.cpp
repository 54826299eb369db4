// The HD film player thread: the file opened with FFmpeg under whitelists, the frame that
// belongs to the game's film time, its conversion at the size it is shown, and the window over
// the game's picture.
#include "film/hd_film_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "film/hd_film.h"
#include "film/hd_film_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kCodecWhitelist = "h264,mpeg2video";
// Refused packets tolerated over the whole file, not in a row: the count is not reset by a good
// packet. The first 30 are skipped and the 31st ends decoding.
constexpr uint32_t kRefusedSendLimit = 30;

int32_t nearest(double x) { return static_cast<int32_t>(std::lround(x)); }

}  // namespace

// Fills d step by step and returns at the first failure with reason set. What was opened by then
// stays in d, so the caller must call closeHdFilmDecoder after a failure too.
bool openHdFilmDecoder(HdFilmDecoder& d, const std::string& path, std::string& reason) {
    // Only the MP4/QuickTime demuxer, only files, no external data references: a file named
    // .mp4 can never be read as a playlist or a list that opens other files or URLs.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "codec_whitelist", kCodecWhitelist, 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    const AVInputFormat* mov = av_find_input_format("mov");
    // The explicit protocol prefix keeps a colon in the path from being read as the name of
    // another protocol.
    const std::string url = "file:" + path;
    const int rc = mov ? avformat_open_input(&d.input, url.c_str(), mov, &options) : -1;
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and on failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        // FFmpeg has already freed the context when opening fails; null keeps closeHdFilmDecoder
        // from touching it.
        d.input = nullptr;
        reason = "the file cannot be opened as a video";
        return false;
    }
    if (avformat_find_stream_info(d.input, nullptr) < 0) {
        reason = "the file has no readable streams";
        return false;
    }
    d.videoStream = av_find_best_stream(d.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.videoStream < 0) {
        reason = "the file has no picture";
        return false;
    }
    AVStream* stream = d.input->streams[d.videoStream];
    const AVCodecParameters* par = stream->codecpar;
    d.codecName = avcodec_get_name(par->codec_id);
    const AVCodec* codec = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_MPEG2VIDEO
                               ? avcodec_find_decoder(par->codec_id)
                               : nullptr;
    if (!codec) {
        reason = "its picture is " + d.codecName + ", only H.264 is supported";
        return false;
    }
    // Checked before a decoder is allocated; both sides must lie in 16 to 4096, ends included.
    if (par->width < 16 || par->width > 4096 || par->height < 16 || par->height > 4096) {
        reason = "its picture size is not usable";
        return false;
    }
    d.width = par->width;
    d.height = par->height;
    d.codecContext = avcodec_alloc_context3(codec);
    if (!d.codecContext || avcodec_parameters_to_context(d.codecContext, par) < 0) {
        reason = "the decoder cannot be set up";
        return false;
    }
#ifdef GVR_TSAN
    // ThreadSanitizer cannot see the synchronisation inside the uninstrumented FFmpeg libraries,
    // so their frame threads would show as races: under it the decoder runs on the calling thread.
    d.codecContext->thread_count = 1;
#else
    const unsigned processors = std::thread::hardware_concurrency();
    // Half the processors, between 1 and 4 threads: 8 processors give 4, 6 give 3, and an unknown
    // count, reported as 0, is raised to 3 and gives 1.
    d.codecContext->thread_count = static_cast<int>(std::min(std::max(processors, 3u) / 2, 4u));
    d.codecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
#endif
    // The codec context frees this string with itself, so it needs a copy from FFmpeg's allocator
    // and not the constant.
    d.codecContext->codec_whitelist = av_strdup(kCodecWhitelist);
    if (avcodec_open2(d.codecContext, codec, nullptr) < 0) {
        reason = "the decoder does not start";
        return false;
    }
    d.packet = av_packet_alloc();
    d.nextFrame = av_frame_alloc();
    d.currentFrame = av_frame_alloc();
    if (!d.packet || !d.nextFrame || !d.currentFrame) {
        reason = "out of memory";
        return false;
    }
    d.timeBase = av_q2d(stream->time_base);
    // Taken off each frame time so the film starts near 0 like the game's. With a time base of
    // 1/90000, a start of 3000 ticks gives about 0.033 s.
    d.startOffset = stream->start_time != AV_NOPTS_VALUE ? static_cast<double>(stream->start_time) * d.timeBase : 0.0;
    const AVRational rate = av_guess_frame_rate(d.input, stream, nullptr);
    // Without a usable rate the default of 1001/30000 s stays, so frameDuration is never 0 where
    // it is later used as a divisor.
    if (rate.num > 0 && rate.den > 0) d.frameDuration = static_cast<double>(rate.den) / rate.num;
    AVRational sar = stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
    // An unspecified pixel aspect is 0/1 in FFmpeg; it is taken as square pixels, which also
    // avoids an aspect of 0.
    if (sar.num < 1 || sar.den < 1) sar = AVRational{1, 1};
    // Width in square pixels over height: 720x576 with 16:15 pixels gives 768/576, or 1.333.
    d.displayAspect = static_cast<double>(par->width) * av_q2d(sar) / par->height;
    return true;
}

// Asks the decoder for a frame first and feeds it packets only when it wants more, until a frame
// comes out or the file ends. The end of the file and a decoding error both answer false with
// failed set.
bool decodeNextHdFrame(HdFilmDecoder& d, double& seconds) {
    while (true) {
        const int rc = avcodec_receive_frame(d.codecContext, d.nextFrame);
        if (rc == AVERROR(EAGAIN)) {
            // The decoder has had its end-of-stream packet, so there is nothing left to feed it;
            // going on would loop forever.
            if (d.drained) {
                d.failed = 1;
                return false;
            }
            if (av_read_frame(d.input, d.packet) < 0) {
                // The null packet starts draining: frames still held back for reordering or by
                // frame threads come out before the end is reported. A read error is treated as
                // the end of the file too.
                avcodec_send_packet(d.codecContext, nullptr);
                d.drained = 1;
                continue;
            }
            if (d.packet->stream_index != d.videoStream) {
                // Sound and other streams are dropped here; the packet must be released before it
                // is read into again.
                av_packet_unref(d.packet);
                continue;
            }
            const int sent = avcodec_send_packet(d.codecContext, d.packet);
            // The decoder holds its own reference to the data, so ours is released whether the
            // packet was accepted or not.
            av_packet_unref(d.packet);
            if (sent < 0) {
                if (d.failedSends >= kRefusedSendLimit) {
                    ++d.failedSends;
                    d.failed = 1;
                    return false;
                }
                ++d.failedSends;
            }
            continue;
        }
        if (rc < 0) {
            d.failed = 1;
            return false;
        }
        int64_t ticks = d.nextFrame->best_effort_timestamp;
        if (ticks == AV_NOPTS_VALUE) ticks = d.nextFrame->pts;
        // A frame without any timestamp counts as time 0, so the frame choice treats it as already
        // due.
        seconds = ticks == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ticks) * d.timeBase - d.startOffset;
        return true;
    }
}

// Takes a decoder in any state of opening. The FFmpeg free calls set their pointers to null, so a
// second call finds nothing to free.
void closeHdFilmDecoder(HdFilmDecoder& d) {
    sws_freeContext(d.scaler);
    d.scaler = nullptr;
    if (d.nextFrame) av_frame_free(&d.nextFrame);
    if (d.currentFrame) av_frame_free(&d.currentFrame);
    if (d.packet) av_packet_free(&d.packet);
    if (d.codecContext) avcodec_free_context(&d.codecContext);
    if (d.input) avformat_close_input(&d.input);
}

bool hdFilmTargetRect(int32_t cw, int32_t ch, bool shown, double aspect, HdFilmRect& out) {
    // Written as a negated comparison so that an aspect that is not a number is refused as well.
    if (!shown || cw < 16 || ch < 16 || !(aspect > 0.0)) return false;
    // The largest 4:3 area in the client area. For 1920x1080, w is 1440; with a 16:9 film h is
    // 810, giving left 240, top 135, right 1680 and bottom 945.
    const double w = std::min(4.0 * ch / 3.0, static_cast<double>(cw));
    const double h = std::min(w / aspect, 3.0 * w / 4.0);
    out.left = nearest((cw - w) / 2.0);
    out.top = nearest((ch - h) / 2.0);
    // Right and bottom are built from the rounded left and top, so the size does not waver by a
    // pixel with the rounding of the position.
    out.right = out.left + nearest(w);
    out.bottom = out.top + nearest(h);
    return true;
}

// nextFrame is always one picture ahead: it becomes the current frame once the film time is within
// half a frame of it. There is no seeking, so when t goes back the answer is Idle until t catches
// up.
HdFilmStep chooseHdFilmFrame(HdFilmDecoder& d, HdFilmLoopState& st, double t) {
    if (st.ended) return HdFilmStep::Idle;
    const double half = d.frameDuration * 0.5;
    if (!st.pending) {
        // The last picture stands for one more second before the end is reported, so a file
        // slightly shorter than the game's film does not flash the original at its end.
        if (t > st.lastTime + 1.0) {
            st.ended = true;
            return HdFilmStep::ReportEnd;
        }
        return HdFilmStep::Idle;
    }
    // At 25 frames/s half a frame is 0.02 s, so a frame timed 1.00 is due from t = 0.98.
    if (t + half < st.nextTime) return HdFilmStep::Idle;
    while (true) {
        av_frame_unref(d.currentFrame);
        // Moves the reference without copying pixels and leaves nextFrame empty for the decoder.
        av_frame_move_ref(d.currentFrame, d.nextFrame);
        st.currentTime = st.nextTime;
        st.haveCurrent = true;
        double seconds = 0.0;
        if (decodeNextHdFrame(d, seconds)) {
            st.nextTime = seconds;
            // Stops at the first frame that is not yet due. With 25 frames/s and t = 1.09, frames
            // 1.00, 1.04 and 1.08 are taken in turn; 1.12 lies beyond 1.11, so 1.08 is shown.
            if (t + half < seconds) {
                st.pending = true;
                st.lastTime = st.currentTime;
                return HdFilmStep::Show;
            }
            continue;  // already late: dropped unseen
        }
        st.lastTime = st.currentTime;
        // nextFrame no longer holds a picture; later turns must not move it into currentFrame.
        st.pending = false;
        if (t > st.lastTime + 1.0) {
            st.ended = true;
            return HdFilmStep::ReportEndAndShow;
        }
        return HdFilmStep::Show;
    }
}

bool convertHdFilmFrame(HdFilmDecoder& d, int32_t w, int32_t h, HdFilmPicture& out) {
    AVFrame* f = d.currentFrame;
    if (!f || f->width < 1 || f->height < 1) return false;
    // Reuses the scaler while sizes and format stay the same and replaces it when they change, so
    // the result must be stored back in d.
    d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                    AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!d.scaler) return false;
    // Only frames marked BT.709 use its matrix; unmarked ones are converted as BT.601.
    const int* coefficients = sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Set for each frame, because the scaler may be new and the frame's range may differ. The
    // output is full range, with brightness 0 and contrast and saturation at 1.0 in 16.16 fixed
    // point.
    sws_setColorspaceDetails(d.scaler, coefficients, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    out.pixels.resize(static_cast<size_t>(w) * h * 4);
    out.width = w;
    out.height = h;
    uint8_t* planes[1] = {out.pixels.data()};
    const int strides[1] = {w * 4};
    return sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides) == h;
}

// Opens the file, then turns until it is stopped, the game window goes or the game's pictures stay
// away. Each exit closes the decoder and signals finishedEvent last, so whoever waits on it knows
// the decoder is released.
void runHdFilmPlayer(HdFilmSession& session, HdFilmSurface& surface) {
    HdFilmDecoder d;
    std::string reason;
    double firstTime = 0.0;
    bool opened = openHdFilmDecoder(d, session.path, reason);
    // One picture is decoded before the film is announced as used, so a file that opens but does
    // not decode leaves the original playing. That picture is also the pending nextFrame the loop
    // starts with.
    if (opened && !decodeNextHdFrame(d, firstTime)) {
        opened = false;
        reason = "its first picture does not decode";
    }
    if (!opened) {
        logHdFilm("refused (%s): the original film plays", session.name, reason);
        closeHdFilmDecoder(d);
        session.finishedEvent.signal();
        return;
    }
    char used[160];
    std::snprintf(used, sizeof used, "%dx%d, %.2f frames/s, %s", d.width, d.height, 1.0 / d.frameDuration,
                  d.codecName.c_str());
    logHdFilm("used (%s) in place of the original picture", session.name, used);
    HdFilmPicture picture;
    // The surface may keep a pointer to picture and repaint from it, so picture must live until
    // destroy.
    if (!surface.create(picture)) {
        logHdFilm("refused (%s): the original film plays", session.name, "no window for the picture");
        closeHdFilmDecoder(d);
        session.finishedEvent.signal();
        return;
    }

    HdFilmLoopState st;
    st.nextTime = firstTime;
    HdFilmRect lastRect;
    bool visible = false;
    int64_t lastCheck = 0;
    uint32_t shownFrames = 0;
    // Calls the surface only on a change, as this runs on every turn while the game's pictures are
    // missing.
    const auto hide = [&] {
        if (visible) surface.hide();
        visible = false;
    };
    const auto target = [&](HdFilmRect& rect) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        bool shown = false;
        if (!surface.gameClientArea(x, y, w, h, shown) || !hdFilmTargetRect(w, h, shown, d.displayAspect, rect))
            return false;
        // hdFilmTargetRect works in client coordinates and the surface is placed on the screen:
        // with the client area at x = 100, a left of 240 becomes 340.
        rect.left += x;
        rect.right += x;
        rect.top += y;
        rect.bottom += y;
        return true;
    };
    const auto reportEnd = [&](double t) {
        hide();
        char at[32];
        std::snprintf(at, sizeof at, "%.1f s", t);
        logHdFilm("stopped at %s: the file has no more pictures, the original film goes on", session.name, at);
    };

    while (!session.stop.load()) {
        surface.dispatchMessages();
        if (!surface.gameWindowExists()) break;
        const int64_t now = hdFilmNowMs();
        const int64_t since = now - session.lastPictureMs.load();
        // now is read first, so a picture arriving in between gives a small negative value, which
        // counts as recent.
        if (since > 300) {
            // The game has shown no picture for 300 ms, so the HD film gives way but keeps its
            // decoder and position. After 30 s without one the player ends.
            hide();
            if (since > 30'000) break;
        } else {
            // The film time counts in 90 kHz units: 180000 is 2.0 s.
            const double t = static_cast<double>(session.filmTime.load()) / 90000.0;
            const HdFilmStep step = chooseHdFilmFrame(d, st, t);
            if (step == HdFilmStep::ReportEnd || step == HdFilmStep::ReportEndAndShow) reportEnd(t);
            if (step == HdFilmStep::Idle) {
                // With no new frame due, the window is still followed about every 100 ms, so the
                // picture moves with it even when the film stands still.
                if (visible && now - lastCheck > 100) {
                    lastCheck = now;
                    HdFilmRect rect;
                    if (!target(rect)) {
                        hide();
                    } else if (!(rect == lastRect)) {
                        surface.place(rect);
                        lastRect = rect;
                    }
                }
            } else if (step == HdFilmStep::Show || step == HdFilmStep::ReportEndAndShow) {
                lastCheck = now;
                HdFilmRect rect;
                if (!target(rect)) {
                    hide();
                } else {
                    // Limits only the size of the conversion; the surface is still placed at the
                    // rectangle itself.
                    const int32_t w = std::clamp(rect.width(), 16, 8192), h = std::clamp(rect.height(), 16, 8192);
                    if (convertHdFilmFrame(d, w, h, picture)) {
                        ++shownFrames;
                        // Asked again because the conversion takes time, and the game window may
                        // have moved, been minimised or closed meanwhile.
                        if (!target(rect)) {
                            hide();
                        } else {
                            if (!(visible && rect == lastRect)) {
                                surface.place(rect);
                                lastRect = rect;
                            }
                            visible = true;
                            surface.paint(picture);
                        }
                    }
                }
            }
        }
        // Woken early by a signal, otherwise after 20 ms, so a stop without a signal is still
        // noticed on the next turn.
        session.wakeEvent.wait(std::chrono::milliseconds(20));
    }
    hide();
    surface.destroy();
    char summary[96];
    std::snprintf(summary, sizeof summary, "%u of the game's pictures, %u HD frames shown", session.pictures.load(),
                  shownFrames);
    logHdFilm("finished (%s)", session.name, summary);
    closeHdFilmDecoder(d);
    session.finishedEvent.signal();
}
