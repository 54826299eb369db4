/*
 * Passes the guest's GS traffic to a renderer in a library loaded at run time, and hands its
 * frames, frame count and pacing back to the host. The calls that forward traffic take the mutex
 * and go through openLocked, which loads the library on first use and opens the renderer once the
 * window is ready. Register writes and image uploads are first wrapped as GIF packets; a vsync
 * copies the privileged registers into the library's own block. The state moves from 0 to 1 or to
 * -1, and -1 is final: from then on calls do nothing and the CPU draws. The frame and pacing
 * queries skip the mutex and rely on atomic members.
 */
#include "gs/gpu_bridge.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/host_library.h"
#include "runtime/copy_block.h"
#include "runtime/options.h"

namespace gpu_bridge {

namespace {

constexpr uint32_t kMaxImageQwordsPerTag = 0x7FFF;  // NLOOP is 15 bits

void append64(std::vector<uint8_t>& out, uint64_t v) {
    const size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, &v, 8);
}

// A GIF tag with EOP set: NLOOP, FLG, NREG and the register descriptors.
void appendGifTag(std::vector<uint8_t>& out, uint16_t nloop, uint32_t flg, uint32_t nreg, uint64_t regs) {
    // NLOOP is masked to its 15 bits so that it cannot spill into EOP at bit 15. A tag for one A+D
    // item comes out as 0x1000000000008001.
    append64(out, (uint64_t{nreg} << 60) | (uint64_t{flg} << 58) | (nloop & 0x7FFFu) | 0x8000u);
    append64(out, regs);
}

}  // namespace

// Accepts "gpu", an upscale and an optional renderer number. A missing or bad upscale refuses the
// text and leaves `settings` untouched, while a renderer outside 1 to 4 only falls back to 1. So
// "gpu 2 9" gives upscale 2 with renderer 1.
bool parseGraphicsVariable(const char* value, GpuSettings& settings) {
    if (value == nullptr) return false;
    float upscale = 0.0f;
    int renderer = 1;
    const int converted = std::sscanf(value, "gpu %f %d", &upscale, &renderer);
    if (converted < 1 || !std::isfinite(upscale) || upscale < 1.0f || upscale > 16.0f) return false;
    settings.upscale = upscale;
    settings.renderer = renderer >= 1 && renderer <= 4 ? renderer : 1;
    settings.inWindow = 1;
    return true;
}

// Unlike the variable, the file line is never refused. Values it lacks keep what `settings` held,
// bad ones become 1, and the note names them: "20 2 1" gives upscale 1, renderer 2, in the window,
// with a note about the upscale.
void parseGpuFileLine(const std::string& line, GpuSettings& settings, std::string* note) {
    GpuSettings read = settings;
    std::sscanf(line.c_str(), "%f %d %d", &read.upscale, &read.renderer, &read.inWindow);
    std::ostringstream why;
    if (!std::isfinite(read.upscale) || read.upscale < 1.0f || read.upscale > 16.0f) {
        why << "upscale " << read.upscale << " is not 1 to 16; ";
        read.upscale = 1.0f;
    }
    if (read.renderer < 1 || read.renderer > 4) {
        why << "renderer " << read.renderer << " is not 1 to 4; ";
        read.renderer = 1;
    }
    settings = read;
    if (note) *note = why.str();
}

// The variable decides alone when it is set, even to something other than 1. Otherwise the last
// "reshade=" line of the launcher's text counts.
bool reshadeWanted(const char* variable, const std::string& launcherIni) {
    if (variable != nullptr) return variable[0] == '1';
    bool wanted = false;
    std::istringstream lines(launcherIni);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 512) line.resize(512);
        // The key has 8 characters, so index 8 is the first one of the value; the size test covers
        // a line that ends at the equals sign.
        if (line.rfind("reshade=", 0) == 0) wanted = line.size() > 8 && line[8] == '1';
    }
    return wanted;
}

// Removal is chosen only when both files exist and are identical, so a dxgi.dll from elsewhere is
// left alone.
OldReshadeCopy decideOldReshadeCopy(bool dxgiExists, bool reshadeExists, bool identical) {
    return dxgiExists && reshadeExists && identical ? OldReshadeCopy::Remove : OldReshadeCopy::Leave;
}

