// Pieces of the window loop that are pure or draw one picture: the 4:3 rectangle, the copy of
// a display frame into the 640 x 512 staging picture, and the draw of the picture texture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/raylib.h"

inline constexpr int kPictureTextureWidth = 640;
inline constexpr int kPictureTextureHeight = 512;
inline constexpr size_t kStagingBytes = size_t{kPictureTextureWidth} * kPictureTextureHeight * 4;

// The largest 4:3 rectangle that fits a screen of width x height, centred (single precision).
Rectangle pictureRectangle(int screenWidth, int screenHeight);

// Zeroes the staging picture, then copies the top-left min(h, 512) rows of min(w, 640) pixels
// of an RGBA frame of w x h into it; stops at the first row that would pass the end of pixels.
void copyFrameToStaging(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                        uint8_t* staging);

// Between BeginDrawing and EndDrawing: clears to black and, when drawWidth is not 0, draws the
// source rectangle (0, 0, drawWidth, drawHeight) of the texture into the 4:3 rectangle.
void drawPicture(Texture2D texture, uint32_t drawWidth, uint32_t drawHeight);

// Frames presented so far (the timing report reads it); a screenshot request of the remote
// control, taken by the next turn that has a picture.
extern std::atomic<uint64_t> presentedFrameCount;
extern std::atomic<bool> screenshotRequested;
