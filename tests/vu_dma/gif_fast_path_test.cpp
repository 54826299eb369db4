// The two GIF channel fast paths against the normal channel start: the same chain is sent both
// ways into two identical machines and the GS local memory, the GS transfer and drawing state and
// the channel registers must agree byte for byte; every chain out of shape must be declined with
// nothing changed (images at the end of RAM, ranges running past an area, hostile tags).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unordered_map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs_state.h"
#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

namespace {

constexpr uint32_t kGif = 0x1000A000, kTadr = kGif + 0x30, kDCtrl = 0x1000E000, kDStat = 0x1000E010;
constexpr uint32_t kChain = 0x104;  // STR, MOD chain
constexpr uint32_t kRefe = 0, kCnt = 1, kRef = 3, kRefs = 4, kEnd = 7;

uint64_t dmaTag(uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false) {
    return uint64_t{qwc} | (uint64_t{id} << 28) | (irq ? 1ull << 31 : 0) | (uint64_t{addr} << 32);
}

// One guest machine: RAM, GS local memory, a GS fed by the packet collector, as the runtime
// wires them.
struct Rig {
    PS2Memory mem;
    GsState gs;
    GifPacketCollector collector;
    Rig() {
        EXPECT_TRUE(mem.initialize(kRdramSize));
        mem.markGameThread();
        gs.attach(mem.gsLocalMemory, kGsLocalMemorySize, mem.gsPrivilegedRegisters());
        collector.setSink([this](const uint8_t* b, uint32_t n) { gs.processGifPacket(b, n); });
        mem.gifCollectorLink = &collector;
    }
    // Guest bytes by the area rule; a write past an area's end continues at its start, as a
    // transfer reads it.
    void putBytes(uint32_t address, const void* bytes, uint32_t n) {
        const bool spr = isScratchpadAddress(address);
        uint8_t* base = spr ? mem.scratchpad : mem.rdram;
        const uint32_t size = spr ? kScratchpadSize : kRdramSize;
        const uint32_t offset = spr ? address & 0x3FFF : address;
        for (uint32_t i = 0; i < n; ++i) base[(offset + i) % size] = static_cast<const uint8_t*>(bytes)[i];
    }
    void putBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        putBytes(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void put64(uint32_t address, uint64_t v) { putBytes(address, &v, 8); }
    void putQword(uint32_t address, uint64_t lo, uint64_t hi = 0) {
        put64(address, lo);
        put64(address + 8, hi);
    }
    // The normal start, as the GIF kick entry makes it when both fast paths decline.
    void kickNormally(uint32_t tadr, uint32_t chcr) {
        mem.writeIoRegister(kTadr, tadr);
        mem.writeIoRegister(kGif, chcr);
        runPendingDmaTransfers(mem);
        mem.waitForVifIdle();
    }
    bool kickFast(uint32_t tadr, uint32_t chcr) {
        mem.writeIoRegister(kTadr, tadr);
        return tryGifDmaImageFastPath(mem, gs, tadr, chcr) || tryGifDmaPackedFastPath(mem, gs, tadr, chcr);
    }
    std::vector<uint8_t> localMemory() {
        std::vector<uint8_t> out;
        gs.rasterBackend()->copyLocalMemory(out);
        return out;
    }
    // The GS state a GIF transfer can change, as text so that a difference is readable.
    std::string gsState() {
        std::ostringstream s;
        gs.inspect([&](GsState& g) {
            const TransferRegisters& t = g.transfer;
            s << "trx " << t.sbp << ' ' << +t.sbw << ' ' << +t.spsm << ' ' << t.dbp << ' ' << +t.dbw << ' '
              << +t.dpsm << ' ' << t.ssax << ' ' << t.ssay << ' ' << t.dsax << ' ' << t.dsay << ' ' << +t.dir
              << ' ' << t.rrw << ' ' << t.rrh << ' ' << t.xdir;
            const DrawContext& c = g.contexts[0];
            s << " ctx " << c.fbp << ' ' << c.fbw << ' ' << +c.fpsm << ' ' << c.fbmsk << ' ' << c.scax0 << ' '
              << c.scax1 << ' ' << c.scay0 << ' ' << c.scay1 << ' ' << c.zbp << ' ' << +c.zmsk << ' ' << c.test
              << " prim " << +g.prim.type << " rgba " << +g.rgba[0] << ' ' << +g.rgba[1] << ' ' << +g.rgba[2]
              << ' ' << +g.rgba[3] << " q " << g.q << " queued " << g.queuedVertices;
            return 0;
        });
        const TransferStatus st = gs.rasterBackend()->transferStatus();
        s << " status " << st.x << ' ' << st.y << ' ' << st.totalPixels << ' ' << st.donePixels << ' ' << st.state;
        return s.str();
    }
    // The registers and completions a GIF start leaves.
    std::string channel() {
        std::ostringstream s;
        s << std::hex << "chcr=" << mem.peekIoRegister(kGif) << " qwc=" << mem.peekIoRegister(kGif + 0x20)
          << " tadr=" << mem.peekIoRegister(kTadr) << " asr=" << mem.peekIoRegister(kGif + 0x40) << ','
          << mem.peekIoRegister(kGif + 0x50) << " dstat=" << mem.peekIoRegister(kDStat) << " done";
        for (uint32_t c : mem.takePendingInterrupts()) s << ' ' << c;
        return s.str();
    }
};

std::vector<uint8_t> randomBytes(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// An image upload chain: cnt(5) setup, cnt(1) IMAGE tag, then T (end with the data, or ref/refs
// to the data followed by U). Every field can be bent to a shape the fast path must refuse.
struct ImageChain {
    uint32_t tadr = 0x1000;
    uint32_t nloop = 6;  // one 4-pixel PSMCT32 row per quadword
    uint32_t tId = kEnd, uId = kEnd;
    uint32_t data = 0x9000;  // for ref and refs
    uint32_t setupQwc = 5, setupNloop = 4, imageFlg = 2, tQwcDelta = 0, uQwc = 0;
    bool tIrq = false;
    uint64_t trxdir = 0;
    uint32_t rrw = 4;
    uint8_t trxposRegister = 0x51;

    uint32_t dataAddress() const { return tId == kEnd ? tadr + 144 : data; }
    void write(Rig& r, uint32_t seed) const {
        r.putQword(tadr, dmaTag(kCnt, setupQwc));
        r.putQword(tadr + 16, setupNloop | (1ull << 60), 0xE);  // PACKED, NREG 1, A+D
        const uint64_t bitbltbuf = (uint64_t{0x40} << 32) | (uint64_t{1} << 48);  // DBP 0x40, DBW 1, PSMCT32
        const uint64_t trxpos = (uint64_t{3} << 32) | (uint64_t{5} << 48);      // DSAX 3, DSAY 5
        const uint64_t trxreg = rrw | (uint64_t{nloop} << 32);
        r.putQword(tadr + 32, bitbltbuf, 0x50);
        r.putQword(tadr + 48, trxpos, trxposRegister);
        r.putQword(tadr + 64, trxreg, 0x52);
        r.putQword(tadr + 80, trxdir, 0x53);
        r.putQword(tadr + 96, dmaTag(kCnt, 1));
        r.putQword(tadr + 112, nloop | (1ull << 15) | (uint64_t{imageFlg} << 58));
        r.putQword(tadr + 128, dmaTag(tId, nloop + tQwcDelta, tId == kEnd ? 0 : data, tIrq));
        if (tId != kEnd) r.putQword(tadr + 144, dmaTag(uId, uQwc, 0x5550));
        r.putBytes(dataAddress(), randomBytes(nloop * 16, seed));
    }
};

// Sends the chain both ways; the fast path must accept it and leave what the normal path
// leaves. Returns the fast machine's channel registers for further checks.
std::string sendBothWays(const std::function<void(Rig&)>& build, uint32_t tadr, uint32_t chcr = kChain) {
    Rig fast, normal;
    build(fast);
    build(normal);
    EXPECT_TRUE(fast.kickFast(tadr, chcr));
    normal.kickNormally(tadr, chcr);
    EXPECT_TRUE(fast.localMemory() == normal.localMemory()) << "GS local memory differs";
    EXPECT_EQ(fast.gsState(), normal.gsState());
    const std::string channel = fast.channel();
    EXPECT_EQ(channel, normal.channel());
    EXPECT_EQ(fast.mem.dmaStartCount.load(), normal.mem.dmaStartCount.load());
    return channel;
}

TEST(GifFastPath, ImageChainsUploadAsTheNormalPathDoes) {
    struct Case {
        const char* name;
        ImageChain chain;
        uint32_t nextTadr;
    };
    auto chain = [](auto edit) {
        ImageChain c;
        edit(c);
        return c;
    };
    const Case cases[] = {
        {"end after the tag", chain([](ImageChain&) {}), 0x1000 + 128},
        {"ref then end", chain([](ImageChain& c) { c.tId = kRef; }), 0x1000 + 144},
        {"ref then refe", chain([](ImageChain& c) { c.tId = kRef, c.uId = kRefe; }), 0x1000 + 160},
        {"refs from the scratchpad",
         chain([](ImageChain& c) { c.tId = kRefs, c.data = 0x70003F00, c.nloop = 16; }), 0x1000 + 144},
        {"image ending at the last byte of RAM",
         chain([](ImageChain& c) { c.tId = kRef, c.nloop = 40, c.data = kRdramSize - 40 * 16; }), 0x1000 + 144},
        {"chain whose data ends at the last byte of RAM",
         chain([](ImageChain& c) { c.tadr = kRdramSize - 144 - 8 * 16, c.nloop = 8; }), kRdramSize - 8 * 16 - 16},
        {"chain in the scratchpad", chain([](ImageChain& c) { c.tadr = 0x70000100; }), 0x70000100 + 128},
        {"the largest image", chain([](ImageChain& c) { c.tId = kRef, c.nloop = 0x7FFF, c.data = 0x100000; }),
         0x1000 + 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string regs = sendBothWays([&](Rig& r) { c.chain.write(r, c.chain.nloop); }, c.chain.tadr);
        std::ostringstream tadr;
        tadr << "tadr=" << std::hex << c.nextTadr << ' ';
        EXPECT_NE(regs.find(tadr.str()), std::string::npos) << regs;
        EXPECT_NE(regs.find("dstat=4 done 2"), std::string::npos) << regs;
    }
}

// What a declined start must leave untouched.
struct Snapshot {
    IoRegisterStore registers;
    std::vector<uint8_t> local;
    std::string gs;
    uint64_t starts, copies;
    size_t completions;
    explicit Snapshot(Rig& r)
        : registers(r.mem.ioRegisters), local(r.localMemory()), gs(r.gsState()),
          starts(r.mem.dmaStartCount.load()), copies(r.mem.gifCopyCount.load()),
          completions(r.mem.completedDmaChannels.size()) {}
    void expectSame(Rig& r) const {
        EXPECT_TRUE(r.mem.ioRegisters == registers) << "registers changed";
        EXPECT_TRUE(r.localMemory() == local) << "GS local memory changed";
        EXPECT_EQ(r.gsState(), gs);
        EXPECT_EQ(r.mem.dmaStartCount.load(), starts);
        EXPECT_EQ(r.mem.gifCopyCount.load(), copies);
        EXPECT_EQ(r.mem.completedDmaChannels.size(), completions);
    }
};

void expectDeclined(Rig& r, uint32_t tadr, uint32_t chcr) {
    const Snapshot before(r);
    EXPECT_FALSE(tryGifDmaImageFastPath(r.mem, r.gs, tadr, chcr));
    EXPECT_FALSE(tryGifDmaPackedFastPath(r.mem, r.gs, tadr, chcr));
    before.expectSame(r);
}

TEST(GifFastPath, ImageChainsOutOfShapeAreDeclinedUntouched) {
    struct Case {
        const char* name;
        std::function<void(ImageChain&)> edit;
        uint32_t chcr = kChain;
        std::function<void(Rig&)> machine = nullptr;
    };
    const Case cases[] = {
        {"TIE set", [](ImageChain&) {}, kChain | 0x80},
        {"ASP not 0", [](ImageChain&) {}, kChain | 0x10},
        {"STR clear", [](ImageChain&) {}, 0x004},
        {"normal mode", [](ImageChain&) {}, 0x100},
        {"TRXDIR local to host", [](ImageChain& c) { c.trxdir = 1; }},
        {"TRXREG width 0", [](ImageChain& c) { c.rrw = 0; }},
        {"setup out of register order", [](ImageChain& c) { c.trxposRegister = 0x52; }},
        {"setup tag QWC 4", [](ImageChain& c) { c.setupQwc = 4; }},
        {"setup GIF tag NLOOP 3", [](ImageChain& c) { c.setupNloop = 3; }},
        {"data tag is not IMAGE", [](ImageChain& c) { c.imageFlg = 0; }},
        {"T QWC differs from NLOOP", [](ImageChain& c) { c.tQwcDelta = 1; }},
        {"T with IRQ", [](ImageChain& c) { c.tIrq = true; }},
        {"T is cnt", [](ImageChain& c) { c.tId = kCnt; }},
        {"U carries data", [](ImageChain& c) { c.tId = kRef, c.uQwc = 1; }},
        {"U is cnt", [](ImageChain& c) { c.tId = kRef, c.uId = kCnt; }},
        {"image running past the end of RAM", [](ImageChain& c) { c.tId = kRef, c.data = kRdramSize - 16 * 5; }},
        {"image past the end of the scratchpad", [](ImageChain& c) { c.tId = kRef, c.data = 0x70003FF0; }},
        {"end data running past the end of RAM", [](ImageChain& c) { c.tadr = kRdramSize - 144 - 16; }},
        {"a packet waiting in the collector", [](ImageChain&) {}, kChain,
         [](Rig& r) {
             const std::vector<uint8_t> nop(16, 0);
             r.collector.add(2, nop.data(), 16, 0);
         }},
        {"PATH3 masked", [](ImageChain&) {}, kChain, [](Rig& r) { r.mem.path3Masked = 1; }},
        {"DMA controller off", [](ImageChain&) {}, kChain, [](Rig& r) { r.mem.ioRegisters[kDCtrl] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ImageChain chain;
        c.edit(chain);
        chain.write(r, 7);
        if (c.machine) c.machine(r);
        expectDeclined(r, chain.tadr, c.chcr);
    }
    // The image address case above needs an address the area rule places beyond RAM.
    Rig r;
    ImageChain chain;
    chain.tId = kRef;
    chain.write(r, 7);
    r.putQword(chain.tadr + 128, dmaTag(kRef, chain.nloop, 0x10000000));  // I/O space: no RAM there
    expectDeclined(r, chain.tadr, kChain);
}

TEST(GifFastPath, TagAddressesAtTheAreaEdgesAreDeclined) {
    Rig r;
    // End tags whose first half lies in the last 8 bytes of RAM and of the scratchpad.
    r.put64(kRdramSize - 8, dmaTag(kEnd, 1));
    r.put64(0x70003FF8, dmaTag(kEnd, 1));
    const uint32_t tadrs[] = {kRdramSize - 8, kRdramSize, 0x70003FF8, 0x7FFFFFF0, 0xC0000000 /* TLB miss */,
                              0x10000000};
    for (uint32_t tadr : tadrs) {
        SCOPED_TRACE(tadr);
        expectDeclined(r, tadr, kChain);
    }
    // A tag in the last quadword of RAM asking for the most a 16-bit QWC can hold.
    r.putQword(kRdramSize - 16, dmaTag(kEnd, 0xFFFF));
    expectDeclined(r, kRdramSize - 16, kChain);
}

// GIF packets that draw: A+D set-up of frame, scissor and test, then a PACKED sprite.
std::vector<uint8_t> drawingPayload(uint32_t colour, uint32_t x0, uint32_t x1) {
    std::vector<uint64_t> q;
    auto qword = [&](uint64_t lo, uint64_t hi) { q.push_back(lo), q.push_back(hi); };
    qword(5 | (1ull << 60), 0xE);                                      // A+D × 5
    qword(uint64_t{4} << 16, 0x4C);                                    // FRAME_1: FBW 4, PSMCT32
    qword(uint64_t{255} << 16 | uint64_t{255} << 48, 0x40);            // SCISSOR_1: 0-255
    qword(uint64_t{1} << 17, 0x47);                                    // TEST_1: ZTST ALWAYS
    qword(uint64_t{1} << 32, 0x4E);                                    // ZBUF_1: ZMSK
    qword(0, 0x18);                                                    // XYOFFSET_1
    qword(1 | (1ull << 15) | (4ull << 60), 0x5510);                    // PACKED: PRIM, RGBAQ, XYZ2, XYZ2
    qword(6, 0);                                                       // sprite
    qword((colour & 0xFF) | uint64_t{(colour >> 8) & 0xFF} << 32, ((colour >> 16) & 0xFF) | uint64_t{0x80} << 32);
    qword(uint64_t{x0 * 16} | uint64_t{16 * 2} << 32, 0);
    qword(uint64_t{x1 * 16} | uint64_t{16 * 30} << 32, 0);
    std::vector<uint8_t> bytes(q.size() * 8);
    std::memcpy(bytes.data(), q.data(), bytes.size());
    return bytes;
}

TEST(GifFastPath, PackedEndTagsDrawAsTheNormalPathDoes) {
    const std::vector<uint8_t> payload = drawingPayload(0x3366CC, 8, 100);
    const uint32_t qwc = static_cast<uint32_t>(payload.size() / 16);
    struct Case {
        const char* name;
        uint32_t tadr;
    };
    const Case cases[] = {{"in RAM", 0x2000},
                          {"payload ending at the last byte of RAM", kRdramSize - 16 - qwc * 16},
                          {"in the scratchpad", 0x70000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string regs = sendBothWays(
            [&](Rig& r) {
                r.putQword(c.tadr, dmaTag(kEnd, qwc) | (0x3ull << 26));  // PCE bits travel into CHCR
                r.putBytes(c.tadr + 16, payload);
            },
            c.tadr);
        EXPECT_EQ(regs.substr(0, 14), "chcr=7c000004 ") << regs;  // the end tag's upper half, STR clear
    }
    // The sprite really reached local memory (the comparison above is not of two blank memories).
    Rig r;
    r.putQword(0x2000, dmaTag(kEnd, qwc));
    r.putBytes(0x2010, payload);
    ASSERT_TRUE(r.kickFast(0x2000, kChain));
    EXPECT_EQ(r.gs.readPixel(0, 0, 4, 50, 10) & 0xFFFFFF, 0x3366CCu);
}

TEST(GifFastPath, PackedChainsOutOfShapeAreDeclinedUntouched) {
    const std::vector<uint8_t> payload = drawingPayload(0xFF, 0, 50);
    const uint32_t qwc = static_cast<uint32_t>(payload.size() / 16);
    struct Case {
        const char* name;
        uint64_t tag;
        std::function<void(std::vector<uint8_t>&)> edit;
        uint64_t pad = 0;  // the quadword after the payload
    };
    const Case cases[] = {
        {"QWC 0", dmaTag(kEnd, 0), [](std::vector<uint8_t>&) {}},
        {"IRQ set", dmaTag(kEnd, qwc, 0, true), [](std::vector<uint8_t>&) {}},
        {"cnt, not end", dmaTag(kCnt, qwc), [](std::vector<uint8_t>&) {}},
        {"a REGLIST tag", dmaTag(kEnd, qwc), [](std::vector<uint8_t>& p) { p[7] = static_cast<uint8_t>(p[7] | 0x04); }},
        {"tags longer than the payload", dmaTag(kEnd, qwc), [](std::vector<uint8_t>& p) { p[0] = 6; }},
        {"a tag cut by the end of the payload", dmaTag(kEnd, qwc + 1), [](std::vector<uint8_t>&) {},
         1 | (1ull << 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        std::vector<uint8_t> p = payload;
        c.edit(p);
        p.resize(p.size() + 16, 0);
        std::memcpy(p.data() + p.size() - 16, &c.pad, 8);
        r.putQword(0x2000, c.tag);
        r.putBytes(0x2010, p);
        expectDeclined(r, 0x2000, kChain);
    }
    // A payload that would run past the end of RAM.
    Rig r;
    r.putQword(kRdramSize - 32, dmaTag(kEnd, qwc));
    expectDeclined(r, kRdramSize - 32, kChain);
}

TEST(GifFastPath, SetupParserChecksEveryField) {
    uint8_t block[80] = {};
    auto put = [&](uint32_t at, uint64_t v) { std::memcpy(block + at, &v, 8); };
    put(0, 4 | (1ull << 15) | (1ull << 60));
    put(8, 0xE);
    for (uint32_t i = 0; i < 4; ++i) put(16 + 16 * i + 8, 0x50 + i);
    put(16, 0x1234);
    put(48, 8 | (uint64_t{2} << 32));
    uint64_t values[4] = {};
    ASSERT_TRUE(parseImageTransferSetup(block, values));
    EXPECT_EQ(values[0], 0x1234u);
    EXPECT_EQ(values[2], 8 | (uint64_t{2} << 32));
    put(48, 8);  // RRH 0
    EXPECT_FALSE(parseImageTransferSetup(block, values));
    put(48, 8 | (uint64_t{2} << 32));
    put(0, 4 | (2ull << 60));  // NREG 2
    EXPECT_FALSE(parseImageTransferSetup(block, values));
}

}  // namespace
