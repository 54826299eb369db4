// PSS demultiplexing through the bitstream handlers: program streams made with ffmpeg, the
// ring layout, packets split across calls, the end code, audio types and the held-byte bound.
#include "film/film_decoder.h"
#include "film/pss_demux.h"
#include "film_fixture.h"

namespace {

using namespace film_test;

constexpr uint32_t kMp = 0x100000;
constexpr uint32_t kBuffer = 0x200000;

std::vector<uint8_t> pes(uint8_t code, const std::vector<uint8_t>& payload, int64_t pts = -1) {
    std::vector<uint8_t> p = {0, 0, 1, code, 0, 0, 0x80, uint8_t(pts >= 0 ? 0x80 : 0), uint8_t(pts >= 0 ? 5 : 0)};
    if (pts >= 0)
        for (uint8_t b : {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
                          uint8_t(pts >> 7), uint8_t((pts << 1) | 1)})
            p.push_back(b);
    p.insert(p.end(), payload.begin(), payload.end());
    const size_t length = p.size() - 6;
    p[4] = uint8_t(length >> 8);
    p[5] = uint8_t(length);
    return p;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Demux : public FilmTest {
protected:
    uint32_t streamCallback(uint32_t type, uint32_t func, uint32_t data = 0) {
        guestFunctions.push_back(func);
        return call(ps2_stubs::sceMpegAddStrCallback, kMp, type, 0, func, data);
    }
    // Runs a demultiplexing call and every stream callback it starts; answers the calls made.
    std::vector<GuestInvocation> demux(uint32_t address, uint32_t count, uint32_t ringStart = 0, uint32_t ringSize = 0,
                                       bool ring = false) {
        std::vector<GuestInvocation> calls;
        args(kMp, address, count, ringStart, ringSize);
        std::function<void()> next = [&] {
            if (ring) ps2_stubs::sceMpegDemuxPssRing(ram, &ctx, nullptr);
            else ps2_stubs::sceMpegDemuxPss(ram, &ctx, nullptr);
        };
        while (next) {
            try {
                next();
                next = nullptr;
            } catch (Called& c) {
                calls.push_back(std::move(c.invocation));
                GuestInvocation& inv = calls.back();
                next = [&inv, this] { inv.completion(inv.context, ctx); };
            }
        }
        return calls;
    }
};

TEST_F(Demux, AProgramStreamFromFfmpegGivesItsPicturesAndOneVideoCallbackPerPacket) {
    const auto pss = readFile(makeFilm("film.mpg", "64x48", "30000/1001", 14, std::string(kMpeg2) + " -f vob"));
    put(kBuffer, pss);
    onCdStreamStart(nullptr);
    noteFilmStreamBytes(static_cast<uint32_t>(pss.size()), true);  // the film is the whole CD stream
    streamCallback(0, 0x120000, 0x77);
    streamCallback(3, 0x120100);  // no audio in this film: never called
    std::vector<GuestInvocation> calls;
    uint32_t taken = 0;
    for (uint32_t at = 0; at < pss.size(); at += 2048) {
        auto made = demux(kBuffer + at, std::min<uint32_t>(2048, static_cast<uint32_t>(pss.size()) - at));
        taken += static_cast<uint32_t>(v0() + (stream(kMp).ended ? 1 : 0));
        for (auto& c : made) calls.push_back(std::move(c));
    }
    EXPECT_EQ(taken, pss.size());
    EXPECT_TRUE(stream(kMp).ended);  // its last byte demultiplexed: finished and flushed
    EXPECT_EQ(stream(kMp).pictureQueue.size(), 14u);
    EXPECT_GE(stream(kMp).pictureQueue.front().pts, 0);
    ASSERT_FALSE(calls.empty());
    for (const GuestInvocation& c : calls) {
        EXPECT_EQ(c.kind, kFilmStreamCallbackKind);
        EXPECT_EQ(c.context.pc, 0x120000u);
        EXPECT_EQ(c.context.gpr[reg::a0].w[0], kMp);
        EXPECT_EQ(c.context.gpr[reg::a2].w[0], 0x77u);
        EXPECT_EQ(c.context.gpr[reg::sp].d[0], 0u);
        EXPECT_EQ(c.context.gpr[reg::ra].d[0], 0u);
    }
    // Each record was freed when its call returned; the payload lies in the guest's buffer.
    EXPECT_EQ(freed.size(), calls.size());
    const uint32_t record = calls.front().context.gpr[reg::a1].w[0];
    EXPECT_EQ(word(record), 0u);
    EXPECT_GE(word(record + 8), kBuffer);
    EXPECT_LT(word(record + 8), kBuffer + pss.size());
    // A wake for the waiting picture handler whenever pictures arrived.
    EXPECT_FALSE(wakes.empty());
}

TEST_F(Demux, PacketsSplitAcrossCallsAndPackHeadersAreParsedWhole) {
    const std::vector<uint8_t> pack2 = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // 7 stuffing: 21 bytes
    const std::vector<uint8_t> pack1 = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};  // MPEG-1: 12 bytes
    const std::vector<uint8_t> audio = pes(0xC0, std::vector<uint8_t>(40, 0xAB), 9000);
    const auto data = pack2 + pack1 + audio + pes(0xBE, std::vector<uint8_t>(10, 0));
    put(kBuffer, data);
    streamCallback(3, 0x120000);
    auto first = demux(kBuffer, static_cast<uint32_t>(pack2.size() + pack1.size() + 20));
    EXPECT_TRUE(first.empty());
    auto second = demux(kBuffer + pack2.size() + pack1.size() + 20,
                        static_cast<uint32_t>(data.size() - pack2.size() - pack1.size() - 20));
    ASSERT_EQ(second.size(), 1u);
    const uint32_t record = second[0].context.gpr[reg::a1].w[0];
    EXPECT_EQ(word(record), 3u);
    EXPECT_EQ(word(record + 8), kBuffer + pack2.size() + pack1.size() + 14);  // addresses of the first call
    EXPECT_EQ(word(record + 12), 40u);
    int64_t pts;
    std::memcpy(&pts, ram + record + 16, 8);
    EXPECT_EQ(pts, 9000);
    EXPECT_TRUE(stream(kMp).pssBytes.empty());
}

TEST_F(Demux, CallbacksRunEventByEventInRegistrationOrderAndOnlyForTheirStream) {
    const auto data = pes(0xC0, std::vector<uint8_t>(20, 1)) + pes(0xC0, std::vector<uint8_t>(30, 2)) +
                      std::vector<uint8_t>{0, 0, 1, 0xBE, 0, 0};
    put(kBuffer, data);
    streamCallback(3, 0x120000);
    streamCallback(3, 0x120100);
    streamCallback(3, 0x130000);  // not a translated function: skipped
    guestFunctions.pop_back();
    call(ps2_stubs::sceMpegAddStrCallback, 0x300000, 3, 0, 0x120200, 0);  // another player's
    guestFunctions.push_back(0x120200);
    call(ps2_stubs::sceMpegAddCallback, kMp, 3, 0x120200, 0);  // not a stream callback
    const auto calls = demux(kBuffer, static_cast<uint32_t>(data.size()));
    ASSERT_EQ(calls.size(), 4u);
    const uint32_t order[] = {0x120000, 0x120100, 0x120000, 0x120100};
    const uint32_t lengths[] = {20, 20, 30, 30};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].context.pc, order[i]);
        EXPECT_EQ(word(calls[i].context.gpr[reg::a1].w[0] + 12), lengths[i]);
    }
    EXPECT_EQ(freed.size(), 4u);
    EXPECT_EQ(v0(), static_cast<int32_t>(data.size()));  // the handler's result survives the chain
}

