// The translator's ELF reader on crafted files: each gives its error at once, with no huge
// allocation and no undefined behaviour (the sanitizer builds run the same cases).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/translator/elf_reader.h"

namespace {

// An ELF32 little-endian MIPS header with the program and section tables given as raw words.
std::vector<uint8_t> header(uint16_t phentsize, uint16_t phnum, uint16_t shentsize = 40, uint16_t shnum = 0,
                            uint32_t shoff = 0) {
    std::vector<uint8_t> f(52, 0);
    std::memcpy(f.data(), "\x7F" "ELF\x01\x01\x01", 7);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    put16(16, 2);
    put16(18, 8);
    put32(24, 0x100008);
    put32(28, 52);
    put32(32, shoff);
    put16(42, phentsize);
    put16(44, phnum);
    put16(46, shentsize);
    put16(48, shnum);
    return f;
}

void appendWords(std::vector<uint8_t>& f, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        const size_t at = f.size();
        f.resize(at + 4);
        std::memcpy(&f[at], &w, 4);
    }
}

std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("gvr-elf-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

TEST(TranslatorElfReader, CraftedFilesAreRefusedOrReadWithoutHarm) {
    // One 32 MB fill repeated 65,535 times through a zero entry size.
    std::vector<uint8_t> zeroEntry = header(0, 0xFFFF);
    appendWords(zeroEntry, {1, 0, 0, 0, 0, 0x2000000, 6, 16});
    // Two fills that together pass 32 MB.
    std::vector<uint8_t> overfill = header(32, 2);
    for (int i = 0; i < 2; ++i) appendWords(overfill, {1, 0, 0, 0, 0, 0x1800000, 6, 16});
    // A PT_LOAD of memsz 0 is skipped.
    std::vector<uint8_t> empty = header(32, 1);
    appendWords(empty, {1, 0, 0x100000, 0x100000, 0, 0, 5, 16});
    // A symbol table of entry size 1 over 4 KB of zeros: no symbols, not 4,096 copies of a name.
    std::vector<uint8_t> symbols = header(32, 0, 40, 3, 52);
    const uint32_t data = 52 + 3 * 40;
    appendWords(symbols, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});                 // null section
    appendWords(symbols, {0, 2, 0, 0, data, 4096, 2, 0, 0, 1});          // SYMTAB, entsize 1, link 2
    appendWords(symbols, {0, 3, 0, 0, data, 4096, 0, 0, 0, 0});          // STRTAB
    symbols.resize(symbols.size() + 4096, 0);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        const char* error;  // nullptr: read fine
    } cases[] = {
        {"zero-entry", &zeroEntry, "unsupported program-header entry size 0"},
        {"overfill", &overfill, "the segments place more than 32 MB"},
        {"empty-load", &empty, nullptr},
        {"symbols", &symbols, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, *c.bytes);
        translator::ElfImage image;
        std::string error;
        const bool ok = translator::loadElf(path, image, error);
        std::filesystem::remove(path);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_TRUE(image.segments.empty());
            EXPECT_TRUE(image.symbols.empty());
        }
    }
}

}  // namespace
