// sceMpegGetPicture: the oldest decoded picture handed to the game in its picture format, with
// its due time, the repeat or drop that keeps it in step with the sound, and the film's pace
// for the game clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "film/cd_stream_hooks.h"
#include "film/film_guest_memory.h"
#include "film/film_host.h"
#include "film/film_pacing.h"
#include "film/hd_film.h"
#include "film/mpeg_stubs.h"
#include "kernel/game_clock.h"
#include "runtime/options.h"

namespace {

using film_detail::load32;
using film_detail::store32;
using film_detail::store64;
using ps2_stubs::argU32;

// No-data callbacks are considered while fewer than 17 pictures are queued, so a queue of 16 still
// asks the game for more data.
constexpr size_t kNoDataQueueLimit = 17;
// The 65th call that finds the queue empty marks the stream ended. Handing over a picture sets the
// count back to 0.
constexpr uint32_t kEmptyPollLimit = 65;
constexpr uint32_t kNoDataCallsPerVblank = 16;
// The first 16 pictures of a film are handed over uncorrected, while the smoothed drift builds up.
constexpr uint32_t kCorrectionAfter = 16;
// After a repeat or a drop, the next four pictures pass without another correction.
constexpr uint32_t kHoldOff = 4;
constexpr int32_t kPacingReportLimit = 300;
constexpr uint32_t kFilmNumberAddress = 0x4BE2DA;
// Stored little-endian this is 0, 0, 0, 0x80: the same black pixel that writeGuestPicture uses for
// padding.
constexpr uint32_t kEmptyWord = 0x80000000u;
// If no picture is handed over for more than 250 ms, filmPaceRate returns 0, so a stalled film
// stops setting the pace.
constexpr int64_t kPaceMaxAgeNs = 250'000'000;

struct Handed {
    bool present = false;
    FilmPicture picture;
    uint32_t number = 0;
};

// The first entry in list order that qualifies wins. With an empty queue, type 1 and a valid guest
// function are enough; with pictures queued, the guest bytes at the entry's data must agree too.
bool chooseNoDataCallback(uint8_t* rdram, PS2Runtime* runtime, const std::vector<MpegRegisteredCallback>& list,
                          size_t queued, MpegRegisteredCallback& chosen) {
    if (queued > 0 && !rdram) return false;
    for (const MpegRegisteredCallback& c : list) {
        if (c.type != 1 || !film_host::isGuestFunction(runtime, c.func)) continue;
        if (queued > 0) {
            const uint8_t* flags = film_detail::guestBytes(rdram, c.data + 10, 1);
            const uint8_t* index = film_detail::guestBytes(rdram, c.data + 0x105, 1);
            const uint8_t* mask = film_detail::guestBytes(rdram, c.data + 0x108, 1);
            if (!flags || !index || !mask) continue;
            // Bits 3 and 4 of the flags must be clear, and the low bit of the index picks which
            // mask bit must be set. Index 3 picks bit 1, so mask 2 passes and mask 1 does not.
            if ((*flags & 0x18) != 0 || ((*mask >> (*index & 1)) & 1) == 0) continue;
        }
        chosen = c;
        return true;
    }
    return false;
}

// The span of a picture of the given size in the guest format, in bytes.
uint64_t guestPictureBytes(uint32_t width, uint32_t height) {
    // Both sides round up to multiples of 16: 320x240 gives 20 strips of 240 rows, 307,200 bytes.
    // The 64-bit arithmetic keeps a large size from wrapping to a small one that would seem to
    // fit.
    const uint64_t h16 = (uint64_t{height} + 15) / 16 * 16;
    const uint64_t strips = (uint64_t{width} + 15) / 16;
    return strips * h16 * 64;
}

// The whole picture must lie in the image buffer's memory window: a picture that would run past
// the end of RAM is not written, instead of wrapping onto low memory.
bool pictureFits(uint8_t* rdram, uint32_t buffer, uint64_t bytes) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, buffer);
    if (p && p.window >= bytes) return true;
    static std::atomic<uint32_t> reports{0};
    if (reports.fetch_add(1) < 8) {
        std::fprintf(stderr, "[MPEG] a picture of %llu bytes does not fit the image buffer at 0x%x; not written\n",
                     static_cast<unsigned long long>(bytes), buffer);
        std::fflush(stderr);
    }
    return false;
}

