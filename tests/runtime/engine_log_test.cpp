/*
 * Checks the in-memory ring of log lines: how entries are numbered, how many are kept, and what
 * clearing and pausing do. Each case drives the ring inside a child process and returns a text
 * made from a snapshot, which the parent compares with the expected one.
 */
#include <gtest/gtest.h>

#include "runtime/engine_log.h"
#include "tests/support/child_process.h"

using testing_support::runInChild;

namespace {

// Each entry ends in a space, hence the trailing space in the expected texts.
std::string numbers(const std::vector<EngineLogEntry>& entries) {
    std::string s;
    for (const auto& e : entries) s += std::to_string(e.sequence) + ":" + e.line + " ";
    return s;
}

// The ring is process-wide and its numbering never restarts, so each case is a fresh child.
TEST(EngineLogRing, NumbersSkipEmptyLinesAndContinueAfterClear) {
    auto r = runInChild({}, [] {
        engineLogAppend("a");
        engineLogAppend("");
        engineLogAppend("b");
        std::string first = numbers(engineLogSnapshot());
        // Clearing drops the entries but not the counter, so after a=1 and b=2 the next line gets
        // 3.
        engineLogClear();
        engineLogAppend("c");
        return first + "| " + numbers(engineLogSnapshot());
    });
    EXPECT_EQ(r.output, "1:a 2:b | 3:c ");
}

TEST(EngineLogRing, KeepsTheNewest4096) {
    auto r = runInChild({}, [] {
        // One line more than the ring holds: l1 falls out, leaving sequences 2 to 4097.
        for (int i = 1; i <= 4097; ++i) engineLogAppend("l" + std::to_string(i));
        auto s = engineLogSnapshot();
        return std::to_string(s.size()) + " " + std::to_string(s.front().sequence) + " " +
               std::to_string(s.back().sequence) + " " + s.front().line;
    });
    EXPECT_EQ(r.output, "4096 2 4097 l2");
}

TEST(EngineLogRing, PausedLinesAreDroppedWithoutNumbers) {
    auto r = runInChild({}, [] {
        engineLogAppend("a");
        engineLogSetPaused(true);
        engineLogAppend("lost");
        bool paused = engineLogPaused();
        engineLogSetPaused(false);
        engineLogAppend("b");
        return std::to_string(paused) + " " + numbers(engineLogSnapshot());
    });
    EXPECT_EQ(r.output, "1 1:a 2:b ");
}

TEST(EngineLogRing, RuntimeLogPrintsAndRecords) {
    auto r = runInChild({}, [] {
        testing::internal::CaptureStdout();
        RUNTIME_LOG("value 0x" << std::hex << 255 << '\n');
        // An empty message leaves no entry, so the size stays 1, while the newline of the first
        // message is kept in its entry.
        RUNTIME_LOG("");
        std::string printed = testing::internal::GetCapturedStdout();
        auto s = engineLogSnapshot();
        return printed + "|" + std::to_string(s.size()) + "|" + s.at(0).line;
    });
    EXPECT_EQ(r.output, "value 0xff\n|1|value 0xff\n");
}

}  // namespace