TEST_F(Demux, SshdHeadersChooseTheAudioStreamType) {
    std::vector<uint8_t> sshd(32, 0);
    std::memcpy(sshd.data() + 4, "SShd", 4);
    sshd[12] = 1;
    const auto data = pes(0xBD, sshd) + pes(0xBD, std::vector<uint8_t>(20, 7)) + pes(0xC0, std::vector<uint8_t>(20, 7));
    put(kBuffer, data);
    streamCallback(2, 0x120000);
    streamCallback(3, 0x120100);
    const auto calls = demux(kBuffer, static_cast<uint32_t>(data.size()) + 4);  // the last packet needs what follows
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) EXPECT_EQ(c.context.pc, 0x120000u);  // format 1 stays for the payloads after it
}

TEST_F(Demux, TheEndCodeEndsTheStreamAndLaterBytesAreTakenUnseen) {
    const auto data = pes(0xE0, {0, 0, 1, 0xB3}) + std::vector<uint8_t>{0, 0, 1, 0xB9} + pes(0xE0, {1, 2, 3});
    put(kBuffer, data);
    EXPECT_EQ(call(ps2_stubs::sceMpegDemuxPss, kMp, kBuffer, static_cast<uint32_t>(data.size())),
              static_cast<int32_t>(data.size()) - 1);
    EXPECT_TRUE(stream(kMp).ended);
    EXPECT_TRUE(stream(kMp).pssBytes.empty());
    EXPECT_EQ(call(ps2_stubs::sceMpegDemuxPss, kMp, kBuffer, 100), 99);
    EXPECT_TRUE(stream(kMp).pssBytes.empty());
}

