// Per-executable override descriptors and the resolver from handler names to host handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct R5900Context;
class PS2Runtime;

using OverrideHandler = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

struct GameOverrideDescriptor {
    const char* name = nullptr;        // shown in the log; null or empty: "unnamed"
    const char* executable = nullptr;  // file name of the executable; null or empty: any
    uint32_t entryPoint = 0;           // 0: any
    uint32_t crc32 = 0;                // 0: any
    void (*apply)(PS2Runtime& runtime) = nullptr;
};

void registerGameOverride(const GameOverrideDescriptor& descriptor);
void applyGameOverrides(PS2Runtime* runtime, const std::string& executablePath, uint32_t entry,
                        uint32_t crc32, bool crcValid);
bool bindOverrideHandler(PS2Runtime* runtime, uint32_t address, std::string_view name);
OverrideHandler resolveOverrideHandler(std::string_view name);

extern const std::array<std::string_view, 121> kSyscallHandlerNames;
extern const std::array<std::string_view, 543> kStubHandlerNames;

// The table's entry equal to the name, or failing that the entry that differs from it by exactly
// one leading underscore; an empty view when none matches.
template <size_t N>
std::string_view matchHandlerName(std::string_view name, const std::array<std::string_view, N>& table) {
    if (name.empty()) return {};
    for (std::string_view entry : table)
        if (entry == name) return entry;
    if (name.front() != '_') {
        for (std::string_view entry : table)
            if (entry.size() == name.size() + 1 && entry.front() == '_' && entry.substr(1) == name)
                return entry;
    } else {
        std::string_view bare = name.substr(1);
        for (std::string_view entry : table)
            if (entry == bare) return entry;
    }
    return {};
}