// Writes a picture in the guest's format: 16-pixel strips of 64-byte rows, A = 0x80.
void writeGuestPicture(uint8_t* rdram, uint32_t buffer, const FilmPicture& p) {
    const uint32_t width = static_cast<uint32_t>(p.width), height = static_cast<uint32_t>(p.height);
    if (!pictureFits(rdram, buffer, guestPictureBytes(width, height))) return;
    const uint32_t h16 = (height + 15) / 16 * 16;
    const uint32_t strips = (width + 15) / 16;
    for (uint32_t c = 0; c < strips; ++c)
        for (uint32_t y = 0; y < h16; ++y) {
            // Strips follow one another in memory, each h16 rows long. At height 240 the pixel x =
            // 17, y = 2 lies in strip 1, row 242, at byte 15,492.
            uint8_t* row = film_detail::guestBytes(rdram, buffer + (c * h16 + y) * 64, 64);
            if (!row) continue;
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = c * 16 + i;
                uint8_t* d = row + i * 4;
                // Pixels that exist only because the size was rounded up are written black, so
                // nothing old shows at the right or bottom edge.
                if (y < height && x < width) {
                    const uint8_t* s = p.pixels.data() + (size_t{y} * width + x) * 4;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                } else {
                    d[0] = d[1] = d[2] = 0;
                }
                // The decoded alpha is not used; the guest gets 0x80 for picture and padding
                // alike.
                d[3] = 0x80;
            }
        }
}

void writeEmptyPicture(uint8_t* rdram, uint32_t buffer, uint32_t width, uint32_t height) {
    // A size of 0 falls back to 240 rows and 20 strips, which is 320x240.
    const uint32_t h16 = height == 0 ? 240 : (height + 15) / 16 * 16;
    const uint32_t strips = width == 0 ? 20 : (width + 15) / 16;
    if (!pictureFits(rdram, buffer, uint64_t{strips} * h16 * 64)) return;
    for (uint32_t c = 0; c < strips; ++c)
        for (uint32_t y = 0; y < h16; ++y)
            if (uint8_t* row = film_detail::guestBytes(rdram, buffer + (c * h16 + y) * 64, 64))
                for (uint32_t i = 0; i < 16; ++i) std::memcpy(row + i * 4, &kEmptyWord, 4);
}