TEST_F(Demux, TheRingIsTakenToItsEndAndThenFromItsStart) {
    const auto pss = readFile(makeFilm("film.mpg", "64x48", "30000/1001", 14, std::string(kMpeg2) + " -f vob"));
    ASSERT_GT(pss.size(), 0x3000u);
    // 0x3000 bytes from 0x20E000 in a ring of 0x10000 at 0x200000: 0x2000 at its end, 0x1000 at its start.
    put(0x20E000, std::vector<uint8_t>(pss.begin(), pss.begin() + 0x2000));
    put(0x200000, std::vector<uint8_t>(pss.begin() + 0x2000, pss.begin() + 0x3000));
    demux(0x20E000, 0x3000, 0x200000, 0x10000, true);
    EXPECT_EQ(v0(), 0x3000);
    EXPECT_EQ(filmRegistry().demuxedBytes, 0x3000u);
    // The ring size from the stack when t0 is 0; a ring start of 0 takes the data as it lies.
    ctx.gpr[reg::sp].sd[0] = 0x1000;
    putWord(0x1010, 0x10000);
    EXPECT_EQ(filmFifthArgument(ram, &ctx), 0x10000u);
    demux(0x20E000, 0x100, 0, 0x10000, true);
    EXPECT_EQ(v0(), 0x100);
}

TEST_F(Demux, APacketWithoutLengthWaitsForTheNextStartCodeWithinTheBound) {
    std::vector<uint8_t> open = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
    open.resize(open.size() + 5000, 0x33);
    put(kBuffer, open);
    call(ps2_stubs::sceMpegDemuxPss, kMp, kBuffer, static_cast<uint32_t>(open.size()));
    EXPECT_EQ(stream(kMp).pssBytes.size(), open.size());  // waiting for its end
    // Without a start code ever coming, the held bytes and their address map stay bounded.
    std::vector<uint8_t> filler(0x100000, 0x44);
    put(kBuffer, filler);
    for (int i = 0; i < 3; ++i) call(ps2_stubs::sceMpegDemuxPss, kMp, kBuffer, static_cast<uint32_t>(filler.size()));
    EXPECT_LE(stream(kMp).pssBytes.size(), kPssHeldLimit + 64 * 1024);
    EXPECT_EQ(stream(kMp).pssAddresses.size(), stream(kMp).pssBytes.size());
}

TEST_F(Demux, TheEndOfTheCdStreamFinishesAndWakesEveryPlayer) {
    onCdStreamStart(nullptr);
    call(ps2_stubs::sceMpegDispWidth, 0x300000);  // a player that never takes data
    noteFilmStreamBytes(2048, true);
    put(kBuffer, pes(0xE0, {9, 9, 9}));
    args(kMp, kBuffer, 2048);
    ps2_stubs::sceMpegDemuxPss(ram, &ctx, nullptr);
    EXPECT_TRUE(stream(kMp).ended);
    EXPECT_FALSE(stream(0x300000).ended);
    EXPECT_EQ(filmRegistry().streamsDrained, 1);
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_EQ(wakes[0].first, kMp);
}

