// The black box's shared records, private to panel/: the configuration, the rings, the request
// slot, the crash record and the counters, held in one module-level record that every part of
// the black box (recorder, watcher, crash handlers, log capture, report, sheets, summary,
// probes) reaches without arguments. Tests start it without threads and drive it by hand.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class PS2Runtime;

namespace black_box {

using TextProbe = void (*)(char* buffer, size_t capacity);

struct BlackBoxConfig {
    const char* folder = "blackbox";
    int32_t keepReports = 5;
    int32_t ringImages = 200;
    int32_t imagesPerSecond = 25;
    int32_t tileWidth = 312;
    int32_t tileHeight = 234;
    int32_t sheetGap = 1;
    int32_t sheetColumns = 5;
    int32_t jpegQuality = 90;
    double freezeAfterSeconds = 6.0;
    double startGraceSeconds = 60.0;
    double blackAfterSeconds = 15.0;
    double slowBelowFps = 0.0;
    double slowForSeconds = 5.0;
    double repeatAfterSeconds = 30.0;
    double slowRepeatAfterSeconds = 300.0;
    uint8_t captureOutput = 1;
    uint8_t installCrashHandlers = 1;
    const char* const* quietPrefixes = nullptr;
    const char* const* progressPrefixes = nullptr;
    const char* const* problemWords = nullptr;
    int32_t loadMinReads = 3;
    double loadMinSeconds = 0.5;
    const char* logicCounterName = "pad reads";
    uint64_t (*logicCounter)() = nullptr;
    TextProbe stateLine = nullptr;
    void (*stateFile)(FILE* file) = nullptr;
    TextProbe sceneText = nullptr;
    TextProbe inputText = nullptr;
};

// The defaults of every field, the game's probes included.
BlackBoxConfig defaultBlackBoxConfig();
extern const char* const kDefaultQuietPrefixes[];
extern const char* const kDefaultProgressPrefixes[];

struct FrameRecord {
    uint64_t frameNumber = 0;
    double time = 0.0;
    uint32_t repeats = 0;
    uint8_t black = 0;
};

inline constexpr size_t kNoteTextSize = 160;
struct BlackBoxNote {
    uint64_t frameNumber = 0;
    double time = 0.0;
    uint8_t kind = 0;  // 0 event, 1 status
    char text[kNoteTextSize] = {};
};

struct SpeedSample {
    double time = 0.0;
    float framesPerSecond = 0.0f;
    float logicPerSecond = 0.0f;
    float worstGapMs = 0.0f;
    uint32_t newPictures = 0;
    uint32_t loadLines = 0;
    uint32_t problemLines = 0;
};

struct ReportRequest {
    char reason[32] = {};
    uint32_t images = 0;
    uint8_t repeat = 0;
    uint8_t fatal = 0;
};

// Filled by the fatal signal handlers (code = the signal number; access kind = si_code,
// accessed address = si_addr; frames = return addresses of the faulting thread). A signal that
// another process (or kill/raise) sent has no accessed address: sent is 1 and senderPid names
// the sender instead.
struct CrashRecord {
    uint32_t code = 0;
    uint64_t address = 0;
    uint64_t accessKind = 0;
    uint64_t accessAddress = 0;
    uint8_t sent = 0;
    int32_t senderPid = 0;
    uint32_t threadId = 0;
    uint16_t frameCount = 0;
    uint64_t frames[32] = {};
};

// A byte taken by atomic exchange: up to 2000 attempts, a 1 ms sleep after each failed one from
// the 52nd on. take() is false when the bound ran out (the taker then skips its step). Usable
// inside a signal handler (the sleep is nanosleep).
struct SpinLock {
    std::atomic<uint8_t> held{0};
    bool take();
    void release() { held.store(0, std::memory_order_release); }
};

inline constexpr uint32_t kNoteRingSize = 1024;
inline constexpr uint32_t kSpeedRingSize = 128;
inline constexpr size_t kFatalTextSize = 2048;

struct BlackBoxState {
    BlackBoxConfig config;
    std::atomic<uint8_t> blackBoxStarted{0};
    std::atomic<uint8_t> blackBoxOn{0};
    uint64_t startTime = 0;

