// The film player's lifecycle and query handlers: init, create, delete, reset, flush, the
// reference-buffer routines, the end test and the value routines.
#include "film/film_decoder.h"
#include "film/film_guest_memory.h"
#include "film/film_host.h"
#include "film/film_pacing.h"
#include "film/hd_film.h"
#include "film/mpeg_stubs.h"

namespace {

using film_detail::load32;
using film_detail::store32;
using film_detail::store64;
using ps2_stubs::argU32;

// The part of the work area that sceMpegCreate lays out itself; a smaller area is refused, and the
// space handed back to the game begins right after it.
constexpr uint32_t kWorkAreaFixedBytes = 280;
constexpr uint32_t kWorkBlockBytes = 1536;
constexpr uint32_t kRefBuffTable = 0x171800;
// Addresses of records 0x68 bytes apart, from 0x171A50 to 0x171D90, in table order and not in
// address order. The one absent from the run, 0x171BF0, is stored by sceMpegCreate in the word
// after these eight.
constexpr uint32_t kRefBuffValues[8] = {0x171A50, 0x171C58, 0x171CC0, 0x171D28,
                                        0x171D90, 0x171AB8, 0x171B20, 0x171B88};

// Finds the player named by a0 and runs read on its state with the registry locked, then puts the
// result in v0. Getters and setters share it: a setter takes the state by non-const reference and
// returns 0.
template <typename Read>
void underLock(R5900Context* ctx, Read read) {
    FilmRegistry& r = filmRegistry();
    std::lock_guard lock(r.filmRegistryMutex);
    ps2_stubs::setReturnS32(ctx, static_cast<int32_t>(read(getMpegStream(argU32(ctx, reg::a0)))));
}

// The work area's block: the one this player had before, else a new one from the guest heap.
uint32_t workBlock(PS2Runtime* runtime, uint32_t mp, uint32_t sys) {
    // Without a heap the block lies inside the game's own area, past the fixed part. It is not
    // recorded, since the same sys gives the same address again.
    if (!film_host::hasHeap(runtime)) return sys + 512;
    FilmRegistry& r = filmRegistry();
    {
        std::lock_guard lock(r.filmRegistryMutex);
        // sceMpegDelete leaves this entry in place, so a player deleted and created again at the
        // same address reuses its block and does not take more of the guest heap.
        if (const auto it = r.workBlocks.find(mp); it != r.workBlocks.end()) return it->second;
    }
    const uint32_t block = film_host::guestMalloc(runtime, kWorkBlockBytes, 8);
    // A failed allocation is not recorded, so the next create tries again; this create goes on
    // with 0 as the block's address.
    if (block != 0) {
        std::lock_guard lock(r.filmRegistryMutex);
        r.workBlocks[mp] = block;
    }
    return block;
}

}  // namespace

namespace ps2_stubs {

void sceMpegInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    FilmRegistry& r = filmRegistry();
    {
        std::lock_guard lock(r.filmRegistryMutex);
        // The stream counters and end flags outlive the reset. Saving, resetting and restoring
        // happen under one lock, so no other holder of the lock sees them cleared.
        const uint64_t generation = r.cdStreamGeneration, bytes = r.streamBytes, demuxed = r.demuxedBytes;
        const uint8_t ended = r.cdStreamEnded, drained = r.streamsDrained;
        resetFilmRegistry();
        r.cdStreamGeneration = generation;
        r.streamBytes = bytes;
        r.demuxedBytes = demuxed;
        r.cdStreamEnded = ended;
        r.streamsDrained = drained;
    }
    setReturnS32(ctx, 0);
}

void sceMpegCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mp = argU32(ctx, reg::a0);
    const uint32_t area = argU32(ctx, reg::a1);
    const uint32_t sys = (area + 3) & ~3u;
    // Signed on purpose: the bytes lost to rounding may exceed the size. An area at 0x1001 of 2
    // bytes rounds up to 0x1004 and leaves 2 - 3 = -1, which the test below refuses; unsigned, it
    // would pass as a huge size.
    const int32_t usable = static_cast<int32_t>(argU32(ctx, reg::a2) - (sys - area));
    if (usable < static_cast<int32_t>(kWorkAreaFixedBytes)) {
        setReturnS32(ctx, 0);
        return;
    }
    stopHdFilm();
    FilmRegistry& r = filmRegistry();
    {
        std::lock_guard lock(r.filmRegistryMutex);
        // Closes a pacing run of whichever player is active, whereas sceMpegDelete closes only
        // that of the player it deletes.
        if (filmPaceStats().active) reportFilmPacing("stopped before its end");
        getMpegStream(mp) = freshMpegStream();
        // Callbacks registered for an earlier player at this address must not fire for the new
        // one.
        r.callbacks.erase(mp);
    }
    const uint32_t top = sys + kWorkAreaFixedBytes;
    if (!rdram) {
        setReturnS32(ctx, static_cast<int32_t>(top));
        return;
    }
    store32(rdram, mp + 64, sys);
    // Records the free space after the fixed part: its start, its size and two more copies of the
    // start. An area at 0x1000 of 1000 bytes gives a top of 0x1118 with 720 bytes left.
    store32(rdram, sys + 264, top);
    store32(rdram, sys + 268, static_cast<uint32_t>(usable) - kWorkAreaFixedBytes);
    store32(rdram, sys + 272, top);
    store32(rdram, sys + 276, top);
    // workBlock takes the registry lock itself, so it is called after the block above has released
    // it.
    store32(rdram, sys + 68, workBlock(runtime, mp, sys));
    store32(rdram, mp + 0, 0);
    store32(rdram, mp + 4, 0);
    store32(rdram, mp + 8, 0);
    for (uint32_t off : {16u, 24u, 40u, 48u}) store64(rdram, mp + off, ~uint64_t{0});
    for (uint32_t off : {32u, 56u}) store64(rdram, mp + off, 0);
    for (uint32_t off : {180u, 184u, 188u, 192u, 196u, 200u, 204u, 208u, 212u, 216u, 220u, 224u, 228u, 232u,
                         248u, 12u, 20u, 44u, 52u, 60u, 72u, 252u, 256u, 260u, 112u, 144u, 172u})
        store32(rdram, sys + off, 0);
    store64(rdram, sys + 120, 0);
    store64(rdram, sys + 136, 0);
    store64(rdram, sys + 240, ~uint64_t{0});
    store32(rdram, sys + 28, 0x1209F8);
    store32(rdram, sys + 36, 0x120A08);
    store32(rdram, sys + 176, 1);
    for (uint32_t off : {156u, 128u, 148u, 152u}) store32(rdram, sys + off, 0xFFFFFFFFu);
    store32(rdram, 0x1717BC, mp);
    // sceMpegClearRefBuff later follows these pointers, so they have to be in guest memory before
    // it can clear anything.
    for (uint32_t i = 0; i < 8; ++i) store32(rdram, kRefBuffTable + 4 * i, kRefBuffValues[i]);
    store32(rdram, 0x171820, 0x171BF0);
    // v starts as top because load32 leaves it untouched when the address does not translate; the
    // handler then still answers a usable value.
    uint32_t v = top;
    load32(rdram, sys + 272, v);
    store32(rdram, sys + 276, v);
    setReturnS32(ctx, static_cast<int32_t>(v));
}

void sceMpegDelete(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mp = argU32(ctx, reg::a0);
    stopHdFilm();
    FilmRegistry& r = filmRegistry();
    {
        std::lock_guard lock(r.filmRegistryMutex);
        if (filmPaceStats().active && filmPaceStats().player == mp) reportFilmPacing("stopped before its end");
        r.callbacks.erase(mp);
        r.streams.erase(mp);
    }
    // Comes after the state is erased and the lock released, so a woken waiter finds the player
    // gone. The value differs from kFilmWakeLookAgain, which tells the waiter not to look for a
    // picture again.
    film_host::wake(runtime, mp, kFilmWakeDeleted);
    setReturnS32(ctx, 0);
}

