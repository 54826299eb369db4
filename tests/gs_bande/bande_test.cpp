// The banded back end against one CPU back end: seeded random streams of primitives, transfers,
// CLUT loads, fills, pixels, render-to-texture and vertical blanks drawn with 1, 2 and 8
// workers must leave local memory, every read-back and every displayed picture byte-identical.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bande_fixtures.h"
#include "gs/banded_backend.h"
#include "gs/cpu_backend.h"
#include "gs/gs_state.h"
#include "gs/local_memory.h"
#include "runtime/ps2_memory.h"

namespace {

constexpr uint32_t kFramePage = 0, kZPage = 150, kTexturePage = 300, kClutPage = 360, kTargetPage = 400;
const uint8_t kTextureFormats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};

DisplayRequest displayRequest() {
    DisplayRequest r;
    r.pmode = 1;
    r.dispfb1 = 0x1400;  // FBP 0, FBW 10, PSMCT32
    r.display1 = 0x001BF27F00000000ull;
    r.context1Frame = FrameFields{0, 10, 0, 0};
    r.context2Frame = r.context1Frame;
    return r;
}

// A random but reproducible stream of back-end calls, applied to several back ends at once.
struct Stream {
    std::mt19937 rng;
    std::vector<Target*> targets;
    bool flushBeforeTexturing = true;
    bool compareEachVsync = true;
    int vsyncs = 0;

