// Checked guest access and whole-file rewrites shared by the game modifications.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mods/detail/mods_detail.h"
#include "runtime/durable_file.h"
#include "runtime/ps2_memory.h"

namespace mods_detail {

namespace {

constexpr uint32_t kRamSize = 0x2000000u;
constexpr int kRefusalLines = 64;
std::atomic<int> refusalsPrinted{0};

}  // namespace

uint8_t* guestSpan(uint8_t* rdram, uint32_t address, uint32_t width) {
    // Bounding the width here also keeps offset + width in the scratchpad test from wrapping
    // around.
    if (width == 0 || width > kRamSize) return nullptr;
    if (isScratchpadAddress(address)) {
        // The mask works because the size is a power of two. The span must end inside the
        // scratchpad: it does not wrap to its start.
        const uint32_t offset = address & (kScratchpadSize - 1);
        if (scratchpadHostPointer == nullptr || offset + width > kScratchpadSize) return nullptr;
        return scratchpadHostPointer + offset;
    }
    if (rdram == nullptr) return nullptr;
    // kseg0 and kseg1 are the physical space seen through the top bits.
    const uint32_t physical = (address >= 0x80000000u && address < 0xC0000000u) ? (address & 0x1FFFFFFFu) : address;
    // The top four bits choose the view and the rest is the offset: 0x20123456 and 0x80123456 both
    // reach offset 0x123456.
    const uint32_t view = physical & 0xF0000000u;
    if (view != 0 && view != 0x20000000u && view != 0x30000000u) return nullptr;
    const uint32_t offset = physical & 0x0FFFFFFFu;
    // Subtracting instead of adding avoids overflow. At offset 0x1FFFFFE two bytes remain, so a
    // width of 4 is refused.
    if (offset >= kRamSize || width > kRamSize - offset) return nullptr;
    return rdram + offset;
}

uint8_t* checkedSpan(uint8_t* rdram, uint32_t address, uint32_t width, const char* who) {
    if (uint8_t* p = guestSpan(rdram, address, width)) return p;
    // Each refusal draws its own number, even across threads, so just one of them prints the
    // closing line.
    const int n = refusalsPrinted.fetch_add(1);
    if (n < kRefusalLines) {
        std::printf("[gvr] %s: guest address 0x%08x (%u bytes) lies outside guest RAM and the scratchpad, refused\n",
                    who, address, width);
        if (n + 1 == kRefusalLines) std::printf("[gvr] further refused guest addresses are not shown\n");
        std::fflush(stdout);
    }
    return nullptr;
}

std::vector<std::string> readTextLines(const std::string& path, bool* opened) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // Taken right after opening: an empty file reports true and yields no lines.
    if (opened) *opened = static_cast<bool>(in);
    if (!in) return lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool replaceTextFile(const std::string& pathText, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    const std::string name = std::filesystem::path(pathText).filename().string();
    // The last argument is the start of the temporary name: settings.ini gives
    // ".settings.ini.new-".
    return replaceFileDurably(pathText, text.data(), text.size(), "." + name + ".new-");
}

}  // namespace mods_detail
