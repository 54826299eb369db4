// The HD film replacement: the file lookup, the control lines, the opening whitelists and
// refusals, the frame chosen for the game's film time, the placement, and a whole player run on
// a fake surface.
extern "C" {
#include <libavformat/avformat.h>
}

#include "film/hd_film.h"
#include "film/hd_film_player.h"
#include "film/hd_film_session.h"
#include "film/hd_film_test.h"
#include "film_fixture.h"

#include <sys/stat.h>

namespace {

using namespace film_test;

// yuv420p needs even width and height, so the odd-sized films further down bring their own options
// with yuv444p. With -g 5 a keyframe comes at least every five frames.
const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5";

fs::path hdFilm(const std::string& name, const std::string& size, const std::string& rate, int frames,
                const std::string& codec = kH264) {
    return makeFilm(name, size, rate, frames, codec);
}

// The one byte written is enough for lookup tests, which ask for a path. A test in which the
// player opens the film has to copy a real one into place.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

class HdFilm : public ::testing::Test {
protected:
    // Named after the running test, so the files one test lays out are not found by the lookup of
    // another.
    fs::path root = filmDir() / ("hd_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path replacements = root / "textures" / "SLES-60417" / "replacements";
    void SetUp() override {
        // Forgets the session and which films were already reported. Without it, a line printed
        // once per film could be missing because an earlier test had used the same number.
        hd_film_test::reset();
        hd_film_test::setProgramFolder(root.string());
    }
    void TearDown() override {
        hd_film_test::reset();
        hd_film_test::setProgramFolder("");
        // A sector hint left set would give the next test a second name to search by. 0 stands for
        // no sector, which the film 300 case relies on.
        setHdFilmSectorHint(0);
    }
    // Runs startHdFilm and answers what it printed.
    std::string start(uint32_t index, int64_t pts, uint32_t number) {
        // The capture ends as soon as startHdFilm returns, so the answer holds what was printed by
        // then; a line from a player thread that comes later is not in it.
        testing::internal::CaptureStdout();
        startHdFilm(index, pts, number);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(HdFilm, PacksAreSearchedInNameOrderAndTheMoviesFolderLast) {
    // b is created before A, so a result from A comes from the name order and not from the order
    // of creation.
    touch(replacements / "b" / "movies" / "movie-1.mp4");
    touch(replacements / "A" / "movies" / "movie-1.mp4");
    // movie-2 exists just under _old and Movies, so the empty result expected for it shows that
    // both folders are left out of the search.
    touch(replacements / "_old" / "movies" / "movie-2.mp4");
    touch(replacements / "Movies" / "movies" / "movie-2.mp4");  // "Movies" is not a pack
    // A folder with the right name in a pack must not end the search: the lookup goes on to the
    // shared movies folder and finds the file there.
    fs::create_directories(replacements / "A" / "movies" / "movie-12.mp4");  // a folder, not a film
    touch(replacements / "movies" / "movie-12.mp4");
    EXPECT_EQ(findHdFilmFile("movie-1.mp4"), (replacements / "A" / "movies" / "movie-1.mp4").string());
    EXPECT_EQ(findHdFilmFile("movie-2.mp4"), "");
    EXPECT_EQ(findHdFilmFile("movie-12.mp4"), (replacements / "movies" / "movie-12.mp4").string());
}

// A FIFO under a film's name is skipped with a line (opening it would block the player for
// good); a link to a regular file is a candidate like the file.
TEST_F(HdFilm, OnlyRegularFilesAndLinksToThemAreCandidates) {
    // The FIFO lies in pack A, which is searched before the movies folder, so the lookup has to
    // pass it to reach the link.
    const fs::path fifo = replacements / "A" / "movies" / "movie-0.mp4";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    touch(replacements / "movies" / "real.mp4");
    const fs::path link = replacements / "movies" / "movie-0.mp4";
    fs::create_symlink(replacements / "movies" / "real.mp4", link);
    testing::internal::CaptureStdout();
    // The answer is the path of the link itself, not of real.mp4 that it points to.
    EXPECT_EQ(findHdFilmFile("movie-0.mp4"), link.string());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] film HD: movie-0 skipped " + fifo.string() + ": not a regular file\n"),
              std::string::npos)
        << out;
    // With the link gone, the FIFO is the one entry left under this name. The film then counts as
    // not found and no session starts. Film number 0 is an ordinary number here, not a sign for
    // none.
    fs::remove(link);
    out = start(0, -1, 0);
    EXPECT_NE(out.find("movie-0 skipped "), std::string::npos) << out;
    EXPECT_NE(out.find("movie-0 not found, the original film plays"), std::string::npos) << out;
    EXPECT_FALSE(hd_film_test::current());
}

TEST_F(HdFilm, NotFoundAndJoinedLateLinesArePrintedOncePerFilm) {
    std::string out = start(0, -1, 12);
    EXPECT_NE(out.find("[gvr] film HD: movie-12 not found, the original film plays (to replace it: "
                       "textures/SLES-60417/replacements/<pack>/movies/movie-12.mp4)"),
              std::string::npos)
        << out;
    EXPECT_FALSE(hd_film_test::current());  // no file, no session
    EXPECT_EQ(start(0, -1, 12), "");
    EXPECT_EQ(start(4, -1, 12).find("joined"), std::string::npos);  // reported not found already
    // Clears the record of reported films, so the joined-late line is tested from a fresh state.
    hd_film_test::reset();
    out = start(5, -1, 30);
    EXPECT_NE(out.find("[gvr] film HD: movie-30 joined at picture 5, not at its start: the original film plays"),
              std::string::npos);
    EXPECT_EQ(start(6, -1, 30), "");
    out = start(0, -1, 300);  // no number, no sector
    EXPECT_NE(out.find("(a film) started, but the game gave neither its number nor a disc sector"), std::string::npos);
    EXPECT_EQ(start(0, -1, 300), "");
}

TEST_F(HdFilm, AFilmNumberWithOnlyASectorFileIsFoundBySectorAndTimedFromItsFirstPicture) {
    fs::create_directories(replacements / "movies");
    // A real film is needed, because the player opens the file that the lookup finds. No
    // movie-12.mp4 is laid out, which leaves the sector name as the one match.
    fs::copy_file(hdFilm("hd_small.mp4", "64x36", "30000/1001", 6), replacements / "movies" / "film-48213.mp4");
    setHdFilmSectorHint(48213);
    testing::internal::CaptureStdout();
    // The first picture's time, 9000, becomes the start of the film. The next picture at 12003
    // therefore gives 12003 - 9000 = 3003, one picture at 30000/1001 per second in 90 kHz units.
    startHdFilm(0, 9000, 12);
    // The lookup is done when the first picture's call returns.
    auto s = hd_film_test::current();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "film-48213");
    EXPECT_EQ(s->path, (replacements / "movies" / "film-48213.mp4").string());
    startHdFilm(1, 12003, 12);
    EXPECT_EQ(s->filmTime.load(), 3003);
    EXPECT_EQ(s->pictures.load(), 2u);
    // 1000 lies before the start at 9000, and the difference would be negative. The time is taken
    // from the picture index instead: 2 * 3003 = 6006.
    startHdFilm(2, 1000, 12);  // below the start: by index
    EXPECT_EQ(s->filmTime.load(), 2 * 3003);
    // Gives the player up to 3 s to reach its refusal by itself. Stopping it first could end the
    // run before that line is printed.
    s->finishedEvent.wait(std::chrono::milliseconds(3000));
    stopHdFilmAndWait();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] film HD: film-48213 found: " + (replacements / "movies" / "film-48213.mp4").string()),
              std::string::npos)
        << out;
    // No game window in this test: the file is accepted, then refused for want of a window.
    EXPECT_NE(out.find("film-48213 refused (no window for the picture): the original film plays"), std::string::npos)
        << out;
}