// A game whose ring holds a whole film (wrapping at the ring's end), that offers all it holds at
// every call and takes one picture only after each call: the demultiplexer takes what a full
// queue allows, the game offers the rest again, the film ends at its last byte, and every
// picture arrives once and in order. In the second case the CD stream's end is processed (the
// game's next read finds no sector) while most of the film still waits in the ring.
TEST_F(Demux, DemultiplexingFarAheadHoldsTheRingBackAndSkipsNoPicture) {
    const auto pss = readFile(makeFilm("long.mpg", "64x48", "30000/1001", 100, std::string(kMpeg2) + " -f vob"));
    const uint32_t size = static_cast<uint32_t>(pss.size());
    const uint32_t ringSize = (size + 2047) / 2048 * 2048, first = ringSize / 2;
    for (uint32_t i = 0; i < size; ++i) ram[kBuffer + (first + i) % ringSize] = pss[i];
    for (const bool drainEarly : {false, true}) {
        SCOPED_TRACE(drainEarly ? "drained while held back" : "not drained");
        resetFilmPlayback();
        onCdStreamStart(nullptr);
        noteFilmStreamBytes(size, true);
        std::vector<int64_t> pts;
        uint32_t taken = 0;
        bool heldBack = false;
        for (int calls = 0; calls < 400 && !(stream(kMp).ended && stream(kMp).pictureQueue.empty()); ++calls) {
            const uint32_t rest = size - taken;
            demux(kBuffer + (first + taken) % ringSize, rest, kBuffer, ringSize, true);
            ASSERT_GE(v0(), 0);
            ASSERT_LE(static_cast<uint32_t>(v0()), rest);
            heldBack |= static_cast<uint32_t>(v0()) < rest;
            taken += static_cast<uint32_t>(v0());
            if (drainEarly && calls == 0) onCdStreamDrained(nullptr);
            MpegStreamState& s = stream(kMp);
            ASSERT_LE(s.pictureQueue.size(), kFilmPictureQueueLimit + 8);
            EXPECT_EQ(s.ended, taken == size);  // not ended while bytes are held in the ring
            if (s.pictureQueue.empty()) continue;
            pts.push_back(s.pictureQueue.front().pts);
            s.pictureQueue.pop_front();
        }
        EXPECT_TRUE(heldBack);
        EXPECT_EQ(taken, size);
        ASSERT_EQ(pts.size(), 100u);
        // Pictures that share a PES packet with an earlier one have no time stamp; the others lie
        // exactly one picture period (3,003 ticks) apart per place in the sequence.
        const int64_t base = pts[0];
        ASSERT_GE(base, 0);
        size_t stamped = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            if (pts[i] < 0) continue;
            ++stamped;
            EXPECT_EQ(pts[i], base + 3003 * static_cast<int64_t>(i)) << "picture " << i;
        }
        EXPECT_GE(stamped, 50u);
    }
}

TEST(PesHeader, Mpeg2AndMpeg1Forms) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t offset;
        int64_t pts, dts;
    } cases[] = {
        {{0, 0, 1, 0xE0, 0, 20, 0x80, 0xC0, 10, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 0xAA}, 19, 0, 0},
        {{0, 0, 1, 0xE0, 0, 20, 0x80, 0x80, 5, 0x21, 0, 1, 0x46, 0x51, 0xAA}, 14, 9000, -1},
        {{0, 0, 1, 0xC0, 0, 20, 0xFF, 0xFF, 0x40, 0, 0x21, 0, 1, 0x46, 0x51, 0xAA}, 15, 9000, -1},  // stuffing, buffer
        {{0, 0, 1, 0xC0, 0, 20, 0x0F, 0xAA}, 7, -1, -1},
        {{0, 0, 1, 0xC0, 0, 20, 0xAA, 0xAA}, 6, -1, -1},
        {{0, 0, 1, 0xC0, 0, 2}, 6, -1, -1},                                  // too short: no payload
        {{0, 0, 1, 0xE0, 0, 20, 0x80, 0x80, 200, 0, 0}, 11, -1, -1},          // header end beyond the packet
    };
    for (const Case& c : cases) {
        const PesHeader h = parsePesHeader(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h.payloadOffset, c.offset);
        EXPECT_EQ(h.pts, c.pts);
        EXPECT_EQ(h.dts, c.dts);
    }
}

}  // namespace
