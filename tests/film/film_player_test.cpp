// The film player's handlers: lifecycle and queries, picture delivery in the guest's format,
// the waits and the no-data callback on a fake scheduler, due times, drift correction and the
// film's pace.
#include "film/film_pacing.h"
#include "film_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace film_test;

constexpr uint32_t kMp = 0x100000;
constexpr uint32_t kWork = 0x101000;
constexpr uint32_t kImage = 0x400000;
constexpr uint64_t kOne = uint64_t{1} << 32;

FilmPicture solid(int w, int h, uint8_t red, int64_t pts = -1, int repeat = 0) {
    FilmPicture p;
    p.width = w;
    p.height = h;
    p.pts = pts;
    p.repeat = repeat;
    p.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        p.pixels[i] = red;
        p.pixels[i + 1] = static_cast<uint8_t>(i / 4);  // x + y * w, low byte
        p.pixels[i + 2] = 7;
        p.pixels[i + 3] = 0xFF;
    }
    return p;
}

class Player : public FilmTest {
protected:
    void create() { ASSERT_EQ(call(ps2_stubs::sceMpegCreate, kMp, kWork, 0x2000), static_cast<int32_t>(kWork + 280)); }
    void queue(FilmPicture p) {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        getMpegStream(kMp).pictureQueue.push_back(std::move(p));
    }
    // sceMpegGetPicture, run on: answers what stopped it (0 returned, 1 blocked, 2 vblank wait,
    // 3 called back).
    int getPicture(Blocked* blocked = nullptr, Called* called = nullptr) {
        args(kMp, kImage, 0x55);
        try {
            ps2_stubs::sceMpegGetPicture(ram, &ctx, nullptr);
            return 0;
        } catch (Blocked& b) {
            if (blocked) *blocked = std::move(b);
            return 1;
        } catch (VblankWait&) {
            return 2;
        } catch (Called& c) {
            if (called) *called = std::move(c);
            return 3;
        }
    }
    uint32_t pixel(uint32_t x, uint32_t y, uint32_t h) const {
        const uint32_t h16 = (h + 15) / 16 * 16;
        return word(kImage + ((x / 16) * h16 + y) * 64 + (x % 16) * 4);
    }
};

TEST_F(Player, CreateWritesTheGuestStructuresAndReusesItsBlock) {
    EXPECT_EQ(call(ps2_stubs::sceMpegCreate, kMp, 0x1001, 283), 0x111C);
    EXPECT_EQ(call(ps2_stubs::sceMpegCreate, kMp, 0x1001, 282), 0);
    create();
    EXPECT_EQ(word(kMp + 64), kWork);
    EXPECT_EQ(word(kWork + 264), kWork + 280);
    EXPECT_EQ(word(kWork + 268), 0x2000u - 280);
    EXPECT_EQ(word(kWork + 28), 0x1209F8u);
    EXPECT_EQ(word(kWork + 128), 0xFFFFFFFFu);
    EXPECT_EQ(word(0x1717BC), kMp);
    EXPECT_EQ(word(0x171800), 0x171A50u);
    const uint32_t block = word(kWork + 68);
    EXPECT_NE(block, 0u);
    // A second create of the same player takes the same block: no guest heap is lost.
    const uint32_t heapBefore = heapNext;
    create();
    EXPECT_EQ(word(kWork + 68), block);
    EXPECT_EQ(heapNext, heapBefore);
    // Clear-ref-buff zeroes offset 40 of six of the eight structures.
    for (uint32_t s : {0x171A50u, 0x171C58u, 0x171CC0u, 0x171D28u, 0x171D90u, 0x171AB8u, 0x171B20u, 0x171B88u})
        putWord(s + 40, 9);
    EXPECT_EQ(call(ps2_stubs::sceMpegClearRefBuff), 1);
    for (uint32_t s : {0x171A50u, 0x171D28u, 0x171B20u, 0x171C58u, 0x171D90u, 0x171B88u}) EXPECT_EQ(word(s + 40), 0u);
    EXPECT_EQ(word(0x171CC0 + 40), 9u);
    EXPECT_EQ(word(0x171AB8 + 40), 9u);
}

