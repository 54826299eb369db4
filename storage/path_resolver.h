// The guest path resolver's record: its working device and folders. Nothing in the system
// changes it from its initial values; the engine panel shows it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct PathResolverState {
    uint8_t initialized = 0;
    std::string cwdDevice = "host0";
    std::string hostBase;
    std::string cdromBase;
    std::string hostCwd;
    std::string cdromCwd;
};

std::mutex& pathResolverMutex();
PathResolverState& pathResolverState();  // guarded by pathResolverMutex
// A copy taken under pathResolverMutex.
PathResolverState snapshotPathResolver();
