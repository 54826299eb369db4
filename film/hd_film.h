// The HD film replacement: on a film's first picture an MP4 file named after the film is looked
// up, and a player thread shows it over the game's picture in step with the game's film.
#pragma once

#include <cstdint>
#include <string>

// Picture by picture, from the film handlers on GameThread.
void startHdFilm(uint32_t pictureIndex, int64_t pts, uint32_t filmNumber);
// Ends the current HD film without waiting.
void stopHdFilm();
// Ends the current HD film and waits up to 300 ms for its player (shutdown).
void stopHdFilmAndWait();
// The full path of the replacement file under the program folder, empty when there is none.
std::string findHdFilmFile(const std::string& fileName);
// Prints "[gvr] film HD: <name> " and the message with its one argument.
void logHdFilm(const char* format, const std::string& name, const std::string& argument);
