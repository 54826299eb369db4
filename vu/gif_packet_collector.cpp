#include "vu/gif_packet_collector.h"

#include <algorithm>

void GifPacketCollector::setSink(Sink s) {
    std::lock_guard lock(mutex_);
    sink = std::move(s);
}

bool GifPacketCollector::hasSink() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(sink);
}

void GifPacketCollector::addPacket(uint32_t path, const uint8_t* bytes, uint32_t size,
                                   uint32_t flags) {
    std::lock_guard lock(mutex_);
    packets.push_back(Packet{path, flags, std::vector<uint8_t>(bytes, bytes + size)});
}

void GifPacketCollector::flush() {
    std::vector<Packet> taken;
    Sink target;
    {
        std::lock_guard lock(mutex_);
        taken.swap(packets);
        target = sink;
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Packet& a, const Packet& b) { return a.path < b.path; });
    if (!target) return;
    for (const Packet& p : taken) target(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
}

size_t GifPacketCollector::pendingPackets() const {
    std::lock_guard lock(mutex_);
    return packets.size();
}
