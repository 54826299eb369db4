// What the runtime calls of film playback: the reset at the start of a run and the HD film's
// stop at shutdown.
#pragma once

#include <cstdint>

// Empties the film registry and registers the film pace with the game clock (start of a run).
void resetFilmPlayback();
// Stops a playing HD film and waits up to 300 ms for its player (shutdown).
void stopHdFilmAndWait();

