// Seeded random VU1 programs (arithmetic, flags, loops and forward branches, loads and stores,
// XGKICK) run on the exact interpreter and through the fast engine: data memory, registers,
// MAC and CLIP flags and the GIF packets must be identical, or the program refused. Operands are
// ordinary floats (random mantissas) with some small integers among them: both engines round
// toward zero, so every rounded result must agree bit for bit.
#include <random>
#include <sstream>

#include "tests/vu1/transform_program.h"
#include "tests/vu1_fast/fast_harness.h"

namespace {

using fasttest::bits;
using fasttest::Machine;

const char* const kMasks[] = {"x", "y", "z", "w", "xy", "xz", "yw", "xyz", "xyzw", "xyzw", "xyzw"};
const char* const kLanes[] = {"x", "y", "z", "w"};

struct Generator {
    explicit Generator(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;
    bool readsMac = false;
    // A third of the programs read the MAC flag (which makes publications cross blocks).
    bool macReaders = pick(0, 2) == 0;
    int label = 0;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string mask() { return kMasks[pick(0, 10)]; }
    std::string lane() { return kLanes[pick(0, 3)]; }
    std::string vf(int lo, int hi) { return "vf" + std::to_string(pick(lo, hi)); }
    std::string vi() { return "vi" + std::to_string(pick(4, 9)); }
    // Arithmetic reads only VF1-VF8 (loaded inputs) so results stay far from the float limits; VF9-VF12
    // take its results, VF13 FTOI, VF14 ITOF of VF13, VF15 MFIR.
    std::string upper() {
        const std::string m = mask();
        switch (pick(0, 13)) {
            case 0: return "add." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8);
            case 1: return "sub" + lane() + "." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8) + lane();
            case 2: return "mul." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8);
            case 3: return "mula" + lane() + "." + m + " acc, " + vf(1, 8) + ", " + vf(1, 8) + lane();
            case 4: return "madda." + m + " acc, " + vf(1, 8) + ", " + vf(1, 8);
            case 5: return "madd." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8);
            case 6: return "msub" + lane() + "." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8) + lane();
            case 7: return std::string(pick(0, 1) ? "max." : "mini.") + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12);
            case 8: return "ftoi0." + m + " vf13, " + vf(1, 12);
            case 9: return "itof0." + m + " vf14, vf13";
            case 10: return "clipw.xyz " + vf(1, 12) + ", " + vf(1, 12) + "w";
            case 11: return pick(0, 1) ? "opmula.xyz acc, " + vf(1, 8) + ", " + vf(1, 8)
                                       : "opmsub.xyz " + vf(9, 12) + ", " + vf(1, 8) + ", " + vf(1, 8);
            case 12: return "mulq." + m + " " + vf(9, 12) + ", " + vf(1, 8) + ", q";
            default: return "abs." + m + " " + vf(9, 12) + ", " + vf(1, 12);
        }
    }
    std::string lower() {
        const std::string m = mask();
        switch (pick(0, 15)) {
            case 0: return "lq." + m + " " + vf(1, 7) + ", " + std::to_string(pick(0, 63)) + "(vi0)";
            case 1: return "sq." + m + " " + vf(1, 15) + ", " + std::to_string(pick(512, 700)) + "(vi0)";
            case 2: return "lqi." + m + " " + vf(1, 7) + ", (vi3++)";
            case 3: return "sqi." + m + " " + vf(1, 15) + ", (vi2++)";
            case 4: return "ilw." + m + " " + vi() + ", " + std::to_string(pick(0, 63)) + "(vi0)";
            case 5: return "isw." + m + " " + vi() + ", " + std::to_string(pick(600, 700)) + "(vi0)";
            case 6: return "iaddiu " + vi() + ", " + vi() + ", " + std::to_string(pick(0, 40));
            case 7: return "iaddi " + vi() + ", " + vi() + ", " + std::to_string(pick(-8, 7));
            case 8: {
                static const char* const ops[] = {"iadd", "isub", "iand", "ior"};
                return std::string(ops[pick(0, 3)]) + " " + vi() + ", " + vi() + ", " + vi();
            }
            case 9:
                if (!macReaders) return "fcget " + vi();
                readsMac = true;
                // FMOR of a negative VI keeps the zero-extended 16 bits on both engines.
                return (pick(0, 1) ? "fmand " : "fmor ") + vi() + ", " + vi();
            case 10: return "fcget " + vi();
            case 11: return "mfir." + m + " vf15, " + vi();
            case 12: return "mtir " + vi() + ", vf13" + lane();
            case 13: return std::string(pick(0, 1) ? "move." : "mr32.") + m + " " + vf(9, 12) + ", " + vf(1, 12);
            case 14: return "div q, " + vf(1, 8) + lane() + ", vf8" + lane();
            default: return "waitq";
        }
    }
    std::string pair() {
        if (pick(0, 9) == 0) return upper() + " | loi " + std::to_string(pick(-4, 4)) + ".0";
        if (pick(0, 9) == 0) return "muli.xyzw " + vf(9, 12) + ", " + vf(1, 8) + ", i | " + lower();
        return upper() + " | " + lower();
    }
    std::string program() {
        std::ostringstream s;
        s << "nop | iaddiu vi10, vi0, 900\n"
          << "nop | iaddiu vi2, vi0, 512\n"
          << "nop | iaddiu vi3, vi0, " << pick(0, 16) << "\n"
          << "nop | iaddiu vi1, vi0, " << pick(1, 4) << "\n";
        for (int r = 1; r <= 8; ++r) s << "nop | lq.xyzw vf" << r << ", " << (r == 8 ? 70 : pick(0, 63)) << "(vi0)\n";
        s << "loop:\n";
        const int n = pick(4, 24);
        for (int k = 0; k < n; ++k) {
            if (pick(0, 7) == 0) {
                const std::string l = "skip" + std::to_string(label++);
                s << "nop | " << (pick(0, 1) ? "ibeq " : "ibne ") << vi() << ", " << vi() << ", " << l << "\n";
                s << pair() << "\n";
                for (int j = pick(1, 3); j > 0; --j) s << pair() << "\n";
                s << l << ":\n";
            }
            s << pair() << "\n";
        }
        s << "nop | iaddi vi1, vi1, -1\n"
          << "nop | nop\n"
          << "nop | ibne vi1, vi0, loop\n"
          << "nop | nop\n";
        if (pick(0, 1)) s << "nop | xgkick vi10\n";
        s << "nop[e] | nop\nnop | nop\n";
        return s.str();
    }
};