    Stream(uint32_t seed, std::vector<Target*> t) : rng(seed), targets(std::move(t)) {}

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    float coord(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    template <typename F>
    void all(F f) {
        for (Target* t : targets) f(*t->backend);
    }

    void upload(uint32_t dbp, uint8_t dbw, uint8_t psm, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        TransferRegisters r;
        r.dbp = dbp;
        r.dbw = dbw;
        r.dpsm = psm;
        r.dsax = x;
        r.dsay = y;
        r.rrw = w;
        r.rrh = h;
        r.xdir = 0;
        uint32_t bits = psm == 0x13 ? 8 : psm == 0x14 || psm == 0x24 || psm == 0x2C ? 4 : psm == 0x1B ? 8
                       : (psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A) ? 16
                       : (psm == 0x01 || psm == 0x31) ? 24 : 32;
        std::vector<uint8_t> data(uint32_t{w} * h * bits / 8 + 7);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        all([&](GSRasterBackend& b) { b.beginTransfer(&r); });
        // Sent in two pieces, cut inside a pixel.
        const uint32_t cut = static_cast<uint32_t>(data.size() / 2 + 1);
        all([&](GSRasterBackend& b) {
            b.writeTransfer(data.data(), cut);
            b.writeTransfer(data.data() + cut, static_cast<uint32_t>(data.size() - cut));
        });
    }

    // A transfer whose source is a random place of the displayed frame.
    TransferRegisters fromFrame(uint32_t range) {
        TransferRegisters r;
        r.sbp = kFramePage * 32;
        r.sbw = 10;
        r.spsm = 0x00;
        r.ssax = static_cast<uint16_t>(pick(range));
        r.ssay = static_cast<uint16_t>(pick(range));
        return r;
    }

    void localCopy() {
        TransferRegisters r = fromFrame(200);
        r.dbp = kTargetPage * 32;
        r.dbw = 4;
        r.dpsm = 0x00;
        r.dsax = static_cast<uint16_t>(pick(128));
        r.dsay = static_cast<uint16_t>(pick(128));
        r.rrw = static_cast<uint16_t>(8 + pick(64));
        r.rrh = static_cast<uint16_t>(8 + pick(64));
        r.xdir = 2;
        all([&](GSRasterBackend& b) { b.beginTransfer(&r); });
    }

    void readBack() {
        TransferRegisters r = fromFrame(300);
        r.rrw = 16;
        r.rrh = 8;
        r.xdir = 1;
        std::vector<std::vector<uint8_t>> got;
        all([&](GSRasterBackend& b) {
            b.beginTransfer(&r);
            std::vector<uint8_t> buf(16 * 8 * 4);
            EXPECT_EQ(b.readTransfer(buf.data(), static_cast<uint32_t>(buf.size())), buf.size());
            got.push_back(buf);
        });
        for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0]) << "read-back of target " << i;
    }

    void clut() {
        upload(kClutPage * 32, 1, 0x00, 0, 0, 16, 16);
        Tex0Fields t;
        t.tpsm = kTextureFormats[4 + pick(5)];
        t.cbp = kClutPage * 32;
        t.cpsm = pick(2) ? 0x00 : 0x02;
        t.csm = 0;
        t.csa = static_cast<uint8_t>(pick(4));
        const uint8_t cld[] = {1, 2, 4, 4, 5};
        t.cld = cld[pick(5)];
        TexclutFields tc;
        all([&](GSRasterBackend& b) { b.loadClut(&t, &tc); });
    }

    // Mostly small depths; one in four at the top of the 32-bit range, where PACKED XYZ2's
    // single-precision Z lands on 2^32: every path keeps the low 32 bits of the truncated value
    // (0 for 2^32), so GEQUAL and GREATER tests after it must agree on both back ends.
    double depth() {
        const double top[] = {4294967296.0, 4294967295.0, 4294967040.0, 4294967552.0, 16777216.0};
        return pick(4) == 0 ? top[pick(5)] : static_cast<double>(pick(0x10000));
    }

    PrimitiveRecord primitive() {
        PrimitiveRecord r;
        DrawState& s = r.state;
        DrawContext& c = s.context;
        const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, 6, 3, 6};
        s.prim.type = static_cast<uint8_t>(types[pick(10)]);
        r.vertexCount = s.prim.type == 0 ? 1 : s.prim.type == 1 || s.prim.type == 2 || s.prim.type == 6 ? 2 : 3;
        s.prim.iip = static_cast<uint8_t>(pick(2));
        s.prim.tme = static_cast<uint8_t>(pick(3) != 0);
        s.prim.abe = static_cast<uint8_t>(pick(3) == 0);
        s.prim.fge = static_cast<uint8_t>(pick(5) == 0);
        s.prim.fst = static_cast<uint8_t>(pick(2));
        const bool toTarget = pick(5) == 0;
        c.fbp = toTarget ? kTargetPage : kFramePage;
        c.fbw = toTarget ? 4 : 10;
        const uint8_t framePsms[] = {0x00, 0x00, 0x01, 0x02, 0x0A};
        c.fpsm = toTarget ? 0x00 : framePsms[pick(5)];
        c.fbmsk = pick(4) == 0 ? (pick(2) ? 0xFF000000u : 0x00FF00FFu) : 0;
        c.scax0 = 0;
        c.scax1 = toTarget ? 255 : 639;
        c.scay0 = 0;
        const bool deep = !toTarget && pick(8) == 0;  // rows beyond 1,023
        c.scay1 = toTarget ? 255 : deep ? 1100 : 447;
        c.ofx = pick(4) == 0 ? 16 * 40 : 0;
        c.ofy = pick(4) == 0 ? 16 * 24 : 0;
        c.zbp = kZPage;
        const uint8_t zpsms[] = {0x30, 0x31, 0x32, 0x3A};
        c.zpsm = zpsms[pick(4)];
        c.zmsk = static_cast<uint8_t>(pick(2));
        const uint64_t ztst = pick(4);
        c.test = uint64_t{1} << 16 | ztst << 17;
        if (pick(4) == 0) c.test |= 1 | uint64_t{pick(8)} << 1 | uint64_t{pick(256)} << 4 | uint64_t{pick(4)} << 12;
        if (pick(6) == 0) c.test |= uint64_t{1} << 14 | uint64_t{pick(2)} << 15;
        c.alpha = pick(256) | uint64_t{pick(256)} << 32;
        c.fba = pick(6) == 0;
        s.pabe = static_cast<uint8_t>(pick(6) == 0);
        s.fogR = static_cast<uint8_t>(pick(256));
        s.fogG = 33;
        s.fogB = 200;
        Tex0Fields& t = c.tex0;
        const uint32_t source = pick(6);
        if (source == 0) {
            // Render to texture: sample the target frame buffer.
            t.tbp0 = kTargetPage * 32;
            t.tbw = 4;
            t.tpsm = 0x00;
            t.tw = t.th = 8;
        } else if (source == 1) {
            // The displayed frame as a texture (a frame read back as a texture).
            t.tbp0 = kFramePage * 32;
            t.tbw = 10;
            t.tpsm = pick(2) ? 0x00 : 0x1B;
            t.tw = t.th = 8;
        } else {
            t.tbp0 = kTexturePage * 32 + (pick(4) == 0 ? 8 : 0);
            t.tbw = 2;
            t.tpsm = kTextureFormats[pick(sizeof kTextureFormats)];
            t.tw = static_cast<uint8_t>(3 + pick(4));
            t.th = static_cast<uint8_t>(3 + pick(4));
        }
        t.tcc = static_cast<uint8_t>(pick(2));
        t.tfx = static_cast<uint8_t>(pick(4));
        t.cbp = kClutPage * 32;
        t.cpsm = pick(2) ? 0x00 : 0x02;
        t.csa = static_cast<uint8_t>(pick(4));
        c.tex1 = pick(3) == 0 ? uint64_t{1} << 5 | uint64_t{1} << 6 : 0;
        c.clamp = pick(4);
        s.ta0 = static_cast<uint8_t>(pick(256));
        s.ta1 = static_cast<uint8_t>(pick(256));
        s.aem = static_cast<uint8_t>(pick(2));
        s.texWidth = gsTextureSize(t.tw);
        s.texHeight = gsTextureSize(t.th);
        s.linearFilter = gsLinearFilter(c.tex1);
        const float ox = (c.ofx >> 4), oy = (c.ofy >> 4);
        const float baseX = coord(0, toTarget ? 200 : 560), baseY = deep ? coord(990, 1060) : coord(0, toTarget ? 200 : 400);
        const float size = pick(6) == 0 ? 90.0f : 40.0f;
        const bool stqZero = pick(20) == 0;
        for (int i = 0; i < 3; ++i) {
            GsVertex& v = r.vertices[i];
            v.x = std::round((baseX + coord(0, size) + ox) * 16) / 16;
            v.y = std::round((baseY + coord(0, size) + oy) * 16) / 16;
            v.z = depth();
            v.rgba = static_cast<uint32_t>(rng());
            v.fog = static_cast<uint8_t>(pick(256));
            v.u = static_cast<uint16_t>(pick(s.texWidth * 16 + 32));
            v.v = static_cast<uint16_t>(pick(s.texHeight * 16 + 32));
            v.q = stqZero && i == 1 ? 0.0f : coord(0.5f, 2.0f);
            v.s = coord(-0.1f, 1.1f) * v.q;
            v.t = coord(-0.1f, 1.1f) * v.q;
        }
        // A pass over the buffer it samples (drawn from the feedback copy): each pixel samples
        // texels 4 to 40 rows below it, rows the pass has not drawn yet, in the buffer's own
        // layout and with REPEAT, so that the copy taken before the pass and one CPU back end's
        // reads of the live memory give the same texels.
        const bool selfSampling = (source == 1 && !toTarget) || (source == 0 && toTarget);
        if (selfSampling && s.prim.tme) {
            c.fpsm = pick(2) ? 0x00 : 0x01;
            c.clamp = 0;
            const float dx = coord(0, 30), dy = std::floor(coord(4, 40));
            for (int i = 0; i < 3; ++i) {
                GsVertex& v = r.vertices[i];
                const float u = v.x - ox + dx, w = v.y - oy + dy;
                v.u = static_cast<uint16_t>(u * 16);
                v.v = static_cast<uint16_t>(w * 16);
                v.q = 1.0f;
                v.s = u / s.texWidth;
                v.t = w / s.texHeight;
            }
        }
        // A sprite copying a frame region onto itself (in place).
        if (s.prim.type == 6 && pick(10) == 0) {
            s.prim.tme = 1;
            s.prim.fst = 1;
            s.linearFilter = 0;
            c.tex1 = 0;
            c.fpsm = 0x00;
            t.tbp0 = c.fbp * 32;
            t.tbw = static_cast<uint8_t>(c.fbw);
            t.tpsm = 0x00;
            t.tw = t.th = 10;
            s.texWidth = s.texHeight = 1024;
            c.clamp = 0;
            // Whole pixels in order (a true in-place copy), or shifted a few rows down (rows not yet
            // drawn), between pixels and mirrored or not: a pass drawn from the feedback copy.
            const bool exact = pick(2) != 0;
            GsVertex* v = r.vertices;
            if (exact) {
                if (v[0].x > v[1].x) std::swap(v[0].x, v[1].x);
                if (v[0].y > v[1].y) std::swap(v[0].y, v[1].y);
                for (int i = 0; i < 2; ++i) {
                    v[i].x = std::floor(v[i].x);
                    v[i].y = std::floor(v[i].y);
                }
            }
            const float down = exact ? 0.0f : 4.0f + static_cast<float>(pick(8)) + coord(0, 1);
            const float across = exact ? 0.0f : coord(0, 2);
            for (int i = 0; i < 2; ++i) {
                v[i].u = static_cast<uint16_t>((v[i].x - ox + across) * 16);
                v[i].v = static_cast<uint16_t>((v[i].y - oy + down) * 16);
            }
            if (!exact && pick(2)) std::swap(v[0].u, v[1].u);
        }
        return r;
    }

    void vsync() {
        all([&](GSRasterBackend& b) { b.onVSync(); });
        ++vsyncs;
        if (!compareEachVsync) return;
        compareMemory();
        const DisplayRequest request = displayRequest();
        std::vector<DisplayFrame> frames;
        all([&](GSRasterBackend& b) { frames.push_back(b.readDisplay(&request)); });
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].pixels, frames[0].pixels) << "picture of target " << i << " at vsync " << vsyncs;
            EXPECT_EQ(frames[i].width, frames[0].width);
        }
    }

    void compareMemory() {
        const std::vector<uint8_t> first = targets[0]->contents();
        for (size_t i = 1; i < targets.size(); ++i) {
            const std::vector<uint8_t> other = targets[i]->contents();
            size_t at = 0;
            while (at < first.size() && first[at] == other[at]) ++at;
            EXPECT_EQ(at, first.size()) << "local memory of target " << i << " differs first at byte " << at
                                        << " (page " << at / 8192 << ") after vsync " << vsyncs;
        }
    }

    void run(int operations) {
        upload(kTexturePage * 32, 2, 0x00, 0, 0, 128, 64);
        for (int n = 0; n < operations; ++n) {
            const uint32_t what = pick(100);
            if (what < 70) {
                const PrimitiveRecord r = primitive();
                if (flushBeforeTexturing && r.state.prim.tme) all([](GSRasterBackend& b) { b.texFlush(); });
                all([&](GSRasterBackend& b) { b.drawPrimitive(&r); });
            } else if (what < 76) {
                const uint8_t psm = kTextureFormats[pick(sizeof kTextureFormats)];
                upload(kTexturePage * 32, 2, psm, static_cast<uint16_t>(pick(64)), static_cast<uint16_t>(pick(64)),
                       static_cast<uint16_t>(8 + pick(56)), static_cast<uint16_t>(8 + pick(56)));
                if (pick(2)) all([](GSRasterBackend& b) { b.texFlush(); });
            } else if (what < 81) {
                clut();
            } else if (what < 84) {
                localCopy();
            } else if (what < 86) {
                readBack();
            } else if (what < 88) {
                DrawContext c;
                c.fbp = pick(2) ? kTargetPage : kFramePage;
                c.fbw = c.fbp == kTargetPage ? 4 : 10;
                c.fpsm = 0x00;
                c.scax0 = static_cast<uint16_t>(pick(100));
                c.scax1 = static_cast<uint16_t>(c.scax0 + pick(100));
                c.scay0 = static_cast<uint16_t>(pick(100));
                c.scay1 = static_cast<uint16_t>(c.scay0 + pick(100));
                const uint32_t colour = static_cast<uint32_t>(rng());
                all([&](GSRasterBackend& b) { b.fillRect(&c, colour); });
            } else if (what < 91) {
                const uint32_t x = pick(640), y = pick(448), value = static_cast<uint32_t>(rng());
                all([&](GSRasterBackend& b) { b.writePixel(0x00, kFramePage * 32, 10, x, y, value); });
            } else if (what < 92) {
                const uint32_t x = pick(640), y = pick(448);
                std::vector<uint32_t> got;
                all([&](GSRasterBackend& b) { got.push_back(b.readPixel(0x00, kFramePage * 32, 10, x, y)); });
                for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0]);
            } else if (what < 97) {
                vsync();
            } else if (what < 98 && pick(4) == 0) {
                all([](GSRasterBackend& b) { b.reset(); });
            }
        }
        vsync();
        compareMemory();
    }
};