// Steps 4.4 to 4.8 with the lock held: which picture is handed over.
Handed paceAndChoose(PS2Runtime* runtime, uint32_t mp, MpegStreamState& s, uint64_t period) {
    // The caller must have a picture queued: the normal path takes the front of the queue without
    // checking.
    FilmRegistry& r = filmRegistry();
    FilmPaceStats& st = filmPaceStats();
    const uint64_t vblank = film_host::vblankCount(runtime);
    // Another player's statistics are printed and reset first, so the block below starts a new
    // record for this player.
    if (st.active && st.player != mp) reportFilmPacing("stopped before its end");
    if (!st.active) {
        st.active = 1;
        st.player = mp;
        st.filmSector = static_cast<uint32_t>(hdFilmSectorHint());
        st.soundAtStart = filmSoundFrames();
        st.vblankAtStart = vblank;
    }
    // The period is in 32.32 vblanks of 1001/60000 s. Two vblanks give 33,366,667 ns; the 0.5
    // makes the cast round to nearest.
    const double periodNs = static_cast<double>(period) / 4294967296.0 * 1001.0 / 60000.0 * 1e9 + 0.5;
    st.periodNs = static_cast<int64_t>(periodNs);
    r.picturePeriodNs = st.periodNs;
    st.vblankAtLast = vblank;
    r.pictureStampNs = film_host::steadyNanoseconds();

    const double periodMs = static_cast<double>(st.periodNs) / 1e6;
    // Dividing by 48 turns sound frames into milliseconds, at 48 frames per millisecond.
    const double soundMs = static_cast<double>(filmSoundFrames() - st.soundAtStart) / 48.0;
    const double k = static_cast<double>(st.pictureClock + 1);
    // Each picture moves the drift by a sixteenth of the gap to the new measurement: from 0, a
    // picture 32 ms ahead gives 2 ms. A single jump in the sound count therefore does not trigger
    // a correction.
    st.driftMs += ((k * periodMs - soundMs) - st.driftMs) * 0.0625;

    // Without a sound clock there is nothing to follow: no picture is repeated or left out.
    const bool correct = filmPacingEnabled() && filmSoundClockSet() && st.shown >= kCorrectionAfter;
    Handed h;
    if (st.holdOff != 0) {
        --st.holdOff;
    } else if (correct && st.driftMs > 1.5 * periodMs && !st.lastPixels.empty() && s.picturesDelivered != 0) {
        // The picture is more than 1.5 periods ahead, about 50 ms at 33.37 ms each. The last one
        // is handed over again under its old number; the queue and pictureClock stay put, so the
        // sound gains one period.
        ++st.shownAgain;
        st.driftMs -= periodMs;
        st.holdOff = kHoldOff;
        ++st.shown;
        h.present = true;
        h.picture.width = st.lastWidth;
        h.picture.height = st.lastHeight;
        h.picture.repeat = st.lastRepeat;
        h.picture.pts = st.lastPts;
        h.picture.pixels = st.lastPixels;
        h.number = s.picturesDelivered - 1;
        return h;
    } else if (correct && st.driftMs < -1.5 * periodMs && s.pictureQueue.size() >= 2) {
        // The picture is more than 1.5 periods behind, so the oldest is dropped. It still counts
        // as delivered and advances pictureClock, which keeps numbers and time in step; the size
        // test guarantees one is left to hand over below.
        s.pictureQueue.pop_front();
        ++s.picturesDelivered;
        ++st.leftOut;
        ++st.pictureClock;
        // The correction is booked at once; the smoothing alone would take many pictures to show
        // it and would invite a second drop.
        st.driftMs += periodMs;
        st.holdOff = kHoldOff;
    }
    ++st.pictureClock;
    ++st.shown;
    h.present = true;
    h.picture = std::move(s.pictureQueue.front());
    s.pictureQueue.pop_front();
    // The number is taken before the increment, so a stream's first picture is number 0, which
    // startHdFilm takes as the start of a film.
    h.number = s.picturesDelivered++;
    return h;
}

// A negative v0 is left as the call's result. Otherwise the whole call runs again from its start,
// since queue and stream state may have changed during the wait.
void rerunGetPicture(uint8_t* rdram, PS2Runtime* runtime, R5900Context& woken) {
    if (woken.gpr[reg::v0].sw[0] < 0) return;
    ps2_stubs::sceMpegGetPicture(rdram, &woken, runtime);
}

}  // namespace

FilmPaceStats& filmPaceStats() {
    static FilmPaceStats stats;
    return stats;
}

bool filmPacingEnabled() {
    static const bool enabled = film_host::switchOn("GVR_FILM_PACE");
    return enabled;
}

uint64_t ticksToClock(uint64_t t) {
    // 3003 ticks are two vblanks, or 2^33 in 32.32. Whole groups and remainder are converted apart
    // so the remainder's product cannot overflow, and 1501 rounds to nearest: 6006 ticks give 4
    // vblanks.
    return (t / 3003) * (uint64_t{1} << 33) + ((t % 3003) * (uint64_t{1} << 33) + 1501) / 3003;
}

