// What the runtime calls of film playback: the reset at the start of a run, the HD film's
// overlay on the game window (the window loop publishes the window and draws the overlay),
// and the HD film's stop at shutdown.
#pragma once

#include <cstdint>

// Empties the film registry and registers the film pace with the game clock (start of a run).
void resetFilmPlayback();
// Stops a playing HD film and waits up to 300 ms for its player (shutdown).
void stopHdFilmAndWait();

// The game window's client size and whether it is shown, every turn of the window loop.
void publishHdFilmGameWindow(int32_t width, int32_t height, bool shown);
// The game window is closing: players end at their next turn.
void closeHdFilmGameWindow();
// Draws the HD film's picture over the game's picture (between BeginDrawing and EndDrawing).
void drawHdFilmOverlay();
// Frees the overlay's texture (before the window closes).
void releaseHdFilmOverlay();