struct StreamCase {
    uint32_t seed;
    int operations;
};

class BandedStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(BandedStreams, MatchOneCpuBackEndWithOneTwoAndEightWorkers) {
    Target reference(std::make_unique<GSCpuBackend>());
    Target one(std::make_unique<GSBande>(1)), two(std::make_unique<GSBande>(2)), eight(std::make_unique<GSBande>(8));
    Stream stream(GetParam().seed, {&reference, &one, &two, &eight});
    stream.run(GetParam().operations);
    EXPECT_GT(static_cast<GSBande*>(eight.backend.get())->batchesClosed(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BandedStreams,
                         ::testing::Values(StreamCase{1, 300}, StreamCase{2, 300}, StreamCase{77, 300}, StreamCase{12, 1200},
                                           StreamCase{2024, 300}));

// Without TEXFLUSH before sampling, uploads and render-to-texture are seen at once by every
// banded drawing, whole-primitive commands included: the worker count changes nothing.
TEST(BandedBackEnd, UploadsWithoutTexflushDrawTheSameOnAnyWorkerCount) {
    Target one(std::make_unique<GSBande>(1)), two(std::make_unique<GSBande>(2)), eight(std::make_unique<GSBande>(8));
    Stream stream(99, {&one, &two, &eight});
    stream.flushBeforeTexturing = false;
    stream.run(300);
}

// The producer runs ahead of the workers; the picture of each vertical blank is kept.
TEST(BandedBackEnd, ReadDisplayGivesTheLastVsyncPictureWhileLaterWorkIsQueued) {
    Target reference(std::make_unique<GSCpuBackend>());
    Target banded(std::make_unique<GSBande>(4));
    Stream stream(5, {&reference, &banded});
    stream.compareEachVsync = false;
    const DisplayRequest request = displayRequest();
    // Before any vertical blank the live memory is shown.
    EXPECT_EQ(banded.backend->readDisplay(&request).pixels, reference.backend->readDisplay(&request).pixels);
    for (int i = 0; i < 40; ++i) {
        const PrimitiveRecord r = stream.primitive();
        stream.all([&](GSRasterBackend& b) { b.drawPrimitive(&r); });
    }
    stream.vsync();
    const DisplayFrame atVsync = reference.backend->readDisplay(&request);
    for (int i = 0; i < 60; ++i) {
        PrimitiveRecord r = stream.primitive();
        r.state.prim.tme = 0;
        stream.all([&](GSRasterBackend& b) { b.drawPrimitive(&r); });
    }
    banded.contents();  // all the later work has been drawn
    EXPECT_EQ(banded.backend->readDisplay(&request).pixels, atVsync.pixels);
    EXPECT_NE(reference.backend->readDisplay(&request).pixels, atVsync.pixels);
}

// Vblank pictures copy only the pages written since their buffer was last filled: frames of
// banded primitives alone, over more vblanks than there are buffers, show what one CPU back end
// shows at each vblank.
TEST(BandedBackEnd, VsyncPicturesOfPrimitiveOnlyFramesMatchTheCpuBackEnd) {
    for (uint32_t workers : {1u, 8u}) {
        Target reference(std::make_unique<GSCpuBackend>());
        Target banded(std::make_unique<GSBande>(workers));
        Stream stream(41 + workers, {&reference, &banded});
        for (int frame = 0; frame < 7; ++frame) {
            for (int i = 0; i < 25; ++i) {
                PrimitiveRecord r = stream.primitive();
                r.state.prim.tme = 0;
                if (r.state.prim.type == 1 || r.state.prim.type == 2) r.state.prim.type = 3;
                stream.all([&](GSRasterBackend& b) { b.drawPrimitive(&r); });
            }
            stream.vsync();  // compares memory and the displayed picture
        }
    }
}

// The vblank picture is copied by all the workers together: frames at the start and at the very
// end of local memory come out as they were at the vblank, while later work changes both.
TEST(BandedBackEnd, TheVsyncPictureHoldsFramesAtBothEndsOfMemory) {
    auto request = [](uint32_t fbp) {
        DisplayRequest r = displayRequest();
        r.dispfb1 = fbp | 10u << 9;
        r.context1Frame = FrameFields{fbp, 10, 0, 0};
        r.context2Frame = r.context1Frame;
        return r;
    };
    const uint32_t lastFrame = 512 - 140;  // 640 x 448 PSMCT32 ends at the last page
    std::mt19937 rng(3);
    auto upload = [&](std::vector<Target*> targets, uint32_t fbp) {
        TransferRegisters r;
        r.dbp = fbp * 32;
        r.dbw = 10;
        r.rrw = 640;
        r.rrh = 448;
        r.xdir = 0;
        std::vector<uint8_t> data(640 * 448 * 4);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        for (Target* t : targets) {
            t->backend->beginTransfer(&r);
            t->backend->writeTransfer(data.data(), static_cast<uint32_t>(data.size()));
        }
    };
    for (uint32_t workers : {1u, 8u}) {
        Target reference(std::make_unique<GSCpuBackend>());
        Target banded(std::make_unique<GSBande>(workers));
        for (uint32_t fbp : {0u, lastFrame}) upload({&reference, &banded}, fbp);
        for (Target* t : {&reference, &banded}) t->backend->onVSync();
        const DisplayRequest first = request(0), last = request(lastFrame);
        const DisplayFrame atVsyncFirst = reference.backend->readDisplay(&first);
        const DisplayFrame atVsyncLast = reference.backend->readDisplay(&last);
        for (uint32_t fbp : {0u, lastFrame}) upload({&banded}, fbp);
        banded.contents();  // the later uploads have landed
        EXPECT_EQ(banded.backend->readDisplay(&first).pixels, atVsyncFirst.pixels) << workers << " worker(s)";
        EXPECT_EQ(banded.backend->readDisplay(&last).pixels, atVsyncLast.pixels) << workers << " worker(s)";
    }
}

// A vblank picture copied while its batch is drawn takes a page only once every band that
// writes it is done: the last band of each row of pages is heavy (full-width sprites, each of
// its own colour), the others light, so that workers finishing the light bands of a page early
// would otherwise copy it before its heavy band is drawn.
TEST(BandedBackEnd, TheVsyncPictureWaitsForEveryBandOfAPage) {
    Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(8));
    const DisplayRequest request = displayRequest();
    for (uint32_t frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<PrimitiveRecord> stream;
        for (uint32_t i = 0; i < 40; ++i)
            for (uint32_t band = 3; band < 56; band += 4) {
                const float y = static_cast<float>(band * 8);
                stream.push_back(flatSprite(0, y, 640, y + 8, 0xFF000000u | (frame * 977 + i * 131 + band) * 0x010305u));
            }
        for (uint32_t band = 0; band < 56; ++band) {
            const float x = static_cast<float>(band * 11 % 600), y = static_cast<float>(band * 8);
            stream.push_back(flatSprite(x, y, x + 8, y + 8, 0xFF00FF00u + frame * 0x10u + band));
        }
        for (Target* t : {&reference, &banded}) {
            for (const PrimitiveRecord& r : stream) t->backend->drawPrimitive(&r);
            t->backend->onVSync();
        }
        banded.contents();  // the vblank has been processed
        EXPECT_EQ(banded.backend->readDisplay(&request).pixels, reference.backend->readDisplay(&request).pixels);
    }
}

TEST(BandedBackEnd, RowsBelow1023AreDrawnLikeTheCpuBackEnd) {
    Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(2));
    for (Target* t : {&reference, &banded}) {
        const PrimitiveRecord across = flatSprite(10, 1000, 30, 1100, 0xFF00FF00u, 2047);
        const PrimitiveRecord below = flatSprite(40, 1030, 50, 1040, 0xFF0000FFu, 2047);
        t->backend->drawPrimitive(&across);
        t->backend->drawPrimitive(&below);
    }
    EXPECT_EQ(banded.backend->readPixel(0x00, 0, 10, 20, 1050), 0xFF00FF00u);
    EXPECT_EQ(banded.backend->readPixel(0x00, 0, 10, 45, 1035), 0xFF0000FFu);
    EXPECT_EQ(banded.contents(), reference.contents());
}

