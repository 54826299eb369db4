// The black box watcher: ten times a second it looks at the presented frames, the logic counter
// and the black-screen state, reports freezes, black screens and slow spells with their levels,
// and once a second writes a speed sample and a "[speed]" status note.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"

namespace black_box {
namespace {

// Multiples of freezeAfterSeconds, indexed by the level reached so far: with a limit of 5 s the
// three reports fall due at 5, 15 and 50 s. Level 3 means all are sent, so callers check level < 3
// before indexing.
constexpr double kFreezeFactor[3] = {1.0, 3.0, 10.0};
constexpr uint32_t kFreezeImages[3] = {50, 75, 100};
constexpr double kBlackFactor[3] = {1.0, 2.0, 4.0};
constexpr uint32_t kBlackImages[3] = {25, 50, 100};

void note(const char* format, double a) {
    char text[kNoteTextSize];
    std::snprintf(text, sizeof text, format, a);
    appendNote(text, 0);
}

// One level of an incident: noted, then posted when no request is pending. A pending request
// holds the level; the next tick notes and tries again.
void reportLevel(const char* what, int& level, double& lastReport, double now, double length, uint32_t images) {
    char text[kNoteTextSize];
    std::snprintf(text, sizeof text, "[blackbox] %s for %.1f s", what, length);
    appendNote(text, 0);
    // The last argument is 0 for an incident's first report and 1 for later ones. The level rises
    // only when the post is accepted, so a refused one is retried with the same factor and image
    // count.
    if (postRequest(what, images, level > 0 ? 1 : 0)) {
        level += 1;
        lastReport = now;
    }
}

// An incident that never got a report ends without a note. The time of the last report is kept, so
// a new incident soon afterwards can still be held back.
void endIncident(const char* what, int& level) {
    if (level > 0) {
        char text[kNoteTextSize];
        std::snprintf(text, sizeof text, "[blackbox] %s is over", what);
        appendNote(text, 0);
        level = 0;
    }
}

void takeSample(WatcherState& w, double now, uint64_t frames, uint64_t counter) {
    BlackBoxState& s = state();
    const double dt = std::max(1.0, now - w.windowStart);
    const double framesRate = double(frames - w.windowFrames) / dt;
    // Both counters become doubles before the subtraction, so a counter that went backwards gives
    // a negative rate and not a huge wrapped one.
    const double logicRate = (double(counter) - double(w.windowCounter)) / dt;
    const double capture = s.captureSeconds.exchange(0.0);
    w.best = std::max(w.best, framesRate);
    s.bestFps.store(w.best);
    char text[kNoteTextSize];
    std::snprintf(text, sizeof text, "[speed] frames/s=%.1f progress/s=%.1f capture=%.2f ms/s", framesRate,
                  logicRate, capture * 1000.0);
    appendNote(text, 1);
    // The first term is the gap still open, so a freeze shows in the sample before the next frame
    // ends it. The exchange also clears the recorded worst gap for the next window.
    const double gap = std::max<double>(now - s.lastFrameTime.load(), s.worstFrameGap.exchange(0.0f));
    const uint64_t stored = s.storedFrames.load(), progress = s.progressLines.load(), problems = s.problemLines.load();
    SpeedSample sample{now,
                       static_cast<float>(framesRate),
                       static_cast<float>(logicRate),
                       static_cast<float>(gap * 1000.0),
                       static_cast<uint32_t>(stored - w.sampleStored),
                       static_cast<uint32_t>(progress - w.sampleProgress),
                       static_cast<uint32_t>(problems - w.sampleProblems)};
    // Updated even if the lock below is not obtained: that sample is dropped, and the next one
    // still counts only its own window.
    w.sampleStored = stored;
    w.sampleProgress = progress;
    w.sampleProblems = problems;
    if (s.sampleLock.take()) {
        s.speedRing[s.speedIndex % kSpeedRingSize] = sample;
        s.speedIndex += 1;
        s.sampleLock.release();
    }

    const BlackBoxConfig& c = s.config;
    // Without a configured limit, slow means under 80% of the best rate so far: a best of 60
    // frames/s gives 48.
    const double threshold = c.slowBelowFps > 0.0 ? c.slowBelowFps : 0.8 * w.best;
    const bool slow = framesRate >= 1.0 && w.frozenFor == 0.0 && framesRate < threshold;
    if (!slow) {
        w.slowSince = 0.0;
        return;
    }
    // Zero marks that no slow run is open. The run starts at the end of the first slow window, so
    // that window's own second is not counted.
    if (w.slowSince == 0.0) w.slowSince = now;
    const double run = now - w.slowSince;
    if (run >= c.slowForSeconds && now - w.lastSlowReport >= c.slowRepeatAfterSeconds) {
        std::snprintf(text, sizeof text, "[blackbox] slow: %.1f frames/s, under %.1f for %.1f s", framesRate,
                      threshold, run);
        appendNote(text, 0);
        if (postRequest("slow", 25, 0)) w.lastSlowReport = now;
    }
}

}  // namespace

WatcherState makeWatcherState(double now) {
    WatcherState w;
    w.lastCounterChange = now;
    w.previousTick = now;
    w.windowStart = now;
    const BlackBoxConfig& c = state().config;
    w.lastCounter = w.windowCounter = c.logicCounter ? c.logicCounter() : 0;
    w.windowFrames = state().presentedFrames.load();
    return w;
}

// The order matters: the freeze check sets frozenFor, which the black check and takeSample read in
// the same tick.
void watcherTick(WatcherState& w, double now) {
    BlackBoxState& s = state();
    const BlackBoxConfig& c = s.config;
    // After a long pause of this thread the clocks restart, or the pause itself would be reported
    // as a freeze or a black screen.
    if (now - w.previousTick > 2.0) {
        note("[blackbox] the watcher did not run for %.1f s", now - w.previousTick);
        s.lastFrameTime.store(now);
        if (s.blackSince.load() > 0.0) s.blackSince.store(now);
        w.windowStart = now;
        w.windowFrames = s.presentedFrames.load();
        w.lastCounterChange = now;
    }
    w.previousTick = now;

    const uint64_t frames = s.presentedFrames.load();
    const uint64_t counter = c.logicCounter ? c.logicCounter() : 0;
    if (counter != w.lastCounter) {
        s.logicMoved.store(1);
        w.counterMoved = true;
        w.lastCounterChange = now;
        w.lastCounter = counter;
    }
    double stall = frames > 0 ? now - s.lastFrameTime.load() : 0.0;
    // The longer stall wins, so frames that keep coming do not hide a stopped counter. A counter
    // that has never moved is ignored.
    if (w.counterMoved) stall = std::max(stall, now - w.lastCounterChange);
    if (frames == 0 && now > c.startGraceSeconds) stall = now;

    const double F = c.freezeAfterSeconds;
    // The zero test keeps a limit of 0 from turning every tick without a stall into a freeze.
    if (stall < F || stall == 0.0) {
        w.frozenFor = 0.0;
        endIncident("freeze", w.freezeLevel);
    } else {
        w.frozenFor = stall;
        if (w.freezeLevel < 3 && stall >= kFreezeFactor[w.freezeLevel] * F) {
            // Only a first report waits for the repeat time: with 60 s, after a report at 100 s a
            // new freeze at 130 s is held until 160 s. Higher levels are not delayed.
            const bool heldBack = w.freezeLevel == 0 && now - w.lastFreezeReport < c.repeatAfterSeconds;
            if (!heldBack)
                reportLevel("freeze", w.freezeLevel, w.lastFreezeReport, now, stall, kFreezeImages[w.freezeLevel]);
        }
    }

    const double blackSince = s.blackSince.load();
    if (w.previousBlackSince > 0.0 && blackSince == 0.0 && now - w.previousBlackSince >= 2.0)
        note("[blackbox] the screen was black for %.1f s", now - w.previousBlackSince);
    bool blackIncident = false;
    // A freeze takes precedence: while it lasts, blackIncident stays false and an open black
    // incident is closed below.
    if (w.frozenFor == 0.0 && blackSince > 0.0) {
        const double black = now - blackSince;
        const double least = s.pictureSeen.load() ? c.blackAfterSeconds : c.startGraceSeconds;
        if (black >= least && black > 0.0) {
            blackIncident = true;
            // The factors apply to blackAfterSeconds even when the start grace decided the wait.
            // With 5 s and a grace of 30 s, all three levels are due at 30 s and go out one per
            // tick.
            if (w.blackLevel < 3 && black >= kBlackFactor[w.blackLevel] * c.blackAfterSeconds) {
                const bool heldBack = w.blackLevel == 0 && now - w.lastBlackReport < c.repeatAfterSeconds;
                if (!heldBack)
                    reportLevel("black", w.blackLevel, w.lastBlackReport, now, black, kBlackImages[w.blackLevel]);
            }
        }
    }
    if (!blackIncident) endIncident("black", w.blackLevel);
    w.previousBlackSince = blackSince;

    if (now - w.windowStart >= 1.0) {
        // The sample needs the old window start and totals, so they move on only afterwards, to
        // the same readings it used; no frame is counted twice or lost.
        takeSample(w, now, frames, counter);
        w.windowStart = now;
        w.windowFrames = frames;
        w.windowCounter = counter;
    }
}

void blackBoxWatcherThread() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 2);
    WatcherState w = makeWatcherState(secondsNow());
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        watcherTick(w, secondsNow());
    }
}

}  // namespace black_box
