// The film side's record of the CD stream.
#include "film/cd_stream_hooks.h"

#include <atomic>
#include <mutex>

namespace {

// Keeps the latest sector hint in a relaxed atomic and the stream status behind one mutex. A start
// raises the generation and clears the byte count and end flag, deliveries add bytes, and readers
// get a copy of the whole status taken under the lock.
std::atomic<int32_t> sectorHint{0};

struct StreamRecord {
    std::mutex mutex;
    FilmCdStreamStatus status;
};

StreamRecord& record() {
    static StreamRecord r;
    return r;
}

}  // namespace

void setHdFilmSectorHint(int32_t lbn) { sectorHint.store(lbn, std::memory_order_relaxed); }
int32_t hdFilmSectorHint() { return sectorHint.load(std::memory_order_relaxed); }

void onCdStreamStart(PS2Runtime*) {
    StreamRecord& r = record();
    std::lock_guard lock(r.mutex);
    ++r.status.generation;
    r.status.bytesDelivered = 0;
    r.status.ended = false;
}

void noteFilmStreamBytes(uint32_t bytes, bool ended) {
    StreamRecord& r = record();
    std::lock_guard lock(r.mutex);
    r.status.bytesDelivered += bytes;
    // Sets the flag but doesn't clear it: a later delivery with ended false leaves it set until
    // the next start.
    if (ended) r.status.ended = true;
}

void onCdStreamDrained(PS2Runtime*) {
    StreamRecord& r = record();
    std::lock_guard lock(r.mutex);
    r.status.ended = true;
    ++r.status.drainedCalls;
}

FilmCdStreamStatus filmCdStreamStatus() {
    StreamRecord& r = record();
    std::lock_guard lock(r.mutex);
    return r.status;
}
