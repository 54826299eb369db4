/*
 * Gathers debugging output from a software GS renderer: a text dump of primitives for four frames,
 * a log of consecutive draws sharing one state during one chosen vblank, and cost statistics per
 * drawing class. The vsync call drives all three, opening and closing the dumps and printing the
 * statistics after every 256 counted vsyncs. Between vsyncs the drawing code feeds in primitives,
 * batches and cycle counts. The dump state is plain unlocked data, so those calls must be
 * serialised. Worker threads may add class statistics in parallel because each worker number
 * selects its own table.
 */
#include "gs/gs_diagnostics.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// Set to 1 by the request and swapped back to 0 at the next vsync, so several requests within one
// frame start a single dump.
std::atomic<uint8_t> frameDumpRequested{0};
// Mirrors whether frameDumpFile is open, so other threads can test it without touching the file
// pointer itself.
std::atomic<uint8_t> frameDumpOpen{0};
std::atomic<uint8_t> stateRunOpen{0};

namespace {

// A depth rather than a flag, so nested mutes on one thread end only with the outermost one.
thread_local int muteDepth = 0;
bool muted() { return muteDepth != 0; }

// Frame dump state: touched from the serialised GS calls (draws, vsync) only.
FILE* frameDumpFile = nullptr;
int32_t frameDumpFramesLeft = 0;
uint64_t frameDumpCounter = 0;

// State-run dump state (GVR_GSDUMP).
struct StateRun {
    // Read once, when stateRun() first builds its static object; changing the environment
    // afterwards has no effect.
    const char* text = std::getenv("GVR_GSDUMP");
    int32_t target = -1;
    uint32_t vblank = 0;
    bool active = false;
    char runText[401] = {};
    char runLetter = '?';
    uint64_t runCount = 0;
    float xy[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    float uv[4] = {1e9f, 1e9f, -1e9f, -1e9f};
};
StateRun& stateRun() {
    static StateRun s;
    return s;
}

// The boxes start inverted, minimum above maximum, so the first vertex replaces both ends without
// a special case.
void emptyBoxes(StateRun& s) {
    s.xy[0] = s.xy[1] = s.uv[0] = s.uv[1] = 1e9f;
    s.xy[2] = s.xy[3] = s.uv[2] = s.uv[3] = -1e9f;
}

// Prints the run collected so far, if it holds any draws, and zeroes only the count; the state
// text stays for the next comparison.
void printPendingRun() {
    StateRun& s = stateRun();
    if (s.runCount > 0)
        std::printf("[gsd] %s n=%llu via=%c xy=%.0f,%.0f-%.0f,%.0f uv=%.1f,%.1f-%.1f,%.1f\n", s.runText,
                    static_cast<unsigned long long>(s.runCount), s.runLetter, s.xy[0], s.xy[1], s.xy[2], s.xy[3],
                    s.uv[0], s.uv[1], s.uv[2], s.uv[3]);
    s.runCount = 0;
}

// Class statistics (GVR_GSCLASSI).
struct ClassStats {
    uint32_t key = 0;
    uint64_t primitives = 0, pixels = 0, cycles = 0;
};
struct SegmentStats {
    uint64_t segments = 0, micros = 0, primitives = 0, closeMicros = 0;
};
const bool classOn = std::getenv("GVR_GSCLASSI") != nullptr;
// One table per worker, sized on first use. Nothing locks them, so workers must be idle while
// classReport merges and clears them.
std::vector<ClassStats> classTables[8];
SegmentStats segmentBuckets[6];
uint8_t vblankReportCounter = 0;
std::chrono::steady_clock::time_point lastEpilogueTime;
bool epilogueTimeTaken = false;
uint32_t lastPrimitiveCounter = 0;
// Same order as the bucket index chosen in noteBatchStatistics; zero bands comes last, at index 5.
constexpr const char* kBucketNames[6] = {"1", "2-3", "4-7", "8-15", "16+", "0"};

void classReport() {
    std::map<uint32_t, ClassStats> merged;
    for (auto& table : classTables)
        for (const ClassStats& e : table) {
            // An unused slot has key 0, which is also a valid key, so the primitive count is what
            // tells them apart.
            if (e.primitives == 0) continue;
            // One class can appear in several workers' tables; the map adds them up under one key.
            ClassStats& m = merged[e.key];
            m.key = e.key;
            m.primitives += e.primitives;
            m.pixels += e.pixels;
            m.cycles += e.cycles;
        }
    std::vector<ClassStats> list;
    for (const auto& [k, e] : merged) list.push_back(e);
    std::sort(list.begin(), list.end(), [](const ClassStats& a, const ClassStats& b) { return a.cycles > b.cycles; });
    uint64_t cycles = 0, pixels = 0;
    for (const ClassStats& e : list) {
        cycles += e.cycles;
        pixels += e.pixels;
    }
    std::printf("[cla] totale Gcicli %.2f pixel(M) %.1f (per 256 vblank)\n", static_cast<double>(cycles) / 1e9,
                static_cast<double>(pixels) / 1e6);
    // The list is sorted by cycles, so these are the 16 costliest classes, while the percentages
    // still refer to the total of all classes.
    for (size_t i = 0; i < list.size() && i < 16; ++i) {
        const ClassStats& e = list[i];
        const uint32_t k = e.key;
        // The shifts undo the packing of gsClassKey and must change together with it.
        std::printf("[cla] %4.1f%% t%u tme%u abe%u lin%u foto%u ztst%u zm%u tpsm%02x fpsm%02x prim(k)=%.0f pix(M)=%.2f "
                    "cicli/pix=%.0f\n",
                    cycles ? 100.0 * static_cast<double>(e.cycles) / static_cast<double>(cycles) : 0.0, k & 7,
                    (k >> 3) & 1, (k >> 4) & 1, (k >> 5) & 1, (k >> 6) & 1, (k >> 7) & 3, (k >> 21) & 1,
                    (k >> 9) & 63, (k >> 15) & 63, static_cast<double>(e.primitives) / 1000.0,
                    static_cast<double>(e.pixels) / 1e6,
                    e.pixels ? static_cast<double>(e.cycles) / static_cast<double>(e.pixels) : 0.0);
    }
    for (int b = 0; b < 6; ++b) {
        const SegmentStats& s = segmentBuckets[b];
        // Averages over the 256 vblanks of a report. Dividing by 256000 also turns microseconds
        // into milliseconds: 512,000 us gives 2.00 ms per vblank.
        std::printf("[seg] bande %s: segmenti/vb %.1f ms/vb %.2f prim/vb %.0f chiusura ms/vb %.2f\n", kBucketNames[b],
                    static_cast<double>(s.segments) / 256.0, static_cast<double>(s.micros) / 256000.0,
                    static_cast<double>(s.primitives) / 256.0, static_cast<double>(s.closeMicros) / 256000.0);
    }
    std::fflush(stdout);
    // Clears the contents but keeps the size, so a table that has been allocated is not allocated
    // again.
    for (auto& table : classTables) std::fill(table.begin(), table.end(), ClassStats{});
    for (SegmentStats& s : segmentBuckets) s = SegmentStats{};
}

void writeRecordLine(FILE* f, const PrimitiveRecord& r) {
    const DrawState& s = r.state;
    const DrawContext& c = s.context;
    const PrimAttributes& p = s.prim;
    // The offsets are fixed point with 4 fraction bits, so the shift prints whole pixels: 32768
    // becomes 2048.
    std::fprintf(f,
                 "P t%d tme=%d abe=%d fst=%d iip=%d fge=%d fbp=%x fbw=%u fpsm=%x msk=%x zbp=%x zm=%d test=%llx tbp=%x "
                 "tbw=%u tpsm=%x tw=%d th=%d tfx=%d tcc=%d alpha=%llx clamp=%llx sc=%d,%d,%d,%d of=%d,%d",
                 p.type, p.tme, p.abe, p.fst, p.iip, p.fge, c.fbp, c.fbw, c.fpsm, c.fbmsk, c.zbp, c.zmsk,
                 static_cast<unsigned long long>(c.test), c.tex0.tbp0, unsigned{c.tex0.tbw}, c.tex0.tpsm, s.texWidth,
                 s.texHeight, c.tex0.tfx, c.tex0.tcc, static_cast<unsigned long long>(c.alpha),
                 static_cast<unsigned long long>(c.clamp), c.scax0, c.scax1, c.scay0, c.scay1, c.ofx >> 4, c.ofy >> 4);
    for (int i = 0; i < r.vertexCount && i < 3; ++i) {
        const GsVertex& v = r.vertices[i];
        // Each vertex is x y z, s t q, u v, then the four colour bytes from the lowest to the
        // highest. u and v stay raw here, unlike in dumpStateRun.
        std::fprintf(f, " | %.2f %.2f %.0f %g %g %g %u %u %u %u %u %u", static_cast<double>(v.x),
                     static_cast<double>(v.y), v.z, static_cast<double>(v.s), static_cast<double>(v.t),
                     static_cast<double>(v.q), unsigned{v.u}, unsigned{v.v}, v.rgba & 0xFF, (v.rgba >> 8) & 0xFF,
                     (v.rgba >> 16) & 0xFF, v.rgba >> 24);
    }
    std::fputc('\n', f);
}

}  // namespace

std::string gsFrameDumpName(uint64_t counter) {
    const char* prefix = std::getenv("GVR_FOTO");
    char name[301];
    // The counter makes names differ within one run of the program; it restarts with the program,
    // and opening with "w" then replaces an older file of the same name.
    std::snprintf(name, sizeof name, "%s_gs%llu.txt", prefix != nullptr ? prefix : "gstutti",
                  static_cast<unsigned long long>(counter));
    return name;
}

void requestGsFrameDump() {
    frameDumpRequested.exchange(1);
    std::printf("[gvr] F3: saving the drawing of the next 4 frames (only with GRAPHICS > PROCESSOR)\n");
    std::fflush(stdout);
}

// Mute depth belongs to the thread, so the object must be destroyed on the thread that created it.
GsDiagnosticsMute::GsDiagnosticsMute() { ++muteDepth; }
GsDiagnosticsMute::~GsDiagnosticsMute() { --muteDepth; }

// The mute test is made here only: the two functions below do their work even on a muted thread
// when called directly.
void gsDiagnosticsVSync() {
    if (muted()) return;
    gsDumpsVSync();
    gsClassVSync();
}

void gsClassVSync() {
    // An 8-bit counter wraps to 0 on every 256th call, which is the period the report's averages
    // assume. It stands still while statistics are off.
    if (classOn && ++vblankReportCounter == 0) classReport();
}

void gsDumpsVSync() {
    if (frameDumpFile != nullptr) {
        std::fputs("V\n", frameDumpFile);
        // The file opens at one vsync with 4 frames left; the next four vsyncs each write a "V"
        // line, and the fourth closes it.
        if (--frameDumpFramesLeft <= 0) {
            std::fclose(frameDumpFile);
            frameDumpFile = nullptr;
            frameDumpOpen.store(0);
        }
    }
    // Handled after the running dump is advanced, so a new file does not begin with the marker of
    // the frame just ended. A request during a dump closes that file early and starts another.
    if (frameDumpRequested.exchange(0) == 1) {
        if (frameDumpFile != nullptr) std::fclose(frameDumpFile);
        const std::string name = gsFrameDumpName(++frameDumpCounter);
        frameDumpFile = std::fopen(name.c_str(), "w");
        frameDumpFramesLeft = 4;
        if (frameDumpFile != nullptr)
            std::printf("[gvr] F3: every primitive of the next 4 frames goes in %s\n", name.c_str());
        else
            std::printf("[gvr] F3: could not write %s\n", name.c_str());
        std::fflush(stdout);
        frameDumpOpen.store(frameDumpFile != nullptr ? 1 : 0);
    }
    StateRun& s = stateRun();
    if (s.text != nullptr) {
        s.vblank += 1;
        if (s.target < 0) s.target = std::atoi(s.text);
        // The end is handled before the new state is worked out, so a dump covers exactly one
        // vblank: with GVR_GSDUMP=100 it starts at the 100th call and ends at the 101st.
        if (s.active) {
            printPendingRun();
            std::printf("[gsd] FINE\n");
            std::fflush(stdout);
        }
        s.active = static_cast<int64_t>(s.vblank) == s.target;
        stateRunOpen.store(s.active ? 1 : 0);
        if (s.active) std::printf("[gsd] INIZIO vb=%d\n", s.target);
    }
}

void writePrimitiveLine(const PrimitiveRecord& record) {
    // Muted first: a muted worker never touches the producer's dump state.
    if (muted() || frameDumpFile == nullptr || record.vertexCount == 0) return;
    writeRecordLine(frameDumpFile, record);
}

// The line gets an "A" in front, so it starts "AP" and can be told from the "P" lines of
// writePrimitiveLine in the same file.
void dumpAssembledPrimitive(const PrimitiveRecord& record) {
    if (frameDumpFile == nullptr) return;
    std::fputc('A', frameDumpFile);
    writeRecordLine(frameDumpFile, record);
}

bool stateRunDumping() { return !muted() && stateRun().active; }

// Joins consecutive draws with equal state text and letter into one run, widening its boxes. It
// does not test whether a dump is active; callers must ask first.
void dumpStateRun(const PrimitiveRecord& r, char letter) {
    StateRun& s = stateRun();
    const DrawState& d = r.state;
    const DrawContext& c = d.context;
    const bool tme = d.prim.tme != 0;
    char text[401];
    // Without texturing, the texture address, size and palette fields are printed as 0, so
    // leftover values in them do not split a run.
    std::snprintf(text, sizeof text,
                  "t%d fbp=%x fbw=%u fpsm=%x msk=%x zbp=%x zm=%d test=%llx tme=%d tbp=%x tbw=%u tpsm=%x %dx%d cbp=%x "
                  "cpsm=%x csa=%u tcc=%u tfx=%u abe=%d a=%llx clamp=%llx lin=%d fst=%d sc=%d,%d-%d,%d fba=%llx",
                  d.prim.type, c.fbp, c.fbw, c.fpsm, c.fbmsk, c.zbp, c.zmsk, static_cast<unsigned long long>(c.test),
                  d.prim.tme, tme ? c.tex0.tbp0 : 0, tme ? unsigned{c.tex0.tbw} : 0, tme ? c.tex0.tpsm : 0,
                  tme ? d.texWidth : 0, tme ? d.texHeight : 0, tme ? c.tex0.cbp : 0, tme ? c.tex0.cpsm : 0,
                  tme ? unsigned{c.tex0.csa} : 0, unsigned{c.tex0.tcc}, unsigned{c.tex0.tfx}, d.prim.abe,
                  static_cast<unsigned long long>(c.alpha), static_cast<unsigned long long>(c.clamp), d.linearFilter,
                  d.prim.fst, c.scax0, c.scay0, c.scax1, c.scay1, static_cast<unsigned long long>(c.fba));
    if (std::strcmp(text, s.runText) != 0 || letter != s.runLetter) {
        printPendingRun();
        // Copies the whole array, so text and runText must keep the same size.
        std::memcpy(s.runText, text, sizeof text);
        s.runLetter = letter;
        emptyBoxes(s);
    }
    // A sprite (6) has two vertices and a point (0) one; the unused entries must not widen the
    // boxes.
    const int used = d.prim.type == 6 ? 2 : d.prim.type == 0 ? 1 : 3;
    for (int i = 0; i < used; ++i) {
        const GsVertex& v = r.vertices[i];
        float u = 0, w = 0;
        // Both forms end up in texels. Fixed coordinates have 4 fraction bits, so 264 gives 16.5;
        // otherwise s=0.5, q=1 on a 256-wide texture gives 128. With q near 0 the division is
        // skipped and 0 is used.
        if (d.prim.fst) {
            u = v.u / 16.0f;
            w = v.v / 16.0f;
        } else if (std::fabs(v.q) > 1e-8f) {
            u = v.s / v.q * d.texWidth;
            w = v.t / v.q * d.texHeight;
        }
        s.xy[0] = std::min(s.xy[0], v.x);
        s.xy[1] = std::min(s.xy[1], v.y);
        s.xy[2] = std::max(s.xy[2], v.x);
        s.xy[3] = std::max(s.xy[3], v.y);
        s.uv[0] = std::min(s.uv[0], u);
        s.uv[1] = std::min(s.uv[1], w);
        s.uv[2] = std::max(s.uv[2], u);
        s.uv[3] = std::max(s.uv[3], w);
    }
    s.runCount += 1;
}

void dumpMarker(const char* name, uint32_t first, uint32_t second) {
    // Flushes the pending run first, so the marker appears after the draws that preceded it.
    printPendingRun();
    std::printf("[gsd] -- %s %x %x\n", name, first, second);
}

bool gsClassStatisticsOn() { return classOn && !muted(); }

// Packs the state that sorts draws by cost into 22 bits. feedbackCopy must be 0 or 1, since a
// larger value would spill into the depth test bits above it.
uint32_t gsClassKey(const DrawState& s, uint8_t feedbackCopy) {
    const DrawContext& c = s.context;
    return (s.prim.type & 7u) | uint32_t{s.prim.tme} << 3 | uint32_t{s.prim.abe} << 4 |
           uint32_t{s.linearFilter} << 5 | uint32_t{feedbackCopy} << 6 |
           static_cast<uint32_t>((c.test >> 17) & 3) << 7 | uint32_t(c.tex0.tpsm & 63) << 9 |
           uint32_t(c.fpsm & 63) << 15 | uint32_t{c.zmsk} << 21;
}

void noteClassStatistics(uint32_t worker, uint32_t key, uint64_t pixels, uint64_t cycles) {
    std::vector<ClassStats>& table = classTables[worker & 7];
    if (table.empty()) table.resize(1024);
    // The multiplication spreads the key and the shift keeps the top 10 bits, 0 to 1023, so the
    // shift and the table size of 1024 belong together.
    ClassStats& e = table[(key * 0x9E3779B1u) >> 22];
    e.key = key;
    e.primitives += 1;
    e.pixels += pixels;
    e.cycles += cycles;
}

void noteBatchStatistics(uint32_t usedBands, uint32_t primitiveCounterAtClose, uint64_t closeMicros) {
    const auto now = std::chrono::steady_clock::now();
    // The first batch has no predecessor, so its elapsed time counts as 0.
    if (!epilogueTimeTaken) {
        lastEpilogueTime = now;
        epilogueTimeTaken = true;
    }
    const int bucket = usedBands == 0 ? 5 : usedBands == 1 ? 0 : usedBands < 4 ? 1 : usedBands < 8 ? 2 : usedBands < 16 ? 3 : 4;
    SegmentStats& s = segmentBuckets[bucket];
    s.segments += 1;
    s.micros += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - lastEpilogueTime).count());
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 3 gives 5.
    s.primitives += primitiveCounterAtClose - lastPrimitiveCounter;
    s.closeMicros += closeMicros;
    lastEpilogueTime = now;
    lastPrimitiveCounter = primitiveCounterAtClose;
}

// Reads the x86 time-stamp counter, which on current processors ticks at a constant rate whatever
// the core's clock speed, so the "cycles" measure time.
uint64_t gsCycleCounter() { return __rdtsc(); }
