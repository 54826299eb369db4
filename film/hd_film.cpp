// The HD film replacement's control: the entry points of the film and disc handlers, the file
// lookup, and the session shared with the player thread.
#include "film/hd_film.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <strings.h>
#include <system_error>
#include <thread>
#include <vector>

#include "film/cd_stream_hooks.h"
#include "film/film_host.h"
#include "film/hd_film_session.h"
#include "film/hd_film_test.h"
#include "host/owned_window.h"

namespace fs = std::filesystem;

namespace {

struct HdFilmModule {
    std::mutex hdFilmMutex;
    std::shared_ptr<HdFilmSession> currentHdFilm;
    std::set<uint32_t> notFoundFilms;
    std::set<uint32_t> joinedLateFilms;
    std::atomic<bool> disabled{false};  // the player thread could not be started
    std::string programFolder;          // tests only; empty: the executable's folder
};

// Never destroyed: a player thread may still be finishing while the process exits.
HdFilmModule& module() {
    static HdFilmModule* m = new HdFilmModule;
    return *m;
}

bool featureOn() {
    static const bool on = film_host::switchOn("GVR_FILMHD");
    return on && !module().disabled.load();
}

// The folder under which the replacements are searched; the caller holds hdFilmMutex.
fs::path programFolderLocked(const HdFilmModule& m) {
    if (!m.programFolder.empty()) return m.programFolder;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return ".";
    return exe.parent_path();
}

// A candidate is a regular file, or a link to one. A folder or a missing name is passed over
// quietly; anything else under the name (a FIFO, a socket, a device) is skipped with a line,
// since opening it could block the player for good.
bool isCandidate(const fs::path& p, const std::string& fileName) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
    if (fs::is_regular_file(st)) return true;
    logHdFilm("skipped %s: not a regular file", fs::path(fileName).stem().string(), p.string());
    return false;
}

// The lookup under the program folder `folder`: the packs in name order, then the movies folder
// directly under replacements.
std::string findHdFilmFileIn(const fs::path& folder, const std::string& fileName) {
    const fs::path base = folder / "textures" / "SLES-60417" / "replacements";
    std::vector<std::string> packs;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '_' || strcasecmp(name.c_str(), "movies") == 0) continue;
        packs.push_back(name);
    }
    std::sort(packs.begin(), packs.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string& pack : packs)
        if (const fs::path candidate = base / pack / "movies" / fileName; isCandidate(candidate, fileName))
            return candidate.string();
    if (const fs::path candidate = base / "movies" / fileName; isCandidate(candidate, fileName))
        return candidate.string();
    return {};
}

void updateSession(HdFilmSession& s, uint32_t pictureIndex, int64_t pts) {
    const bool fromPts = pts >= 0 && static_cast<uint64_t>(pts) >= static_cast<uint64_t>(s.startPts);
    s.filmTime.store(fromPts ? pts - s.startPts : int64_t{pictureIndex} * 3003);
    s.pictures.store(pictureIndex + 1);
    s.lastPictureMs.store(hdFilmNowMs());
    s.wakeEvent.signal();
}

void stopSession(HdFilmModule& m) {
    if (!m.currentHdFilm) return;
    m.currentHdFilm->stop.store(true);
    m.currentHdFilm->wakeEvent.signal();
    m.currentHdFilm.reset();
}

}  // namespace

int64_t hdFilmNowMs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1'000'000;
}

void logHdFilm(const char* format, const std::string& name, const std::string& argument) {
    std::printf("[gvr] film HD: %s ", name.c_str());
    std::printf(format, argument.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

std::string findHdFilmFile(const std::string& fileName) {
    fs::path folder;
    {
        std::lock_guard lock(module().hdFilmMutex);
        folder = programFolderLocked(module());
    }
    return findHdFilmFileIn(folder, fileName);
}

void startHdFilm(uint32_t pictureIndex, int64_t pts, uint32_t filmNumber) {
    if (!featureOn()) return;
    HdFilmModule& m = module();
    // Held for the whole call: the folder search and the thread start of a first picture too.
    std::lock_guard lock(m.hdFilmMutex);
    const int32_t sector = hdFilmSectorHint();
    const uint32_t key = filmNumber < 256 ? filmNumber : 0x10000u + static_cast<uint32_t>(sector);
    if (pictureIndex != 0) {
        if (m.currentHdFilm) return updateSession(*m.currentHdFilm, pictureIndex, pts);
        if (m.notFoundFilms.count(key) || m.joinedLateFilms.count(key)) return;
        m.joinedLateFilms.insert(key);
        logHdFilm("joined at picture %s, not at its start: the original film plays",
                  filmNumber < 256 ? "movie-" + std::to_string(filmNumber) : "(a film)", std::to_string(pictureIndex));
        return;
    }
    stopSession(m);

    // By number, then by sector.
    const fs::path folder = programFolderLocked(m);
    std::string name, path;
    if (filmNumber < 256) {
        name = "movie-" + std::to_string(filmNumber);
        path = findHdFilmFileIn(folder, name + ".mp4");
    }
    if (path.empty() && sector != 0) {
        const std::string sectorName = "film-" + std::to_string(sector);
        path = findHdFilmFileIn(folder, sectorName + ".mp4");
        if (!path.empty() || name.empty()) name = sectorName;
    }
    if (path.empty()) {
        if (!m.notFoundFilms.insert(key).second) return;
        if (name.empty())
            logHdFilm("started, but the game gave neither its number nor a disc sector: the original plays",
                      "(a film)", "");
        else
            logHdFilm("not found, the original film plays (to replace it: %s)", name,
                      "textures/SLES-60417/replacements/<pack>/movies/" + name + ".mp4");
        return;
    }
    logHdFilm("found: %s", name, path);
    auto s = std::make_shared<HdFilmSession>();
    s->name = name;
    s->path = path;
    s->startPts = pts;
    s->lastPictureMs.store(hdFilmNowMs());
    try {
        std::thread(hdFilmThread, s).detach();
    } catch (const std::system_error& e) {
        // The replacement is optional: without its thread the original films play.
        m.disabled.store(true);
        std::printf("[gvr] film HD: the player cannot be started (%s); HD films are off for this run\n", e.what());
        std::fflush(stdout);
        return;
    }
    m.currentHdFilm = s;
    updateSession(*s, pictureIndex, pts);
}

void stopHdFilm() {
    HdFilmModule& m = module();
    std::lock_guard lock(m.hdFilmMutex);
    stopSession(m);
}

void stopHdFilmAndWait() {
    HdFilmModule& m = module();
    std::shared_ptr<HdFilmSession> s;
    {
        std::lock_guard lock(m.hdFilmMutex);
        if (!m.currentHdFilm) return;
        s = m.currentHdFilm;
        stopSession(m);
    }
    // The player may be waiting for its window to be made or carried out on this thread (the
    // window thread): its requests are delivered while the wait lasts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (s->finishedEvent.wait(std::min(left, std::chrono::milliseconds(5)))) break;
        gvr_host::deliverOwnedWindowRequests();
    }
}

namespace hd_film_test {

void setProgramFolder(const std::string& folder) {
    std::lock_guard lock(module().hdFilmMutex);
    module().programFolder = folder;
}

void reset() {
    HdFilmModule& m = module();
    std::lock_guard lock(m.hdFilmMutex);
    stopSession(m);
    m.notFoundFilms.clear();
    m.joinedLateFilms.clear();
    m.disabled.store(false);
}

std::shared_ptr<HdFilmSession> current() {
    std::lock_guard lock(module().hdFilmMutex);
    return module().currentHdFilm;
}

}  // namespace hd_film_test