// Forms a 32-byte packet: a tag for one A+D item, then the value and its address. `out` is
// cleared, not appended to.
void buildRegisterPacket(std::vector<uint8_t>& out, uint8_t address, uint64_t value) {
    out.clear();
    appendGifTag(out, 1, 0, 1, 0xE);
    append64(out, value);
    append64(out, address);
}

// Forms the four transfer registers as A+D items, followed by the pixels in IMAGE tags. The
// direction register comes last because writing it starts the transfer, which needs the other
// three.
void buildImagePacket(std::vector<uint8_t>& out, uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg,
                      uint64_t trxdir, const uint8_t* data, uint32_t size) {
    out.clear();
    appendGifTag(out, 4, 0, 1, 0xE);
    const uint64_t pairs[4][2] = {{bitbltbuf, 0x50}, {trxpos, 0x51}, {trxreg, 0x52}, {trxdir, 0x53}};
    for (const auto& p : pairs) {
        append64(out, p[0]);
        append64(out, p[1]);
    }
    // Rounded up to whole 16-byte units: 100 bytes need 7, that is 112 bytes with 12 of padding.
    const uint64_t qwords = (uint64_t{size} + 15) / 16;
    uint64_t sent = 0;
    while (sent < qwords) {
        // One tag carries at most 32767 units, or 524272 bytes; a larger image continues in
        // further IMAGE tags.
        const uint64_t n = std::min<uint64_t>(qwords - sent, kMaxImageQwordsPerTag);
        appendGifTag(out, static_cast<uint16_t>(n), 2, 0, 0);
        const size_t at = out.size();
        // The new bytes are zeroed first, so the padding after the last copied byte is defined.
        // `from` stays below `size` as long as units remain, so the source is not read past its
        // end.
        out.resize(at + n * 16, 0);
        const uint64_t from = sent * 16;
        const uint64_t bytes = std::min<uint64_t>(n * 16, size - from);
        copyBlock(out.data() + at, data + from, bytes);
        sent += n;
    }
}

// Takes a snapshot of the privileged registers in the form the library gets. Only the copy is
// adjusted; the guest's own registers keep their values.
LibraryRegisters libraryRegisters(const uint64_t* privileged, bool pal) {
    LibraryRegisters r{};
    // The block is written on the guest's threads while this runs on the GS one: relaxed atomic
    // loads, as every reader of the privileged registers does.
    for (int i = 0; i < 15; ++i) r.values[i] = __atomic_load_n(&privileged[i], __ATOMIC_RELAXED);
    // A value of 1 becomes 0xFF21. With the second circuit on, or bit 5 already set, the guest's
    // value stays as it is.
    if ((r.values[0] & 0x23) == 1) r.values[0] |= 0xFF20;  // circuit 1 alone: ALP blending, ALP = 0xFF
    // This register and number 6 get a default for the video standard only where the guest left
    // them 0; a value the guest wrote is kept.
    if (r.values[1] == 0) r.values[1] = pal ? 0x740836504ull : 0x740834504ull;
    if (r.values[6] == 0) r.values[6] = pal ? 0xA9000502101401ull : 0xC7800601A01801ull;
    r.csr = __atomic_load_n(&privileged[15], __ATOMIC_RELAXED);
    r.imr = __atomic_load_n(&privileged[17], __ATOMIC_RELAXED);
    return r;
}

