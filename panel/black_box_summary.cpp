// summary.txt: the report's judgements in plain lines (picture, speed, logic, loading, scene,
// sheets, a per-second table, inputs, errors), each chosen by fixed rules from the recorder's
// numbers, its speed samples and its notes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "panel/black_box_internal.h"

namespace black_box {
namespace {

const char* plural(int count) { return count == 1 ? "" : "s"; }

// The list ends with a null pointer, and a null list matches nothing.
bool beginsWithAny(const char* text, const char* const* prefixes) {
    if (prefixes == nullptr) return false;
    for (; *prefixes != nullptr; ++prefixes)
        if (std::strncmp(text, *prefixes, std::strlen(*prefixes)) == 0) return true;
    return false;
}

// A run of neighbouring seconds that look alike. The rates and pictures are sums until tableLines
// divides them by seconds, worst is a maximum, and reads and problems are totals.
struct Group {
    double start = 0, end = 0, fps = 0, logic = 0, pictures = 0;
    float worst = 0;
    uint32_t reads = 0, problems = 0;
    int seconds = 0;
    // Compared as raw bytes, which works because an array of long has no padding between its
    // elements.
    long key[6] = {};
};

// Classes for the table key: no picture, 1 to 5, 6 to 15, and 16 or more.
int pictureClass(uint32_t n) { return n == 0 ? 0 : n <= 5 ? 1 : n <= 15 ? 2 : 3; }
int waitClass(float ms) { return ms < 40.0f ? 0 : ms < 100.0f ? 1 : ms < 1000.0f ? 2 : 3; }

// Copies the samples, oldest first, so the lock is not held while the file is written. The other
// methods rely on this order and take the last element as the newest second. If the lock is not
// obtained, the result is empty and the lines must cope with that.
std::vector<SpeedSample> copySamples(double saveTime) {
    BlackBoxState& s = state();
    std::vector<SpeedSample> samples;
    if (!s.sampleLock.take()) return samples;  // the holder never let go: no samples
    const uint64_t end = s.speedIndex;
    const uint64_t begin = end > kSpeedRingSize ? end - kSpeedRingSize : 0;
    for (uint64_t i = begin; i < end; ++i) {
        const SpeedSample& sample = s.speedRing[i % kSpeedRingSize];
        // Samples taken while the report was being written would describe the time after the
        // incident. The half second still lets in the sample for the second in which the save
        // began.
        if (sample.time <= saveTime + 0.5) samples.push_back(sample);
    }
    s.sampleLock.release();
    return samples;
}

// The first case that fits decides the line: no frame for a second or more, a slow run that
// reaches the newest sample, an older slow run, or no drop.
void speedLine(FILE* f, const std::vector<SpeedSample>& samples, double saveTime, double lastFrame, double best,
               double slowBelow) {
    const double gap = saveTime - lastFrame;
    if (gap >= 1.0) {
        std::fprintf(f, "speed: NO NEW FRAME for %.1f s (best %.0f/s)\n", gap, best);
        return;
    }
    if (!samples.empty()) {
        // Without a configured limit, slow means under 80% of the best: 48 frames/s for a best of
        // 60.
        const double threshold = slowBelow > 0.0 ? slowBelow : 0.8 * best;
        const size_t newest = samples.size() - 1;
        const double windowStart = samples[newest].time - 30.0;
        int run = 0;
        double sum = 0.0, runEnd = 0.0;
        bool atNewest = false;
        // Walks from the newest sample back through 30 s. The test uses the old value of k and the
        // body the lowered one, so index 0 is visited and the loop then ends.
        for (size_t k = samples.size(); k-- > 0 && samples[k].time >= windowStart;) {
            const double fps = samples[k].framesPerSecond;
            // A second with less than 1 frame counts as stopped, not slow, and so interrupts a
            // run.
            if (fps >= 1.0 && fps < threshold) {
                if (run == 0) {
                    // Going backwards, the first slow sample met is the last one in time, so it
                    // gives the end of the run.
                    runEnd = samples[k].time;
                    atNewest = k == newest;
                }
                ++run;
                sum += fps;
            } else if (run >= 2) {
                // A run of two or more ends the search, so the newest drop is the one reported; a
                // single slow second is thrown away. With a best of 60 and 58, 42, 40, 59 in time
                // order, the run is 40 and 42: an average of 41 for 2 s, not at the newest sample.
                break;
            } else {
                run = 0;
                sum = 0.0;
            }
        }
        if (run >= 2) {
            const double average = sum / run;
            if (atNewest)
                std::fprintf(f,
                             "speed: SLOW NOW, about %.0f frames/s for the last %d s, against a best of %.0f/s (%.0f%%). "
                             "The pictures can look normal: this line is what tells it\n",
                             average, run, best, best > 0.0 ? 100.0 * average / best : 0.0);
            else
                std::fprintf(f, "speed: normal now, %.0f frames/s; it dropped to about %.0f/s for %d s, until %.1f s (best %.0f/s)\n",
                             double(samples[newest].framesPerSecond), average, run, runEnd, best);
            return;
        }
    }
    std::fprintf(f, "speed: normal, no drop in the last 30 s (best %.0f/s)\n", best);
}

// Counts the newest seconds in which the counter stood still, back to the first one where it
// moved. Samples of 60, 60, 0, 0, 0 give "STOPPED, 0 for the last 3 s (60/s before)".
void logicLine(FILE* f, const std::vector<SpeedSample>& samples, const char* name, bool moved) {
    int count = 0;
    double before = -1.0;
    for (size_t k = samples.size(); k-- > 0;) {
        if (samples[k].logicPerSecond < 0.5f) {
            ++count;
            continue;
        }
        before = samples[k].logicPerSecond;
        break;
    }
    // Tested first, because a counter that has never moved would otherwise be called stopped.
    if (!moved) std::fprintf(f, "logic (%s): the counter never moved\n", name);
    else if (count == 0) std::fprintf(f, "logic (%s per second): running, %.0f in the last second\n", name, before);
    else std::fprintf(f, "logic (%s per second): STOPPED, 0 for the last %d s (%.0f/s before)\n", name, count, before);
}

// Looks at the newest group of reads and decides whether it is a load still going on. first and
// last are running note numbers, both included, and the modulo turns them into places in the ring
// copy.
void loadingLine(FILE* f, const BlackBoxNote* notes, uint64_t first, uint64_t last, bool any, double saveTime,
                 const BlackBoxConfig& c) {
    if (!any) {
        std::fprintf(f, "loading: no read in the log\n");
        return;
    }
    int count = 0;
    double newest = 0.0, oldest = 0.0, previous = 0.0;
    for (uint64_t i = last + 1; i-- > first;) {
        const BlackBoxNote& note = notes[i % kNoteRingSize];
        if (note.kind != 0 || !beginsWithAny(note.text, c.progressPrefixes)) continue;
        if (count == 0) {
            newest = oldest = previous = note.time;
            count = 1;
            continue;
        }
        // The gap is measured between neighbours, not from the newest read, so a group can last
        // much longer than 3 s as long as no pause in it does.
        if (previous - note.time > 3.0) break;
        oldest = previous = note.time;
        ++count;
    }
    if (count == 0) {
        std::fprintf(f, "loading: no read in the log\n");
        return;
    }
    const double since = saveTime - newest;
    // A load needs a recent read, enough reads and a long enough span. Reads at 10, 12 and 14 s
    // with a save at 15 s give a span of 4 s and, if the limits allow, "reads going on for 5.0 s
    // (3 since 10.00 s)".
    if (since < 2.0 && count >= c.loadMinReads && newest - oldest >= c.loadMinSeconds)
        std::fprintf(f, "loading: YES, reads going on for %.1f s (%d since %.2f s)\n", saveTime - oldest, count, oldest);
    else if (since < 2.0)
        std::fprintf(f, "loading: no, only %d read%s around %.2f s (a load means reads that continue)\n", count,
                     plural(count), newest);
    else
        std::fprintf(f, "loading: no, no read for the last %.1f s (the last group: %d read%s, %.2f-%.2f s)\n", since,
                     count, plural(count), oldest, newest);
}

// Merges neighbouring seconds that behave alike, so a long even stretch takes one line and a
// change stands out.
void tableLines(FILE* f, const std::vector<SpeedSample>& samples, double tableStart, const BlackBoxConfig& c) {
    std::fprintf(f,
                 "per second (fps: frames shown; logic: %s; new: different pictures among %d samples; worst: longest "
                 "wait between two frames; reads: loading lines):\n",
                 c.logicCounterName, c.imagesPerSecond);
    std::vector<Group> groups;
    for (const SpeedSample& sample : samples) {
        if (sample.time < tableStart) continue;
        // Rates are compared in steps of 5 so that small wavering does not split a group: 58 and
        // 61 both round to 12, while 57 rounds to 11 and starts a new one.
        const long key[6] = {std::lround(sample.framesPerSecond / 5.0), std::lround(sample.logicPerSecond / 5.0),
                             pictureClass(sample.newPictures), waitClass(sample.worstGapMs), sample.loadLines > 0,
                             sample.problemLines > 0};
        // Only the last group is compared. Equal seconds with something else between them stay
        // apart, which keeps the lines in time order.
        if (groups.empty() || std::memcmp(groups.back().key, key, sizeof key) != 0) {
            Group g;
            // A sample is stamped at the end of the second it covers.
            g.start = sample.time - 1.0;
            std::memcpy(g.key, key, sizeof key);
            groups.push_back(g);
        }
        Group& g = groups.back();
        g.end = sample.time;
        g.fps += sample.framesPerSecond;
        g.logic += sample.logicPerSecond;
        g.pictures += sample.newPictures;
        g.worst = std::max(g.worst, sample.worstGapMs);
        g.reads += sample.loadLines;
        g.problems += sample.problemLines;
        g.seconds += 1;
    }
    size_t from = 0;
    // The newest 14 groups are kept, being the ones closest to the save.
    if (groups.size() > 14) {
        from = groups.size() - 14;
        std::fprintf(f, "  (%zu earlier groups left out)\n", from);
    }
    for (size_t i = from; i < groups.size(); ++i) {
        const Group& g = groups[i];
        // seconds is at least 1, because a group is created only for a sample that is added to it
        // straight away.
        std::fprintf(f, "  %.1f-%.1f s: fps %.0f", g.start, g.end, g.fps / g.seconds);
        if (c.logicCounter != nullptr) std::fprintf(f, ", logic %.0f", g.logic / g.seconds);
        std::fprintf(f, ", new %.0f, worst %.0f ms", g.pictures / g.seconds, double(g.worst));
        if (g.reads > 0) std::fprintf(f, ", reads %u", g.reads);
        if (g.problems > 0) std::fprintf(f, ", errors %u", g.problems);
        std::fputc('\n', f);
    }
}

}  // namespace

// The caller must have filled noteRingCopy first. first and last are note numbers, both included,
// and an empty log is passed as 1 and 0. If the file cannot be opened, the report goes on without
// a summary.
void writeReportSummary(const ReportRequest& request, const std::string& folder, uint64_t first, uint64_t last) {
    BlackBoxState& s = state();
    const BlackBoxConfig& c = s.config;
    const std::string path = folder + "/summary.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const double now = secondsNow();
    // Times are judged from the moment the report began. Taken from now, the seconds spent on the
    // sheets would look like a freeze.
    const double saveTime = s.reportStartTime > 0.0 ? s.reportStartTime : now;
    const std::vector<SpeedSample> samples = copySamples(saveTime);
    const double lastFrame = s.lastFrameTime.load();
    const double best = s.bestFps.load();
    // The copy belongs to the report, so pointers into it stay valid below while new notes go into
    // the live ring.
    const BlackBoxNote* notes = s.noteRingCopy;
    const bool anyNote = last >= first && !(first == 1 && last == 0);

    std::fprintf(f, "OPAL INSIGHT SUMMARY. Read it with the sheets. Times: seconds since the program started; #N: "
                    "frame number, as on the tiles.\n");
    std::fprintf(f, "reason: %s; saved at #%llu, %.2f s (writing the files took %.1f s)\n", request.reason,
                 static_cast<unsigned long long>(s.reportStartFrame), saveTime, now - saveTime);
    if (s.fatalText[0] != '\0') {
        const char* feed = std::strchr(s.fatalText, '\n');
        // Only the first line of the crash text is used, cut to 150 characters; info.txt has it in
        // full.
        const int length = static_cast<int>(feed ? feed - s.fatalText : std::strlen(s.fatalText));
        std::fprintf(f, "crash: %.*s\n", std::min(length, 150), s.fatalText);
    }
    const uint64_t stored = s.storedFrames.load();
    if (stored > 0) {
        const FrameRecord record = s.frameRecords[(stored - 1) % uint64_t(c.ringImages)];
        // The span ends at the last frame shown, not at the save: a picture from 10 s with the
        // last frame at 14 s and a save at 20 s lasted 4 s. The 6 s without frames belong to the
        // speed line.
        std::fprintf(f, "picture: the newest different picture is #%llu at %.2f s%s; then the same picture for %.1f s\n",
                     static_cast<unsigned long long>(record.frameNumber), record.time, record.black ? " (black)" : "",
                     std::max(0.0, std::min(saveTime, lastFrame) - record.time));
    }
    std::fprintf(f, "frames shown: %.1f/s in the last second, best %.1f/s; last frame %.1f s before the save\n",
                 samples.empty() ? 0.0 : double(samples.back().framesPerSecond), best,
                 std::max(0.0, saveTime - lastFrame));
    speedLine(f, samples, saveTime, lastFrame, best, c.slowBelowFps);
    if (c.logicCounter != nullptr) logicLine(f, samples, c.logicCounterName, s.logicMoved.load() != 0);
    if (c.progressPrefixes != nullptr) loadingLine(f, notes, first, last, anyNote, saveTime, c);

    if (c.sceneText != nullptr && anyNote) {
        const BlackBoxNote* scene = nullptr;
        const BlackBoxNote* before = nullptr;
        // Going backwards, the newest scene note is the present scene and the next older one is
        // the scene before it. scenePass notes changes only, so the time of the note is when the
        // scene was first seen.
        for (uint64_t i = last + 1; i-- > first && before == nullptr;) {
            const BlackBoxNote& note = notes[i % kNoteRingSize];
            if (std::strncmp(note.text, "[scene] ", 8) != 0) continue;
            if (scene == nullptr) scene = &note;
            else before = &note;
        }
        if (scene != nullptr)
            std::fprintf(f, "scene: %s since %.2f s%s%s\n", scene->text + 8, scene->time, before ? "; before: " : "",
                         before ? before->text + 8 : "");
    }
    if (!s.folderSheetList.empty()) std::fprintf(f, "sheets: %s\n", s.folderSheetList.c_str());
    if (!s.newestSheetTiles.empty())
        std::fprintf(f, "newest sheet, tile by tile (xN: same picture for N samples; B: black):\n%s",
                     s.newestSheetTiles.c_str());
    // The table starts with the first tile of the listed sheet so that the two can be read side by
    // side. The start is negative when no sheet was written, and the last 12 s are used instead.
    tableLines(f, samples, s.newestSheetStart >= 0.0 ? s.newestSheetStart : now - 12.0, c);

    if (c.inputText != nullptr) {
        std::vector<const BlackBoxNote*> inputs;
        // Collects the six newest changes from the back; the loop after it runs in reverse and
        // prints them oldest first. The 8 skipped there is the length of "[input] ", so the prefix
        // and that number must change together.
        for (uint64_t i = last + 1; anyNote && i-- > first && inputs.size() < 6;) {
            const BlackBoxNote& note = notes[i % kNoteRingSize];
            if (std::strncmp(note.text, "[input] ", 8) == 0) inputs.push_back(&note);
        }
        std::fprintf(f, "inputs (last changes):");
        for (size_t k = inputs.size(); k-- > 0;) std::fprintf(f, " %.2f %s;", inputs[k]->time, inputs[k]->text + 8);
        std::fprintf(f, "%s\n", inputs.empty() ? " none in the log" : "");
    }
    std::vector<const BlackBoxNote*> problems;
    for (uint64_t i = last + 1; anyNote && i-- > first && problems.size() < 3;) {
        const BlackBoxNote& note = notes[i % kNoteRingSize];
        // Kind 1 notes are left out, so a state or input line that happens to contain a problem
        // word is not listed as an error.
        if (note.kind == 0 && isErrorLogLineWith(note.text, c.problemWords)) problems.push_back(&note);
    }
    std::fprintf(f, "errors (last 3):%s\n", problems.empty() ? " none in the log" : "");
    for (size_t k = problems.size(); k-- > 0;)
        std::fprintf(f, "  #%llu %.2f %.110s\n", static_cast<unsigned long long>(problems[k]->frameNumber),
                     problems[k]->time, problems[k]->text);
    // state.txt comes later: the scene thread writes it once this report has been renamed and has
    // asked for it.
    std::fprintf(f, "more: log.txt (last lines), state.txt (threads)\n");
    closeReportFile(f, path.c_str());
}

}  // namespace black_box
