// What the window loop calls of film playback at the start and the end of a run.
#pragma once

// Clears the film registry and the film flags (start of every run).
void shutdownFilmRegistry();
// Stops a playing HD replacement film and waits briefly for its decoder (shutdown).
void stopHdFilmAndWait();
