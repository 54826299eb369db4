// The host sound-effect player for the game's sound-driver RPC: a cache of samples and the
// slots of the sounds playing, under one mutex.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

class HostSfxPlayer {
public:
    HostSfxPlayer();
    ~HostSfxPlayer();
    HostSfxPlayer(const HostSfxPlayer&) = delete;
    HostSfxPlayer& operator=(const HostSfxPlayer&) = delete;

    // Stops and unloads every sound.
    void stopAll();
    size_t loadedSounds();

private:
    struct Slots;  // the window library's sounds, kept out of this header
    std::mutex mutex_;
    std::unique_ptr<Slots> slots_;
};