uint64_t filmPaceInterval(int64_t periodNs, uint32_t nominalUs) {
    if (periodNs < 1 || nominalUs == 0) return 0;
    // The vblank rate rounded to whole hertz: 16,683 us gives 60. A nominal interval above
    // 2,000,000 us gives 0, which must not reach the division below.
    const uint32_t rate = (nominalUs / 2 + 1'000'000) / nominalUs;
    if (rate == 0) return 0;
    // The time of 30 pictures is spread over one second's vblanks: 33,366,667 ns at 60 Hz gives
    // 16,683,333 ns.
    const uint64_t interval = static_cast<uint64_t>(periodNs) * 30 / rate;
    // Only an interval between half and twice the nominal one is accepted, so an odd frame rate
    // cannot push the game clock far off.
    if (uint64_t{nominalUs} * 500 < interval && interval < uint64_t{nominalUs} * 2000) return interval;
    return 0;
}

uint64_t filmPaceRate(uint32_t nominalUs) {
    FilmRegistry& r = filmRegistry();
    if (!filmPacingEnabled() || r.picturePeriodNs <= 0 || r.pictureStampNs == 0) return 0;
    // The signed difference makes a stamp newer than this clock reading a negative age, which
    // passes as fresh.
    const int64_t age = static_cast<int64_t>(film_host::steadyNanoseconds() - r.pictureStampNs);
    if (nominalUs == 0 || age > kPaceMaxAgeNs) return 0;
    return filmPaceInterval(r.picturePeriodNs, nominalUs);
}

void reportFilmPacing(const char* ending) {
    FilmPaceStats& st = filmPaceStats();
    if (!st.active) return;
    FilmRegistry& r = filmRegistry();
    // Clearing the period makes filmPaceRate return 0 from now on, without waiting for the age
    // limit.
    r.picturePeriodNs = 0;
    // Past 300 lines the film is no longer printed, but its statistics are still reset below.
    if (r.pacingReports < kPacingReportLimit) {
        ++r.pacingReports;
        const double fps = st.periodNs < 1 ? 0.0 : 1e9 / static_cast<double>(st.periodNs);
        const uint64_t interval = filmPaceInterval(st.periodNs, nominalVBlankMicroseconds());
        char paced[96];
        if (interval == 0 || !filmPacingEnabled())
            std::snprintf(paced, sizeof paced, "%s", "the game's vblanks (GVR_FILM_PACE=0: not paced)");
        else
            std::snprintf(paced, sizeof paced, "its own clock (vblank %.3f ms) and the sound's",
                          static_cast<double>(interval) / 1e6);
        // N pictures span N - 1 gaps: 101 pictures over 200 vblanks give 2.00. A single picture
        // has no gap and reports 0.
        const double each = st.shown >= 2 ? static_cast<double>(st.vblankAtLast - st.vblankAtStart) / (st.shown - 1) : 0;
        std::printf("[gvr] film %u: %.2f fps, paced by %s, drift at end %+.0f ms (picture ahead of the sound: +; %s; "
                    "%u pictures, %.2f vblanks each, %u left out, %u shown again)\n",
                    st.filmSector, fps, paced, st.driftMs, ending, st.shown, each, st.leftOut, st.shownAgain);
        std::fflush(stdout);
    }
    st = FilmPaceStats{};
}

namespace ps2_stubs {

void sceMpegGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mp = argU32(ctx, reg::a0);
    const uint32_t buffer = argU32(ctx, reg::a1);
    const uint32_t a2 = argU32(ctx, reg::a2);
    countFilmPicture();
    FilmRegistry& r = filmRegistry();
    std::unique_lock lock(r.filmRegistryMutex);
    MpegStreamState& s = getMpegStream(mp);
    // The CD stream ended while the game's input was held back, and the game has let the queue
    // run empty without offering those bytes again: the film ends here, as at the drain.
    if (s.endDeferred && !s.ended && s.pictureQueue.empty()) finishMpegStream(mp, s);
    // Counted after the finish above, because flushing the decoder can still add pictures.
    const size_t n = s.pictureQueue.size();
    const bool drained = r.streamsDrained != 0;
    const bool clock = film_host::hasClock(runtime);
    const uint64_t vblank = film_host::vblankCount(runtime);