TEST_F(Player, ResetAnswersZeroAndKeepsAnEndedFilmEnded) {
    create();
    stream(kMp).ended = 1;
    stream(kMp).generation = 0;
    onCdStreamStart(nullptr);  // generation 1; the rebuild clears ended
    stream(kMp).ended = 1;
    stream(kMp).displayWidth = 512;
    putWord(0x171904, 5);
    ctx.gpr[reg::v0].d[0] = 0xDEAD;
    EXPECT_EQ(call(ps2_stubs::sceMpegReset, kMp), 0);
    EXPECT_EQ(stream(kMp).ended, 1);
    EXPECT_EQ(stream(kMp).hasData, 1);
    EXPECT_EQ(stream(kMp).displayWidth, 512u);
    EXPECT_EQ(word(0x171904), 0u);
    // Without a work area nothing of guest memory is written.
    putWord(kMp + 64, 0);
    putWord(0x171904, 5);
    call(ps2_stubs::sceMpegReset, kMp);
    EXPECT_EQ(word(0x171904), 5u);
}

TEST_F(Player, QueriesInitDeleteAndTheEndTest) {
    EXPECT_EQ(call(ps2_stubs::sceMpegDispWidth, 0x200000), 320);
    EXPECT_EQ(call(ps2_stubs::sceMpegDispHeight, 0x200000), 240);
    call(ps2_stubs::sceMpegSetDecodeMode, 0x200000, 3);
    EXPECT_EQ(call(ps2_stubs::sceMpegGetDecodeMode, 0x200000), 3);
    EXPECT_EQ(call(ps2_stubs::sceMpegAddCallback, 0x200000, 1, 0x120000, 0), 1);
    EXPECT_EQ(call(ps2_stubs::sceMpegAddStrCallback, 0x200000, 0, 0, 0x120000, 0), 0);
    EXPECT_EQ(call(ps2_stubs::sceMpegAddCallback, 0x200000, 1, 0x120000, 0), 3);
    onCdStreamStart(nullptr);
    noteFilmStreamBytes(4096, false);
    EXPECT_EQ(call(ps2_stubs::sceMpegInit), 0);
    EXPECT_TRUE(filmRegistry().streams.empty());
    EXPECT_EQ(filmRegistry().cdStreamGeneration, 1u);
    EXPECT_EQ(filmRegistry().streamBytes, 4096u);
    EXPECT_EQ(call(ps2_stubs::sceMpegAddCallback, 0x200000, 1, 0x120000, 0), 1);

    EXPECT_EQ(call(ps2_stubs::sceMpegDelete, 0x300000), 0);
    EXPECT_EQ(filmRegistry().streams.count(0x300000), 0u);
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(wakes[0], std::make_pair(0x300000u, kFilmWakeDeleted));

    // The end: ended, nothing queued, and the last picture's time over on the game clock.
    create();
    queue(solid(16, 16, 1));
    stream(kMp).ended = 1;
    EXPECT_EQ(call(ps2_stubs::sceMpegIsEnd, kMp), 0);
    getPicture();
    EXPECT_EQ(word(kWork + 0), 1u);  // end flag with the last picture
    EXPECT_EQ(call(ps2_stubs::sceMpegIsEnd, kMp), 0);
    vblank += 2;
}

TEST_F(Player, APictureReachesTheImageBufferInStripsOf16Pixels) {
    create();
    queue(solid(20, 18, 0x40));  // 2 strips, 32 rows
    EXPECT_EQ(getPicture(), 0);
    EXPECT_EQ(word(kMp + 0), 20u);
    EXPECT_EQ(word(kMp + 4), 18u);
    EXPECT_EQ(word(kMp + 8), 0u);
    EXPECT_EQ(word(kWork + 216), (kImage & 0x0FFFFFFF) | 0x20000000u);
    EXPECT_EQ(word(kWork + 228), 0x55u);
    EXPECT_EQ(pixel(0, 0, 18), 0x80070040u);
    EXPECT_EQ(pixel(19, 17, 18), 0x80070040u | ((17u * 20 + 19) & 0xFF) << 8);
    EXPECT_EQ(pixel(20, 0, 18), 0x80000000u);  // past the width
    EXPECT_EQ(pixel(3, 18, 18), 0x80000000u);  // past the height
    EXPECT_EQ(stream(kMp).picturesDelivered, 1u);
}