// Inputs: quadwords 0-79 hold ordinary floats between -8 and 8, one lane in four a small
// integer; quadword 70 (VF8) powers of two for DIV.
void fillData(Machine& m, std::mt19937& rng) {
    std::memset(m.data(), 0, 16384);
    std::uniform_int_distribution<int> small(-6, 6), kind(0, 3);
    std::uniform_real_distribution<float> real(-8.0f, 8.0f);
    for (uint32_t q = 0; q < 80; ++q) {
        float v[4];
        for (float& f : v) f = kind(rng) == 0 ? static_cast<float>(small(rng)) : real(rng);
        std::memcpy(m.data() + q * 16, v, 16);
    }
    const float pow2[4] = {1.0f, -2.0f, 4.0f, 0.5f};
    std::memcpy(m.data() + 70 * 16, pow2, 16);
    // A GIF packet at quadword 900: PACKED, EOP, two loops of one register.
    const uint64_t tag[2] = {2 | (1ull << 15) | (1ull << 60), 0x1};
    std::memcpy(m.data() + 900 * 16, tag, 16);
    for (uint32_t q = 901; q < 903; ++q) m.putQuad(q * 16, q, q + 1, q + 2, q + 3);
}

struct Outcome {
    VuUnit unit{1};
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> packets;
};

void expectSame(const Outcome& a, const Outcome& b, bool compareMac) {
    for (int r = 0; r < 32; ++r)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(a.unit.vf[r][l]), bits(b.unit.vf[r][l])) << "vf" << r << " lane " << l;
    for (int r = 0; r < 16; ++r) EXPECT_EQ(a.unit.vi[r], b.unit.vi[r]) << "vi" << r;
    for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(a.unit.acc[l]), bits(b.unit.acc[l])) << "acc lane " << l;
    EXPECT_EQ(bits(a.unit.q), bits(b.unit.q));
    EXPECT_EQ(bits(a.unit.i), bits(b.unit.i));
    EXPECT_EQ(a.unit.clipFlag, b.unit.clipFlag);
    if (compareMac) {
        EXPECT_EQ(a.unit.macFlag, b.unit.macFlag);
    }
    EXPECT_EQ(a.unit.pc, b.unit.pc);
    EXPECT_TRUE(a.data == b.data) << "data memory differs";
    EXPECT_EQ(a.packets, b.packets);
}

