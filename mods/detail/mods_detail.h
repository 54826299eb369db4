// Shared pieces of the game modifications: checked guest access for addresses that come from
// the game or the environment, fixed-address access for the game's own data, and whole-file text
// rewrites.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mods_detail {

// --- guest memory ---

// Host bytes of [address, address + width) when the whole span lies in guest RAM (its kuseg,
// kseg0/1 and 0x20000000/0x30000000 views) or in the scratchpad; null otherwise.
uint8_t* guestSpan(uint8_t* rdram, uint32_t address, uint32_t width);
// guestSpan, or null after one line naming who asked (the lines are capped for the run).
uint8_t* checkedSpan(uint8_t* rdram, uint32_t address, uint32_t width, const char* who);

template <typename T>
bool loadChecked(uint8_t* rdram, uint32_t address, T& out, const char* who) {
    const uint8_t* p = checkedSpan(rdram, address, sizeof(T), who);
    if (p == nullptr) return false;
    std::memcpy(&out, p, sizeof(T));
    return true;
}

template <typename T>
bool storeChecked(uint8_t* rdram, uint32_t address, T value, const char* who) {
    uint8_t* p = checkedSpan(rdram, address, sizeof(T), who);
    if (p == nullptr) return false;
    std::memcpy(p, &value, sizeof(T));
    return true;
}

// The game's own data at fixed addresses, well inside RAM.
template <typename T>
T load(const uint8_t* rdram, uint32_t address) {
    T v;
    std::memcpy(&v, rdram + (address & 0x1FFFFFFu), sizeof(T));
    return v;
}
template <typename T>
void store(uint8_t* rdram, uint32_t address, T v) {
    std::memcpy(rdram + (address & 0x1FFFFFFu), &v, sizeof(T));
}

// --- text files ---

// Every line of the file in order, without its newline (a last line without one included);
// opened tells whether the file could be read.
std::vector<std::string> readTextLines(const std::string& path, bool* opened = nullptr);
// Replaces the file with the lines, each ended by a newline: written whole to a temporary file
// in the same folder, flushed, then renamed over the path, so the old file or the new one is
// there whatever happens. False, with the old file as it was, when any step fails.
bool replaceTextFile(const std::string& path, const std::vector<std::string>& lines);

inline bool startsWith(const std::string& line, const char* key) {
    return line.compare(0, std::strlen(key), key) == 0;
}

}  // namespace mods_detail