// Called once per frame with running counters; only their change since the last call matters. One
// cause is handled per frame, in this order: mark A, then the projection count, then mark B. The
// result says whether the picture should be wide.
bool WideDetector::update(uint32_t projection, uint32_t markA, uint32_t markB, uint32_t films, uint64_t f,
                          bool optionOn, bool wideAuto) {
    const bool projectionSame = projection == lastProjectionQueries;
    const bool markBChanged = markB != lastMarkB;
    lastProjectionQueries = projection;
    lastMarkB = markB;
    const bool markAChanged = markA != lastMarkA;
    lastMarkA = markA;
    if (markAChanged) {
        markAFrame = f;
        steadyCount = 0;
        ++fourThreeEvents;
    } else if (!projectionSame) {
        projectionFrame = f;
        // Counts frames in which the projection count moved, not frames in a row. The cap only
        // keeps it from growing without end.
        if (steadyCount < 1000) ++steadyCount;
        ++gameChanges;
    } else if (markBChanged) {
        ++otherChanges;
        // A change of mark B resets the count only when the projection has been still for 15
        // frames or more.
        if (f - projectionFrame >= 15) steadyCount = 0;
    }
    if (films != lastFilmPictures) {
        lastFilmPictures = films;
        filmFrame = f;
        filmSeen = true;
        ++fourThreeEvents;
    }
    // Tested after the bookkeeping, so the history is up to date when the option is switched on.
    if (!optionOn) return false;
    // `filmSeen` keeps frames before the first film from being measured against a film frame that
    // was never set. After a film change at frame 200 the answer is no until frame 215.
    const bool filmsAllow = !filmSeen || f - filmFrame >= 15;
    // With mark A at frame 100 and projection changes in each frame from 101, the count reaches 8
    // at frame 108, but the wide picture waits for frame 115.
    if (wideAuto) return steadyCount >= 8 && f - markAFrame >= 15 && filmsAllow;
    return filmsAllow;
}

}  // namespace gpu_bridge