    // Tiles.
    std::vector<uint8_t> frameRing;
    std::vector<FrameRecord> frameRecords;
    std::vector<int32_t> columnOffsets, rowOffsets;
    int32_t sampledWidth = -1, sampledHeight = -1;
    std::vector<uint8_t> sheetBuffer;
    std::vector<uint32_t> sheetSelection;
    size_t tileBytes = 0;

    std::atomic<uint64_t> presentedFrames{0};
    std::atomic<uint64_t> storedFrames{0};
    std::atomic<double> lastFrameTime{0.0};
    std::atomic<float> worstFrameGap{0.0f};
    double nextCaptureTime = 0.0;
    std::atomic<double> blackSince{0.0};
    std::atomic<uint8_t> pictureSeen{0};
    std::atomic<uint8_t> capturing{0};
    std::atomic<uint8_t> capturePaused{0};
    std::atomic<double> captureSeconds{0.0};
    uint8_t f9WasDown = 0;
    uint32_t f9Presses = 0;  // the host's F9 press count at the previous frame entry

    // Notes.
    SpinLock noteLock;
    std::atomic<uint64_t> noteWriteIndex{0};
    BlackBoxNote noteRing[kNoteRingSize];
    BlackBoxNote noteRingCopy[kNoteRingSize];
    std::atomic<uint64_t> progressLines{0};
    std::atomic<uint64_t> problemLines{0};

    // Speed samples.
    SpinLock sampleLock;
    uint64_t speedIndex = 0;
    SpeedSample speedRing[kSpeedRingSize];
    std::atomic<double> bestFps{0.0};
    std::atomic<uint8_t> logicMoved{0};

    // The request slot.
    SpinLock requestLock;
    std::atomic<uint8_t> requestPending{0};
    ReportRequest request;
    std::atomic<uint64_t> reportsRequested{0};
    std::atomic<uint64_t> reportsDone{0};
    // 1 while the report thread services a request (from before it reads the slot to after it
    // marks it done); the program's end waits for it to fall.
    std::atomic<uint8_t> reportWriting{0};
    // The program is ending: no report other than a fatal one starts from then on.
    std::atomic<uint8_t> programEnding{0};

    // Fatal paths.
    CrashRecord crash;
    char fatalText[kFatalTextSize] = {};
    std::atomic<uint8_t> fatalOnce{0};
    std::atomic<uint8_t> fatalWritten{0};  // the fatal report is written
    std::atomic<uint8_t> normalEnd{0};
    std::atomic<uint8_t> windowClosed{0};
    std::atomic<int32_t> reportThreadId{0};
    uint64_t imageBase = 0;

    // Report state (report thread only).
    std::atomic<uint32_t> stateFileRequested{0};
    std::string reportFolder;
    // The folder of the state.txt asked for, handed to the scene thread under its own lock.
    SpinLock stateFolderLock;
    char stateFolder[512] = {};
    char lastReportReason[32] = {};
    uint64_t folderFirstFrame = 0, folderLastFrame = 0;
    std::string folderSheetList;
    std::string newestSheetTiles;
    double newestSheetStart = -1.0;
    double reportStartTime = 0.0;
    uint64_t reportStartFrame = 0;