// Bands that hold many entries of a batch, up to a full batch in one band: two full batches and
// a part of one, of narrow overlapping sprites in the rows of one band, every other one reaching
// into the next band, whose last entries fill a part of a cache line.
TEST(BandedBackEnd, BandsFullOfEntriesDrawInOrderLikeTheCpuBackEnd) {
    std::vector<PrimitiveRecord> stream;
    for (uint32_t i = 0; i < 2 * kGsBandeBatchPrimitives + 552; ++i) {
        const float x = static_cast<float>(i * 7 % 600), bottom = i % 2 ? 12.0f : 7.0f;
        stream.push_back(flatSprite(x, 1, x + 20, bottom, 0xFF000000u | i * 0x010203u));
    }
    for (uint32_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(workers));
        for (Target* t : {&reference, &banded})
            for (const PrimitiveRecord& r : stream) t->backend->drawPrimitive(&r);
        EXPECT_EQ(banded.contents(), reference.contents());
    }
}

// Triangles are set up once when queued; a degenerate one (no area) is dropped there, between
// ordinary ones across several bands, with and without a drawing offset. The stream is queued
// again after a full turn of the primitive ring (small triangles over the same rows), where a
// degenerate triangle lands on the place of an earlier ordinary one.
TEST(BandedBackEnd, TrianglesSetUpOnceDrawLikeTheCpuBackEndAroundDegenerateOnes) {
    auto triangle = [](float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour, bool offset) {
        PrimitiveRecord r = flatSprite(0, 0, 0, 0, colour);
        r.vertexCount = 3;
        r.state.prim.type = 3;
        r.state.prim.iip = 1;
        const float o = offset ? 100.0f : 0.0f;
        r.state.context.ofx = r.state.context.ofy = offset ? 16 * 100 : 0;
        const float xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
        for (int i = 0; i < 3; ++i) {
            r.vertices[i].x = xy[i][0] + o;
            r.vertices[i].y = xy[i][1] + o;
            r.vertices[i].rgba = colour + 0x00100000u * static_cast<uint32_t>(i);
        }
        return r;
    };
    std::vector<PrimitiveRecord> stream;
    for (bool offset : {false, true}) {
        stream.push_back(triangle(5, 3, 60.5f, 20, 12, 70.25f, 0xFF2040C0u, offset));
        stream.push_back(triangle(10, 10, 30, 30, 50, 50, 0xFF0000FFu, offset));       // collinear
        stream.push_back(triangle(20, 40, 20, 40, 20, 40, 0xFF00FF00u, offset));       // one point
        stream.push_back(triangle(300, 5, 250.5f, 90, 340, 60, 0xFFC02040u, offset));
        stream.push_back(triangle(0, 0, 639, 0.0001f, 300, 0, 0xFFFFFFFFu, offset));  // no area
    }
    const std::vector<PrimitiveRecord> once = stream;
    for (uint32_t i = 0; i < 65536; ++i) {
        const float x = static_cast<float>(i * 7 % 600), y = static_cast<float>(8 + i % 50);
        stream.push_back(triangle(x, y, x + 3, y, x, y + 3, 0xFF000000u | i, false));
    }
    stream.insert(stream.end(), once.begin(), once.end());
    Target reference(std::make_unique<GSCpuBackend>());
    for (const PrimitiveRecord& r : stream) reference.backend->drawPrimitive(&r);
    for (uint32_t workers : {1u, 8u}) {
        Target banded(std::make_unique<GSBande>(workers));
        for (const PrimitiveRecord& r : stream) banded.backend->drawPrimitive(&r);
        EXPECT_NE(banded.backend->readPixel(0x00, 0, 10, 20, 20), 0u) << workers;  // the first triangle drew
        EXPECT_EQ(banded.contents(), reference.contents()) << workers << " worker(s)";
    }
}

