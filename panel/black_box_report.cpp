// The black box report: one dated folder per incident (continued by the further reports of an
// ongoing freeze or black spell) with the contact sheets, log.txt, summary.txt and info.txt,
// written under a partial name and renamed once whole, and the pruning of old folders and of
// partial ones. Runs on the report thread only.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "panel/black_box_internal.h"

namespace black_box {
namespace {

namespace fs = std::filesystem;

// A name that begins with a stamp and an underscore: YYYY-MM-DD_HH-MM-SS_...
bool stampedName(const std::string& name) {
    if (name.size() < 21 || name[0] < '0' || name[0] > '9') return false;
    for (size_t dash : {4u, 7u, 13u, 16u})
        if (name[dash] != '-') return false;
    return name[10] == '_' && name[19] == '_';
}

std::atomic<void (*)()> reportHook{nullptr};

// The folder a report writes into: the report folder's path with the partial suffix. A folder
// already under the report's name (the one a further report continues) is taken back under the
// partial name; a leftover partial folder of the same name is cleared first.
std::string openWorkingFolder(const std::string& folder) {
    const std::string working = folder + kPartialSuffix;
    std::error_code ec;
    fs::remove_all(working, ec);
    if (fs::exists(folder, ec)) fs::rename(folder, working, ec);
    else fs::create_directories(working, ec);
    return working;
}

// The whole report goes under its own name. A failed rename is said when the report was written
// (a folder that could not be created at all has already failed silently, file by file).
void closeWorkingFolder(const std::string& working, const std::string& folder) {
    std::error_code ec;
    fs::rename(working, folder, ec);
    std::error_code existsError;
    if (ec && fs::exists(working, existsError)) {
        errno = ec.value();
        reportWriteError(folder.c_str());
    }
}

}  // namespace

void setReportHookForTest(void (*hook)()) { reportHook.store(hook); }

void reportWriteError(const char* path) {
    char text[kNoteTextSize];
    std::snprintf(text, sizeof text, "[blackbox] could not write %s", path);
    appendNote(text, 0);
    std::fprintf(stderr, "[blackbox] could not write %s: %s\n", path, std::strerror(errno));
    std::fflush(stderr);
}

bool closeReportFile(FILE* file, const char* path) {
    const bool streamError = std::ferror(file) != 0;
    const bool closeError = std::fclose(file) != 0;
    if (streamError || closeError) {
        reportWriteError(path);
        return false;
    }
    return true;
}

void pruneReportFolders() {
    BlackBoxState& s = state();
    std::error_code ec;
    std::vector<fs::path> folders;
    fs::directory_iterator it(s.config.folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        if (!fs::is_directory(it->path(), kindError)) continue;
        const std::string name = it->path().filename().string();
        if (!stampedName(name)) continue;
        if (name.ends_with(kPartialSuffix)) {
            // A report cut short: never one of the reports kept.
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
            continue;
        }
        folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    const int32_t keep = s.config.keepReports;
    while (keep >= 0 && folders.size() > static_cast<size_t>(keep)) {
        size_t victim = 0;
        for (size_t i = 0; i + 1 < folders.size(); ++i) {
            if (folders[i].filename().string().find("_slow") != std::string::npos) {
                victim = i;
                break;
            }
        }
        std::error_code removeError;
        fs::remove_all(folders[victim], removeError);
        folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(victim));
    }
}

void writeBlackBoxReport(const ReportRequest& request) {
    BlackBoxState& s = state();
    const BlackBoxConfig& c = s.config;
    s.reportStartTime = secondsNow();
    s.reportStartFrame = s.presentedFrames.load();

    s.capturePaused.exchange(1);
    for (int i = 0; i < 200 && s.capturing.load(); ++i) sleepMs(1);
    // A capture that never finished: its tile may be half written, so the sheets are left out.
    const bool ringQuiet = !s.capturing.load();

    const bool continuing = request.repeat == 1 && !s.reportFolder.empty() &&
                            std::strcmp(s.lastReportReason, request.reason) == 0;
    if (!continuing) {
        char stamp[32] = "unknown";
        const time_t now = time(nullptr);
        tm local{};
        if (localtime_r(&now, &local) != nullptr && std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local) == 0)
            std::snprintf(stamp, sizeof stamp, "unknown");
        char name[80];
        std::snprintf(name, sizeof name, "%s_%s", stamp, request.reason);
        const std::string path = std::string(c.folder) + "/" + name;
        s.reportFolder = path;
        std::snprintf(s.lastReportReason, sizeof s.lastReportReason, "%s", request.reason);
        s.folderFirstFrame = s.folderLastFrame = 0;
        s.folderSheetList.clear();
        s.newestSheetTiles.clear();
        s.newestSheetStart = -1.0;
    }
    const std::string folder = s.reportFolder;
    const std::string working = openWorkingFolder(folder);
    SheetResult sheets;
    if (ringQuiet) sheets = writeContactSheets(request.images, working, continuing);
    s.capturePaused.exchange(0);
    if (void (*hook)() = reportHook.load()) hook();