    if (n < kNoDataQueueLimit && !drained && !s.ended) {
        bool limitReached = false;
        if (n == 0) {
            // Every call without a picture counts, the reruns after a callback or a wake too.
            ++s.emptyPolls;
            // Ending the stream here skips the callback and the wait, so this same call reports
            // the end to the game.
            if (s.emptyPolls >= kEmptyPollLimit) {
                s.ended = 1;
                limitReached = true;
            }
        }
        const auto it = r.callbacks.find(mp);
        MpegRegisteredCallback chosen;
        if (!limitReached && it != r.callbacks.end() && chooseNoDataCallback(rdram, runtime, it->second, n, chosen)) {
            if (s.noDataCallVblank != vblank) {
                s.noDataCallVblank = vblank;
                s.noDataCallsThisVblank = 0;
            }
            if (!clock || s.noDataCallsThisVblank < kNoDataCallsPerVblank) {
                ++s.noDataCallsThisVblank;
                // The registry mutex is not recursive, and a rerun of this call takes it again, so
                // it is released before guest code runs or the thread waits.
                lock.unlock();
                invokeNoDataCallback(rdram, ctx, runtime, mp, chosen.func, chosen.data);
            }
            // The callback has had its turns in this vblank: without a picture, ask again after
            // the next one.
            if (n == 0) {
                lock.unlock();
                film_host::waitVblank(rdram, ctx, runtime, vblank,
                                      [rdram, runtime](R5900Context& woken) { rerunGetPicture(rdram, runtime, woken); });
            }
        }
    }
    if (n == 0 && !drained && !s.ended) {
        lock.unlock();
        // The wait uses the player's address as its key, the same key onCdStreamDrained wakes.
        film_host::wait(rdram, ctx, runtime, mp,
                        [rdram, runtime](R5900Context& woken) { rerunGetPicture(rdram, runtime, woken); });
    }