// 9,000 primitives, each with its own draw state and each culled by the scissor, used to fill
// the draw-state ring with no batch ever closed: the producer waited for ever.
TEST(BandedBackEnd, CulledPrimitivesWithNewDrawStatesDoNotStallTheProducer) {
    auto bande = std::make_unique<GSBande>(2);
    GSBande* b = bande.get();
    Target target(std::move(bande));
    const PrimitiveRecord visible = flatSprite(0, 0, 8, 8, 0xFFFFFFFFu);
    b->drawPrimitive(&visible);
    ASSERT_EQ(b->readPixel(0x00, 0, 10, 4, 4), 0xFFFFFFFFu);  // workers running, no batch open
    auto done = std::async(std::launch::async, [&] {
        for (uint32_t i = 0; i < 9000; ++i) {
            PrimitiveRecord r = flatSprite(600, 10, 620, 20, i);
            r.state.context.scax1 = 100;
            r.state.context.alpha = i;  // a new draw state every time
            b->drawPrimitive(&r);
        }
        const PrimitiveRecord last = flatSprite(8, 0, 16, 8, 0xFF123456u);
        b->drawPrimitive(&last);
        return b->readPixel(0x00, 0, 10, 10, 4);
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the producer is stuck";
        std::_Exit(1);
    }
    EXPECT_EQ(done.get(), 0xFF123456u);
}

size_t threadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(BandedBackEnd, ReplacingTheBackEndJoinsEveryWorkerAndKeepsTheDrawing) {
    // ThreadSanitizer starts a thread of its own with the process's first one.
    std::thread([] {}).join();
    const size_t before = threadCount();
    std::vector<uint8_t> memory(kGsMemoryBytes, 0);
    GsPrivilegedBlock block;
    {
        auto bande = std::make_unique<GSBande>(8);
        GSBande* b = bande.get();
        GsState gs;
        gs.replaceBackend(std::move(bande));
        gs.attach(memory.data(), kGsMemoryBytes, &block);
        const PrimitiveRecord r = flatSprite(0, 0, 64, 64, 0xFFABCDEFu);
        b->drawPrimitive(&r);
        EXPECT_EQ(b->runningWorkers(), 8u);
        EXPECT_EQ(threadCount(), before + 8);
        gs.replaceBackend(std::make_unique<GSCpuBackend>());
        EXPECT_EQ(threadCount(), before);
        EXPECT_EQ(gs.readPixel(0x00, 0, 10, 63, 63), 0xFFABCDEFu);
    }
    // A banded back end destroyed with work still queued draws it first.
    {
        Target t(std::make_unique<GSBande>(3));
        for (int i = 0; i < 200; ++i) {
            const PrimitiveRecord r = flatSprite(0, static_cast<float>(i), 640, static_cast<float>(i + 1), i);
            t.backend->drawPrimitive(&r);
        }
        t.backend.reset();
        EXPECT_EQ(gsReadPixel(0x00)(t.memory.data(), 0, 10, 5, 199), 199u);
    }
    EXPECT_EQ(threadCount(), before);
}

void failOnVsync(uint32_t kind) {
    if (kind == 8) throw std::runtime_error("snapshot failed");
}

TEST(BandedBackEnd, AWorkerFailureIsReportedAndTheDrawingMovesToTheCaller) {
    Target reference(std::make_unique<GSCpuBackend>());
    auto bande = std::make_unique<GSBande>(4);
    GSBande* b = bande.get();
    Target banded(std::move(bande));
    Stream stream(11, {&reference, &banded});
    stream.compareEachVsync = false;
    testing::internal::CaptureStderr();
    gs_bande_detail::commandHook.store(failOnVsync);
    stream.run(120);
    gs_bande_detail::commandHook.store(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("band worker failed: snapshot failed"), std::string::npos) << err;
    EXPECT_TRUE(b->drawingOnCaller());
    EXPECT_EQ(b->runningWorkers(), 0u);
    stream.compareMemory();
}

TEST(BandedBackEnd, WorkerCountFollowsGvrGsthread) {
    const struct {
        const char* value;
        uint32_t workers;
    } cases[] = {{"0", 1}, {"-3", 1}, {"1", 1}, {"3", 3}, {"8", 8}, {"20", 8}};
    for (const auto& c : cases) {
        setenv("GVR_GSTHREAD", c.value, 1);
        EXPECT_EQ(gsBandeDefaultWorkers(), c.workers) << c.value;
    }
    unsetenv("GVR_GSTHREAD");
    EXPECT_GE(gsBandeDefaultWorkers(), 1u);
    EXPECT_LE(gsBandeDefaultWorkers(), 6u);
}

}  // namespace

