// The bridge to an external GS renderer library (gvr-gs.so beside the executable): settings,
// loading, forwarding of GIF data, register writes and image uploads, the privileged registers at
// every vsync with the wide-screen detector, and the queries of the window loop. Every failure
// leaves the CPU back end drawing alone. The pure pieces (settings parsers, ReShade decisions,
// the packet builders, the wide-screen detector) are exposed for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- forwarding and queries (process-wide, thread-safe) ---
void gpuBridgeGif(const uint8_t* data, uint32_t size);
void gpuBridgeWriteRegister(uint8_t address, uint64_t value);
void gpuBridgeImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                    uint32_t size);
void gpuBridgeVSync(const uint64_t* privileged);
bool gpuBridgeDrawsFrames();
bool gpuBridgeGrabFrame(std::vector<uint8_t>& buffer, uint32_t* width, uint32_t* height);
bool gpuBridgeFramesShown(uint64_t* out);
int64_t gpuBridgePace(uint32_t vblankPeriodMicroseconds);
void gpuBridgeToggleWireframe();
// Closes the renderer once; every later call is refused and the library is never opened again.
void gpuBridgeClose();
// Loads the library when the settings ask for it (first call only); true when it is loaded.
bool loadGpuBridge();
bool gpuBridgeOpen();

// What the bridge asks of the rest of the program, set at start-up: whether the game window
// exists yet and its native handle, and the video mode's vblank period (20,000 us for PAL).
// Without them there is no window and the mode is NTSC.
struct GpuBridgeHostQueries {
    bool (*windowReady)() = nullptr;
    void* (*windowHandle)() = nullptr;
    uint32_t (*vblankPeriodMicroseconds)() = nullptr;
};
void gpuBridgeSetHostQueries(const GpuBridgeHostQueries& queries);
// The renderer's vblank pace for the game clock: ns per vblank, 0 for none.
uint64_t gpuBridgePaceSource(uint32_t nominalMicroseconds);

// The folder searched for gvr-gs.so and the settings files, with a trailing '/': the executable's
// folder unless a test has set another before the first load.
void gpuBridgeSetFolderForTests(const std::string& folder);

// The frame buffer size the grab passes to the library.
inline constexpr uint32_t kGpuGrabBytes = 409600;

namespace gpu_bridge {

struct GpuSettings {
    float upscale = 1.0f;
    int32_t renderer = 1;  // 1 DirectX 11, 2 DirectX 12, 3 and 4 the library's others
    int32_t inWindow = 0;  // 0: the library's own window; else it draws into the game window
};

// GVR_GRAPHICS: "gpu <upscale> [renderer]" asks for the library in window mode; anything else,
// an upscale outside 1 to 16 or not finite, is the processor path (false).
bool parseGraphicsVariable(const char* value, GpuSettings& settings);
// The first line of the file "gpu": "<upscale> <renderer> <inWindow>"; fields that do not convert
// keep their values, out-of-range values are replaced by the defaults and reported in *note.
void parseGpuFileLine(const std::string& line, GpuSettings& settings, std::string* note);
// ReShade wanted: GVR_RESHADE's first character '1' when set, else the last "reshade=" line of
// launcher.ini's text.
bool reshadeWanted(const char* variable, const std::string& launcherIni);
// What the loader would do with an old ReShade copy named dxgi.dll: only a byte-identical copy of
// ReShade64.dll beside it is removable. This host has no DirectX, so the bridge never acts on it.
enum class OldReshadeCopy { Leave, Remove };
OldReshadeCopy decideOldReshadeCopy(bool dxgiExists, bool reshadeExists, bool identical);

// The single-register (A+D) and image-upload packets the bridge builds itself. Images longer
// than one IMAGE tag can hold (32,767 quadwords) continue in further IMAGE tags.
void buildRegisterPacket(std::vector<uint8_t>& out, uint8_t address, uint64_t value);
void buildImagePacket(std::vector<uint8_t>& out, uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg,
                      uint64_t trxdir, const uint8_t* data, uint32_t size);

// The privileged registers as the library gets them: PMODE with circuit 1 alone gets ALP
// blending at 0xFF, SMODE1 and SYNCV of 0 get the PAL or NTSC defaults. entries: 18 words laid out
// like the GS privileged block (PMODE..BGCOLOR, CSR at 15, IMR at 17).
struct LibraryRegisters {
    uint64_t values[15];
    uint64_t csr;
    uint64_t imr;
};
LibraryRegisters libraryRegisters(const uint64_t* privileged, bool pal);

// Decides, at every vsync, whether the picture is presented wide.
struct WideDetector {
    uint32_t lastProjectionQueries = 0, lastMarkA = 0, lastMarkB = 0, lastFilmPictures = 0;
    uint64_t markAFrame = 0, projectionFrame = 0, filmFrame = 0;
    uint32_t steadyCount = 0;
    bool filmSeen = false;
    uint32_t gameChanges = 0, otherChanges = 0, fourThreeEvents = 0;

    // Counters: projection queries, mark A, mark B, film pictures; frame: vsyncs forwarded so far.
    bool update(uint32_t projection, uint32_t markA, uint32_t markB, uint32_t films, uint64_t frame, bool optionOn,
                bool wideAuto);
};

}  // namespace gpu_bridge