    Handed handed;
    uint32_t width = s.displayWidth, height = s.displayHeight, number = s.picturesDelivered;
    uint32_t endFlag = 0;
    FilmPaceStats& st = filmPaceStats();
    if (n > 0) {
        const uint64_t now = film_host::gameClock(runtime);
        const FilmPicture& f = s.pictureQueue.front();
        const uint64_t period = s.picturePeriod == 0 ? 2 * kFilmClockOne : s.picturePeriod;
        // The duration is (repeat + 2) half periods, rounded up and at least one vblank. With a
        // period of two vblanks, repeat 0 lasts 2 and repeat 1 lasts 3.
        const uint64_t dur = std::max((static_cast<uint64_t>(std::max(f.repeat, 0) + 2) * period + 1) >> 1, kFilmClockOne);
        uint64_t due = now;
        bool checkLate = true;
        // A picture without a time stamp is due when the previous one ends; the first such picture
        // is due now.
        if (f.pts < 0) {
            if (s.nextDue == kFilmNoTime) {
                s.nextDue = now;
                checkLate = false;
            } else {
                due = s.nextDue;
            }
        } else if (s.ptsBase < 0) {
            // The first time stamp is tied to the current game clock, and later ones are measured
            // from this pair.
            s.ptsBase = f.pts;
            s.clockAtPtsBase = now;
            checkLate = false;
        } else {
            // Time stamps wrap at 33 bits, so the difference is taken modulo 2^33. Base
            // 8,589,931,589 and stamp 0 give 3003 ticks, two vblanks later; a difference of 2^32
            // or more means the stamp lies before the base.
            const uint64_t d = static_cast<uint64_t>(f.pts - s.ptsBase) & ((uint64_t{1} << 33) - 1);
            if (d < (uint64_t{1} << 32)) {
                due = s.clockAtPtsBase + ticksToClock(d);
            } else {
                const uint64_t back = ticksToClock((uint64_t{1} << 33) - d);
                due = s.clockAtPtsBase >= back ? s.clockAtPtsBase - back : 0;
            }
        }
        // A picture late by its whole duration moves the time base forward, so later ones are not
        // all late as well. With a duration of 2, due 100 and now 102, the base moves by 2; at 101
        // nothing changes.
        if (checkLate && now > due && now - due >= dur) {
            if (f.pts >= 0 && s.ptsBase >= 0) s.clockAtPtsBase += now - due;
            s.nextDue = now;
            due = now;
        }
        // This call takes pictures off the queue, so f must not be used after it; due and dur were
        // worked out before.
        handed = paceAndChoose(runtime, mp, s, period);
        width = static_cast<uint32_t>(handed.picture.width);
        height = static_cast<uint32_t>(handed.picture.height);
        number = handed.number;
        s.displayWidth = width;
        s.displayHeight = height;
        s.emptyPolls = 0;
        s.nextDue = s.lastPictureEnd = due + dur;
        // The end flag goes out together with the last picture, not one call later.
        if (s.ended && s.pictureQueue.empty()) {
            endFlag = 1;
            if (st.active && st.player == mp) reportFilmPacing("to its end");
        }
    } else if (s.ended) {
        endFlag = 1;
        if (st.active && st.player == mp) reportFilmPacing("to its end");
    }
    // The guest writes and the HD film start work on local copies, so other threads can use the
    // registry meanwhile.
    lock.unlock();

    if (rdram) {
        store32(rdram, mp + 0, width);
        store32(rdram, mp + 4, height);
        store32(rdram, mp + 8, number);
        uint32_t sys = 0;
        if (load32(rdram, mp + 64, sys)) {
            store32(rdram, sys + 176, 1);
            // The top four address bits are replaced: 0x80345000 becomes 0x20345000.
            store32(rdram, sys + 216, (buffer & 0x0FFFFFFFu) | 0x20000000u);
            store32(rdram, sys + 228, a2);
            store64(rdram, sys + 220, 0);
            store32(rdram, sys + 0, endFlag);
        }
    }

    if (handed.present) {
        // Without guest memory the number stays above 255, and startHdFilm then searches by disc
        // sector.
        uint32_t filmNumber = 0xFFFFFFFFu;
        if (rdram) filmNumber = rdram[kFilmNumberAddress];
        startHdFilm(number, handed.picture.pts, filmNumber);
        const FilmPicture& p = handed.picture;
        // The pixel count is checked against the size, because writeGuestPicture indexes the
        // pixels without a check of its own.
        if (rdram && buffer != 0 && !p.pixels.empty() && p.width >= 1 && p.height >= 1 &&
            p.pixels.size() >= static_cast<size_t>(p.width) * p.height * 4)
            writeGuestPicture(rdram, buffer, p);
        lock.lock();
        // The statistics may have been reset or passed to another player while the lock was free.
        // The pixels are moved only now, after the guest copy has read them, and serve as the
        // picture to repeat.
        if (st.active && st.player == mp) {
            st.lastWidth = p.width;
            st.lastHeight = p.height;
            st.lastRepeat = p.repeat;
            st.lastPts = p.pts;
            st.lastPixels = std::move(handed.picture.pixels);
        }
        lock.unlock();
        setReturnS32(ctx, 0);
        return;
    }
    // Reached only without a picture, so the HD film keeps running through the call that hands
    // over the last one.
    if (endFlag) stopHdFilm();
    // Only a player that has delivered nothing gets an empty picture; later the buffer keeps the
    // last one.
    if (number == 0 && rdram && buffer != 0) writeEmptyPicture(rdram, buffer, width, height);
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
