#include "vu/gif_packet_collector.h"

#include <cstdio>
#include <cstring>

#include "runtime/copy_block.h"

uint8_t gifPacketStartsWithImage(const uint8_t* data, uint32_t size) {
    if (!data || size < 16) return 0;
    uint64_t word;
    std::memcpy(&word, data, 8);
    return static_cast<uint8_t>((word >> 59) & 1u);
}

void GifPacketCollector::add(uint8_t path, const uint8_t* data, uint32_t size, uint8_t directHl) {
    if (!data || size < 16 || !sink) return;
    GifPacket p;
    p.path = path;
    p.fromDirectHl = path == 2 && directHl == 1 ? 1 : 0;
    p.startsWithImage = path == 3 ? gifPacketStartsWithImage(data, size) : 0;
    assignBlock(p.bytes, data, size);
    packets.push_back(std::move(p));
}

// The rules (IMAGE PATH3 before DIRECTHL PATH2, otherwise the lower path first, arrival order
// within a path) are no consistent order when one flush holds an IMAGE PATH3 packet, a DIRECTHL
// packet and a packet that ties with one and follows the other. The merge here is fixed: PATH1
// in arrival order; then PATH2 in arrival order, where every PATH3 IMAGE packet not yet placed
// goes in just before the first DIRECTHL packet; then the remaining PATH3 packets in arrival
// order. Arrival order holds among packets of one path and kind.
std::vector<size_t> GifPacketCollector::deliveryOrder(const std::vector<GifPacket>& list) {
    std::vector<size_t> order;
    order.reserve(list.size());
    std::vector<uint8_t> placed(list.size(), 0);
    auto place = [&](size_t i) {
        order.push_back(i);
        placed[i] = 1;
    };
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].path < 2) place(i);
    bool imagesPlaced = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].path != 2) continue;
        if (list[i].fromDirectHl && !imagesPlaced) {
            for (size_t k = 0; k < list.size(); ++k)
                if (list[k].path > 2 && list[k].startsWithImage) place(k);
            imagesPlaced = true;
        }
        place(i);
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (!placed[i]) place(i);
    return order;
}

bool GifPacketCollector::flush() {
    if (!sink) return true;
    if (delivering_) {
        // The running delivery still reads these packets' bytes.
        static int reported = 0;
        if (reported < 20) {
            ++reported;
            std::printf("[gvr] GIF packet collector: flush from inside its own sink refused\n");
            std::fflush(stdout);
        }
        return false;
    }
    delivering_ = true;
    struct Done {
        GifPacketCollector& c;
        ~Done() {
            c.packets.clear();
            c.delivering_ = false;
        }
    } done{*this};
    const std::vector<size_t> order = deliveryOrder(packets);
    for (size_t k = 0; k < order.size(); ++k) {
        const GifPacket& p = packets[order[k]];
        if (!p.bytes.empty()) sink(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    }
    // Packets the sink added while delivering, in the order added.
    for (size_t i = order.size(); i < packets.size(); ++i) {
        const GifPacket& p = packets[i];
        if (!p.bytes.empty()) sink(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    }
    return true;
}