TEST(Vu1FastDifferential, RandomProgramsMatchTheInterpreterOrAreRefused) {
    resetVu1FastForTest();
    int translated = 0, refused = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        Generator g(seed);
        const std::string source = g.program();
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << source);
        Outcome out[2];
        for (int engine = 0; engine < 2; ++engine) {
            Machine m;
            m.load(source);
            std::mt19937 dataRng(seed * 7919u);
            fillData(m, dataRng);
            m.unit.q = 1.0f;
            const uint64_t fastBefore = vuProgramsTotal.load(), slowBefore = vuSlowProgramsTotal.load();
            testing::internal::CaptureStdout();
            m.run(engine == 0);
            testing::internal::GetCapturedStdout();
                        if (engine == 1) {
                if (vuSlowProgramsTotal.load() > slowBefore) ++refused;
                else if (vuProgramsTotal.load() > fastBefore) ++translated;
            }
            out[engine].unit = m.unit;
            out[engine].data.assign(m.data(), m.data() + 16384);
            out[engine].packets = m.packets;
        }
        expectSame(out[0], out[1], g.readsMac);
        if (HasFailure()) break;
    }
    // The test means something only when most programs do run fast.
    EXPECT_GT(translated, 120) << "translated " << translated << ", refused " << refused;
}

}  // namespace

namespace {

TEST(Vu1FastDifferential, TransformRunsFastAndKicksTheSamePacket) {
    resetVu1FastForTest();
    Outcome out[2];
    for (int engine = 0; engine < 2; ++engine) {
        Machine m;
        m.load(kTransformSource);
        fillTransformData(m.data(), 40);
        const uint64_t fastBefore = vuProgramsTotal.load(), slowBefore = vuSlowProgramsTotal.load();
        testing::internal::CaptureStdout();
        m.run(engine == 0);
        testing::internal::GetCapturedStdout();
        if (engine == 1) {
            EXPECT_EQ(vuSlowProgramsTotal.load(), slowBefore);
            EXPECT_EQ(vuProgramsTotal.load(), fastBefore + 1);
        }
        out[engine].unit = m.unit;
        out[engine].data.assign(m.data(), m.data() + 16384);
        out[engine].packets = m.packets;
    }
    ASSERT_EQ(out[1].packets.size(), 1u);
    expectSame(out[0], out[1], false);
}

}  // namespace