    char message[320];
    std::snprintf(message, sizeof message, "[blackbox] %s: %d images on %d sheets in %s, %.0f ms", request.reason,
                  sheets.tiles, sheets.sheets, folder.c_str(), (secondsNow() - s.reportStartTime) * 1000.0);
    appendNote(message, 0);

    // The notes are read from a copy; a note lock that never comes free leaves the copy empty.
    uint64_t writeIndex = 0;
    if (s.noteLock.take()) {
        writeIndex = s.noteWriteIndex.load();
        std::memcpy(s.noteRingCopy, s.noteRing, sizeof s.noteRing);
        s.noteLock.release();
    }
    const uint64_t first = writeIndex > kNoteRingSize ? writeIndex - kNoteRingSize : 0;

    const std::string logPath = working + "/log.txt";
    if (FILE* log = std::fopen(logPath.c_str(), "wb")) {
        const double now = secondsNow();
        uint64_t oldest = writeIndex;
        int counted = 0;
        for (uint64_t i = writeIndex; i > first && counted < 300;) {
            --i;
            const BlackBoxNote& note = s.noteRingCopy[i % kNoteRingSize];
            oldest = i;
            if (note.kind == 1 && now - note.time > 30.0) continue;
            ++counted;
        }
        std::fputs("# frame number (same as on the images), seconds since the start, text\n", log);
        for (uint64_t i = oldest; i < writeIndex; ++i) {
            const BlackBoxNote& note = s.noteRingCopy[i % kNoteRingSize];
            if (note.kind == 1 && now - note.time > 30.0) continue;
            std::fprintf(log, "#%llu %.2f %s\n", static_cast<unsigned long long>(note.frameNumber), note.time, note.text);
        }
        closeReportFile(log, logPath.c_str());
    }

    if (writeIndex > first) writeReportSummary(request, working, first, writeIndex - 1);
    else writeReportSummary(request, working, 1, 0);

    const std::string infoPath = working + "/info.txt";
    if (FILE* info = std::fopen(infoPath.c_str(), continuing ? "ab" : "wb")) {
        std::fprintf(info, "reason: %s\nframe %llu, %.2f s since the start, up to %d images asked\n", request.reason,
                     static_cast<unsigned long long>(s.presentedFrames.load()), secondsNow(),
                     static_cast<int>(request.images));
        if (s.fatalText[0] != '\0') std::fprintf(info, "%s\n", s.fatalText);
        std::fputs(sheets.sheetLines.c_str(), info);
        closeReportFile(info, infoPath.c_str());
    }

    closeWorkingFolder(working, folder);
    pruneReportFolders();
    std::printf("%s\n", message);
    std::fflush(stdout);
    if (c.stateFile != nullptr && request.fatal == 0 && s.stateFolderLock.take()) {
        std::snprintf(s.stateFolder, sizeof s.stateFolder, "%s", folder.c_str());
        s.stateFolderLock.release();
        s.stateFileRequested.exchange(1);
    }
}

}  // namespace black_box
