// SifLoadModule, sceSifLoadModuleBuffer, SifStopModule and the module table.
#include "kernel/module_calls.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "kernel/sif_rpc.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_paths.h"

namespace {

// Loads and stops IOP modules for the guest and tracks them in one process-wide table. A load
// gathers a path or an image hash plus the argument bytes, hands them to the runtime, and takes
// the table's mutex only after a positive module id comes back, to record and log it. A stop
// likewise asks the runtime first and then lowers the reference count under the lock.
// loadedSifModuleNames reads the same table, and the ps2_stubs entries forward to the system-call
// versions.
constexpr size_t kPathLimit = 260;
constexpr uint32_t kArgumentLimit = 0x10000;
constexpr uint32_t kModuleLogLimit = 24;
constexpr uint32_t kBufferHashBytes = 2048;

// Writes the module line while fewer than 24 have been written; the caller holds the lock.
void logSifModuleLocked(SifModuleTable& table, const char* action, int32_t id, const std::string& path,
                        uint32_t count) {
    if (!action || table.moduleLogs >= kModuleLogLimit) return;
    ++table.moduleLogs;
    const std::string line = std::string("[SIF module] ") + action + " id=" + std::to_string(id) +
                             " ref=" + std::to_string(count) + " path=\"" + path + "\"\n";
    std::fputs(line.c_str(), stdout);
    engineLogAppend(line);
}

// The caller holds the table's mutex. Recording the same id and key again adds a reference;
// otherwise the id gets a fresh record with one reference, and keys is updated so that the key
// leads to this id.
void recordLoadedModule(SifModuleTable& table, int32_t id, const std::string& path, const std::string& key) {
    if (key.empty()) return;
    if (auto it = table.records.find(id); it != table.records.end()) {
        if (it->second.key == key) {
            ++it->second.refs;
            it->second.loaded = true;
            return;
        }
        // The id now stands for another module. Its old key is dropped only if it still points to
        // this id, because a later load may have given that key to another one.
        if (!it->second.key.empty()) {
            auto old = table.keys.find(it->second.key);
            if (old != table.keys.end() && old->second == id) table.keys.erase(old);
        }
    }
    // The key moves to a new id. The previous holder keeps its record and its place in order, but
    // with no references and not loaded, so loadedSifModuleNames passes over it.
    if (auto it = table.keys.find(key); it != table.keys.end() && it->second != id) {
        if (auto other = table.records.find(it->second); other != table.records.end()) {
            other->second.refs = 0;
            other->second.loaded = false;
        }
    }
    table.keys[key] = id;
    // This test must come before the record is stored below, or the id would already be present
    // and never enter order.
    if (!table.records.count(id)) table.order.push_back(id);
    table.records[id] = SifModuleRecord{id, path, key, 1, true};
    // nextId stays above the recorded ids, so id 7 raises it to 8. At INT32_MAX it stops there, as
    // adding one would overflow.
    if (id >= table.nextId) table.nextId = id == INT32_MAX ? id : id + 1;
}

// The module's argument bytes: none for a length of 0; nullopt when they cannot be read.
std::optional<std::vector<uint8_t>> readArguments(uint8_t* rdram, uint32_t length, uint32_t address) {
    std::vector<uint8_t> bytes;
    if (length == 0) return bytes;
    // Refused before the resize, so a guest length above 64 KB never causes an allocation.
    if (length > kArgumentLimit || address == 0) return std::nullopt;
    bytes.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Each byte is translated on its own, so a range is not assumed to be contiguous in host
        // memory, and one unreadable byte rejects the whole block.
        const uint8_t* p = ps2RangeToHostPtr(rdram, address + i, 1);
        if (!p) return std::nullopt;
        bytes[i] = *p;
    }
    return bytes;
}

}  // namespace

SifModuleTable& sifModuleTable() {
    static SifModuleTable table;
    return table;
}

