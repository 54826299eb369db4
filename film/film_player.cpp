#include "film/film_player.h"

// No film is registered or played yet, so there is nothing to clear or to stop.
void shutdownFilmRegistry() {}
void stopHdFilmAndWait() {}