TEST_F(Player, APictureThatWouldRunPastTheEndOfRamIsNotWritten) {
    create();
    queue(solid(64, 64, 0x40));
    testing::internal::CaptureStderr();
    args(kMp, 0x01FFF000, 0);
    ps2_stubs::sceMpegGetPicture(ram, &ctx, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit the image buffer"), std::string::npos);
    EXPECT_EQ(ram[0x01FFF000], 0);
    EXPECT_EQ(ram[0], 0);  // nothing wrapped onto low RAM
}

TEST_F(Player, AnEmptyQueueBlocksAndAWakeDeliversThePicture) {
    create();
    Blocked b{};
    ASSERT_EQ(getPicture(&b), 1);
    EXPECT_EQ(b.key, kMp);
    queue(solid(16, 16, 0x10));
    R5900Context woken = ctx;
    woken.gpr[reg::v0].d[0] = 0;
    b.resume(woken);
    EXPECT_EQ(woken.gpr[reg::v0].sw[0], 0);
    EXPECT_EQ(stream(kMp).picturesDelivered, 1u);
    // A deleted player's waiter ends with -425.
    ASSERT_EQ(getPicture(&b), 1);
    woken.gpr[reg::v0].sd[0] = kFilmWakeDeleted;
    b.resume(woken);
    EXPECT_EQ(woken.gpr[reg::v0].sw[0], kFilmWakeDeleted);
}

// The CD stream ended while the player's input was held back, and the game then takes every
// picture without offering the held bytes again: the film still ends, at the empty queue.
TEST_F(Player, AnEndDeferredForHeldInputEndsTheFilmOnceTheQueueIsEmpty) {
    create();
    onCdStreamStart(nullptr);
    noteFilmStreamBytes(4096, true);
    {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        MpegStreamState& s = getMpegStream(kMp);
        s.hasData = 1;
        s.generation = filmRegistry().cdStreamGeneration;
        s.inputHeldBack = 1;
    }
    queue(solid(16, 16, 0x10));
    onCdStreamDrained(nullptr);
    EXPECT_FALSE(stream(kMp).ended);  // its bytes are still in the game's ring
    ASSERT_EQ(getPicture(), 0);
    EXPECT_FALSE(stream(kMp).ended);
    ASSERT_EQ(getPicture(), 0);
    EXPECT_TRUE(stream(kMp).ended);
}

// Every call that finds no picture counts, in the same vblank too: the 65th ends the stream.
// With a no-data callback, each rerun after the callback counts as well, while the callbacks
// keep their limit of 16 per vblank.
TEST_F(Player, SixtyFiveCallsWithoutAPictureEndTheFilm) {
    create();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(getPicture(), 1);  // a burst in one vblank
    EXPECT_EQ(stream(kMp).ended, 0);
    EXPECT_EQ(getPicture(), 0);  // the 65th: ended, end flag, empty picture
    EXPECT_EQ(stream(kMp).ended, 1);
    EXPECT_EQ(word(kWork + 0), 1u);
    EXPECT_EQ(word(kImage), 0x80000000u);
    EXPECT_EQ(word(kImage + 20 * 240 * 64 - 4), 0x80000000u);  // 320 x 240 of empty words

    resetFilmPlayback();
    create();
    guestFunctions.push_back(0x120000);
    call(ps2_stubs::sceMpegAddCallback, kMp, 1, 0x120000, 0x99);
    int calls = 1, callbacks = 0, vblankWaits = 0;
    Called c;
    int result = getPicture(nullptr, &c);
    while (result != 0) {
        ASSERT_LT(calls, 100);
        ++calls;
        if (result == 3) {
            ++callbacks;
            try {  // the callback brings nothing: its completion asks for the picture again
                c.invocation.completion(c.invocation.context, ctx);
                result = 0;
            } catch (Called& again) {
                c = std::move(again);
            } catch (VblankWait&) {
                result = 2;
            } catch (Blocked&) {
                result = 1;
            }
        } else {
            ASSERT_EQ(result, 2);  // the callback had its 16 turns: the next vblank's rerun
            ++vblankWaits;
            ++vblank;
            result = getPicture(nullptr, &c);
        }
    }
    EXPECT_EQ(calls, 65);
    EXPECT_EQ(vblankWaits, 3);
    EXPECT_EQ(callbacks, 65 - 1 - vblankWaits);
    EXPECT_EQ(stream(kMp).ended, 1);
    EXPECT_EQ(word(kWork + 0), 1u);
}

TEST_F(Player, TheNoDataCallbackRunsThenGetPictureAgainWithoutSpinning) {
    create();
    guestFunctions.push_back(0x120000);
    call(ps2_stubs::sceMpegAddCallback, kMp, 1, 0x120000, 0x99);
    int callbacks = 0;
    int result = 0;
    Called c;
    result = getPicture(nullptr, &c);
    while (result == 3) {
        ++callbacks;
        EXPECT_EQ(c.invocation.kind, ee_invocation::kFilmNoDataCallback);
        EXPECT_EQ(c.invocation.context.gpr[reg::a2].w[0], 0x99u);
        EXPECT_EQ(word(c.invocation.context.gpr[reg::a1].w[0]), 1u);
        // The callback brings nothing: its completion asks for the picture again.
        try {
            c.invocation.completion(c.invocation.context, ctx);
            result = 0;
        } catch (Called& again) {
            c = std::move(again);
        } catch (VblankWait&) {
            result = 2;
        } catch (Blocked&) {
            result = 1;
        }
        ASSERT_LT(callbacks, 100);
    }
    EXPECT_EQ(result, 2);  // after its turns in this vblank the thread waits for the next one
    EXPECT_EQ(callbacks, 16);
    EXPECT_EQ(stream(kMp).ended, 0);
    ++vblank;
    EXPECT_EQ(getPicture(nullptr, &c), 3);
}

TEST_F(Player, DueTimesFollowTheTimeStamps) {
    create();
    const uint64_t now = vblank << 32;
    queue(solid(16, 16, 1, 9000));
    getPicture();
    EXPECT_EQ(stream(kMp).clockAtPtsBase, now);
    EXPECT_EQ(stream(kMp).lastPictureEnd, now + 2 * kOne);
    // 3,003 ticks later: due 2.0 after the base; one before the base: 2.0 before it.
    queue(solid(16, 16, 1, 9000 + 3003, 1));
    getPicture();
    EXPECT_EQ(stream(kMp).lastPictureEnd, now + 2 * kOne + 3 * kOne);  // repeat 1: 3.0
    // Before the base: due 2.0 earlier, which is a whole duration late, so the base moves.
    queue(solid(16, 16, 1, 9000 - 3003));
    getPicture();
    EXPECT_EQ(stream(kMp).clockAtPtsBase, now + 2 * kOne);
    EXPECT_EQ(stream(kMp).lastPictureEnd, now + 2 * kOne);
    // 33-bit wrap: 512 ticks after a base just below 2^33.
    stream(kMp).ptsBase = (int64_t{1} << 33) - 256;
    stream(kMp).clockAtPtsBase = now;
    queue(solid(16, 16, 1, 256));
    getPicture();
    EXPECT_EQ(stream(kMp).lastPictureEnd, now + ticksToClock(512) + 2 * kOne);
    // A picture a whole duration late moves the base and is due now.
    stream(kMp).ptsBase = 9000;
    stream(kMp).clockAtPtsBase = now;
    vblank += 5;
    queue(solid(16, 16, 1, 9000));
    getPicture();
    EXPECT_EQ(stream(kMp).clockAtPtsBase, now + 5 * kOne);
    EXPECT_EQ(stream(kMp).lastPictureEnd, now + 7 * kOne);
}

uint64_t soundFrames = 0;
uint64_t fakeSound() { return soundFrames; }

TEST_F(Player, DriftFromTheSoundRepeatsOrLeavesOutAPicture) {
    create();
    setFilmSoundClock(fakeSound);
    soundFrames = 0;
    // 20 pictures in step with the sound (33.37 ms each: 1,601.6 frames).
    for (int i = 0; i < 20; ++i) {
        queue(solid(16, 16, static_cast<uint8_t>(i)));
        getPicture();
        soundFrames = static_cast<uint64_t>((i + 1) * 1601.6);
        vblank += 2;
    }
    FilmPaceStats& st = filmPaceStats();
    EXPECT_EQ(st.shownAgain + st.leftOut, 0u);
    // The sound stalls: the pictures get ahead and one is shown again.
    const uint32_t delivered = stream(kMp).picturesDelivered;
    for (int i = 0; i < 12 && st.shownAgain == 0; ++i) {
        queue(solid(16, 16, 100));
        getPicture();
    }
    EXPECT_EQ(st.shownAgain, 1u);
    EXPECT_EQ(st.holdOff, 4u);
    EXPECT_EQ(word(kMp + 8), stream(kMp).picturesDelivered - 1);  // the repeat's own index
    EXPECT_GT(stream(kMp).picturesDelivered, delivered);
    // The sound runs far ahead: with two queued, the front one is left out.
    soundFrames += 48 * 2000;
    for (int i = 0; i < 12 && st.leftOut == 0; ++i) {
        queue(solid(16, 16, 1));
        queue(solid(16, 16, 2));
        getPicture();
    }
    EXPECT_EQ(st.leftOut, 1u);
    setFilmSoundClock(nullptr);
}

TEST(FilmPace, TheIntervalFollowsThePicturePeriodWithinItsBounds) {
    struct Case {
        int64_t periodNs;
        uint32_t nominalUs;
        uint64_t interval;
    } cases[] = {
        {33'366'667, 16'667, 16'683'333},  // 29.97 at 60 Hz: two vblanks a picture
        {40'000'000, 16'667, 20'000'000},  // 25 fps
        {80'000'000, 16'667, 0},           // twice the nominal interval: not paced
        {40'000'000, 20'000, 24'000'000},  // PAL
        {0, 16'667, 0},
        {40'000'000, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(filmPaceInterval(c.periodNs, c.nominalUs), c.interval) << c.periodNs;
    EXPECT_EQ(ticksToClock(3003), 2 * kOne);
}

TEST_F(Player, TheEndLinePacingAndItsAge) {
    create();
    queue(solid(16, 16, 1));
    queue(solid(16, 16, 1));
    getPicture();
    EXPECT_EQ(filmRegistry().picturePeriodNs, 33'366'667);
    EXPECT_EQ(filmPaceRate(16'667), 16'683'333u);
    steadyNs += 300'000'000;  // no picture for 300 ms
    EXPECT_EQ(filmPaceRate(16'667), 0u);
    stream(kMp).ended = 1;
    testing::internal::CaptureStdout();
    getPicture();
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("[gvr] film 0: 29.97 fps, paced by its own clock (vblank 16.683 ms) and the sound's"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("to its end; 2 pictures"), std::string::npos) << line;
    EXPECT_EQ(filmRegistry().picturePeriodNs, 0);
    EXPECT_FALSE(filmPaceStats().active);
}

}  // namespace

namespace {

using namespace film_test;

// The switches are read once per process: each case runs this test binary again with the
// variable set, and the child's checks decide its exit code.
bool inChild() { return std::getenv("GVR_FILM_TEST_CHILD") != nullptr; }

void runSelf(const char* test, const char* variable) {
    const fs::path dir = filmDir() / test;
    fs::create_directories(dir);
    const auto r = testing_support::runProgram("/proc/self/exe", {std::string("--gtest_filter=Player.") + test},
                                               {{variable, "0"}, {"GVR_FILM_TEST_CHILD", "1"}}, dir, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST_F(Player, GvrFilmPaceZeroTurnsOffPacingAndCorrectionsButKeepsTheLine) {
    if (!inChild()) return runSelf("GvrFilmPaceZeroTurnsOffPacingAndCorrectionsButKeepsTheLine", "GVR_FILM_PACE");
    create();
    setFilmSoundClock(fakeSound);
    soundFrames = 0;
    for (int i = 0; i < 40; ++i) {
        queue(solid(16, 16, 1));
        getPicture();  // the sound never moves: far ahead of it
    }
    EXPECT_EQ(filmPaceStats().shownAgain, 0u);
    EXPECT_EQ(filmPaceRate(16'667), 0u);
    stream(kMp).ended = 1;
    testing::internal::CaptureStdout();
    getPicture();
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("paced by the game's vblanks (GVR_FILM_PACE=0: not paced)"), std::string::npos) << line;
}

TEST_F(Player, GvrFilmHdZeroLooksNothingUp) {
    if (!inChild()) return runSelf("GvrFilmHdZeroLooksNothingUp", "GVR_FILMHD");
    create();
    queue(solid(16, 16, 1));
    testing::internal::CaptureStdout();
    getPicture();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("film HD"), std::string::npos);
}

}  // namespace
