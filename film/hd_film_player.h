// The HD film player: the MP4 file opened with FFmpeg (mov/mp4 family only, the file protocol
// only, H.264 and MPEG-2 video only), the frame that belongs to the game's film time chosen
// and converted, and shown in a window of its own laid over the game's 4:3 picture area.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/owned_window.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct HdFilmSession;

struct HdFilmDecoder {
    AVFormatContext* input = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* nextFrame = nullptr;
    AVFrame* currentFrame = nullptr;
    SwsContext* scaler = nullptr;
    int32_t videoStream = -1;
    double timeBase = 0.0;
    double startOffset = 0.0;
    double frameDuration = 1001.0 / 30000.0;
    double displayAspect = 1.0;
    uint8_t drained = 0;
    uint8_t failed = 0;
    uint32_t failedSends = 0;
    std::string codecName;
    int32_t width = 0;
    int32_t height = 0;
};

// The converted picture on show: BGRA, rows top down, width x 4 bytes each.
struct HdFilmPicture {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

struct HdFilmRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const HdFilmRect&) const = default;
};

// Opens the file; on failure answers false with the refusal's reason.
bool openHdFilmDecoder(HdFilmDecoder& d, const std::string& path, std::string& reason);
// The next decoded frame into nextFrame and its time; false when there is none.
bool decodeNextHdFrame(HdFilmDecoder& d, double& seconds);
void closeHdFilmDecoder(HdFilmDecoder& d);

// Where the film stands in a game client area of cw x ch (client coordinates): the 4:3 area of
// the game's picture, at the file's display aspect. False when it cannot be shown.
bool hdFilmTargetRect(int32_t cw, int32_t ch, bool gameWindowShown, double aspect, HdFilmRect& out);

// The frame choice of one turn, for the game's film time t (seconds).
struct HdFilmLoopState {
    bool pending = true;   // nextFrame holds a decoded frame
    bool ended = false;    // the end of the file has been reported
    double lastTime = -1.0;
    double nextTime = 0.0;  // time of nextFrame
    double currentTime = -1.0;
    bool haveCurrent = false;
};
enum class HdFilmStep { Idle, Show, ReportEnd, ReportEndAndShow };
HdFilmStep chooseHdFilmFrame(HdFilmDecoder& d, HdFilmLoopState& st, double t);

// Converts the current frame to w x h BGRA; false when the scaler fails or writes too few rows.
bool convertHdFilmFrame(HdFilmDecoder& d, int32_t w, int32_t h, HdFilmPicture& out);

// Where the player shows its picture; the product one is the HD film window.
class HdFilmSurface {
public:
    virtual ~HdFilmSurface() = default;
    virtual bool gameWindowExists() = 0;
    // The game's client area on the screen and whether it is shown (not minimised, visible).
    virtual bool gameClientArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height, bool& shown) = 0;
    // Makes the (hidden) surface; it paints `picture` when asked to repaint.
    virtual bool create(HdFilmPicture& picture) = 0;
    // Delivers the messages waiting for the surface.
    virtual void dispatchMessages() {}
    virtual void place(const HdFilmRect& rect) = 0;
    virtual void hide() = 0;
    virtual void paint(const HdFilmPicture& picture) = 0;
    virtual void destroy() = 0;
};

// The player's body with a given surface (the thread's body uses the HD film window).
void runHdFilmPlayer(HdFilmSession& session, HdFilmSurface& surface);

// The HD film window: its class (registered once for the process), its procedure, and the
// painting of the picture into its client area.
void registerHdFilmWindowClass();
void hdFilmWindowProc(gvr_host::OwnedWindow window, gvr_host::OwnedWindowMessage message);
void paintHdFilmFrame(gvr_host::OwnedWindow window, const HdFilmPicture& picture);
