// Collects GIF packets of the three paths (1 VU1 XGKICK, 2 VIF1 DIRECT/DIRECTHL, 3 GIF DMA) and
// hands them to one sink, the GS packet parser, in path order when flushed. No lock: the
// callers make sure one thread at a time uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct GifPacket {
    uint8_t path = 0;
    uint8_t fromDirectHl = 0;     // PATH2 packet sent by DIRECTHL
    uint8_t startsWithImage = 0;  // PATH3 packet whose first GIF tag has FLG bit 1 set
    std::vector<uint8_t> bytes;
};

// Bit 59 of the packet's first 64-bit word (FLG bit 1 of its first GIF tag); 0 for a null
// packet or one below 16 bytes.
uint8_t gifPacketStartsWithImage(const uint8_t* data, uint32_t size);

class GifPacketCollector {
public:
    using Sink = std::function<void(const uint8_t* bytes, uint32_t size)>;
    using Packet = GifPacket;

    GifPacketCollector() = default;
    explicit GifPacketCollector(Sink s) : sink(std::move(s)) {}

    void setSink(Sink s) { sink = std::move(s); }
    bool hasSink() const { return static_cast<bool>(sink); }
    // Keeps a copy of a packet of 16 bytes or more while a sink is bound; directHl counts only
    // on path 2.
    void add(uint8_t path, const uint8_t* data, uint32_t size, uint8_t directHl);
    void addPacket(uint32_t path, const uint8_t* bytes, uint32_t size, uint32_t directHl = 0) {
        add(static_cast<uint8_t>(path), bytes, size, directHl ? 1 : 0);
    }
    // Hands every collected packet to the sink in delivery order and empties the list: PATH1,
    // then PATH2, then PATH3, each in arrival order, except that PATH3 packets starting with an
    // IMAGE tag go ahead of the first DIRECTHL packet. Packets the sink adds meanwhile follow
    // in the order added. A flush called from inside the sink is refused (returns false).
    bool flush();
    size_t pendingPackets() const { return packets.size(); }
    // The positions of packets in delivery order (what flush uses).
    static std::vector<size_t> deliveryOrder(const std::vector<GifPacket>& list);

    Sink sink;
    std::vector<GifPacket> packets;

private:
    bool delivering_ = false;
};
