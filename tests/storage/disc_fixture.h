// Shared by the disc tests: a temporary folder, ISO images made with xorriso, a writer of
// crafted ISO9660 images, guest memory with a context, and a fresh CD layer per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/host_paths.h"
#include "runtime/ps2_memory.h"
#include "runtime/r5900_context.h"
#include "storage/cd_drive.h"
#include "storage/cd_stream.h"
#include "tests/support/host_folder.h"

namespace disc_test {

namespace fs = std::filesystem;

// The tests' own work folder.
struct TempDir : gvr_test::WorkFolder {
    TempDir() : WorkFolder("gvr-disc") {}
};

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that tell their own offset: byte i of a file is (i * 7 + seed) & 0xFF.
inline std::string patterned(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

inline bool makeIso(const fs::path& folder, const fs::path& iso) {
    const std::string command = "xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" + folder.string() +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Writes ISO9660 volumes by hand, records included, so that any field can be made wrong.
struct IsoWriter {
    std::vector<uint8_t> image;
    explicit IsoWriter(uint32_t sectors) : image(size_t{sectors} * 2048) {}

    uint8_t* sector(uint32_t lbn) { return image.data() + size_t{lbn} * 2048; }

    static void both32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(v >> (8 * i));
            p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }

    // One directory record at p; length 0 means the natural length. Returns the length used.
    static size_t record(uint8_t* p, uint32_t lbn, uint32_t size, bool directory, const std::string& name,
                         size_t length = 0, size_t nameLength = std::string::npos) {
        const size_t n = nameLength == std::string::npos ? name.size() : nameLength;
        size_t natural = 33 + name.size();
        natural += natural & 1;
        if (length == 0) length = natural;
        std::memset(p, 0, std::min(length, natural));
        p[0] = static_cast<uint8_t>(length);
        both32(p + 2, lbn);
        both32(p + 10, size);
        p[25] = directory ? 2 : 0;
        p[28] = 1;
        p[31] = 1;
        p[32] = static_cast<uint8_t>(n);
        std::memcpy(p + 33, name.data(), name.size());
        return length;
    }

    void volume(uint32_t rootLbn, uint32_t rootSize) {
        uint8_t* pvd = sector(16);
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        both32(pvd + 80, static_cast<uint32_t>(image.size() / 2048));
        record(pvd + 156, rootLbn, rootSize, true, std::string(1, '\0'));
        uint8_t* end = sector(17);
        end[0] = 0xFF;
        std::memcpy(end + 1, "CD001", 5);
        end[6] = 1;
    }

    struct Entry {
        std::string name;
        uint32_t lbn, size;
        bool directory;
    };

    // "." and ".." and then the entries; returns the offset after the last record.
    size_t directory(uint32_t lbn, uint32_t parentLbn, const std::vector<Entry>& entries) {
        uint8_t* d = sector(lbn);
        size_t pos = record(d, lbn, 2048, true, std::string(1, '\0'));
        pos += record(d + pos, parentLbn, 2048, true, std::string(1, '\1'));
        for (const Entry& e : entries) pos += record(d + pos, e.lbn, e.size, e.directory, e.name);
        return pos;
    }

    void save(const fs::path& path) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                   static_cast<std::streamsize>(image.size()));
    }
};

// Guest memory, a context, and the CD layer reset with the given disc image and CD root.
class DiscTest : public ::testing::Test {
protected:
    TempDir dir;
    PS2Memory memory;
    uint8_t* ram = nullptr;
    R5900Context ctx{};
    HostPathConfig saved;

    void SetUp() override {
        saved = hostPathConfig();
        ASSERT_TRUE(memory.initialize());
        ram = memory.getRDRAM();
        configure("", dir.path / "cdroot");
    }
    void TearDown() override {
        setCdStreamClock({});
        resetCdLayerForTests();
        setHostPathConfig(saved);
    }

    void configure(const fs::path& image, const fs::path& cdRoot) {
        HostPathConfig config;
        config.baseDir = dir.path;
        config.cdromRoot = cdRoot;
        config.discImagePath = image;
        setHostPathConfig(config);
        resetCdLayerForTests();
    }

    void args(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx.gpr[4].d[0] = a0;
        ctx.gpr[5].d[0] = a1;
        ctx.gpr[6].d[0] = a2;
        ctx.gpr[7].d[0] = a3;
        ctx.gpr[2].d[0] = 0xDEADBEEF;
    }
    int32_t v0() const { return ctx.gpr[2].sw[0]; }

    void putString(uint32_t address, const std::string& text) {
        std::memcpy(ram + address, text.c_str(), text.size() + 1);
    }
    uint32_t word(uint32_t address) const {
        uint32_t v;
        std::memcpy(&v, ram + address, 4);
        return v;
    }
};

}  // namespace disc_test
