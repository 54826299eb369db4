// What the host layer tells about itself beyond the raylib calls: which renderer draws the
// window, and the pixels of the frame in progress (for checks of what was drawn); and an image
// load that prints nothing.
#pragma once

#include <vector>

#include "host/raylib.h"

namespace gvr_host {

// "OpenGL (<GL renderer>)" or "SDL software renderer"; "none" without a window.
const char* rendererName();
bool rendererIsOpenGl();

// Draws the pending batch, then reads the colour buffer of the frame in progress: RGBA8, top
// row first, width × height of the drawable. Main thread, between BeginDrawing and EndDrawing.
bool readScreenPixels(std::vector<unsigned char>& rgba, int& width, int& height);

// LoadImage without its warning, for a caller whose failures say nothing (the window icon).
Image loadImageQuietly(const char* fileName);

}  // namespace gvr_host