    // Test commands.
    std::atomic<int32_t> testStallSeconds{0}, testSlowFrames{0}, testCrash{0}, testBlackFrames{0};
    std::vector<uint8_t> blackTestBuffer;
};

BlackBoxState& state();
std::atomic<PS2Runtime*>& runtimeSlot();

// Seconds since the start, from the black box's clock (steady by default).
double secondsNow();
uint64_t clockNanoseconds();
// Tests replace the clock (null restores the steady clock).
void setClockForTest(uint64_t (*nanoseconds)());

// Allocates the rings and sets blackBoxStarted; with startThreads the log capture, the threads
// and the crash handlers follow as the configuration asks. Once per process (or per reset).
bool startBlackBox(const BlackBoxConfig& config, bool startThreads = true);
// Tests: a fresh, unstarted record (only when no black-box thread runs).
void resetForTest();

void recordFrame(const uint8_t* picture, int32_t width, int32_t height);
void appendNote(const char* text, uint8_t kind);
// Posts a request when none is pending; true when posted.
bool postRequest(const char* reason, uint32_t images, uint8_t repeat);
// The report thread's work for one pending request (false when none was pending).
bool serviceReportRequest();
void blackBoxReportThread();

// Watcher.
struct WatcherState {
    int freezeLevel = 0, blackLevel = 0;
    double lastFreezeReport = -1e9, lastBlackReport = -1e9, lastSlowReport = -1e9;
    uint64_t lastCounter = 0;
    bool counterMoved = false;
    double lastCounterChange = 0.0;
    double previousTick = 0.0;
    double previousBlackSince = 0.0;
    double windowStart = 0.0;
    uint64_t windowFrames = 0, windowCounter = 0;
    uint64_t sampleStored = 0, sampleProgress = 0, sampleProblems = 0;
    double best = 0.0;
    double slowSince = 0.0;
    double frozenFor = 0.0;
};
WatcherState makeWatcherState(double now);
void watcherTick(WatcherState& w, double now);
void blackBoxWatcherThread();

// Crash and exit handlers.
void installCrashHandlers();
void requestFatalReport(const char* reason);
// The exception text from the crash record into fatalText, and its note (report thread).
void buildExceptionText();

// Log capture.
bool teeOutputStream(FILE* stream, int descriptor);
void outputPipeReader(int readDescriptor, int savedDescriptor);
// Waits (at most half a second) until the readers forwarded what was written; signal-safe.
void drainCapturedOutput();

// Report.
// A report is written into its folder's path with this suffix and renamed to the path itself
// once whole: a folder under a report's own name always holds a whole report, and one that an
// end cut short keeps the suffix until a later report's pruning removes it.
inline constexpr char kPartialSuffix[] = ".partial";
// How long the program's end waits for a report in progress (or a fatal one asked for).
inline constexpr int kEndWaitForReportMs = 10000;
void writeBlackBoxReport(const ReportRequest& request);
// Tests: called on the report thread in the middle of each report, once its contact sheets are
// written and before its text files (null: none).
void setReportHookForTest(void (*hook)());
void pruneReportFolders();
// A report file that could not be written whole: said in the notes and on stderr.
void reportWriteError(const char* path);
// Closes a report text file; false (and the error reported) when its writing failed.
bool closeReportFile(FILE* file, const char* path);
struct SheetResult {
    int tiles = 0;
    int sheets = 0;
    std::string sheetLines;
};
SheetResult writeContactSheets(uint32_t images, const std::string& folder, bool continuing);
void drawTileLabel(uint8_t* topLeft, int strideBytes, const char* text);
void writeReportSummary(const ReportRequest& request, const std::string& folder, uint64_t first,
                        uint64_t last);

// Probes.
uint64_t blackBoxLogicCounter();
void blackBoxStateLine(char* buffer, size_t capacity);
void blackBoxWriteStateFile(FILE* file);
void blackBoxSceneText(char* buffer, size_t capacity);
void blackBoxInputText(char* buffer, size_t capacity);
struct SceneState {
    std::string lastScene, lastInput;
};
void scenePass(SceneState& scene, uint64_t pass);
void blackBoxSceneThread();

// The error-line filter with an explicit word list (null: the built-in words).
bool isErrorLogLineWith(const char* text, const char* const* words);

// Sleeps, going on after a signal; usable inside a signal handler (nanosleep).
void sleepMs(int ms);

// Bounded text append: formats at buffer + length while room is left; returns the new length.
size_t appendText(char* buffer, size_t capacity, size_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace black_box
