// A memory card in a fresh temporary folder: the memory-card root points at <tmp>/mc0, the card
// state is back at its start, and 32 MB of guest RAM take the handlers' arguments.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "storage/memcard.h"
#include "storage/memcard_detail.h"
#include "tests/support/host_folder.h"

namespace fs = std::filesystem;
using CardHandler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

struct SyncResult {
    int32_t v0 = 0;
    int32_t cmd = 0;
    int32_t result = 0;
};

class MemcardTest : public ::testing::Test {
protected:
    static constexpr uint32_t kName = 0x10000;    // first guest string
    static constexpr uint32_t kName2 = 0x11000;   // second guest string
    static constexpr uint32_t kBuffer = 0x20000;  // data and tables
    static constexpr uint32_t kWords = 0x1000;    // sceMcSync's two words

    void SetUp() override {
        root = gvr_test::freshFolder("gvr-memcard");
        ASSERT_FALSE(root.empty());
        useRoot(root / "mc0");
        memcard::detail::resetMemoryCardState();
        ram.assign(0x2000000, 0);
        rdram = ram.data();
    }
    void TearDown() override {
        memcard::detail::resetMemoryCardState();
        gvr_test::removeFolder(root);
    }

    static void useRoot(const fs::path& mcRoot) {
        HostPathConfig config = hostPathConfig();
        config.mcRoot = mcRoot;
        setHostPathConfig(config);
    }

    // Calls a handler with a0, a1, ... (t0 and t1 after a3) and answers v0.
    int64_t call(CardHandler handler, std::initializer_list<uint32_t> values) {
        ctx = R5900Context{};
        int r = reg::a0;
        for (uint32_t v : values) ctx.gpr[r++].w[0] = v;
        handler(rdram, &ctx, nullptr);
        return ctx.gpr[reg::v0].sd[0];
    }
    SyncResult sync() {
        SyncResult s;
        s.v0 = static_cast<int32_t>(call(ps2_stubs::sceMcSync, {0, kWords, kWords + 4}));
        s.cmd = static_cast<int32_t>(word(kWords));
        s.result = static_cast<int32_t>(word(kWords + 4));
        return s;
    }
    // Runs a card routine and answers the result that sceMcSync hands out for it.
    int32_t run(CardHandler handler, std::initializer_list<uint32_t> values) {
        EXPECT_EQ(call(handler, values), 0);
        const SyncResult s = sync();
        EXPECT_EQ(s.v0, 1);
        return s.result;
    }
    // The routines that take a name, on port 0, slot 0.
    int32_t open(const std::string& name, uint32_t flags) {
        putString(kName, name);
        return run(ps2_stubs::sceMcOpen, {0, 0, kName, flags});
    }
    int32_t named(CardHandler handler, const std::string& name) {
        putString(kName, name);
        return run(handler, {0, 0, kName});
    }
    int32_t write(int32_t fd, const std::string& bytes) {
        std::memcpy(rdram + kBuffer, bytes.data(), bytes.size());
        return run(ps2_stubs::sceMcWrite, {static_cast<uint32_t>(fd), kBuffer, static_cast<uint32_t>(bytes.size())});
    }
    std::string read(int32_t fd, uint32_t size) {
        const int32_t n = run(ps2_stubs::sceMcRead, {static_cast<uint32_t>(fd), kBuffer, size});
        return n < 0 ? "<" + std::to_string(n) + ">" : std::string(reinterpret_cast<char*>(rdram + kBuffer), n);
    }
    // sceMcGetDir of a name with at most maxEntries entries into the table at kBuffer.
    int32_t getDir(const std::string& name, int32_t maxEntries, uint32_t table = kBuffer) {
        putString(kName, name);
        return run(ps2_stubs::sceMcGetDir, {0, 0, kName, 0, static_cast<uint32_t>(maxEntries), table});
    }
    std::string entryName(uint32_t index) const {
        return std::string(reinterpret_cast<const char*>(rdram + kBuffer + 64 * index + 32));
    }
    uint32_t entryWord(uint32_t index, uint32_t offset) const { return word(kBuffer + 64 * index + offset); }

    void putString(uint32_t offset, const std::string& text) {
        std::memcpy(rdram + offset, text.c_str(), text.size() + 1);
    }
    uint32_t word(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, rdram + offset, 4);
        return v;
    }

    fs::path card() const { return memoryCardFolder(0); }
    static void writeHostFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readHostFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
    std::vector<uint8_t> ram;
    uint8_t* rdram = nullptr;
    R5900Context ctx{};
};
