// A window manager's part in minimising and restoring an SDL window under X11, for tests on a
// bare X server: unmapping it (SDL then reports it minimised) and mapping it again.
#pragma once

struct SDL_Window;

namespace test_x11 {

// The window's X11 id, 0 when it is not an X11 window.
unsigned long windowId(SDL_Window* window);
// Unmaps it on SDL's own connection (the thread of the window).
void unmap(SDL_Window* window);
// Maps it again from a connection of its own, so that any thread may call it.
void mapFromAnotherConnection(unsigned long windowId);

}  // namespace test_x11
