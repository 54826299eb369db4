// The film registry and the CD-stream hooks that feed it.
#include "film/film_registry.h"

#include "film/cd_stream_hooks.h"
#include "film/film_decoder.h"
#include "film/film_host.h"
#include "film/film_pacing.h"
#include "film/film_player.h"
#include "kernel/game_clock.h"
#include "film/pss_demux.h"

// The registry header only declares FilmDecoder by name, so the delete must stand here, where the
// type is complete. The decoder's own free runs first.
void FilmDecoderDeleter::operator()(FilmDecoder* decoder) const {
    if (!decoder) return;
    decoder->free();
    delete decoder;
}

FilmRegistry::FilmRegistry() {
    callbacks.max_load_factor(1.0f);
    streams.max_load_factor(1.0f);
}

FilmRegistry& filmRegistry() {
    static FilmRegistry r;
    return r;
}

// Looking up an unknown address inserts a default state. The reference survives later insertions,
// but not resetFilmRegistry, which clears the map.
MpegStreamState& getMpegStream(uint32_t guestAddress) { return filmRegistry().streams[guestAddress]; }

MpegStreamState freshMpegStream() {
    MpegStreamState s;
    s.generation = filmRegistry().cdStreamGeneration;
    return s;
}

// Queue, decoder, pending bytes and timing are not carried over, so nothing of the old film
// reaches the new one.
MpegStreamState rebuiltMpegStream(const MpegStreamState& old) {
    MpegStreamState s = freshMpegStream();
    s.displayWidth = old.displayWidth;
    s.displayHeight = old.displayHeight;
    s.decodeMode = old.decodeMode;
    s.imageBuffer = old.imageBuffer;
    return s;
}

void resetFilmRegistry() {
    FilmRegistry& r = filmRegistry();
    // Erasing the states also frees their decoders through FilmDecoderDeleter. The work blocks are
    // left alone here; resetFilmPlayback clears them itself.
    r.streams.clear();
    r.callbacks.clear();
    r.nextCallbackId = 1;
    r.cdStreamGeneration = 0;
    r.streamBytes = 0;
    r.demuxedBytes = 0;
    r.cdStreamEnded = 0;
    r.streamsDrained = 0;
}

void resetFilmPlayback() {
    std::lock_guard lock(filmRegistry().filmRegistryMutex);
    resetFilmRegistry();
    filmRegistry().workBlocks.clear();
    setFilmPaceSource(filmPaceRate);
}

void finishMpegStream(uint32_t key, MpegStreamState& stream) {
    // Stream callback events from this last parse are dropped, not delivered to the game.
    std::vector<MpegStreamCallbackEvent> discarded;
    parsePss(key, stream, discarded, true);
    stream.ended = 1;
    stream.endDeferred = 0;
    stream.generation = filmRegistry().cdStreamGeneration;
    // The flush follows the parse, so pictures from the final bytes reach the queue too.
    if (stream.decoder) stream.decoder->flush(stream.pictureQueue);
}

void collectEndedStreams(std::vector<uint32_t>& keys, bool& anyFinished, bool deferHeldBack) {
    FilmRegistry& r = filmRegistry();
    // With 4,096 bytes delivered and 3,000 demultiplexed, bytes are left and a held-back player
    // may be deferred.
    const bool bytesLeft = r.demuxedBytes < r.streamBytes;
    r.cdStreamEnded = 0;
    r.streamsDrained = 1;
    for (auto& [key, stream] : r.streams) {
        // The key is collected before the test below, so players without data or already ended are
        // woken as well.
        keys.push_back(key);
        if (!stream.hasData || stream.ended) continue;
        if (deferHeldBack && bytesLeft && stream.inputHeldBack) {
            // Its pictures are still in the game's ring: the demultiplexer finishes it when it
            // takes the last delivered byte.
            stream.endDeferred = 1;
            // The flag cleared above is set again while at least one player still has its end
            // pending.
            r.cdStreamEnded = 1;
            continue;
        }
        finishMpegStream(key, stream);
        anyFinished = true;
    }
}

// --- the CD stream's hooks ---

namespace {
std::atomic<int32_t> sectorHint{0};
}

void setHdFilmSectorHint(int32_t sector) { sectorHint.store(sector, std::memory_order_relaxed); }
int32_t hdFilmSectorHint() { return sectorHint.load(std::memory_order_relaxed); }

void onCdStreamStart(PS2Runtime*) {
    FilmRegistry& r = filmRegistry();
    std::lock_guard lock(r.filmRegistryMutex);
    // Raised before the states are rebuilt, because freshMpegStream copies it into each of them.
    ++r.cdStreamGeneration;
    r.streamBytes = 0;
    r.demuxedBytes = 0;
    r.cdStreamEnded = 0;
    r.streamsDrained = 0;
    for (auto& [key, stream] : r.streams) stream = rebuiltMpegStream(stream);
}

void noteFilmStreamBytes(uint32_t byteCount, bool reachedEnd) {
    FilmRegistry& r = filmRegistry();
    std::lock_guard lock(r.filmRegistryMutex);
    r.streamBytes += byteCount;
    if (reachedEnd) r.cdStreamEnded = 1;
}

void onCdStreamDrained(PS2Runtime* runtime) {
    FilmRegistry& r = filmRegistry();
    std::vector<uint32_t> keys;
    bool anyFinished = false;
    {
        std::lock_guard lock(r.filmRegistryMutex);
        ++r.drainCalls;
        collectEndedStreams(keys, anyFinished, true);
    }
    // Without a runtime (and no test scheduler) the wakes do nothing.
    for (uint32_t key : keys) film_host::wake(runtime, key, kFilmWakeLookAgain);
}

FilmCdStreamStatus filmCdStreamStatus() {
    FilmRegistry& r = filmRegistry();
    std::lock_guard lock(r.filmRegistryMutex);
    FilmCdStreamStatus s;
    s.generation = r.cdStreamGeneration;
    s.bytesDelivered = r.streamBytes;
    s.ended = r.cdStreamEnded || r.streamsDrained;
    s.drainedCalls = r.drainCalls;
    return s;
}
