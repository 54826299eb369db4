#include "input/window_input.h"

#include <SDL.h>

#include <atomic>

namespace {
std::atomic<uint8_t> panelOpenState{0};
}

// Mouse look, the launcher icon and the focus and capture handling are not built yet; their
// calls do nothing.
void installMouseLook(PS2Runtime*) {}

void setGsWindowVisible(uint8_t panelOpen) {
    // There is no external GS renderer window on this host; only the state is kept.
    panelOpenState.store(panelOpen);
}

uint8_t gsWindowPanelOpen() { return panelOpenState.load(); }

void setWindowIconFromLauncher(void*) {}

void toggleBorderlessFullscreen(void* nativeWindow) {
    if (nativeWindow == nullptr) return;
    auto* window = static_cast<SDL_Window*>(nativeWindow);
    const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowWindow(window);
}

void pollMouseAndFocus() {}