namespace {

using gpu_bridge::GpuSettings;

using OpenFn = int32_t (*)(void*, float, int32_t);
using RegsFn = uint8_t* (*)();
using GifFn = void (*)(const void*, uint32_t);
using VsyncFn = void (*)(uint32_t);
using SnapshotFn = void (*)(const char*);
using CloseFn = void (*)(int32_t);
using FramesShownFn = uint64_t (*)();
using GrabFn = uint64_t (*)(uint64_t, void*, uint32_t, uint32_t*, uint32_t*);
using WideFn = void (*)(uint32_t);
using WireframeFn = int32_t (*)(uint32_t);
using PaceFn = int64_t (*)(uint32_t);

// The library's register block reaches up to IMR at byte 0x1010.
constexpr size_t kCsrOffset = 0x1000;
constexpr size_t kImrOffset = 0x1010;

// The single state of the bridge. The mutex guards loading, opening and forwarding; the atomic
// members are those that callers also read without it.
struct Bridge {
    std::recursive_mutex mutex;
    std::atomic<int32_t> state{0};  // 0 not tried, 1 loaded, -1 failed or closed
    GpuBridgeHostQueries host;
    std::string folder;
    bool folderSet = false;
    GpuSettings settings;
    HostLibrary library;
    OpenFn open = nullptr;
    RegsFn regs = nullptr;
    GifFn gif = nullptr;
    VsyncFn vsync = nullptr;
    SnapshotFn snapshot = nullptr;
    CloseFn close = nullptr;
    std::atomic<FramesShownFn> framesShown{nullptr};
    std::atomic<GrabFn> grab{nullptr};
    WideFn wide = nullptr;
    std::atomic<WireframeFn> wireframe{nullptr};
    std::atomic<PaceFn> pace{nullptr};
    bool opened = false;
    std::atomic<bool> drawsFrames{false};
    // Calls turned away while the window was not ready, whatever their kind, not only GIF packets.
    // Reported once the renderer opens.
    uint64_t packetsBeforeWindow = 0;
    bool wireframeAvailable = false, wireframeOn = false, wireframeUnavailableReported = false;
    // Scratch space for packets built here, reused under the mutex so that its capacity is kept
    // between calls.
    std::vector<uint8_t> packet;
    bool displayLogged = false;
    uint32_t vsyncField = 0;
    uint64_t frameCount = 0;
    int32_t lastWide = -1;
    std::atomic<uint64_t> lastGrabSerial{0};
    gpu_bridge::WideDetector wideDetector;
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

bool envStartsWith1(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '1';
}

// Only the presence of the variable counts, so a value of 0 switches it on too.
bool tempiOn() {
    static const bool on = std::getenv("GVR_TEMPI") != nullptr;
    return on;
}

bool wireframeSwitch() {
    static const bool on = envStartsWith1("GVRGS_WIREFRAME");
    return on;
}

// 0, also the result for text without a number, means no snapshots.
uint64_t snapshotEvery() {
    static const uint64_t n = [] {
        const char* v = std::getenv("GVR_GPU_SNAP_EVERY");
        return v ? std::strtoull(v, nullptr, 10) : 0ull;
    }();
    return n;
}

// Reads at most `limit` bytes. A missing file gives an empty string, and a shorter one is cut to
// the count actually read.
std::string readFileText(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The settings and the library, on the first call (under the mutex).
bool loadLocked(Bridge& b) {
    if (b.state.load() != 0) return b.state.load() > 0;
    // Set to failed before anything is tried, so each early return below leaves the bridge off for
    // good without a repeated attempt. Only the end of this function sets 1.
    b.state = -1;
    // File names are appended directly to the folder, so it has to end with a slash.
    if (!b.folderSet) b.folder = hostExecutableFolder();

    // The variable takes precedence: when it is set, the settings file is not opened, and text
    // that does not parse selects CPU drawing.
    if (const char* graphics = std::getenv("GVR_GRAPHICS")) {
        if (!gpu_bridge::parseGraphicsVariable(graphics, b.settings)) {
            std::fprintf(stderr, "[gpu] graphics: the processor (GVR_GRAPHICS=%s)\n", graphics);
            return false;
        }
    } else {
        // The file's existence is itself the switch. Without it, GVR_GPU must start with 1, and
        // the default settings then apply.
        std::ifstream file(b.folder + "gpu", std::ios::binary);
        if (file) {
            std::string line;
            std::getline(file, line);
            if (line.size() > 64) line.resize(64);
            std::string note;
            gpu_bridge::parseGpuFileLine(line, b.settings, &note);
            if (!note.empty()) std::fprintf(stderr, "[gpu] settings file gpu: %sthe default is used\n", note.c_str());
        } else if (!envStartsWith1("GVR_GPU")) {
            return false;
        }
    }

    // ReShade post-processes DirectX 11 and 12 renderers only; this host has no DirectX, so it is
    // never loaded here, and an old dxgi.dll copy of it is never touched.
    const char* reshadeVariable = std::getenv("GVR_RESHADE");
    // The launcher's file is read only when the variable is unset. The answer affects just the
    // message below.
    const bool wanted =
        gpu_bridge::reshadeWanted(reshadeVariable, reshadeVariable ? std::string() : readFileText(b.folder + "launcher.ini", 1 << 16));
    if (wanted)
        std::fprintf(stderr, "[gvr] reshade: on in the launcher, but not loaded: it works with DirectX 11 and 12 only\n");
    else
        std::fprintf(stderr, "[gvr] reshade: off\n");

    if (!b.library.open(b.folder + "gvr-gs.so")) {
        std::fprintf(stderr, "[gpu] gvr-gs.so not found (%s)\n", b.library.lastError().c_str());
        return false;
    }
    b.open = reinterpret_cast<OpenFn>(b.library.symbol("gvrgs_open"));
    b.regs = reinterpret_cast<RegsFn>(b.library.symbol("gvrgs_regs"));
    b.gif = reinterpret_cast<GifFn>(b.library.symbol("gvrgs_gif"));
    b.vsync = reinterpret_cast<VsyncFn>(b.library.symbol("gvrgs_vsync"));
    b.snapshot = reinterpret_cast<SnapshotFn>(b.library.symbol("gvrgs_snapshot"));
    b.close = reinterpret_cast<CloseFn>(b.library.symbol("gvrgs_close"));
    b.framesShown.store(reinterpret_cast<FramesShownFn>(b.library.symbol("gvrgs_frames_shown")));
    b.grab.store(reinterpret_cast<GrabFn>(b.library.symbol("gvrgs_grab")));
    b.wide = reinterpret_cast<WideFn>(b.library.symbol("gvrgs_wide"));
    b.wireframe.store(reinterpret_cast<WireframeFn>(b.library.symbol("gvrgs_wireframe")));
    b.pace.store(reinterpret_cast<PaceFn>(b.library.symbol("gvrgs_pace")));
    // Drawing is impossible without these four. The other exports are optional, and each is tested
    // for null before it is called.
    if (!b.open || !b.regs || !b.gif || !b.vsync) {
        std::fprintf(stderr, "[gpu] gvr-gs.so lacks a required export (gvrgs_open, gvrgs_regs, gvrgs_gif, "
                             "gvrgs_vsync): the processor draws\n");
        return false;
    }
    // The library may still be called from exit paths: it stays loaded for the process.
    b.library.keepLoaded();
    b.state = 1;
    std::fprintf(stderr, "[gpu] gvr-gs.so loaded, upscale %.1f renderer %d\n", b.settings.upscale,
                 b.settings.renderer);
    return true;
}

// Gate for the calls that forward traffic: true only when the renderer is ready to take them. The
// caller holds the mutex.
bool openLocked(Bridge& b) {
    if (!loadLocked(b)) return false;
    if (b.opened) return true;
    void* parent = nullptr;
    // An in-window renderer needs the host's window as parent. Until that is ready the state stays
    // 1, so a later call tries again; the call turned away is not queued.
    if (b.settings.inWindow != 0) {
        if (b.host.windowReady == nullptr || !b.host.windowReady() || b.host.windowHandle == nullptr) {
            ++b.packetsBeforeWindow;
            return false;
        }
        parent = b.host.windowHandle();
    }
    // A return of 0 means failure. The state becomes -1, so opening is not tried again.
    if (b.open(parent, b.settings.upscale, b.settings.renderer) == 0) {
        std::fprintf(stderr, "[gpu] gvrgs_open failed, back to the CPU drawing\n");
        b.state = -1;
        return false;
    }
    b.opened = true;
    // The library's frames replace the CPU's only when it draws in the host's window. Setting
    // GVR_GPU_CPU_DRAW to any value keeps the CPU's picture.
    b.drawsFrames = b.settings.inWindow != 0 && std::getenv("GVR_GPU_CPU_DRAW") == nullptr;
    // The Bridge object was built before this registration, so at exit gpuBridgeClose runs before
    // its destructor and still finds the mutex alive.
    std::atexit(gpuBridgeClose);
    std::fprintf(stderr, "[gpu] PCSX2 GS open (%llu packets before the window)\n",
                 static_cast<unsigned long long>(b.packetsBeforeWindow));
    if (wireframeSwitch()) {
        const WireframeFn wf = b.wireframe.load();
        // Asks with wireframe off, so the probe does not switch it on; an answer of 1 means that
        // it is available.
        b.wireframeAvailable = wf != nullptr && wf(0) == 1;
        std::printf(b.wireframeAvailable ? "[gvr] wireframe: available (F7)\n"
                                         : "[gvr] wireframe: not available (video card with DIRECTX 11 only)\n");
        std::fflush(stdout);
    }
    return true;
}

// True while the renderer is open (the mutex held by the caller).
bool usable(Bridge& b) { return b.state.load() > 0 && b.opened; }

}  // namespace

// While windowReady or windowHandle is null, a renderer meant for the window does not open.
void gpuBridgeSetHostQueries(const GpuBridgeHostQueries& queries) {
    Bridge& b = bridge();
    std::lock_guard lock(b.mutex);
    b.host = queries;
}

// Must come before the first load to affect where the settings and the library are looked for.
// Adds the slash that the later joins rely on.
void gpuBridgeSetFolderForTests(const std::string& folder) {
    Bridge& b = bridge();
    std::lock_guard lock(b.mutex);
    b.folder = folder;
    if (!b.folder.empty() && b.folder.back() != '/') b.folder.push_back('/');
    b.folderSet = true;
}

// Loads the settings and library without opening the renderer. Later calls return the first
// outcome.
bool loadGpuBridge() {
    Bridge& b = bridge();
    std::lock_guard lock(b.mutex);
    return loadLocked(b);
}

// The test before the lock spares callers the mutex once the bridge has failed; loadLocked checks
// the state again under it.
bool gpuBridgeOpen() {
    Bridge& b = bridge();
    if (b.state.load() < 0) return false;
    std::lock_guard lock(b.mutex);
    return openLocked(b);
}

void gpuBridgeGif(const uint8_t* data, uint32_t size) {
    Bridge& b = bridge();
    if (b.state.load() < 0 || data == nullptr || size < 16) return;
    std::lock_guard lock(b.mutex);
    // The library counts in 16-byte units, so a trailing partial unit is not passed on.
    if (openLocked(b)) b.gif(data, size / 16);
}

void gpuBridgeWriteRegister(uint8_t address, uint64_t value) {
    Bridge& b = bridge();
    if (b.state.load() < 0) return;
    std::lock_guard lock(b.mutex);
    if (!openLocked(b)) return;
    gpu_bridge::buildRegisterPacket(b.packet, address, value);
    b.gif(b.packet.data(), static_cast<uint32_t>(b.packet.size() / 16));
}

void gpuBridgeImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                    uint32_t size) {
    Bridge& b = bridge();
    // An upload without data is dropped whole: its transfer registers are not sent either.
    if (b.state.load() < 0 || size == 0 || data == nullptr) return;
    std::lock_guard lock(b.mutex);
    if (!openLocked(b)) return;
    gpu_bridge::buildImagePacket(b.packet, bitbltbuf, trxpos, trxreg, trxdir, data, size);
    b.gif(b.packet.data(), static_cast<uint32_t>(b.packet.size() / 16));
}

// Runs once per guest frame. The display registers and the wide switch must be set before the
// library's vsync call, so that the frame it presents uses them.
void gpuBridgeVSync(const uint64_t* privileged) {
    Bridge& b = bridge();
    if (b.state.load() < 0 || privileged == nullptr) return;
    std::lock_guard lock(b.mutex);
    if (!openLocked(b)) return;
    uint8_t* regs = b.regs();
    if (regs == nullptr) return;
    // Logged once, at the first vsync at which the guest has set a display mode.
    if (!b.displayLogged && privileged[0] != 0) {
        b.displayLogged = true;
        std::fprintf(stderr, "[gpu] display: pmode %llx smode2 %llx dispfb1 %llx display1 %llx dispfb2 %llx display2 %llx\n",
                     static_cast<unsigned long long>(privileged[0]), static_cast<unsigned long long>(privileged[2]),
                     static_cast<unsigned long long>(privileged[7]), static_cast<unsigned long long>(privileged[8]),
                     static_cast<unsigned long long>(privileged[9]), static_cast<unsigned long long>(privileged[10]));
    }
    // A period of 20000 microseconds is 50 Hz, hence PAL. Without the query the 60 Hz defaults are
    // used.
    const gpu_bridge::LibraryRegisters r =
        gpu_bridge::libraryRegisters(privileged, b.host.vblankPeriodMicroseconds != nullptr &&
                                                     b.host.vblankPeriodMicroseconds() == 20000);
    // The library's registers lie 16 bytes apart, of which 8 are written.
    for (int i = 0; i < 15; ++i) std::memcpy(regs + 0x10 * i, &r.values[i], 8);
    std::memcpy(regs + kCsrOffset, &r.csr, 8);
    std::memcpy(regs + kImrOffset, &r.imr, 8);
    // Alternates the field passed to the library: 1 for the first vsync, then 0, then 1 again.
    b.vsyncField = 1 - b.vsyncField;

    const bool optionOn = optionWidescreenOn();
    static const bool wideAuto = envStartsWith1("GVR_WIDE_AUTO");
    const uint64_t f = b.frameCount;
    const bool wide = b.wideDetector.update(wideAutoCounters.queries.load(), wideAutoCounters.markA.load(),
                                            wideAutoCounters.markB.load(), wideAutoCounters.filmPictures.load(), f,
                                            optionOn, wideAuto);
    // Sent only on a change. lastWide starts at -1, which matches neither answer, so the first
    // decision is sent too.
    if (b.wide && optionOn && static_cast<int32_t>(wide) != b.lastWide) {
        b.lastWide = wide;
        b.wide(wide ? 1 : 0);
        if (tempiOn()) {
            std::printf("[wide] frame %llu: %s\n", static_cast<unsigned long long>(f), wide ? "wide" : "4:3");
            std::fflush(stdout);
        }
    }
    // Reports every 60 frames, at frames 59, 119 and so on, then clears the counts so that each
    // line covers its own interval.
    if (tempiOn() && optionOn && f % 60 == 59) {
        gpu_bridge::WideDetector& d = b.wideDetector;
        std::printf("[wide] second %llu: game %u, other %u, 4:3 %u, %s\n", static_cast<unsigned long long>(f / 60),
                    d.gameChanges, d.otherChanges, d.fourThreeEvents, wide ? "wide" : "4:3");
        std::fflush(stdout);
        d.gameChanges = d.otherChanges = d.fourThreeEvents = 0;
    }
    b.vsync(b.vsyncField);
    ++b.frameCount;
    const uint64_t every = snapshotEvery();
    // The count has already been raised, so an interval of 100 saves after the 100th and 200th
    // frames, as gpu-100.png and gpu-200.png.
    if (every > 0 && b.snapshot && b.frameCount % every == 0)
        b.snapshot((b.folder + "gpu-" + std::to_string(b.frameCount) + ".png").c_str());
}

// Negative results become 0 as well; a plain cast would turn them into huge periods.
uint64_t gpuBridgePaceSource(uint32_t nominalMicroseconds) {
    const int64_t ns = gpuBridgePace(nominalMicroseconds);
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

bool gpuBridgeDrawsFrames() { return bridge().drawsFrames.load(std::memory_order_relaxed); }

// Copies the newest frame into `buffer`, which is resized and cleared on each attempt. `width` and
// `height` are written only on success. The function pointer is loaded once, so a close in between
// cannot turn it null after the test.
bool gpuBridgeGrabFrame(std::vector<uint8_t>& buffer, uint32_t* width, uint32_t* height) {
    Bridge& b = bridge();
    const GrabFn grab = b.grab.load();
    if (!b.drawsFrames.load() || grab == nullptr || b.state.load() < 0) return false;
    buffer.assign(kGpuGrabBytes, 0);
    uint32_t w = 0, h = 0;
    const uint64_t last = b.lastGrabSerial.load();
    const uint64_t serial = grab(last, buffer.data(), kGpuGrabBytes, &w, &h);
    // A serial of 0 or the one already taken means there is no new frame.
    if (serial == 0 || serial == last || w == 0 || h == 0) return false;
    // A frame larger than the buffer it was copied into would be read past its end.
    if (uint64_t{w} * h * 4 > kGpuGrabBytes) return false;
    // Remembered only for an accepted frame, so a refused one does not count as taken.
    b.lastGrabSerial = serial;
    *width = w;
    *height = h;
    return true;
}

// On false `out` is left untouched, so the caller must test the result before reading it.
bool gpuBridgeFramesShown(uint64_t* out) {
    Bridge& b = bridge();
    const FramesShownFn fn = b.framesShown.load();
    if (!b.drawsFrames.load() || fn == nullptr || b.state.load() < 0) return false;
    *out = fn();
    return true;
}

// Returns 0 when the library is not loaded or lacks the export. It does not need the renderer to
// be open.
int64_t gpuBridgePace(uint32_t vblankPeriodMicroseconds) {
    Bridge& b = bridge();
    const PaceFn fn = b.pace.load();
    if (fn == nullptr || b.state.load() <= 0) return 0;
    return fn(vblankPeriodMicroseconds);
}

// Does nothing unless GVRGS_WIREFRAME starts with 1. When the mode is unavailable, the message
// appears on the first press only.
void gpuBridgeToggleWireframe() {
    if (!wireframeSwitch()) return;
    Bridge& b = bridge();
    const WireframeFn fn = b.wireframe.load();
    if (fn != nullptr && b.wireframeAvailable && b.state.load() > 0) {
        b.wireframeOn = !b.wireframeOn;
        fn(b.wireframeOn ? 1 : 0);
        std::printf("[gvr] wireframe %s\n", b.wireframeOn ? "on" : "off");
        std::fflush(stdout);
    } else if (!b.wireframeUnavailableReported) {
        b.wireframeUnavailableReported = true;
        std::printf("[gvr] wireframe: not available (video card with DIRECTX 11 only)\n");
        std::fflush(stdout);
    }
}

void gpuBridgeClose() {
    Bridge& b = bridge();
    std::lock_guard lock(b.mutex);
    // Taken before the flags below are cleared, since usable reads both. A second call, such as
    // the one at exit after an explicit close, finds false and does not close the library again.
    const bool wasOpen = usable(b);
    b.opened = false;
    b.drawsFrames = false;
    b.state = -1;
    b.framesShown.store(nullptr);
    b.grab.store(nullptr);
    b.pace.store(nullptr);
    if (wasOpen && b.close) b.close(1);
}
