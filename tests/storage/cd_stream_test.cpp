// The CD stream model on a fake vblank counter; PAL vblanks count as NTSC ones.
#include <gtest/gtest.h>

#include <functional>

#include "disc_fixture.h"
#include "film/cd_stream_hooks.h"
#include "kernel/game_clock.h"
#include "storage/cd_calls.h"
#include "storage/cd_loose_files.h"

namespace {

using namespace disc_test;

// Thrown by the fake vsync wait in place of the scheduler's thread switch.
struct Slept {
    uint64_t afterCount;
    std::function<void(R5900Context&)> resume;
};

class Stream : public DiscTest {
protected:
    uint64_t vblank = 100;
    std::string bytes = patterned(4096 * 2048, 9);

    void SetUp() override {
        DiscTest::SetUp();
        const fs::path image = dir.path / "stream.img";
        writeFile(image, bytes);
        configure(image, dir.path / "cdroot");
        CdStreamClock clock;
        clock.vblankCount = [this] { return vblank; };
        clock.waitVSync = [](uint64_t after, std::function<void(R5900Context&)> resume) {
            throw Slept{after, std::move(resume)};
        };
        setCdStreamClock(std::move(clock));
    }

    int32_t call(void (*handler)(uint8_t*, R5900Context*, PS2Runtime*), uint32_t a0 = 0, uint32_t a1 = 0,
                 uint32_t a2 = 0, uint32_t a3 = 0) {
        args(a0, a1, a2, a3);
        handler(ram, &ctx, nullptr);
        return v0();
    }
    void start(uint32_t lbn, uint8_t spindle = 0) {
        ram[0x500 + 1] = spindle;
        ASSERT_EQ(call(ps2_stubs::sceCdStStart, lbn, 0x500), 1);
    }
    uint64_t buffered() const { return cdStreamState().produced - cdStreamState().consumed; }
};

TEST_F(Stream, ProductionCountsEveryVblankAsAnNtscOne) {
    struct Case {
        uint32_t period;  // the video mode's vblank period
        uint8_t spindle;
        uint64_t after23;  // sectors produced by 23 vblanks with room to spare
    } cases[] = {
        {16667, 0, 1036},  // 2700 x 1001 / 60000 = 45.045 a vblank
        {20000, 0, 1036},  // PAL: the same 45.045, not 2700 / 50
        {16667, 3, 518},   // 1350 sectors per second
        {20000, 2, 259},   // 675 x 1001 / 60000 = 11.26 a vblank
    };
    const uint32_t before = exchangeNominalVBlankMicroseconds(16667);
    for (const Case& c : cases) {
        exchangeNominalVBlankMicroseconds(c.period);
        ASSERT_EQ(call(ps2_stubs::sceCdStInit, 4096, 16, 0x100000), 1);
        start(0, c.spindle);
        vblank += 1;
        advanceCdStream(nullptr);
        if (c.spindle == 0) {
            EXPECT_EQ(cdStreamState().produced, 45u);
            EXPECT_EQ(cdStreamState().remainder, 2700u);
        }
        vblank += 22;
        advanceCdStream(nullptr);
        EXPECT_EQ(cdStreamState().produced, c.after23) << c.period << " " << int(c.spindle);
    }
    exchangeNominalVBlankMicroseconds(before);
}

TEST_F(Stream, TheBufferCapsProductionAndReadsTakeWholeBanks) {
    testing::internal::CaptureStderr();
    start(10);  // buffer 64 sectors, banks of 16
    vblank += 1;
    EXPECT_EQ(call(ps2_stubs::sceCdStStat), 32);  // 45 buffered, two whole banks
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, 50, 0x100000, 0, 0x600), 32);
    EXPECT_EQ(word(0x600), 0u);
    EXPECT_EQ(std::memcmp(ram + 0x100000, bytes.data() + 10 * 2048, 32 * 2048), 0);
    vblank += 5;
    advanceCdStream(nullptr);
    EXPECT_EQ(buffered(), 64u);  // capped, the carried fraction dropped
    EXPECT_EQ(cdStreamState().remainder, 0u);

    // Paused time produces nothing.
    call(ps2_stubs::sceCdStRead, 64, 0x100000, 0, 0);
    EXPECT_EQ(call(ps2_stubs::sceCdStPause), 1);
    vblank += 10;
    EXPECT_EQ(call(ps2_stubs::sceCdStResume), 1);
    advanceCdStream(nullptr);
    EXPECT_EQ(buffered(), 0u);

    EXPECT_EQ(call(ps2_stubs::sceCdStInit, 16, 32, 0x100000), 0);  // more banks than sectors
    EXPECT_EQ(call(ps2_stubs::sceCdStInit, 64, 5, 0x100000), 1);
    EXPECT_EQ(cdStreamState().sectorsPerBank, 12u);
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, 5, 0x100000, 0, 0x600), 0);  // stopped by StInit
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sceCdStStart] lbn=0xa endLbn=0xffffffff rate=2700 sectors/s buffer=64 sectors bank=16 sectors"),
              std::string::npos);
}

