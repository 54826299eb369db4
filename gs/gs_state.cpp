#include "gs/gs_state.h"

void GsState::attach(uint8_t* localMemory, uint32_t size, GsPrivilegedBlock* privileged) {
    std::lock_guard lock(mutex_);
    localMemory_ = localMemory;
    localMemorySize_ = size;
    privileged_ = privileged;
    reset();
}

void GsState::reset() {
    std::lock_guard lock(mutex_);
    gifPackets_ = 0;
    gifBytes_ = 0;
    vsyncs_ = 0;
    lastPacket_.clear();
}

void GsState::processGifPacket(const uint8_t* bytes, uint32_t size) {
    std::lock_guard lock(mutex_);
    ++gifPackets_;
    gifBytes_ += size;
    lastPacket_.assign(bytes, bytes + size);
}

void GsState::onVSync() {
    std::lock_guard lock(mutex_);
    ++vsyncs_;
}

uint64_t GsState::gifPacketCount() const {
    std::lock_guard lock(mutex_);
    return gifPackets_;
}
uint64_t GsState::gifByteCount() const {
    std::lock_guard lock(mutex_);
    return gifBytes_;
}
uint64_t GsState::vsyncCount() const {
    std::lock_guard lock(mutex_);
    return vsyncs_;
}
std::vector<uint8_t> GsState::lastGifPacket() const {
    std::lock_guard lock(mutex_);
    return lastPacket_;
}
