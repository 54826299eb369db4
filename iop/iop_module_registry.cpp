// The IOP module registry.
#include "iop/iop_module_registry.h"

#include <cctype>

#include "storage/guest_paths.h"

// Counts module loads under two kinds of id: those handed out here for names accepted at high
// level, and those the caller supplies for IRX modules. Paths are first reduced to a key by
// moduleKeyFromPath, and loadedCount_ adds up the loads of a key over both kinds, which is what
// anyLoaded consults. The name-to-id map holds high-level modules alone, and the isIrx flag makes
// stopHle and forgetIrx refuse each other's ids.
IopModuleRegistry::IopModuleRegistry() {
    builtinModules_.max_load_factor(1.0f);
    for (const char* name :
         {"sysmem",   "loadcore", "intrman", "sifman",   "sifcmd",  "sifinit", "ioman",    "iomanx",
          "modload",  "stdio",    "sysclib", "thbase",   "thevent", "thsemap", "thmsgbx",  "timrman",
          "vblank",   "secrman",  "sio2man", "xsio2man", "sio2d",   "padman",  "xpadman",  "mcman",
          "xmcman",   "mcserv",   "libsd",   "cdvdman",  "cdvdfsv", "dev9",    "usbd",     "usbhdfsd",
          "udnl",     "fileio",   "poweroff", "netman",  "ps2ip",   "dbcman",  "dbcm"})
        builtinModules_.insert(name);
}

// The accepted built-in and service names survive; only loads and ids start afresh.
void IopModuleRegistry::reset() {
    modulesById_.clear();
    idByName_.clear();
    loadedCount_.clear();
    nextHleId_ = kFirstHleId;
}

// Replaces the earlier list; names that reduce to an empty key are dropped, since acceptsName
// refuses them.
void IopModuleRegistry::setServiceModules(const std::vector<std::string>& names) {
    serviceModules_.clear();
    for (const std::string& name : names)
        if (std::string key = moduleKeyFromPath(name); !key.empty()) serviceModules_.insert(std::move(key));
}

bool IopModuleRegistry::acceptsName(std::string_view path) const {
    const std::string key = moduleKeyFromPath(path);
    return !key.empty() && (builtinModules_.count(key) || serviceModules_.count(key));
}

// A repeated load returns the same id with a higher refCount, so two loads need two stops. A
// refused path returns the default outcome.
IopLoadOutcome IopModuleRegistry::loadHle(std::string_view path) {
    IopLoadOutcome outcome;
    if (!acceptsName(path)) return outcome;
    const std::string key = moduleKeyFromPath(path);
    if (auto it = idByName_.find(key); it != idByName_.end()) {
        RegisteredModule& module = modulesById_[it->second];
        if (module.name.empty()) module.name = key;
        ++module.refCount;
        ++loadedCount_[key];
        outcome.moduleId = it->second;
        outcome.startResult = 0;
        return outcome;
    }
    if (nextHleId_ < 1) return outcome;
    const int32_t id = nextHleId_;
    // Once INT32_MAX has been handed out the counter becomes 0, and the check above then refuses
    // new names instead of overflowing; names already loaded still resolve.
    nextHleId_ = id == INT32_MAX ? 0 : id + 1;
    modulesById_[id] = RegisteredModule{key, 1, false};
    idByName_[key] = id;
    ++loadedCount_[key];
    outcome.moduleId = id;
    outcome.startResult = 0;
    return outcome;
}

void IopModuleRegistry::registerIrx(int32_t id, std::string_view path) {
    const std::string key = moduleKeyFromPath(path);
    if (id <= 0 || key.empty()) return;
    modulesById_[id] = RegisteredModule{key, 1, true};
    ++loadedCount_[key];
}

void IopModuleRegistry::releaseLoaded(const std::string& key) {
    auto it = loadedCount_.find(key);
    if (it == loadedCount_.end()) return;
    // The last load erases the entry instead of leaving a zero.
    if (it->second < 2) loadedCount_.erase(it);
    else --it->second;
}

bool IopModuleRegistry::stopHle(int32_t id, uint32_t* result) {
    auto it = modulesById_.find(id);
    if (it == modulesById_.end() || it->second.isIrx) return false;
    const std::string name = it->second.name;
    releaseLoaded(name);
    // Both maps lose the module together, otherwise loadHle would find an id without a module.
    if (it->second.refCount < 2) {
        idByName_.erase(name);
        modulesById_.erase(it);
    } else {
        --it->second.refCount;
    }
    if (result) *result = 0;
    return true;
}

void IopModuleRegistry::forgetIrx(int32_t id) {
    auto it = modulesById_.find(id);
    if (it == modulesById_.end() || !it->second.isIrx) return;
    releaseLoaded(it->second.name);
    modulesById_.erase(it);
}

bool IopModuleRegistry::anyLoaded(const std::vector<std::string_view>& names) const {
    // An empty list sets no condition, so it counts as met.
    if (names.empty()) return true;
    for (std::string_view name : names) {
        auto it = loadedCount_.find(moduleKeyFromPath(name));
        if (it != loadedCount_.end() && it->second != 0) return true;
    }
    return false;
}
