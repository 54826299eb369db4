// The window thread's side of the owned windows (host/owned_window.h), called by the window
// and its event poll.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

namespace gvr_host::detail {

// True on the thread that made the game window, while it is open.
bool onWindowThread();

// Every frame's event poll: the game window's state is recorded and the requests of other
// threads are carried out.
void ownedWindowsPump(SDL_Window* game);
// An event of an owned window: true when it is consumed there (its window events); pointer
// events of a window that lets input through are rewritten as the owner's and not consumed.
bool ownedWindowsEvent(SDL_Event& event, SDL_Window* game);
// The game window is closing: its owned windows are destroyed and waiting creations fail.
void ownedWindowsCloseAll();

// The platform's part of the styles (X11: owner, class, no input focus, empty input region).
// True when pointer input passes through the window natively.
bool applyNativeOwnedStyle(SDL_Window* window, SDL_Window* owner, const char* className, uint32_t exStyle);
// Maps or unmaps the window without touching the focus (SDL follows by the window system's
// events); false when the platform has no such call, and SDL shows or hides it.
bool showNative(SDL_Window* window, bool show);

}  // namespace gvr_host::detail