namespace {

// What closes the open batch: pairs of operations and whether the second closes it.
struct HazardCase {
    const char* name;
    void (*first)(GSRasterBackend&);
    void (*second)(GSRasterBackend&);
    bool closes;
};

PrimitiveRecord spriteInto(uint32_t fbp, uint8_t fpsm, uint32_t fbmsk, float y0, float y1) {
    PrimitiveRecord r = flatSprite(0, y0, 64, y1, 0x80808080u);
    r.state.context.fbp = fbp;
    r.state.context.fbw = 1;
    r.state.context.fpsm = fpsm;
    r.state.context.fbmsk = fbmsk;
    return r;
}

void draw(GSRasterBackend& b, const PrimitiveRecord& r) { b.drawPrimitive(&r); }

PrimitiveRecord texturedFrom(uint32_t tbp0, uint8_t tpsm) {
    PrimitiveRecord r = flatSprite(0, 0, 16, 16, 0x80808080u);
    r.state.context.fbp = 200;
    r.state.prim.tme = 1;
    r.state.prim.fst = 1;
    r.state.context.tex0.tbp0 = tbp0;
    r.state.context.tex0.tbw = 1;
    r.state.context.tex0.tpsm = tpsm;
    r.state.context.tex0.tw = r.state.context.tex0.th = 4;
    r.state.texWidth = r.state.texHeight = 16;
    r.vertices[1].u = r.vertices[1].v = 16 * 16;
    return r;
}

void uploadInto(GSRasterBackend& b, uint32_t page) {
    TransferRegisters r;
    r.dbp = page * 32;
    r.dbw = 1;
    r.rrw = r.rrh = 8;
    r.xdir = 0;
    b.beginTransfer(&r);
}

const HazardCase kHazards[] = {
    {"one page as PSMCT16 and then as PSMCT32", [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x02, 0, 0, 8)); },
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 0, 8)); }, true},
    {"PSMCT24 after PSMCT32 on the same rows", [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 0, 8)); },
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x01, 0, 0, 8)); }, false},
    // Pixel writes rewrite whole words: the high-byte frame write and a Z24 write of other rows
    // of the same page must not run in parallel.
    {"a high-byte frame write and a Z24 write of one page in two layouts",
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0x00FFFFFFu, 0, 8)); },
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(11, 0x00, 0, 0, 8);
         r.state.context.zbp = 10;
         r.state.context.zpsm = 0x31;
         r.state.context.zmsk = 0;
         r.vertices[0].y = 16;
         r.vertices[1].y = 24;
         draw(b, r);
     },
     true},
    {"PSMT8H from the high byte after a low-only write",
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0xFF000000u, 0, 8)); },
     [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x1B)); }, false},
    {"a texture read of a page the batch draws",
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 0, 8)); },
     [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x00)); }, true},
    {"a Z test with ZMSK=1 reading a page the batch draws in another layout",
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 0, 8)); },
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(11, 0x00, 0, 0, 8);
         r.state.context.zbp = 10;
         r.state.context.zmsk = 1;
         r.state.context.test = uint64_t{1} << 16 | uint64_t{2} << 17;
         r.vertices[0].y = 16;
         r.vertices[1].y = 24;
         draw(b, r);
     },
     true},
    // Its own frame and Z rows of one page would fall into different bands.
    {"a primitive whose frame and Z share a page", [](GSRasterBackend& b) { draw(b, spriteInto(20, 0x00, 0, 0, 8)); },
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);
         r.state.context.zbp = 10;
         r.state.context.zpsm = 0x32;
         r.state.context.zmsk = 0;
         draw(b, r);
     },
     true},
    {"a CLUT load from a page the batch draws", [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 0, 8)); },
     [](GSRasterBackend& b) {
         Tex0Fields t;
         t.tpsm = 0x13;
         t.cbp = 10 * 32;
         t.cld = 1;
         TexclutFields tc;
         b.loadClut(&t, &tc);
     },
     true},
    // Footprints are page rectangles: every page row and column of one must count, not only
    // the first.
    {"a texture read across a page row edge, into the lower row the batch draws",
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 32, 40)); },  // page 11
     [](GSRasterBackend& b) {
         PrimitiveRecord r = texturedFrom(10 * 32, 0x00);  // pages 10 and 11: rows 0 to 39
         r.state.context.tex0.tw = r.state.context.tex0.th = 6;
         r.state.texWidth = r.state.texHeight = 64;
         r.vertices[1].x = 40;
         r.vertices[1].y = 40;
         r.vertices[1].u = r.vertices[1].v = 40 * 16;
         draw(b, r);
     },
     true},
    {"a frame write across a page column edge, onto the right page the batch samples",
     [](GSRasterBackend& b) { draw(b, texturedFrom(11 * 32, 0x00)); },
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);  // pages 10 and 11: columns 0 to 79
         r.state.context.fbw = 2;
         r.vertices[1].x = 80;
         draw(b, r);
     },
     true},
    // A run of one draw state enters each page once; a page met again from another page row
    // (columns past the buffer's width reach the next row's pages) has another layout.
    {"a run of one state reaching a page again from the next page row",
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);  // page 11 from page row 0
         r.vertices[0].x = 64;
         r.vertices[1].x = 72;
         draw(b, r);
     },
     [](GSRasterBackend& b) { draw(b, spriteInto(10, 0x00, 0, 32, 40)); },  // page 11 from page row 1
     true},
    // A new draw state enters its pages afresh, in its own layout.
    {"one page as PSMCT16 and then as PSMCT32, each within the buffer's width",
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x02, 0, 0, 8);
         r.state.context.scax1 = 63;
         draw(b, r);
     },
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);
         r.state.context.scax1 = 63;
         draw(b, r);
     },
     true},
    // A closed batch takes its pages with it: the run's next primitive enters them afresh.
    {"a texture read of a page the run drew again after a batch closed",
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);
         r.state.context.scax1 = 63;  // within the buffer's width: each page has one layout
         draw(b, r);
         DrawContext elsewhere = spriteInto(40, 0x00, 0, 0, 8).state.context;
         b.fillRect(&elsewhere, 0);
         draw(b, r);
     },
     [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x00)); },
     true},
    // A run of one state enters the pages of each primitive that reaches new ones, not only the first's.
    {"a texture read of a page the run's second primitive reached",
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);  // page 10
         r.state.context.scax1 = 63;
         draw(b, r);
         r.vertices[0].y = 32;  // page 11
         r.vertices[1].y = 40;
         draw(b, r);
     },
     [](GSRasterBackend& b) { draw(b, texturedFrom(11 * 32, 0x00)); },
     true},
    {"the same after the run had entered every page of its scissor",
     [](GSRasterBackend& b) {
         PrimitiveRecord r = spriteInto(10, 0x00, 0, 0, 8);
         r.state.context.scax1 = 63;
         r.state.context.scay1 = 31;  // the scissor is page 10
         draw(b, r);
         DrawContext elsewhere = spriteInto(40, 0x00, 0, 0, 8).state.context;
         b.fillRect(&elsewhere, 0);
         draw(b, r);
     },
     [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x00)); },
     true},
    {"an upload into a page the batch samples", [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x00)); },
     [](GSRasterBackend& b) { uploadInto(b, 10); },
     true},
    {"an upload elsewhere", [](GSRasterBackend& b) { draw(b, texturedFrom(10 * 32, 0x00)); },
     [](GSRasterBackend& b) { uploadInto(b, 40); },
     false},
};

