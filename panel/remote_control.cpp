#include "panel/remote_control.h"

#include <atomic>
#include <map>
#include <mutex>

#include "input/pad.h"

namespace {

struct RemoteKeys {
    std::mutex mutex;
    std::map<int32_t, uint64_t> releaseAt;  // key code -> release point in pad reads
};

RemoteKeys& remoteKeys() {
    static RemoteKeys keys;
    return keys;
}

std::atomic<bool> remoteControlActive{false};

}  // namespace

bool isRemoteControlActive() { return remoteControlActive.load(); }

void raiseRemoteControlFlag() { remoteControlActive.store(true); }

bool isRemoteKeyDown(int32_t key) {
    RemoteKeys& keys = remoteKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    const auto it = keys.releaseAt.find(key);
    return it != keys.releaseAt.end() && padReadCount.load() < it->second;
}

void holdRemoteKey(int32_t key, uint64_t releaseAtRead) {
    RemoteKeys& keys = remoteKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    keys.releaseAt[key] = releaseAtRead;
}