TEST(HdFilmOpen, OnlyUsableH264AndMpeg2FilesInAnMp4AreAccepted) {
    const fs::path dir = filmDir();
    fs::create_directories(dir / "folder.mp4");
    // A playlist and a concat list named .mp4 that open other, playable files: FFmpeg opens
    // both when nothing limits it, so only the whitelists keep them out.
    const fs::path segment = makeFilm("hd_segment.ts", "64x48", "25", 3, "-c:v mpeg2video -f mpegts");
    const fs::path clip = hdFilm("hd_clip.mp4", "64x48", "25", 3);
    std::ofstream(dir / "playlist.mp4") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                            "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n"
                                        << segment.filename().string() << "\n#EXT-X-ENDLIST\n";
    // The clip is named without its folder, because FFmpeg's concat demuxer refuses absolute paths
    // in its default safe mode and the plain open below would then fail for another reason.
    std::ofstream(dir / "concat.mp4") << "ffconcat version 1.0\nfile '" << clip.filename().string() << "'\n";
    for (const char* list : {"playlist.mp4", "concat.mp4"}) {
        AVFormatContext* plain = nullptr;
        const std::string path = (dir / list).string();
        // The control for the two list cases: a plain open has to succeed, and as a format other
        // than mp4. Otherwise their refusal further down would prove nothing about the whitelists.
        ASSERT_EQ(avformat_open_input(&plain, path.c_str(), nullptr, nullptr), 0) << list;
        EXPECT_GE(avformat_find_stream_info(plain, nullptr), 0) << list;
        EXPECT_STRNE(plain->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") << list;
        avformat_close_input(&plain);
    }
    const fs::path full = hdFilm("hd_1080.mp4", "1920x1080", "30000/1001", 3);
    {
        auto bytes = readFile(full);
        // FFmpeg's mp4 muxer puts the index after the frame data unless told otherwise, so the
        // first half of the file has no index to open it by.
        bytes.resize(bytes.size() / 2);
        std::ofstream(dir / "truncated.mp4", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                     static_cast<std::streamsize>(bytes.size()));
    }
    // The sizes sit on both sides of the limits: 4096x16 is accepted, while 4097 wide or 15 high
    // is refused. missing.mp4 is deliberately not created.
    struct Case {
        fs::path path;
        std::string reason;  // empty: accepted
    } cases[] = {
        {full, ""},
        {hdFilm("hd_60.mp4", "320x240", "60", 4), ""},
        {hdFilm("hd_4096.mp4", "4096x16", "25", 2), ""},
        {hdFilm("hd_mpeg2.mp4", "64x48", "25", 3, "-c:v mpeg2video"), ""},
        {hdFilm("hd_4097.mp4", "4097x16", "25", 2, "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"),
         "its picture size is not usable"},
        {hdFilm("hd_15.mp4", "64x15", "25", 2, "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"),
         "its picture size is not usable"},
        {hdFilm("hd_hevc.mp4", "64x64", "25", 2, "-c:v libx265 -x265-params log-level=none"),
         "its picture is hevc, only H.264 is supported"},
        {dir / "truncated.mp4", "the file cannot be opened as a video"},
        {dir / "folder.mp4", "the file cannot be opened as a video"},
        {dir / "playlist.mp4", "the file cannot be opened as a video"},
        {dir / "concat.mp4", "the file cannot be opened as a video"},
        {dir / "missing.mp4", "the file cannot be opened as a video"},
    };
    for (const Case& c : cases) {
        HdFilmDecoder d;
        std::string reason;
        const bool ok = openHdFilmDecoder(d, c.path.string(), reason);
        EXPECT_EQ(ok, c.reason.empty()) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        if (ok) {
            // Starts at -1 so that the 0.0 expected below must have been written by the decoding
            // call.
            double t = -1;
            EXPECT_TRUE(decodeNextHdFrame(d, t)) << c.path;
            EXPECT_DOUBLE_EQ(t, 0.0);
        }
        // Also reached after a refusal, so closing has to cope with a decoder whose opening
        // failed.
        closeHdFilmDecoder(d);
    }
    HdFilmDecoder d;
    std::string reason;
    ASSERT_TRUE(openHdFilmDecoder(d, full.string(), reason));
    EXPECT_EQ(d.codecName, "h264");
    // frameDuration is in seconds: 1001 / 30000 = 0.03337, which is 29.97 frames per second.
    EXPECT_NEAR(1.0 / d.frameDuration, 29.97, 0.01);
    EXPECT_NEAR(d.displayAspect, 16.0 / 9.0, 1e-9);
    closeHdFilmDecoder(d);
}

TEST(HdFilmPlace, TheFourThreeAreaAtTheFilmsAspect) {
    // Rectangles are left, top, right, bottom. For 640x448 the 4:3 area is 448 * 4 / 3 = 597 wide,
    // starting at (640 - 597) / 2 = 21. A 16:9 film in it is 597 * 9 / 16 = 336 high, starting at
    // (448 - 336) / 2 = 56. A hidden window or one 15 wide gets no rectangle.
    struct Case {
        int32_t cw, ch;
        bool shown;
        double aspect;
        bool ok;
        HdFilmRect rect;
    } cases[] = {
        {640, 448, true, 16.0 / 9.0, true, {21, 56, 618, 392}},  // 597 x 336
        {640, 448, true, 1.0, true, {21, 0, 618, 448}},         // fills the 4:3 area
        {1280, 480, true, 4.0 / 3.0, true, {320, 0, 960, 480}},
        {640, 448, false, 16.0 / 9.0, false, {}},
        {15, 448, true, 16.0 / 9.0, false, {}},
    };
    for (const Case& c : cases) {
        HdFilmRect r;
        EXPECT_EQ(hdFilmTargetRect(c.cw, c.ch, c.shown, c.aspect, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r, c.rect) << c.cw << "x" << c.ch << " " << c.aspect;
        }
    }
}

// Tells which frame the decoder holds by converting it at the film's own size and reading the red
// level, in which the fixture films carry their frame index.
int shownIndex(HdFilmDecoder& d) {
    HdFilmPicture p;
    EXPECT_TRUE(convertHdFilmFrame(d, 64, 48, p));
    return indexOfRed(p.pixels[pixelOfIndex(64, 48) + 2]);  // BGRA
}

TEST(HdFilmFrames, TheFrameDueAtTheGamesTimeIsShownAndLateOnesAreDropped) {
    HdFilmDecoder d;
    std::string reason;
    ASSERT_TRUE(openHdFilmDecoder(d, hdFilm("hd_index.mp4", "64x48", "30", 20).string(), reason)) << reason;
    HdFilmLoopState st;
    // The loop state has to start with the first frame already decoded and its time in nextTime;
    // chooseHdFilmFrame goes on from there.
    ASSERT_TRUE(decodeNextHdFrame(d, st.nextTime));
    EXPECT_EQ(chooseHdFilmFrame(d, st, 0.0), HdFilmStep::Show);
    EXPECT_EQ(shownIndex(d), 0);
    EXPECT_EQ(chooseHdFilmFrame(d, st, 0.01), HdFilmStep::Idle);  // the file is ahead: the frame stays
    // At 30 frames per second frame n is due at n / 30 s, so 0.2 s asks for frame 6.
    EXPECT_EQ(chooseHdFilmFrame(d, st, 0.2), HdFilmStep::Show);   // jumped: frames 1 to 5 dropped
    EXPECT_EQ(shownIndex(d), 6);
    EXPECT_EQ(chooseHdFilmFrame(d, st, 0.7), HdFilmStep::Show);  // past the last frame (0.633 s)
    EXPECT_EQ(shownIndex(d), 19);
    // The file has run out, so no decoded frame is waiting and the later calls can answer only
    // Idle or ReportEnd.
    EXPECT_FALSE(st.pending);
    EXPECT_EQ(chooseHdFilmFrame(d, st, 1.5), HdFilmStep::Idle);
    // The last frame is at 19 / 30 = 0.633 s, so the limit is 1.633 s: 1.5 is still before it and
    // 1.7 is past it. The end is reported once, and the call at 5.0 is Idle again.
    EXPECT_EQ(chooseHdFilmFrame(d, st, 1.7), HdFilmStep::ReportEnd);  // more than 1 s after its last frame
    EXPECT_EQ(chooseHdFilmFrame(d, st, 5.0), HdFilmStep::Idle);
    closeHdFilmDecoder(d);
}

// A surface on which each step succeeds and which records what the player did. The mutex guards
// painted and placed, written on the player's thread; destroyed has no guard and is read after
// that thread is joined.
struct FakeSurface : HdFilmSurface {
    std::mutex m;
    int painted = 0;
    HdFilmRect placed;
    bool destroyed = false;
    bool gameWindowExists() override { return true; }
    bool gameClientArea(int32_t& x, int32_t& y, int32_t& w, int32_t& h, bool& shown) override {
        // The origin is away from (0, 0), so a placement that leaves out the window's position on
        // the screen shows up in the expected rectangle.
        x = 100;
        y = 50;
        w = 640;
        h = 448;
        shown = true;
        return true;
    }
    bool create(HdFilmPicture&) override { return true; }
    void place(const HdFilmRect& r) override {
        std::lock_guard lock(m);
        placed = r;
    }
    void hide() override {}
    void paint(const HdFilmPicture& p) override {
        std::lock_guard lock(m);
        ++painted;
        // Rows are packed without padding, four bytes to a pixel.
        EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height * 4);
    }
    void destroy() override { destroyed = true; }
};

