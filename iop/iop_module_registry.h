// The IOP modules the game has loaded by name: modules accepted at high level (the module names
// of the built-in services, ids from 0x40000000) and IRX modules entered under the emulator's ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "iop/iop_facade.h"
#include "storage/guest_paths.h"  // moduleKeyFromPath

class IopModuleRegistry {
public:
    static constexpr int32_t kFirstHleId = 0x40000000;

    IopModuleRegistry();
    void reset();
    void setServiceModules(const std::vector<std::string>& names);
    IopLoadOutcome loadHle(std::string_view path);
    void registerIrx(int32_t id, std::string_view path);
    bool stopHle(int32_t id, uint32_t* result);
    void forgetIrx(int32_t id);
    bool anyLoaded(const std::vector<std::string_view>& names) const;
    // True when loadHle would accept the path's module name.
    bool acceptsName(std::string_view path) const;

private:
    struct RegisteredModule {
        std::string name;
        uint32_t refCount = 0;
        bool isIrx = false;
    };
    void releaseLoaded(const std::string& key);

    std::unordered_set<std::string> builtinModules_;  // the known IOP module names
    std::unordered_set<std::string> serviceModules_;
    std::unordered_map<int32_t, RegisteredModule> modulesById_;
    std::unordered_map<std::string, int32_t> idByName_;
    std::unordered_map<std::string, uint32_t> loadedCount_;
    int32_t nextHleId_ = kFirstHleId;
};
