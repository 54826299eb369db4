// The rom0: device: ROM files held in memory, the version file ROMVER always among them, plus
// the files of a ROM profile chosen when the game's executable is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The key a ROM file is stored under: no rom0: prefix, no leading separators, '/' only, lower case.
std::string romFileKey(std::string_view name);

struct RomProfile {
    std::string id;
    std::string group;
    std::string executableName;  // empty: any
    uint32_t entryPoint = 0;     // 0: any
    uint32_t crc32 = 0;          // 0: any
    std::unordered_map<std::string, std::vector<uint8_t>> files;
};

// What the loader knows of the executable it has just loaded.
struct ExecutableIdentity {
    std::string name;  // file name, after the last '/' or '\'
    uint32_t entryPoint = 0;
    uint32_t crc32 = 0;  // 0 when it was not computed
};

void registerRomProfile(RomProfile profile);

class RomFileTable {
public:
    RomFileTable();
    void installDefaultFiles();
    // Chooses the best-matching registered profile and installs its files; false with an error
    // text when two profiles match equally well.
    bool installForExecutable(const ExecutableIdentity& identity, std::string* error);
    bool readFile(std::string_view name, std::vector<uint8_t>& out) const;
    bool fileSize(std::string_view name, uint64_t& size) const;

    std::unordered_map<std::string, std::vector<uint8_t>> files;
};
