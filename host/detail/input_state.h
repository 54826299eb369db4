// The input state behind the raylib input queries. The main thread feeds SDL events into a
// working copy during EndDrawing and publishes it once per frame; the queries read the published
// copy under a mutex, so GameThread sees one consistent frame.
#pragma once

union SDL_Event;
struct SDL_Window;

namespace gvr_host::detail {

void inputBeginFrame();                      // clears the edges and motion of the last frame
void inputHandleEvent(const SDL_Event& event);
// The window came back (focus, restored, shown): buttons held for down that the pointer no longer
// holds were released unseen, while the window was away; they go up now.
void inputSyncMouseButtons(SDL_Window* window);
void inputEndFrame(SDL_Window* window, unsigned int windowFlags);  // gamepads, then publish
void inputOpen(SDL_Window* window, unsigned int windowFlags);      // InitWindow
void inputClose();                           // CloseWindow: controllers closed, state cleared

// On the thread that owns the window: its state now, as raylib flags (true). Elsewhere false,
// and the caller reads the state published with the last frame.
bool windowFlagsNow(unsigned int& flags);

// The SDL hints set before any subsystem starts (video or audio).
void setSdlHints();

}  // namespace gvr_host::detail
