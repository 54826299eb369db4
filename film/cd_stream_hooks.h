// What the CD stream tells film playback: the sector of a stream just started or sought (for
// the HD replacement's choice of file and the film's number), the start of a stream, the bytes
// it delivers and its end.
#pragma once

#include <cstdint>

class PS2Runtime;

void setHdFilmSectorHint(int32_t sector);
int32_t hdFilmSectorHint();

// A new CD stream: every film player starts clean (display size, decode mode and image buffer
// kept). No guest thread is woken.
void onCdStreamStart(PS2Runtime* runtime);
// Bytes of whole sectors delivered to the guest; reachedEnd when the stream is at its end.
void noteFilmStreamBytes(uint32_t byteCount, bool reachedEnd);
// The stream's data is exhausted: players with data are finished, every player is woken.
void onCdStreamDrained(PS2Runtime* runtime);

struct FilmCdStreamStatus {
    uint64_t generation = 0;
    uint64_t bytesDelivered = 0;
    bool ended = false;  // the stream delivered its last sector, or its end was processed
    uint64_t drainedCalls = 0;
};
FilmCdStreamStatus filmCdStreamStatus();