// The library leaves v0 as it was; the handler answers 0 like its sister routines, so the game
// never reads a stale register as the result.
void sceMpegReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t mp = argU32(ctx, reg::a0);
    {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        MpegStreamState& old = getMpegStream(mp);
        MpegStreamState rebuilt = rebuiltMpegStream(old);
        // A film that has ended stays ended through a reset; without this sceMpegIsEnd would fall
        // back to 0 and a game polling it could wait on a stream that brings no more data.
        if (old.ended) {
            rebuilt.hasData = 1;
            rebuilt.ended = 1;
            rebuilt.generation = old.generation;
        }
        // Assigned last, since the lines above still read the old state.
        old = std::move(rebuilt);
    }
    uint32_t sys = 0;
    // mp + 64 holds the work area's address stored by sceMpegCreate. If it is 0 or unreadable, the
    // guest side is left alone and only the host state is reset.
    if (rdram && load32(rdram, mp + 64, sys) && sys != 0) {
        store32(rdram, mp + 0, 0);
        store32(rdram, mp + 4, 0);
        store32(rdram, mp + 8, 0);
        store32(rdram, sys + 0, 0);
        store32(rdram, sys + 4, 0);
        store32(rdram, sys + 8, 0);
        store32(rdram, mp + 8, 0);
        store32(rdram, sys + 128, 0xFFFFFFFFu);
        store32(rdram, sys + 172, 0);
        store32(rdram, 0x171904, 0);
    }
    setReturnS32(ctx, 0);
}

void sceMpegFlush(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mp = argU32(ctx, reg::a0);
    bool wake = false;
    {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        MpegStreamState& s = getMpegStream(mp);
        const size_t before = s.pictureQueue.size();
        if (s.decoder) s.decoder->flush(s.pictureQueue);
        // Waiters are woken when the flush added pictures, say from 3 to 5, or when the film has
        // ended, because then they must notice the end even if no picture came out. A flush that
        // changes nothing wakes nobody.
        wake = s.pictureQueue.size() > before || s.ended;
    }
    if (wake) film_host::wake(runtime, mp, kFilmWakeLookAgain);
    setReturnS32(ctx, 0);
}

void sceMpegClearRefBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (rdram)
        for (uint32_t at : {0x171800u, 0x17180Cu, 0x171818u, 0x171804u, 0x171810u, 0x17181Cu}) {
            uint32_t value = 0;
            if (load32(rdram, at, value) && value != 0) store32(rdram, value + 40, 0);
        }
    setReturnS32(ctx, 1);
}

void sceMpegIsEnd(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    underLock(ctx, [runtime](const MpegStreamState& s) {
        // An empty queue is not yet the end: the last picture stays on screen until its time is
        // up. With lastPictureEnd at 100 << 32 the answer is 0 at vblank 99 and 1 from vblank 100.
        // Without an end time or a clock this condition counts as met, or the film could never
        // end.
        const bool clockReached = s.lastPictureEnd == kFilmNoTime || !film_host::hasClock(runtime) ||
                                  film_host::gameClock(runtime) >= s.lastPictureEnd;
        return s.ended && s.pictureQueue.empty() && clockReached ? 1 : 0;
    });
}

void sceMpegIsRefBuffEmpty(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Answered from the host's queue of decoded pictures; the reference table in guest memory
    // plays no part.
    underLock(ctx, [](const MpegStreamState& s) { return s.pictureQueue.empty() ? 1 : 0; });
}

void sceMpegGetDecodeMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    underLock(ctx, [](const MpegStreamState& s) { return s.decodeMode; });
}

void sceMpegSetDecodeMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    underLock(ctx, [ctx](MpegStreamState& s) {
        // Kept only to be handed back by sceMpegGetDecodeMode here; the value is stored without a
        // range check.
        s.decodeMode = argU32(ctx, reg::a1);
        return 0u;
    });
}

void sceMpegSetImageBuff(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    underLock(ctx, [ctx](MpegStreamState& s) {
        s.imageBuffer = argU32(ctx, reg::a1);
        return 0u;
    });
}

void sceMpegDispWidth(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    underLock(ctx, [](const MpegStreamState& s) { return s.displayWidth; });
}

void sceMpegDispHeight(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    underLock(ctx, [](const MpegStreamState& s) { return s.displayHeight; });
}

void sceMpegDispCenterOffX(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceMpegDispCenterOffY(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
// The gap routines accept the call and keep nothing, so a gap set by the game does not alter the
// player's state.
void sceMpegResetDefaultPtsGap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceMpegSetDefaultPtsGap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

}  // namespace ps2_stubs