namespace {

// The exact check runs each program on both engines and counts those that differ.
TEST(Vu1FastDifferential, ExactCheckFindsTheEnginesEqual) {
    resetVu1FastForTest();
    resetVu1ExactCheckForTest();
    Machine m;
    m.load(kTransformSource);
    fillTransformData(m.data(), 40);
    setVu1FastEngine(&runVu1Fast);
    vu1ExactCheckRequested.store(1);
    testing::internal::CaptureStdout();
    m.unit.execute(m.micro(), 16384, m.data(), 16384, nullptr, &m.memory, 0, 0, 0, 1000000);
    const std::string out = testing::internal::GetCapturedStdout();
    vu1ExactCheckRequested.store(0);
    setVu1FastEngine(nullptr);
    EXPECT_EQ(out.find("DIFFERENZA"), std::string::npos) << out;
    EXPECT_EQ(vu1ExactCheckCounts().equalPrograms, 1u);
    EXPECT_EQ(vu1ExactCheckCounts().differentPrograms, 0u);
}

// Transforms of ordinary floats (a random matrix and random vertices, so that nearly every
// product and sum rounds): the check reports no program as different.
TEST(Vu1FastDifferential, ExactCheckFindsOrdinaryTransformsEqual) {
    resetVu1FastForTest();
    resetVu1ExactCheckForTest();
    Machine m;
    m.load(kTransformSource);
    std::mt19937 rng(58);
    std::uniform_real_distribution<float> real(-100.0f, 100.0f), positive(0.5f, 4.0f);
    setVu1FastEngine(&runVu1Fast);
    vu1ExactCheckRequested.store(1);
    testing::internal::CaptureStdout();
    for (int program = 0; program < 20; ++program) {
        fillTransformData(m.data(), 40);
        for (uint32_t q = 0; q < 4; ++q) {
            float v[4];
            for (float& f : v) f = real(rng) / 50.0f;
            v[3] = q == 3 ? positive(rng) : 0.0f;  // w' stays away from zero
            std::memcpy(m.data() + q * 16, v, 16);
        }
        for (uint32_t n = 0; n < 40; ++n) {
            const float v[4] = {real(rng), real(rng), real(rng), 1.0f};
            std::memcpy(m.data() + (16 + n) * 16, v, 16);
        }
        m.unit.execute(m.micro(), 16384, m.data(), 16384, nullptr, &m.memory, 0, 0, 0, 1000000);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    vu1ExactCheckRequested.store(0);
    setVu1FastEngine(nullptr);
    EXPECT_EQ(out.find("DIFFERENZA"), std::string::npos) << out;
    EXPECT_EQ(vu1ExactCheckCounts().equalPrograms, 20u);
    EXPECT_EQ(vu1ExactCheckCounts().differentPrograms, 0u);
}

// FMAND with the x overflow bit in MAC and FMOR of a negative VI: both engines leave the
// zero-extended 16-bit value in the slot (0x8000, 0xFFF8), never its sign extension.
TEST(Vu1FastDifferential, MacReadersLeaveTheSameViOnBothEngines) {
    resetVu1FastForTest();
    const char* const source = R"(
        mul.x vf1, vf2, vf3     | iaddi vi1, vi0, -1
        nop                     | iaddi vi4, vi0, -8
        nop                     | nop
        nop                     | nop
        nop                     | fmand vi2, vi1
        nop                     | fmor vi3, vi4
        nop                     | ior vi5, vi3, vi0
        nop[e]                  | nop
        nop                     | nop
    )";
    uint32_t got[2][3];
    for (int engine = 0; engine < 2; ++engine) {
        Machine m;
        m.load(source);
        m.unit.vf[2][0] = vu_detail::fromBits(0x7F7FFFFFu);
        m.unit.vf[3][0] = 2.0f;
        const uint64_t slowBefore = vuSlowProgramsTotal.load();
        m.run(engine == 0);
        if (engine == 1) {
            EXPECT_EQ(vuSlowProgramsTotal.load(), slowBefore) << "the fast engine refused";
        }
        got[engine][0] = m.unit.vi[2];
        got[engine][1] = m.unit.vi[3];
        got[engine][2] = m.unit.vi[5];
    }
    for (int engine = 0; engine < 2; ++engine) {
        SCOPED_TRACE(engine == 0 ? "interpreter" : "fast engine");
        EXPECT_EQ(got[engine][0], 0x8000u);
        EXPECT_EQ(got[engine][1], 0xFFF8u | 0x8000u);
        EXPECT_EQ(got[engine][2], 0xFFF8u | 0x8000u);
    }
}

}  // namespace

namespace {

// A MOVE to one lane of fs in the pair just before an outer product whose one dest lane reads
// that lane (x reads fs.y, y reads fs.z, z reads fs.x): the product waits for it and uses the new
// value, on both engines. fs old (1, 2, 3, 4), new (10, 20, 30, 40); ft all 1; ACC 0.
TEST(Vu1FastDifferential, OuterProductsWaitForEachLaneOfFs) {
    resetVu1FastForTest();
    struct Case {
        const char* written;  // the lane the MOVE writes
        const char* dest;     // the one lane of the product that reads it
        int destLane;
        float want;
    };
    const Case cases[] = {{"y", "x", 0, 20.0f}, {"z", "y", 1, 30.0f}, {"x", "z", 2, 10.0f}};
    for (const char* op : {"opmula", "opmsub"}) {
        const bool toAcc = op[2] == 'm' && op[3] == 'u';
        for (const Case& c : cases) {
            const std::string source = std::string("nop | move.") + c.written + " vf20, vf1\n" + op + "." + c.dest +
                                       (toAcc ? " acc" : " vf5") + ", vf20, vf9 | nop\nnop[e] | nop\nnop | nop\n";
            for (int engine = 0; engine < 2; ++engine) {
                SCOPED_TRACE(testing::Message() << source << (engine == 0 ? "(interpreter)" : "(fast engine)"));
                Machine m;
                m.load(source);
                m.setVf(1, 10.0f, 20.0f, 30.0f, 40.0f);
                m.setVf(20, 1.0f, 2.0f, 3.0f, 4.0f);
                m.setVf(9, 1.0f, 1.0f, 1.0f, 1.0f);
                m.run(engine == 0);
                const float got = toAcc ? m.unit.acc[c.destLane] : m.unit.vf[5][c.destLane];
                EXPECT_EQ(got, toAcc ? c.want : -c.want);
            }
        }
    }
}

}  // namespace
