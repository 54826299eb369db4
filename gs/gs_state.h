// The GS as guest memory and the runtime wire it: its local memory and the privileged-register
// block of guest memory, the GIF packet sink and the vblank hook. Drawing is not here yet: the
// state records what reached it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct GsPrivilegedBlock;

class GsState {
public:
    // Binds the local memory and guest memory's privileged-register block, and resets.
    void attach(uint8_t* localMemory, uint32_t size, GsPrivilegedBlock* privileged);
    void reset();
    // One GIF packet (the runtime's GIF sink).
    void processGifPacket(const uint8_t* bytes, uint32_t size);
    // The vblank handling (guest memory's vsync hook).
    void onVSync();

    uint8_t* localMemory() const { return localMemory_; }
    GsPrivilegedBlock* privileged() const { return privileged_; }
    uint64_t gifPacketCount() const;
    uint64_t gifByteCount() const;
    uint64_t vsyncCount() const;
    std::vector<uint8_t> lastGifPacket() const;

private:
    mutable std::recursive_mutex mutex_;
    uint8_t* localMemory_ = nullptr;
    uint32_t localMemorySize_ = 0;
    GsPrivilegedBlock* privileged_ = nullptr;
    uint64_t gifPackets_ = 0;
    uint64_t gifBytes_ = 0;
    uint64_t vsyncs_ = 0;
    std::vector<uint8_t> lastPacket_;
};
