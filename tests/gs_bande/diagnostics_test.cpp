// The banded back end's diagnostics: its process-wide counters, the F3 frame dump, the state runs
// of GVR_GSDUMP and the class statistics of GVR_GSCLASSI, each written once, by the thread the
// output belongs to, although the queued work re-enters a CPU back end that has the same hooks.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bande_fixtures.h"
#include "gs/banded_backend.h"
#include "gs/cpu_backend.h"
#include "gs/gs_diagnostics.h"
#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

constexpr uint32_t kWritePixel = 7, kVSync = 8;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

PrimitiveRecord triangle(float x, float y, float size) {
    PrimitiveRecord r = flatSprite(0, 0, 0, 0, 0xFF336699u);
    r.vertexCount = 3;
    r.state.prim.type = 3;
    r.vertices[0].x = x;
    r.vertices[0].y = y;
    r.vertices[1].x = x + size;
    r.vertices[1].y = y;
    r.vertices[2].x = x;
    r.vertices[2].y = y + size;
    return r;
}

uint64_t sum(const std::atomic<uint64_t> (&counters)[8]) {
    uint64_t total = 0;
    for (const auto& c : counters) total += c.load();
    return total;
}

// One worker, so that it takes part in every batch and stores its pixel count before the batch
// retires.
TEST(BandedStatistics, CountTheQueuedWorkAndTheWaits) {
    GsBandeStatistics& s = gsBandeStatistics;
    auto owned = std::make_unique<GSBande>(1);
    GSBande* b = owned.get();
    Target t(std::move(owned));
    const uint64_t drawn = s.drawnPrimitiveCount, closes = s.batchCloseCount, drains = s.drainCount;
    const uint64_t pixels = s.commandCount[kWritePixel], vsyncs = s.commandCount[kVSync];
    PrimitiveRecord empty = flatSprite(0, 0, 8, 8, 1);
    empty.vertexCount = 0;
    b->drawPrimitive(&empty);
    const PrimitiveRecord tri = triangle(10, 10, 40);
    b->drawPrimitive(&tri);
    b->writePixel(0x00, 0, 10, 1, 1, 5);
    b->onVSync();
    EXPECT_EQ(b->readPixel(0x00, 0, 10, 1, 1), 5u);
    EXPECT_EQ(s.drawnPrimitiveCount - drawn, 1u);  // not the record without vertices
    EXPECT_EQ(s.commandCount[kWritePixel] - pixels, 1u);
    EXPECT_EQ(s.commandCount[kVSync] - vsyncs, 1u);
    EXPECT_EQ(s.drainCount - drains, 1u);
    EXPECT_EQ(s.batchCloseCount - closes, b->batchesClosed());
    // The worker's running pixel count, by the triangle's rule (each row's candidate span).
    GSCpuBackend alone;
    std::vector<uint8_t> memory(kGsMemoryBytes);
    alone.attachMemory(memory.data(), kGsMemoryBytes);
    const std::unique_ptr<DrawSetup> setup = alone.createDrawSetup();
    alone.rasterizePrimitive(&tri.state, tri.vertices, 0, setup.get(), 0, 0x100000, alone.clut(), 0, nullptr);
    ASSERT_GT(setup->pixelCount, 0u);
    EXPECT_EQ(s.workerPixels[0], setup->pixelCount);
    b->drawPrimitive(&tri);
    b->readPixel(0x00, 0, 10, 1, 1);
    EXPECT_EQ(s.workerPixels[0], 2 * setup->pixelCount);

    // A slow worker: the drain and the fourth vblank in a row wait for it.
    gs_bande_detail::commandHook.store([](uint32_t kind) {
        if (kind == kWritePixel || kind == kVSync) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    const uint64_t producerWait = s.producerWaitMicros, vsyncWait = s.vsyncWaitMicros;
    const uint64_t idle = sum(s.workerIdleMicros), barrier = sum(s.workerBarrierMicros);
    b->writePixel(0x00, 0, 10, 2, 2, 6);
    b->readPixel(0x00, 0, 10, 2, 2);
    EXPECT_GE(s.producerWaitMicros - producerWait, 10000u);
    for (int i = 0; i < 4; ++i) b->onVSync();
    EXPECT_GE(s.vsyncWaitMicros - vsyncWait, 10000u);
    b->readPixel(0x00, 0, 10, 2, 2);
    gs_bande_detail::commandHook.store(nullptr);
    EXPECT_GE(s.commandMicros[kVSync], 4 * 10000u);
    EXPECT_GE(sum(s.workerBarrierMicros) - barrier, 5 * 10000u);  // the epilogues ran the slow commands
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b->writePixel(0x00, 0, 10, 3, 3, 7);
    b->readPixel(0x00, 0, 10, 3, 3);
    EXPECT_GE(sum(s.workerIdleMicros) - idle, 5000u);  // the worker waited for this last work
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The request waits for the workers; then every primitive gets one "P" line, written by the
// producer, lines included (they are drawn by a worker through the CPU back end's own hook).
TEST(BandedDiagnostics, F3DumpHoldsEachPrimitiveOnce) {
    const gvr_test::WorkFolder dir("bande_f3");
    setenv("GVR_FOTO", (dir / "shot").string().c_str(), 1);
    Target t(std::make_unique<GSBande>(4));
    GSRasterBackend& b = *t.backend;
    testing::internal::CaptureStdout();
    requestGsFrameDump();
    b.onVSync();
    EXPECT_EQ(frameDumpOpen.load(), 0);  // no worker yet
    const PrimitiveRecord first = flatSprite(0, 0, 4, 4, 1);
    b.drawPrimitive(&first);
    b.onVSync();
    EXPECT_EQ(frameDumpOpen.load(), 1);
    PrimitiveRecord line = flatSprite(0, 20, 30, 40, 2);
    line.state.prim.type = 1;
    const PrimitiveRecord tri = triangle(50, 50, 30);
    for (const PrimitiveRecord* r : {&first, static_cast<const PrimitiveRecord*>(&line), &tri}) b.drawPrimitive(r);
    for (int i = 0; i < 4; ++i) b.onVSync();
    b.readPixel(0x00, 0, 10, 0, 0);
    testing::internal::GetCapturedStdout();
    unsetenv("GVR_FOTO");
    EXPECT_EQ(frameDumpOpen.load(), 0);
    const std::string dump = readFile(dir / "shot_gs1.txt");
    EXPECT_EQ(occurrences(dump, "P t6 "), 1u) << dump;
    EXPECT_EQ(occurrences(dump, "P t1 "), 1u) << dump;
    EXPECT_EQ(occurrences(dump, "P t3 "), 1u) << dump;
    EXPECT_EQ(occurrences(dump, "V\n"), 4u) << dump;
}

// GVR_GSDUMP and GVR_GSCLASSI are read once per process: this case runs as a child.
TEST(BandedStateRunChild, RunsMarkersAndTheClassReportOfTheWorkers) {
    if (std::getenv("GVR_GSDUMP") == nullptr) GTEST_SKIP() << "runs as the child of BandedStateRuns";
    Target t(std::make_unique<GSBande>(4));
    GSRasterBackend& b = *t.backend;
    testing::internal::CaptureStdout();
    const PrimitiveRecord start = flatSprite(600, 400, 602, 402, 1);
    b.drawPrimitive(&start);  // the workers start
    b.onVSync();              // vblank 1: the window opens
    for (int i = 0; i < 5; ++i) {
        const PrimitiveRecord r = flatSprite(static_cast<float>(i), 0, static_cast<float>(i + 2), 3, 7);
        b.drawPrimitive(&r);
    }
    Tex0Fields clut;
    clut.tpsm = 0x13;
    clut.cbp = 0x200;
    clut.cld = 1;
    TexclutFields texclut;
    b.loadClut(&clut, &texclut);
    for (int i = 0; i < 5; ++i) {
        const PrimitiveRecord r = flatSprite(static_cast<float>(i), 0, static_cast<float>(i + 2), 3, 7);
        b.drawPrimitive(&r);
    }
    b.texFlush();
    PrimitiveRecord line = flatSprite(0, 20, 30, 40, 2);
    line.state.prim.type = 1;
    b.drawPrimitive(&line);  // no run: lines are not drawn in bands
    // A sprite sampling its own frame two texels away.
    PrimitiveRecord feedback = flatSprite(0, 0, 16, 16, 0x80808080u);
    DrawState& s = feedback.state;
    s.prim.tme = s.prim.fst = 1;
    s.context.tex0.tbw = 10;
    s.context.tex0.tw = s.context.tex0.th = 10;
    s.texWidth = s.texHeight = 1024;
    feedback.vertices[0].u = feedback.vertices[0].v = 2 * 16;
    feedback.vertices[1].u = feedback.vertices[1].v = 18 * 16;
    b.drawPrimitive(&feedback);
    b.onVSync();  // the window closes
    for (int i = 0; i < 254; ++i) b.onVSync();
    b.readPixel(0x00, 0, 10, 0, 0);  // the 256th vblank's epilogue has printed the report
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, "[gsd] INIZIO vb=1\n"), 1u) << out;
    const size_t first = out.find(" n=5 via=B xy=0,0-6,3");
    const size_t marker = out.find("[gsd] -- clut 200 1\n");
    const size_t second = out.find(" n=5 via=B xy=0,0-6,3", first + 1);
    const size_t flush = out.find("[gsd] -- texflush 0 0\n");
    const size_t fed = out.find(" n=1 via=F xy=0,0-16,16 uv=2.0,2.0-18.0,18.0");
    const size_t end = out.find("[gsd] FINE\n");
    EXPECT_LT(first, marker) << out;
    EXPECT_LT(marker, second) << out;
    EXPECT_LT(second, flush) << out;
    EXPECT_LT(flush, fed) << out;
    EXPECT_LT(fed, end) << out;
    EXPECT_NE(end, std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "[gsd] -- "), 2u) << out;
    EXPECT_EQ(occurrences(out, "[cla] totale Gcicli"), 1u) << out;
    EXPECT_NE(out.find("% t6 tme0 abe0 lin0 foto0 ztst1 zm1 tpsm00 fpsm00 prim(k)=0"), std::string::npos) << out;
    EXPECT_NE(out.find("[seg] bande 1: segmenti/vb"), std::string::npos) << out;
    EXPECT_NE(out.find("[seg] bande 0: segmenti/vb"), std::string::npos) << out;
}

TEST(BandedStateRuns, RunInAChildWithTheirSwitches) {
    const gvr_test::WorkFolder dir("bande_runs");
    const auto r = testing_support::runProgram("/proc/self/exe", {"--gtest_filter=BandedStateRunChild.*"},
                                               {{"GVR_GSDUMP", "1"}, {"GVR_GSCLASSI", "1"}}, dir, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
