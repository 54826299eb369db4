#include "audio/host_sfx_player.h"

#include <vector>

#include "host/raylib.h"

struct HostSfxPlayer::Slots {
    std::vector<Sound> sounds;
};

HostSfxPlayer::HostSfxPlayer() : slots_(std::make_unique<Slots>()) {}

HostSfxPlayer::~HostSfxPlayer() { stopAll(); }

void HostSfxPlayer::stopAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Sound& sound : slots_->sounds) {
        StopSound(sound);
        UnloadSound(sound);
    }
    slots_->sounds.clear();
}

size_t HostSfxPlayer::loadedSounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_->sounds.size();
}