TEST(BandedBackEnd, BatchesCloseExactlyWhereOrderWouldShow) {
    for (const HazardCase& c : kHazards) {
        auto owned = std::make_unique<GSBande>(2);
        GSBande* b = owned.get();
        Target t(std::move(owned));
        c.first(*b);
        const uint64_t before = b->batchesClosed();
        c.second(*b);
        EXPECT_EQ(b->batchesClosed() - before, c.closes ? 1u : 0u) << c.name;
    }
}

}  // namespace

namespace {

// Bands drawn while their batch is still being filled, then a CLUT load and an upload joining
// that batch, and primitives that use them: the later primitives must wait for both, the
// earlier ones keep their order in each band.
void fillWhileDrawing(GSRasterBackend& b, bool banded) {
    // Overlapping sprites, several to a band, a colour each.
    for (int i = 0; i < 48; ++i) {
        const float x = static_cast<float>(i % 12) * 20, y = static_cast<float>(i / 12) * 12;
        const PrimitiveRecord r = flatSprite(x, y, x + 40, y + 20, 0x80000000u | static_cast<uint32_t>(i) * 0x050301u);
        b.drawPrimitive(&r);
    }
    if (banded) {
        // The workers draw the queued bands before the batch is closed.
        GSBande& bande = static_cast<GSBande&>(b);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (bande.earlyBandDraws() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_GT(bande.earlyBandDraws(), 0u);
    }
    Tex0Fields t;
    t.tbp0 = 300 * 32;
    t.tbw = 1;
    t.tpsm = 0x13;
    t.tw = t.th = 5;
    t.cbp = 360 * 32;
    t.cld = 1;
    TexclutFields tc;
    b.loadClut(&t, &tc);
    TransferRegisters up;
    up.dbp = 300 * 32;
    up.dbw = 2;
    up.dpsm = 0x13;
    up.rrw = up.rrh = 32;
    up.xdir = 0;
    std::vector<uint8_t> texels(32 * 32);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + i / 32);
    b.beginTransfer(&up);
    b.writeTransfer(texels.data(), static_cast<uint32_t>(texels.size()));
    for (int i = 0; i < 24; ++i) {
        const float x = static_cast<float>(i % 8) * 30, y = static_cast<float>(i / 8) * 14 + 4;
        PrimitiveRecord r = flatSprite(x, y, x + 32, y + 32, 0x80808080u);
        r.state.prim.tme = 1;
        r.state.prim.fst = 1;
        r.state.context.tex0 = t;
        r.state.texWidth = r.state.texHeight = 32;
        r.vertices[1].u = r.vertices[1].v = 32 * 16;
        b.drawPrimitive(&r);
        const PrimitiveRecord flat = flatSprite(x + 8, y + 8, x + 16, y + 24, 0x80102030u + static_cast<uint32_t>(i));
        b.drawPrimitive(&flat);
    }
}

TEST(BandedBackEnd, BandsDrawnEarlyKeepTheOrderOfItemsThatJoinTheirBatch) {
    for (uint32_t workers : {1u, 8u}) {
        Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(workers));
        for (Target* target : {&reference, &banded}) {
            // The palette, uploaded and drained before the batch begins.
            std::vector<uint8_t> palette(256 * 4);
            for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 13);
            TransferRegisters r;
            r.dbp = 360 * 32;
            r.dbw = 1;
            r.rrw = r.rrh = 16;
            r.xdir = 0;
            target->backend->beginTransfer(&r);
            target->backend->writeTransfer(palette.data(), static_cast<uint32_t>(palette.size()));
            target->backend->readPixel(0x00, 0, 10, 0, 0);
            fillWhileDrawing(*target->backend, target == &banded);
        }
        EXPECT_TRUE(reference.contents() == banded.contents()) << workers << " worker(s)";
    }
}

