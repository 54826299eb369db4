// IOP module loading calls and the EE-side module table: which module ids were loaded under
// which path, how often, and whether they are still loaded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct R5900Context;
class PS2Runtime;

struct SifModuleRecord {
    int32_t id = 0;
    std::string path;
    std::string key;
    uint32_t refs = 0;
    bool loaded = false;
};

struct SifModuleTable {
    std::mutex mutex;  // the module lock
    std::unordered_map<int32_t, SifModuleRecord> records;
    std::unordered_map<std::string, int32_t> keys;
    std::vector<int32_t> order;  // ids in the order they were first recorded
    int32_t nextId = 1;
    uint32_t moduleLogs = 0;
};

SifModuleTable& sifModuleTable();

// Backslashes to '/', a ";<digits>" version suffix cut, leading separators removed.
std::string normaliseGuestModulePath(std::string_view path);
// The tracking key: the normal form in lower case.
std::string sifModuleKey(std::string_view path);
// Names of loaded modules (key, or path when the key is empty), in table order, at most max.
std::vector<std::string> loadedSifModuleNames(size_t max);

namespace ps2_syscalls {
void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifStopModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_syscalls

namespace ps2_stubs {
void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
