// The GIF packet collector: what it keeps, the delivery order of one flush, packets added and
// flushes attempted from inside the sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vu/gif_packet_collector.h"

namespace {

// A packet of size bytes whose byte 8 names it and whose first tag has FLG image or not.
std::vector<uint8_t> packet(uint8_t name, bool image = false, uint32_t size = 16) {
    std::vector<uint8_t> p(size, 0);
    if (image) p[7] = 0x08;  // bit 59 of the first 64-bit word
    p[8] = name;
    return p;
}

struct Recorder {
    std::string order;
    GifPacketCollector c{[this](const uint8_t* b, uint32_t n) {
        order += static_cast<char>(b[8]);
        sizes.push_back(n);
    }};
    std::vector<uint32_t> sizes;
    void add(uint8_t path, const std::vector<uint8_t>& p, uint8_t hl = 0) {
        c.add(path, p.data(), static_cast<uint32_t>(p.size()), hl);
    }
};

}  // namespace

TEST(GifPacketCollector, KeepsOnlyWholePacketsWithABoundSink) {
    GifPacketCollector unbound;
    const auto p = packet('a');
    unbound.add(1, p.data(), 16, 0);
    EXPECT_EQ(unbound.pendingPackets(), 0u);
    EXPECT_TRUE(unbound.flush());
    Recorder r;
    r.add(1, packet('a', false, 15));
    r.c.add(1, nullptr, 32, 0);
    EXPECT_EQ(r.c.pendingPackets(), 0u);
    r.add(2, packet('b', true), 1);   // image mark only on path 3
    r.add(3, packet('c'), 1);         // DIRECTHL only on path 2
    r.add(3, packet('d', true, 40));  // exact size kept
    ASSERT_EQ(r.c.packets.size(), 3u);
    EXPECT_EQ(r.c.packets[0].startsWithImage, 0);
    EXPECT_EQ(r.c.packets[0].fromDirectHl, 1);
    EXPECT_EQ(r.c.packets[1].fromDirectHl, 0);
    EXPECT_EQ(r.c.packets[2].startsWithImage, 1);
    r.c.flush();
    EXPECT_EQ(r.sizes, (std::vector<uint32_t>{40, 16, 16}));  // the IMAGE packet before DIRECTHL
    r.c.flush();
    EXPECT_EQ(r.order, "dbc");  // a second flush delivers nothing
}

TEST(GifPacketCollector, DeliveryOrder) {
    struct Case {
        const char* arrivals;  // per packet: path digit, then 'h' (DIRECTHL), 'i' (IMAGE) or '.'
        const char* delivered;
    } cases[] = {
        {"3. 1. 2. 1.", "BDCA"},        // path order, arrival order within a path
        {"3i 2h", "AB"},                // IMAGE PATH3 before DIRECTHL
        {"3i 2.", "BA"},                // a plain DIRECT goes first
        {"2. 3i 2h 3.", "ABCD"},        // the rules conflict: fixed merge
        {"2h 3. 3i 1. 3i", "DCEAB"},    // images pulled ahead, plain PATH3 keeps its place
        {"2. 2h 2. 3i", "ADBC"},
    };
    for (const Case& c : cases) {
        Recorder r;
        const std::string a = c.arrivals;
        uint8_t name = 'A';
        for (size_t i = 0; i + 1 < a.size() + 1; i += 3, ++name)
            r.add(static_cast<uint8_t>(a[i] - '0'), packet(name, a[i + 1] == 'i'), a[i + 1] == 'h');
        r.c.flush();
        EXPECT_EQ(r.order, c.delivered) << c.arrivals;
        EXPECT_EQ(r.c.pendingPackets(), 0u);
    }
}

TEST(GifPacketCollector, SinkAddsAreDeliveredAndReentrantFlushIsRefused) {
    GifPacketCollector c;
    std::string order;
    bool refused = false;
    c.setSink([&](const uint8_t* b, uint32_t) {
        order += static_cast<char>(b[8]);
        if (b[8] == 'b') {
            const auto late = packet('z');
            for (int i = 0; i < 50; ++i) c.add(1, late.data(), 16, 0);  // grows the list
            refused = !c.flush();
        }
    });
    const auto a = packet('a'), b = packet('b');
    c.add(3, a.data(), 16, 0);
    c.add(1, b.data(), 16, 0);
    EXPECT_TRUE(c.flush());
    EXPECT_TRUE(refused);
    EXPECT_EQ(order, "ba" + std::string(50, 'z'));
    EXPECT_EQ(c.pendingPackets(), 0u);
}
