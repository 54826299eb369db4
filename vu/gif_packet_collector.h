// Collects GIF packets by path (1 VU1 XGKICK, 2 VIF DIRECT, 3 GIF DMA) and hands them to the
// GS sink in path order when flushed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class GifPacketCollector {
public:
    using Sink = std::function<void(const uint8_t* bytes, uint32_t size)>;
    struct Packet {
        uint32_t path = 0;
        uint32_t flags = 0;
        std::vector<uint8_t> bytes;
    };

    void setSink(Sink sink);
    bool hasSink() const;
    void addPacket(uint32_t path, const uint8_t* bytes, uint32_t size, uint32_t flags = 0);
    // Sends every collected packet to the sink, path 1 first, then 2, then 3 (each path in
    // arrival order), and empties the list.
    void flush();
    size_t pendingPackets() const;

    Sink sink;
    std::vector<Packet> packets;

private:
    mutable std::mutex mutex_;
};
