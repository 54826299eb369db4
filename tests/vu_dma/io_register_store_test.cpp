// The register store under concurrent use: the game thread and the VIF worker look registers up
// with no lock while another thread creates new ones. Run under ThreadSanitizer too, where a
// lookup that can meet a rehash is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

namespace {

TEST(IoRegisterStore, LookupsOfKnownRegistersStayRightWhileOtherThreadsCreateRegisters) {
    PS2Memory memory;
    // Each user keeps to its own registers, as the game thread and the VIF worker do; one of each
    // set lies outside the I/O window, in the store's locked map.
    const std::vector<uint32_t> gameSide = {io_reg::kDmaVif1 + io_reg::kChcr, io_reg::kDmaGif + io_reg::kMadr,
                                            io_reg::kDCtrl, gs_reg::kCsr + 0x80, 0x1F801070u};
    const std::vector<uint32_t> vifSide = {io_reg::kDStat, io_reg::kDSqwc, io_reg::kGifStat, 0x12000010u,
                                           0x1F801074u};
    std::vector<uint32_t> known = gameSide;
    known.insert(known.end(), vifSide.begin(), vifSide.end());
    for (uint32_t a : known) memory.ioRegisterEntry(a) = 0;

    std::atomic<bool> created{false};
    std::thread creator([&] {
        auto isKnown = [&](uint32_t a) { return std::find(known.begin(), known.end(), a) != known.end(); };
        // Every other word of both windows, then enough addresses outside them to grow the map
        // again and again.
        for (uint32_t a = 0x10000000u; a < 0x10010000u; a += 4)
            if (!isKnown(a)) memory.ioRegisterEntry(a) = a;
        for (uint32_t a = 0x12000000u; a < 0x12002000u; a += 4)
            if (!isKnown(a)) memory.ioRegisterEntry(a) = a;
        for (uint32_t k = 0; k < 20000; ++k) memory.ioRegisterEntry(0x20000000u + k * 4) = k;
        created = true;
    });
    auto user = [&](const std::vector<uint32_t>& mine, uint64_t& wrong, uint64_t& rounds) {
        for (uint32_t round = 1; !created || rounds < 1000; ++round, ++rounds) {
            for (size_t i = 0; i < mine.size(); ++i) memory.ioRegisterEntry(mine[i]) = round * 16 + uint32_t(i);
            for (size_t i = 0; i < mine.size(); ++i) {
                const uint32_t expected = round * 16 + uint32_t(i);
                wrong += memory.peekIoRegister(mine[i]) != expected;
                const auto it = memory.ioRegisters.find(mine[i]);
                wrong += it == memory.ioRegisters.end() || it->second != expected;
            }
        }
    };
    uint64_t gameWrong = 0, vifWrong = 0, gameRounds = 0, vifRounds = 0;
    std::thread vif([&] { user(vifSide, vifWrong, vifRounds); });
    user(gameSide, gameWrong, gameRounds);
    vif.join();
    creator.join();
    EXPECT_EQ(gameWrong, 0u);
    EXPECT_EQ(vifWrong, 0u);
    // What the creator made is there, inside the windows and out.
    EXPECT_EQ(memory.peekIoRegister(0x10003C40u), 0x10003C40u);
    EXPECT_EQ(memory.peekIoRegister(0x12001FFCu), 0x12001FFCu);
    EXPECT_EQ(memory.ioRegisters.count(0x20000000u + 19999 * 4), 1u);
    EXPECT_EQ(memory.ioRegisters.count(0x20000000u + 20000 * 4), 0u);
}

TEST(IoRegisterStore, ActsAsAMapOfRegistersThatResetEmpties) {
    IoRegisterStore store;
    for (uint32_t a : {0x10000000u, 0x1000FFFCu, 0x12001000u, 0x10000002u, 0x11000000u}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(store.count(a), 0u);
        EXPECT_EQ(store.find(a), store.end());
        EXPECT_EQ(store.peek(a), 0u);
        EXPECT_EQ(store.count(a), 0u);  // a peek creates nothing
        EXPECT_THROW(store.at(a), std::out_of_range);
        store[a] = a ^ 0x5A5A;
        EXPECT_EQ(store.count(a), 1u);
        EXPECT_EQ(store.find(a)->first, a);
        EXPECT_EQ(store.find(a)->second, a ^ 0x5A5A);
        store.find(a)->second = 7;
        EXPECT_EQ(store.at(a), 7u);
        EXPECT_EQ(store.peek(a), 7u);
    }
    IoRegisterStore copy = store;
    EXPECT_TRUE(copy == store);
    copy[0x1000E000u] = 0;  // a register created with value 0 still differs
    EXPECT_FALSE(copy == store);
    store.clear();
    EXPECT_EQ(store.count(0x12001000u), 0u);
    EXPECT_EQ(store.count(0x11000000u), 0u);
    EXPECT_EQ(store.peek(0x1000FFFCu), 0u);
    EXPECT_TRUE(store == IoRegisterStore{});
}

}  // namespace
