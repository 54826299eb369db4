/*
 * Keeps recent log text in one process-wide ring behind a mutex, so threads can append while
 * another copies, clears or pauses it. Emitted text goes to standard output first and then into
 * the ring. Pausing stops only the recording, not the printing, and readers get a copy they can
 * use without the lock.
 */
#include "runtime/engine_log.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

struct EngineLogRing {
    std::mutex mutex;
    std::deque<EngineLogEntry> entries;
    uint64_t nextSequence = 1;  // never reset, also across clears
    bool paused = false;
};

EngineLogRing& ring() {
    static EngineLogRing r;
    return r;
}

}  // namespace

void engineLogAppend(const std::string& line) {
    if (line.empty()) return;
    EngineLogRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.paused) return;
    // Text refused while paused takes no number, so a pause leaves no gap in the sequence.
    r.entries.push_back(EngineLogEntry{r.nextSequence++, line});
    // Without a clear, the 4,097th append drops sequence 1.
    if (r.entries.size() > kEngineLogCapacity) r.entries.pop_front();
}

std::vector<EngineLogEntry> engineLogSnapshot() {
    EngineLogRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::vector<EngineLogEntry>(r.entries.begin(), r.entries.end());
}

void engineLogClear() {
    EngineLogRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.clear();
}

bool engineLogPaused() {
    EngineLogRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.paused;
}

void engineLogSetPaused(bool paused) {
    EngineLogRing& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paused = paused;
}

namespace detail {
void runtimeLogEmit(const std::string& text) {
    if (text.empty()) {
        std::fflush(stdout);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    engineLogAppend(text);
}
}  // namespace detail