// The batch after one closed only because it was full may be drawn while that one is: not
// where one of its primitives would have closed the full batch. Each case holds a full batch
// of slow work in the rows of one band, then a primitive that meets nothing of it, then
// primitives that meet its band's work: they draw over it in the same band, or, in a band the
// full batch does not use, sample the pages it writes, write the pages it samples, or write its
// pages in another page row.
TEST(BandedBackEnd, TheBatchAfterAFullOneWaitsWhereItMeetsThatOne) {
    auto textured = [](PrimitiveRecord r, uint32_t texturePage, float v0) {
        r.state.prim.tme = 1;
        r.state.prim.fst = 1;
        Tex0Fields& t = r.state.context.tex0;
        t.tbp0 = texturePage * 32;
        t.tbw = 10;
        t.tw = 10;
        t.th = 9;
        r.state.texWidth = 1024;
        r.state.texHeight = 512;
        r.vertices[0].rgba = r.vertices[1].rgba = 0x80808080u;
        r.vertices[0].u = 0;
        r.vertices[1].u = 640 * 16;
        r.vertices[0].v = static_cast<uint16_t>(v0 * 16);
        r.vertices[1].v = static_cast<uint16_t>((v0 + 8) * 16);
        return r;
    };
    auto at = [](PrimitiveRecord r, uint32_t framePage) {
        r.state.context.fbp = framePage;
        return r;
    };
    enum Meeting { kSameBand, kSamplesItsWrites, kWritesItsSamples, kOtherPageRow };
    for (Meeting meeting : {kSameBand, kSamplesItsWrites, kWritesItsSamples, kOtherPageRow}) {
        std::vector<PrimitiveRecord> stream;
        for (uint32_t i = 0; i < kGsBandeBatchPrimitives; ++i) {
            const uint32_t colour = 0xFF000000u | i * 0x010305u;
            if (meeting == kSameBand || meeting == kSamplesItsWrites) stream.push_back(flatSprite(0, 0, 640, 8, colour));
            // Texture rows 16 to 23 of page 200 are window rows 400 to 407 of a frame at page 80.
            if (meeting == kWritesItsSamples) stream.push_back(textured(flatSprite(0, 0, 640, 8, colour), 200, 16));
            if (meeting == kOtherPageRow) stream.push_back(at(flatSprite(0, 16, 640, 24, colour), 200));
        }
        stream.push_back(flatSprite(0, 300, 8, 308, 0xFF123456u));
        for (uint32_t i = 0; i < 64; ++i) {
            const PrimitiveRecord late = flatSprite(static_cast<float>(i), 400, 640, 408, 0xFF00FF00u + i);
            if (meeting == kSameBand) stream.push_back(flatSprite(static_cast<float>(i), 0, 640, 8, 0xFF00FF00u + i));
            else stream.push_back(meeting == kSamplesItsWrites ? textured(late, 0, 0) : at(late, 80));
        }
        for (uint32_t workers : {2u, 8u}) {
            Target reference(std::make_unique<GSCpuBackend>()), banded(std::make_unique<GSBande>(workers));
            for (Target* t : {&reference, &banded})
                for (const PrimitiveRecord& r : stream) t->backend->drawPrimitive(&r);
            EXPECT_TRUE(reference.contents() == banded.contents()) << "case " << meeting << ", " << workers << " workers";
        }
    }
}

// The home bands split the frame's estimated work by the workers' speeds: a worker at half the
// others' speed gets about half their work, equal speeds the even split, and nothing to split
// (no work, one worker, no speeds) gives 0, which keeps the last split.
TEST(BandedHomes, SplitTheFramesWorkByTheWorkersSpeeds) {
    uint64_t weights[128] = {};
    for (int b = 0; b < 56; ++b) weights[b] = 100;  // a 448-row frame of even work
    auto ends = [&](const std::vector<double>& shares) {
        std::vector<uint32_t> out;
        const uint64_t packed =
            gs_bande_detail::homeBandEnds(weights, 128, shares.data(), static_cast<uint32_t>(shares.size()));
        for (size_t w = 0; w < shares.size() && packed != 0; ++w) out.push_back(static_cast<uint32_t>(packed >> (8 * w)) & 0xFF);
        return out;
    };
    EXPECT_EQ(ends({1, 1, 1, 1, 1, 1, 1, 1}), (std::vector<uint32_t>{7, 14, 21, 28, 35, 42, 49, 128}));
    // 0.5 of 7.5: 3.7 bands, closer to 4 than to 3; then 1 more share each (7.47 bands).
    EXPECT_EQ(ends({0.5, 1, 1, 1, 1, 1, 1, 1}), (std::vector<uint32_t>{4, 11, 19, 26, 34, 41, 49, 128}));
    EXPECT_EQ(ends({2, 1}), (std::vector<uint32_t>{37, 128}));
    EXPECT_TRUE(ends({1}).empty());
    EXPECT_TRUE(ends({0, 0, 0}).empty());
    std::fill(std::begin(weights), std::end(weights), 0);
    EXPECT_TRUE(ends({1, 1}).empty());
}

}  // namespace
