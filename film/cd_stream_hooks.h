// What the CD stream tells film playback: the sector of a stream just started or sought (for
// the HD replacement's choice of file), the start of a stream, the bytes it delivers and its end.
#pragma once

#include <cstdint>

class PS2Runtime;

void setHdFilmSectorHint(int32_t lbn);
int32_t hdFilmSectorHint();

// Under the film mutex: a new CD-stream generation, the delivered-byte count and the ended flag
// cleared.
void onCdStreamStart(PS2Runtime* runtime);
// Under the film mutex: adds the bytes delivered; ended marks the stream's data as ended.
void noteFilmStreamBytes(uint32_t bytes, bool ended);
// Under the film mutex: marks the stream's data as ended (no film stream waits on it yet).
void onCdStreamDrained(PS2Runtime* runtime);

struct FilmCdStreamStatus {
    uint64_t generation = 0;
    uint64_t bytesDelivered = 0;
    bool ended = false;
    uint64_t drainedCalls = 0;
};
FilmCdStreamStatus filmCdStreamStatus();