TEST(HdFilmPlayer, ARunShowsFramesOverTheGamesPictureAndEndsWhenStopped) {
    HdFilmSession s;
    s.name = "movie-3";
    s.path = hdFilm("hd_small.mp4", "64x36", "30000/1001", 6).string();
    s.lastPictureMs.store(hdFilmNowMs());
    FakeSurface surface;
    testing::internal::CaptureStdout();
    std::thread player([&] { runHdFilmPlayer(s, surface); });
    // Plays the game's part for at most 200 passes of 5 ms, about a second, until a frame has been
    // painted. If none comes, the loop still ends and the painted check below fails.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(surface.m);
            // The lock is held for this check alone; keeping it through the sleep would hold up
            // the player's painting.
            if (surface.painted > 0) break;
        }
        s.lastPictureMs.store(hdFilmNowMs());
        // Stored as 1, not counted up, so the finishing line names one picture however many passes
        // the loop makes.
        s.pictures.store(1);
        s.wakeEvent.signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set before the signal, so that a player woken by it finds the stop already there.
    s.stop.store(true);
    s.wakeEvent.signal();
    player.join();
    const std::string out = testing::internal::GetCapturedStdout();
    // A wait of 0 ms does not give the event time to arrive: it must already be set when
    // runHdFilmPlayer returns.
    EXPECT_TRUE(s.finishedEvent.wait(std::chrono::milliseconds(0)));
    EXPECT_TRUE(surface.destroyed);
    EXPECT_GE(surface.painted, 1);
    // The 16:9 rectangle {21, 56, 618, 392} of a 640x448 client area, moved by the window's origin
    // (100, 50).
    EXPECT_EQ(surface.placed, (HdFilmRect{121, 106, 718, 442}));  // on the screen
    EXPECT_NE(out.find("movie-3 used (64x36, 29.97 frames/s, h264) in place of the original picture"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("movie-3 finished (1 of the game's pictures, "), std::string::npos) << out;

    // Stopped before the loop: no frame shown.
    HdFilmSession stopped;
    stopped.name = "movie-4";
    stopped.path = s.path;
    stopped.stop.store(true);
    FakeSurface other;
    testing::internal::CaptureStdout();
    // Runs on the test's own thread with the stop already set, so it has to return by itself;
    // nothing here could wake or stop it later.
    runHdFilmPlayer(stopped, other);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("finished (0 of the game's pictures, 0 HD frames shown)"),
              std::string::npos);
    EXPECT_EQ(other.painted, 0);
}

}  // namespace