std::string normaliseGuestModulePath(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    // Only digits from the first semicolon to the end count as a version: "A.IRX;1" becomes
    // "A.IRX", while "A.IRX;" and "A.IRX;1b" stay whole.
    if (const size_t semi = text.find(';'); semi != std::string::npos && semi + 1 < text.size()) {
        bool digits = true;
        for (size_t i = semi + 1; i < text.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
        if (digits) text.resize(semi);
    }
    size_t start = 0;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    // Only leading separators go, so a device prefix survives: "cdrom0:\MOD\A.IRX;1" becomes
    // "cdrom0:/MOD/A.IRX".
    return text.substr(start);
}

std::string sifModuleKey(std::string_view path) {
    std::string key = normaliseGuestModulePath(path);
    // The cast to unsigned char matters, because tolower is undefined for negative values other
    // than EOF.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Takes the table's mutex itself, which is not recursive, so the caller must not hold it.
std::vector<std::string> loadedSifModuleNames(size_t max) {
    SifModuleTable& table = sifModuleTable();
    std::lock_guard lock(table.mutex);
    std::vector<std::string> names;
    for (int32_t id : table.order) {
        if (names.size() >= max) break;
        auto it = table.records.find(id);
        if (it == table.records.end() || !it->second.loaded) continue;
        names.push_back(it->second.key.empty() ? it->second.path : it->second.key);
    }
    return names;
}

namespace ps2_syscalls {

using sif_rpc::argument;
using sif_rpc::setResult;

void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t pathAddress = argument(ctx, reg::a0);
    std::string path;
    if (pathAddress != 0 && rdram) {
        // The path ends at the first NUL or after 260 bytes. The mask wraps each byte's address
        // within the 32 MB of guest RAM.
        for (uint32_t i = 0; i < kPathLimit; ++i) {
            const char c = static_cast<char>(rdram[(pathAddress + i) & 0x1FFFFFFu]);
            if (c == '\0') break;
            path.push_back(c);
        }
    }
    const auto args = readArguments(rdram, argument(ctx, reg::a1), argument(ctx, reg::a2));
    if (path.empty() || !args || !runtime) {
        setResult(ctx, -1);
        return;
    }
    const IopLoadOutcome result = runtime->iopLoadModule(path, args->empty() ? nullptr : args->data(),
                                                         static_cast<uint32_t>(args->size()));
    // A load counts as successful only with a nonzero kind and a positive id. On failure the table
    // is left untouched.
    if (result.kind == 0 || result.moduleId <= 0) {
        setResult(ctx, -1);
        return;
    }
    SifModuleTable& table = sifModuleTable();
    {
        std::lock_guard lock(table.mutex);
        recordLoadedModule(table, result.moduleId, path, sifModuleKey(path));
        logSifModuleLocked(table, "load-emulated", result.moduleId, path, 1);
    }
    setResult(ctx, result.moduleId);
}

void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t image = argument(ctx, reg::a0);
    if (image == 0 || !rdram) {
        setResult(ctx, -1);
        return;
    }
    // A buffer has no path, so a hash of its first 2048 bytes serves as its identity. Loading the
    // same bytes again yields the same key.
    uint64_t hash = 0x14650fb0739d0383ull;
    for (uint32_t i = 0; i < kBufferHashBytes; ++i) hash = (hash ^ rdram[(image + i) & 0x1FFFFFFu]) * 0x100000001B3ull;
    char idText[48];
    std::snprintf(idText, sizeof idText, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(hash));
    const auto args = readArguments(rdram, argument(ctx, reg::a1), argument(ctx, reg::a2));
    if (!args || !runtime) {
        setResult(ctx, -1);
        return;
    }
    const IopLoadOutcome result = runtime->iopLoadModuleBuffer(image, args->empty() ? nullptr : args->data(),
                                                               static_cast<uint32_t>(args->size()));
    if (result.kind == 0 || result.moduleId <= 0) {
        setResult(ctx, -1);
        return;
    }
    SifModuleTable& table = sifModuleTable();
    {
        std::lock_guard lock(table.mutex);
        // The text is both path and key. It skips sifModuleKey because it is already in lower case
        // and has no separators.
        recordLoadedModule(table, result.moduleId, idText, idText);
        logSifModuleLocked(table, "load-buffer-emulated", result.moduleId, idText, 1);
    }
    setResult(ctx, result.moduleId);
}

void SifStopModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t id = static_cast<int32_t>(argument(ctx, reg::a0));
    const uint32_t resultAddress = argument(ctx, reg::a3);
    uint32_t moduleResult = 0xFFFFFFFFu;
    const bool stopped = runtime && runtime->iopStopModule(static_cast<uint32_t>(id), moduleResult) != 0;
    bool tracked = false;
    uint32_t refs = 0;
    std::string path;
    SifModuleTable& table = sifModuleTable();
    std::unique_lock lock(table.mutex);
    if (id > 0) {
        if (auto it = table.records.find(id); it != table.records.end()) {
            // The record outlives the stop, and the module counts as loaded until its last
            // reference goes: after two loads, the first stop leaves refs at 1 and loaded true. A
            // count of 0 is not lowered further.
            if (it->second.refs > 0) --it->second.refs;
            it->second.loaded = it->second.refs != 0;
            tracked = true;
            refs = it->second.refs;
            path = it->second.path;
        }
    }
    // The guest's result word gets the module's own result if the runtime stopped it, 0 if only
    // the table knew the id, and all ones if neither did.
    if (resultAddress != 0)
        sif_rpc::writeGuestWord(rdram, resultAddress, stopped ? moduleResult : tracked ? 0u : 0xFFFFFFFFu);
    if (!stopped && !tracked) {
        setResult(ctx, -1);
        return;
    }
    // The lock is still held here, as the log counter belongs to the table.
    logSifModuleLocked(table, stopped ? "stop-emulated" : "stop", id, path, refs);
    setResult(ctx, 0);
}

void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifLoadModule(rdram, ctx, runtime); }

}  // namespace ps2_syscalls

namespace ps2_stubs {

void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifLoadModule(rdram, ctx, runtime);
}

void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceSifLoadModuleBuffer(rdram, ctx, runtime);
}

}  // namespace ps2_stubs
