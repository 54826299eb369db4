// The black box under test: a fresh record per test, started without threads, on a clock the
// test moves by hand, with a report folder inside the test's own temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"
#include "tests/support/host_folder.h"

namespace bb_test {

// The default configuration with nothing captured or read from the runtime: for children that
// only need the crash reporter.
inline black_box::BlackBoxConfig reporterOnlyConfig() {
    black_box::BlackBoxConfig c = black_box::defaultBlackBoxConfig();
    c.captureOutput = 0;
    c.stateLine = nullptr;
    c.sceneText = nullptr;
    c.inputText = nullptr;
    c.stateFile = nullptr;
    c.logicCounter = nullptr;
    return c;
}

inline std::atomic<uint64_t> fakeNs{1000000000ull};
inline uint64_t fakeClock() { return fakeNs.load(); }
// Seconds since the recorder started (it starts at fake time 1 s).
inline void setTime(double seconds) { fakeNs.store(1000000000ull + static_cast<uint64_t>(seconds * 1e9 + 0.5)); }

inline std::vector<uint8_t> picture(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(size_t(width) * height * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = 255;
    }
    return p;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::filesystem::path> reportFolders(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec))
        if (e.is_directory()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class BlackBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = gvr_test::freshFolder("gvr_blackbox");
        ASSERT_FALSE(work.empty());
        folder = (work / "blackbox").string();
        black_box::resetForTest();
        black_box::setClockForTest(fakeClock);
        setTime(0.0);
    }
    void TearDown() override {
        black_box::setClockForTest(nullptr);
        black_box::resetForTest();
        gvr_test::removeFolder(work);
    }
    // Small tiles, no probes, no threads.
    black_box::BlackBoxConfig smallConfig() {
        black_box::BlackBoxConfig c;
        c.folder = folder.c_str();
        c.tileWidth = 16;
        c.tileHeight = 12;
        c.ringImages = 20;
        c.quietPrefixes = black_box::kDefaultQuietPrefixes;
        c.progressPrefixes = black_box::kDefaultProgressPrefixes;
        return c;
    }
    void start(const black_box::BlackBoxConfig& c) { ASSERT_TRUE(black_box::startBlackBox(c, false)); }
    black_box::BlackBoxState& s() { return black_box::state(); }
    void frameAt(double t, const std::vector<uint8_t>& p, int w, int h) {
        setTime(t);
        black_box::recordFrame(p.data(), w, h);
    }
    // The pending request, taken as the report thread would (without writing a report).
    bool takeRequest(black_box::ReportRequest& out) {
        if (!s().requestPending.load()) return false;
        out = s().request;
        s().requestPending.store(0);
        s().reportsDone.store(s().reportsRequested.load());
        return true;
    }
    // The notes, read under the note lock as the report writer reads them.
    std::vector<std::string> noteTexts() {
        std::vector<std::string> out;
        if (!s().noteLock.take()) return out;
        const uint64_t end = s().noteWriteIndex.load();
        for (uint64_t i = end > 1024 ? end - 1024 : 0; i < end; ++i) out.emplace_back(s().noteRing[i % 1024].text);
        s().noteLock.release();
        return out;
    }
    int countNotes(const std::string& part) {
        int n = 0;
        for (const auto& t : noteTexts()) n += t.find(part) != std::string::npos;
        return n;
    }

    std::filesystem::path work;
    std::string folder;
};

}  // namespace bb_test