TEST_F(Stream, ABlockingReadSleepsUntilEnoughHasArrived) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(call(ps2_stubs::sceCdStInit, 64, 4, 0x100000), 1);
    start(0);
    cdStreamState().produced = 16;  // one bank waiting
    cdStreamState().lastVblank = vblank;
    args(48, 0x200000, 1, 0x600);
    uint32_t wakes = 0;
    std::function<void(R5900Context&)> resume;
    try {
        ps2_stubs::sceCdStRead(ram, &ctx, nullptr);
        FAIL() << "the read did not sleep";
    } catch (const Slept& s) {
        // 16 delivered; one more bank (16 sectors) needs ceil(16 x 60000 / 2702700) = 1 vblank.
        EXPECT_EQ(s.afterCount, vblank);
        resume = s.resume;
    }
    while (true) {
        vblank += 1;
        ++wakes;
        R5900Context woken{};
        woken.gpr[2].d[0] = 0;
        try {
            resume(woken);
            EXPECT_EQ(woken.gpr[2].sw[0], 48);
            break;
        } catch (const Slept& s) {
            resume = s.resume;
        }
        ASSERT_LT(wakes, 10u);
    }
    EXPECT_EQ(wakes, 1u);  // 45 sectors arrive in one vblank: two banks more
    EXPECT_EQ(std::memcmp(ram + 0x200000, bytes.data(), 48 * 2048), 0);
    EXPECT_EQ(word(0x600), 0u);
    testing::internal::GetCapturedStderr();
}

TEST_F(Stream, AMappedFileEndsTheStreamAndDrainsIt) {
    writeFile(dir.path / "cdroot" / "MOVIE.PSS", patterned(10 * 2048, 4));
    putString(0x800, "\\MOVIE.PSS;1");
    testing::internal::CaptureStdout();
    ASSERT_EQ(call(ps2_stubs::sceCdSearchFile, 0x900, 0x800), 1);
    testing::internal::GetCapturedStdout();
    const uint32_t lsn = word(0x900);
    testing::internal::CaptureStderr();
    start(lsn);
    EXPECT_EQ(cdStreamState().endLbn, lsn + 10);
    EXPECT_EQ(hdFilmSectorHint(), static_cast<int32_t>(lsn));
    const uint64_t drained = filmCdStreamStatus().drainedCalls;
    vblank += 3;
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, 64, 0x100000, 0, 0), 10);  // the whole rest, a partial bank
    EXPECT_EQ(std::memcmp(ram + 0x100000, patterned(10 * 2048, 4).data(), 10 * 2048), 0);
    EXPECT_TRUE(filmCdStreamStatus().ended);
    EXPECT_EQ(filmCdStreamStatus().bytesDelivered, 10u * 2048);
    vblank += 3;
    advanceCdStream(nullptr);
    EXPECT_EQ(buffered(), 0u);  // nothing past the file's end
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, 16, 0x100000, 0, 0), 0);
    EXPECT_EQ(filmCdStreamStatus().drainedCalls, drained + 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(Stream, ADestinationAtTheEndOfRamSetsTheErrorWord) {
    testing::internal::CaptureStderr();
    start(0);
    vblank += 2;
    // Two sectors fit before the end of RAM; the read stops there instead of going on at RAM 0.
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, 32, 0x01FFF000, 0, 0x600), 2);
    EXPECT_EQ(word(0x600), 0xFFFFFFFFu);
    EXPECT_EQ(ram[0], 0);
    EXPECT_EQ(cdDriveState().errorFlag, 1);
    testing::internal::GetCapturedStderr();
}

}  // namespace
