// A key press or release queued as SDL delivers it, for tests that drive the host window's
// keyboard headless; a full event queue fails the test.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace test_sdl {

inline void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

}  // namespace test_sdl
