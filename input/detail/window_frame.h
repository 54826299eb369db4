// What pollMouseAndFocus reads of one frame, so that its decisions can be driven by a test on
// a window driver that has no focus of its own.
#pragma once

#include <filesystem>

namespace input_detail {

struct WindowFrame {
    bool focused = false;
    bool minimized = false;
    bool altPressed = false;      // left or right Alt went down this frame
    bool escapePressed = false;
    bool clickPressed = false;    // left or right mouse button went down this frame
    bool cursorOnScreen = false;
};

// The frame step of pollMouseAndFocus on the given facts (the window is ready).
void pollMouseAndFocusFrame(const WindowFrame& frame);
bool isMouseCaptured();
// setWindowIconFromLauncher with the icon looked for in `folder`.
void setWindowIconFromFolder(void* nativeWindow, const std::filesystem::path& folder);

}  // namespace input_detail
