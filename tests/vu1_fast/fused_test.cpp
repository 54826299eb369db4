// The fused form of a translated program against the records it was made from: seeded random
// programs built around what the fused form replaces (MULA/MADDA/MADD chains and matrices behind
// their loads, whole and partial masks, Q and I operands, whole-quadword loads and stores, FTOI
// into a store, transform vertices alone and as whole loops, every branch compare, loops) run
// through the fast engine both ways from the same start. Inputs include infinities, NaNs,
// denormals and the largest finite values, since both forms run under the same float mode and
// must agree bit for bit whatever the operands: registers, ACC, Q, I, flags, PC, cycles, data
// memory and GIF packets.
#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/vu1/transform_program.h"
#include "tests/vu1_fast/fast_harness.h"

namespace {

using fasttest::bits;
using fasttest::Machine;

const char* const kLanes[] = {"x", "y", "z", "w"};

struct FusedGenerator {
    explicit FusedGenerator(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;
    int label = 0;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string lane() { return kLanes[pick(0, 3)]; }
    // Mostly the whole mask, which the fused form treats apart.
    std::string mask() {
        static const char* const masks[] = {"xyzw", "xyzw", "xyzw", "xyz", "x", "yw"};
        return masks[pick(0, 5)];
    }
    std::string vf(int lo, int hi) { return "vf" + std::to_string(pick(lo, hi)); }
    std::string vi() { return "vi" + std::to_string(pick(4, 9)); }
    // One FMAC step reading ACC or not: a broadcast lane or the whole ft.
    std::string accStep(const std::string& name, const std::string& m, const std::string& dst) {
        if (pick(0, 2) == 0) return name + "." + m + " " + dst + ", " + vf(1, 12) + ", " + vf(1, 12);
        const std::string l = lane();
        return name + l + "." + m + " " + dst + ", " + vf(1, 12) + ", " + vf(1, 12) + l;
    }
    // MULA, 0-3 MADDA, and a MADD or a MADDA; now and then one step with a partial mask, or one
    // partial mask on every step.
    void chain(std::ostringstream& s) {
        const std::string same = pick(0, 3) == 0 ? mask() : std::string();
        auto m = [&] { return !same.empty() ? same : pick(0, 7) == 0 ? mask() : std::string("xyzw"); };
        s << accStep("mula", m(), "acc") << " | " << lower() << "\n";
        // Now and then a lower half beside a middle step: a record between the steps.
        auto beside = [&] { return pick(0, 2) == 0 ? lower() : std::string("nop"); };
        for (int k = pick(0, 3); k > 0; --k) s << accStep("madda", m(), "acc") << " | " << beside() << "\n";
        if (pick(0, 3) == 0) s << accStep("madda", m(), "acc") << " | " << beside() << "\n";
        else s << accStep("madd", m(), vf(9, 12)) << " | " << lower() << "\n";
    }
    // A matrix times the lanes x, y, z, w of one register, now and then right behind its load;
    // the rows and the result may be that register too.
    void matrix(std::ostringstream& s) {
        const std::string v = vf(1, 12);
        if (pick(0, 1)) s << "nop | " << (pick(0, 1) ? "lqi.xyzw " + v + ", (vi3++)" : "lq.xyzw " + v + ", " + std::to_string(pick(0, 79)) + "(vi0)") << "\n";
        s << "mulax.xyzw acc, " << vf(1, 12) << ", " << v << "x | nop\n"
          << "madday.xyzw acc, " << vf(1, 12) << ", " << v << "y | nop\n"
          << "maddaz.xyzw acc, " << vf(1, 12) << ", " << v << "z | nop\n";
        if (pick(0, 2) == 0) s << "maddaw.xyzw acc, " << vf(1, 12) << ", " << v << "w | nop\n";
        else s << "maddw.xyzw " << vf(1, 12) << ", " << vf(1, 12) << ", " << v << "w | " << lower() << "\n";
    }
    // One vertex of a transform (load, matrix, DIV, MUL by Q, FTOI into its store), often as the
    // whole of a loop counted by the integer operation beside the FTOI or by the store's own
    // address register; now and then a row is a register the vertex writes.
    void vertex(std::ostringstream& s) {
        const std::string v = vf(9, 12), res = vf(9, 12), mul = vf(9, 12);
        auto row = [&] { return pick(0, 5) == 0 ? (pick(0, 1) ? v : mul) : vf(1, 8); };
        // 0 none; 1, 2 counted down beside the FTOI; 3 by the store's address; 4 counted up to zero.
        const int loop = pick(0, 4);
        const bool sqi = loop == 3 || pick(0, 1);
        const std::string l = "vertex" + std::to_string(label++);
        if (loop == 3) s << "nop | iaddi vi8, vi2, " << pick(1, 3) << "\n";
        else if (loop == 4) s << "nop | iaddi vi7, vi0, " << -pick(1, 3) << "\n";
        else if (loop != 0) s << "nop | iaddiu vi7, vi0, " << pick(1, 3) << "\n";
        if (loop != 0) s << l << ":\n";
        s << "nop | " << (pick(0, 1) ? "lqi.xyzw " + v + ", (vi3++)" : "lq.xyzw " + v + ", " + std::to_string(pick(0, 79)) + "(vi0)") << "\n"
          << "mulax.xyzw acc, " << row() << ", " << v << "x | nop\n"
          << "madday.xyzw acc, " << row() << ", " << v << "y | nop\n"
          << "maddaz.xyzw acc, " << row() << ", " << v << "z | nop\n"
          << "maddw.xyzw " << res << ", " << row() << ", " << v << "w | nop\n"
          << "nop | div q, " << (pick(0, 1) ? std::string("vf0") : vf(1, 12)) << lane() << ", " << (pick(0, 4) == 0 ? vf(1, 12) : res) << lane() << "\n"
          << "nop | waitq\n"
          << "mulq." << mask() << " " << mul << ", " << (pick(0, 4) == 0 ? vf(1, 12) : res) << ", q | nop\n";
        static const char* const scales[] = {"0", "4", "12", "15"};
        const std::string beside = loop == 1 || loop == 2 ? "iaddi vi7, vi7, -1"
                                   : loop == 4                ? "iaddi vi7, vi7, 1"
                                   : pick(0, 2) == 0          ? "nop"
                                   : pick(0, 1)               ? "iaddi vi4, vi5, 2"
                                                              : "iadd vi4, vi5, vi6";
        s << "ftoi" << scales[pick(0, 3)] << "." << mask() << " vf13, " << (pick(0, 4) == 0 ? vf(1, 12) : mul) << " | " << beside << "\n"
          << "nop | " << (sqi ? "sqi.xyzw vf13, (vi2++)" : "sq.xyzw vf13, " + std::to_string(pick(512, 700)) + "(vi0)") << "\n";
        // Every compare closes a loop: IBEQ and IBLTZ mostly leave it at the first test.
        if (loop == 1) s << "nop | " << (pick(0, 2) ? "ibne" : "ibeq") << " vi7, vi0, " << l << "\nnop | nop\n";
        else if (loop == 2) s << "nop | " << (pick(0, 1) ? "ibgtz" : "ibgez") << " vi7, " << l << "\nnop | nop\n";
        else if (loop == 4) s << "nop | " << (pick(0, 2) ? "iblez" : "ibltz") << " vi7, " << l << "\nnop | nop\n";
        else if (loop == 3) s << "nop | ibne vi2, vi8, " << l << "\nnop | nop\n";
    }
    std::string upper() {
        const std::string m = mask();
        switch (pick(0, 11)) {
            case 10: case 11: {
                // MAX or MINI, mostly against VF0 (the clamp at zero or one), by a lane or whole.
                const std::string t = pick(0, 2) ? std::string("vf0") : vf(1, 12);
                const std::string l = pick(0, 3) ? lane() : std::string();
                return std::string(pick(0, 1) ? "max" : "mini") + l + "." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + t + l;
            }
            case 0: return "add." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12);
            case 1: return "sub" + lane() + "." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12) + lane();
            case 2: return "mul." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12);
            case 3: return "madd" + lane() + "." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12) + lane();
            case 4: return "msub." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", " + vf(1, 12);
            case 5: return "mulq." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", q";
            case 6: return "maddi." + m + " " + vf(9, 12) + ", " + vf(1, 12) + ", i";
            case 7: return "addaq." + m + " acc, " + vf(1, 12) + ", q";
            case 8: return "msubai." + m + " acc, " + vf(1, 12) + ", i";
            default: return "ftoi4." + m + " vf13, " + vf(1, 12);
        }
    }
    std::string lower() {
        const std::string m = mask();
        switch (pick(0, 9)) {
            case 0: return "lq." + m + " " + vf(1, 8) + ", " + std::to_string(pick(0, 63)) + "(vi0)";
            case 1: return "sq." + m + " " + vf(1, 13) + ", " + std::to_string(pick(512, 700)) + "(vi0)";
            case 2: return "lqi." + m + " " + vf(1, 8) + ", (vi3++)";
            case 3: return "sqi." + m + " " + vf(1, 13) + ", (vi2++)";
            case 4: return "iaddi " + vi() + ", " + vi() + ", " + std::to_string(pick(-8, 7));
            case 5: return "div q, " + vf(1, 12) + lane() + ", " + vf(1, 12) + lane();
            case 6: return "mtir " + vi() + ", " + vf(1, 12) + lane();
            case 7: return "iand " + vi() + ", " + vi() + ", " + vi();
            default: return "nop";
        }
    }
    std::string branch(const std::string& target) {
        static const char* const two[] = {"ibeq", "ibne"};
        static const char* const one[] = {"ibltz", "ibgtz", "iblez", "ibgez"};
        if (pick(0, 2) == 0) return std::string(two[pick(0, 1)]) + " " + vi() + ", " + vi() + ", " + target;
        return std::string(one[pick(0, 3)]) + " " + vi() + ", " + target;
    }
    std::string pair() {
        if (pick(0, 7) == 0) return upper() + " | loi " + std::to_string(pick(-4, 4)) + ".5";
        return upper() + " | " + lower();
    }
    std::string program() {
        std::ostringstream s;
        s << "nop | iaddiu vi10, vi0, 900\n"
          << "nop | iaddiu vi2, vi0, 512\n"
          << "nop | iaddiu vi3, vi0, " << pick(0, 16) << "\n"
          << "nop | iaddiu vi1, vi0, " << pick(1, 4) << "\n";
        for (int r = 1; r <= 12; ++r) s << "nop | lq.xyzw vf" << r << ", " << pick(0, 79) << "(vi0)\n";
        s << "loop:\n";
        for (int k = pick(3, 12); k > 0; --k) {
            const int what = pick(0, 8);
            if (what == 8) {
                vertex(s);
            } else if (what < 2) {
                chain(s);
            } else if (what == 7) {
                // FTOI and, in the next pair, the store of its result; an integer operation
                // beside the FTOI, now and then on the store's address register or reading it.
                static const char* const beside[] = {"nop", "iaddi vi4, vi5, -1", "iadd vi6, vi4, vi5", "iaddi vi2, vi2, 1",
                                                     "ior vi2, vi4, vi5", "iadd vi6, vi2, vi5"};
                s << "ftoi" << (pick(0, 1) ? "0" : "4") << "." << mask() << " vf13, " << vf(1, 12) << " | " << beside[pick(0, 5)] << "\n"
                  << "nop | " << (pick(0, 1) ? "sqi.xyzw vf13, (vi2++)" : "sq.xyzw vf13, " + std::to_string(pick(512, 700)) + "(vi0)") << "\n";
            } else if (what == 6) {
                matrix(s);
            } else if (what == 2) {
                const std::string l = "skip" + std::to_string(label++);
                // An empty delay slot puts the compare next to its jumps, which the fused form joins.
                s << "nop | " << branch(l) << "\n" << (pick(0, 1) ? pair() : std::string("nop | nop")) << "\n";
                for (int j = pick(0, 2); j > 0; --j) s << pair() << "\n";
                s << l << ":\n";
            } else {
                s << pair() << "\n";
            }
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

// Quadwords 0-79: ordinary floats and small integers, with every lane in five one of the
// values at the edges of the float rule.
void fillEdgeData(Machine& m, std::mt19937& rng) {
    static const uint32_t kEdges[] = {0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
                                      0x00000001, 0x80400000, 0x80000000, 0x7E800000, 0xFE000000, 0x00800000};
    std::memset(m.data(), 0, 16384);
    std::uniform_int_distribution<int> kind(0, 4), edge(0, 11), small(-6, 6);
    std::uniform_real_distribution<float> real(-8.0f, 8.0f);
    for (uint32_t q = 0; q < 80; ++q) {
        uint32_t v[4];
        for (uint32_t& b : v) {
            const int k = kind(rng);
            b = k == 0 ? kEdges[edge(rng)] : k == 1 ? bits(static_cast<float>(small(rng))) : bits(real(rng));
        }
        std::memcpy(m.data() + q * 16, v, 16);
    }
    const uint64_t tag[2] = {2 | (1ull << 15) | (1ull << 60), 0x1};
    std::memcpy(m.data() + 900 * 16, tag, 16);
    for (uint32_t q = 901; q < 903; ++q) m.putQuad(q * 16, q, q + 1, q + 2, q + 3);
}

struct Outcome {
    VuUnit unit{1};
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> packets;
    uint64_t cycles = 0;
    bool ranFast = false;
};

Outcome runForm(const std::string& source, uint32_t seed, bool fused, void (*prepare)(Machine&)) {
    Outcome out;
    Machine m;
    m.load(source);
    std::mt19937 dataRng(seed * 7919u);
    fillEdgeData(m, dataRng);
    m.unit.q = 1.5f;
    m.unit.i = -2.25f;
    for (int l = 0; l < 4; ++l) m.unit.acc[l] = static_cast<float>(l) - 1.5f;
    if (prepare != nullptr) prepare(m);
    setVu1FastFusedForTest(fused);
    const uint64_t slowBefore = vuSlowProgramsTotal.load();
    testing::internal::CaptureStdout();
    m.run(false);
    testing::internal::GetCapturedStdout();
    setVu1FastFusedForTest(true);
    out.ranFast = vuSlowProgramsTotal.load() == slowBefore;
    out.unit = m.unit;
    out.cycles = m.unit.cycle;
    out.data.assign(m.data(), m.data() + 16384);
    out.packets = m.packets;
    return out;
}

void expectSame(const Outcome& a, const Outcome& b) {
    for (int r = 0; r < 32; ++r)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(a.unit.vf[r][l]), bits(b.unit.vf[r][l])) << "vf" << r << " lane " << l;
    for (int r = 0; r < 16; ++r) EXPECT_EQ(a.unit.vi[r], b.unit.vi[r]) << "vi" << r;
    for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(a.unit.acc[l]), bits(b.unit.acc[l])) << "acc lane " << l;
    EXPECT_EQ(bits(a.unit.q), bits(b.unit.q));
    EXPECT_EQ(bits(a.unit.i), bits(b.unit.i));
    EXPECT_EQ(a.unit.clipFlag, b.unit.clipFlag);
    EXPECT_EQ(a.unit.macFlag, b.unit.macFlag);
    EXPECT_EQ(a.unit.pc, b.unit.pc);
    EXPECT_EQ(a.unit.faulted, b.unit.faulted);
    EXPECT_EQ(a.unit.xgkickCollected, b.unit.xgkickCollected);
    EXPECT_EQ(a.unit.xgkickTagEnd, b.unit.xgkickTagEnd);
    EXPECT_EQ(a.unit.xgkickLength, b.unit.xgkickLength);
    EXPECT_EQ(a.unit.xgkickEop, b.unit.xgkickEop);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.ranFast, b.ranFast);
    EXPECT_TRUE(a.data == b.data) << "data memory differs";
    EXPECT_EQ(a.packets, b.packets);
}

TEST(Vu1FastFused, RandomProgramsMatchTheirRecords) {
    resetVu1FastForTest();
    int ranFast = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        FusedGenerator g(seed);
        const std::string source = g.program();
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << source);
        const Outcome records = runForm(source, seed, false, nullptr);
        const Outcome fused = runForm(source, seed, true, nullptr);
        expectSame(records, fused);
        ranFast += fused.ranFast ? 1 : 0;
        // Again with vertex loops left to their per-vertex records.
        resetVu1FastForTest();
        setVu1FastVertexLoopForTest(false);
        const Outcome vertices = runForm(source, seed, true, nullptr);
        setVu1FastVertexLoopForTest(true);
        resetVu1FastForTest();
        expectSame(records, vertices);
        if (HasFailure()) break;
    }
    EXPECT_GT(ranFast, 300);
}

// The cases a random program rarely reaches: the jump limit cutting a loop (the cut leaves PC at
// the jump's target and the target's cycles uncharged), a chain whose ACC start is an infinity
// the MULA overwrites or, with partial masks, partly keeps, Q and I left as an infinity and a NaN by earlier code (the FMAC takes
// them unclamped), and the transform itself.
TEST(Vu1FastFused, EdgeProgramsMatchTheirRecords) {
    struct Case {
        const char* name;
        std::string source;
        void (*prepare)(Machine&);
        bool endsFast;  // false: the jump limit hands the run to the interpreter
    };
    const Case cases[] = {
        {"the jump limit", "nop | iaddiu vi1, vi0, 1\nloop: mulax.xyzw acc, vf1, vf2x | nop\nnop | ibne vi1, vi0, loop\nnop | nop\nnop[e] | nop\nnop | nop\n", nullptr, false},
        {"an unconditional loop", "loop: nop | b loop\nnop | iaddi vi4, vi4, 1\nnop[e] | nop\nnop | nop\n", nullptr, false},
        // A vertex loop whose compare is always taken: the cut charges the cycles of every vertex
        // but the one whose jump it stops.
        {"a vertex loop cut by the jump limit",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 3(vi0)\n"
         "nop | iaddiu vi2, vi0, 512\nloop: nop | lqi.xyzw vf9, (vi3++)\nmulax.xyzw acc, vf1, vf9x | nop\n"
         "madday.xyzw acc, vf2, vf9y | nop\nmaddaz.xyzw acc, vf3, vf9z | nop\nmaddw.xyzw vf10, vf4, vf9w | nop\n"
         "nop | div q, vf0w, vf10w\nnop | waitq\nmulq.xyz vf11, vf10, q | nop\nftoi4.xyzw vf13, vf11 | iaddi vi7, vi7, 0\n"
         "nop | sqi.xyzw vf13, (vi2++)\nnop | ibeq vi7, vi0, loop\nnop | nop\nnop[e] | nop\nnop | nop\n",
         nullptr, false},
        {"ACC overwritten by MULA, Q and I taken as they are",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nmulaw.xyzw acc, vf1, vf2w | nop\nmaddaz.xyzw acc, vf2, vf1z | nop\n"
         "maddx.xyzw vf3, vf1, vf2x | nop\nmulq.xyzw vf4, vf1, q | nop\nmuli.xyzw vf5, vf2, i | nop\nnop[e] | nop\nnop | nop\n",
         [](Machine& m) {
             const uint32_t inf[4] = {0x7F800000, 0xFF800000, 0x7FC00000, 0x7F7FFFFF};
             std::memcpy(m.unit.acc, inf, 16);
             std::memcpy(&m.unit.q, &inf[0], 4);
             std::memcpy(&m.unit.i, &inf[2], 4);
             const uint32_t big[8] = {0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0x00000001, 0x7E800000, 0x7F000000, 0xFF800000, 0x3F800000};
             std::memcpy(m.data(), big, 32);
         },
         true},
        // A chain whose MULA leaves lanes of an infinite or NaN ACC unwritten: later steps read
        // those lanes clamped and the lanes no step writes keep their bits.
        {"a masked chain over an ACC of infinities",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nmulaw.x acc, vf2, vf1w | nop\n"
         "madda.y acc, vf1, vf2 | nop\nmaddax.xzw acc, vf2, vf1x | nop\nmulax.xy acc, vf1, vf2x | nop\n"
         "madday.xyzw acc, vf2, vf1y | nop\nmaddz.xyz vf3, vf1, vf2z | nop\nnop[e] | nop\nnop | nop\n",
         [](Machine& m) {
             const uint32_t inf[4] = {0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800000};
             std::memcpy(m.unit.acc, inf, 16);
             const float v[8] = {1.5f, -2.0f, 3.0f, 0.25f, -0.5f, 4.0f, 2.0f, -1.0f};
             std::memcpy(m.data(), v, 32);
         },
         true},
        // A vertex loop counted by the ISUB beside its FTOI: the vertex repeats in place.
        {"a vertex loop counted by an ISUB",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 3(vi0)\n"
         "nop | iaddiu vi7, vi0, 5\nnop | iaddiu vi6, vi0, 1\nnop | iaddiu vi2, vi0, 512\n"
         "loop: nop | lqi.xyzw vf9, (vi3++)\nmulax.xyzw acc, vf1, vf9x | nop\nmadday.xyzw acc, vf2, vf9y | nop\n"
         "maddaz.xyzw acc, vf3, vf9z | nop\nmaddw.xyzw vf10, vf4, vf9w | nop\nnop | div q, vf0w, vf10w\nnop | waitq\n"
         "mulq.xyz vf11, vf10, q | nop\nftoi4.xyzw vf13, vf11 | isub vi7, vi7, vi6\nnop | sqi.xyzw vf13, (vi2++)\n"
         "nop | ibne vi7, vi0, loop\nnop | nop\nnop[e] | nop\nnop | nop\n",
         nullptr, true},
        // Vertex loops whose VI registers the loop cannot keep apart in host registers: the count
        // taken from the store's address (the loop ends when VI2 reaches 515), and the load and the
        // store stepping one address register.
        {"a vertex loop counted from the store's address",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 3(vi0)\n"
         "nop | iaddiu vi2, vi0, 512\nloop: nop | lqi.xyzw vf9, (vi3++)\nmulax.xyzw acc, vf1, vf9x | nop\n"
         "madday.xyzw acc, vf2, vf9y | nop\nmaddaz.xyzw acc, vf3, vf9z | nop\nmaddw.xyzw vf10, vf4, vf9w | nop\n"
         "nop | div q, vf0w, vf10w\nnop | waitq\nmulq.xyz vf11, vf10, q | nop\nftoi4.xyzw vf13, vf11 | isubiu vi7, vi2, 515\n"
         "nop | sqi.xyzw vf13, (vi2++)\nnop | ibne vi7, vi0, loop\nnop | nop\nnop[e] | nop\nnop | nop\n",
         nullptr, true},
        {"a vertex loop loading and storing through one register",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 3(vi0)\n"
         "nop | iaddiu vi7, vi0, 4\nloop: nop | lqi.xyzw vf9, (vi3++)\nmulax.xyzw acc, vf1, vf9x | nop\n"
         "madday.xyzw acc, vf2, vf9y | nop\nmaddaz.xyzw acc, vf3, vf9z | nop\nmaddw.xyzw vf10, vf4, vf9w | nop\n"
         "nop | div q, vf0w, vf10w\nnop | waitq\nmulq.xyz vf11, vf10, q | nop\nftoi4.xyzw vf13, vf11 | iaddi vi7, vi7, -1\n"
         "nop | sqi.xyzw vf13, (vi3++)\nnop | ibne vi7, vi0, loop\nnop | nop\nnop[e] | nop\nnop | nop\n",
         nullptr, true},
        // Q's publication and a VI backup (the branch reads VI4 as it was before the IADDI beside
        // the last step) land between the steps of same-mask chains.
        {"chains beside Q's publication and a VI backup",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | iaddiu vi4, vi0, 0\nnop | nop\nnop | nop\n"
         "nop | div q, vf1x, vf2y\nnop | nop\nnop | nop\nnop | nop\nnop | nop\n"
         "mulax.xyz acc, vf1, vf2x | nop\nmadday.xyz acc, vf2, vf1y | nop\nmaddaz.xyz acc, vf1, vf2z | nop\n"
         "maddw.xyz vf3, vf2, vf1w | nop\nmulax.xy acc, vf2, vf1x | nop\nmadday.xy acc, vf1, vf2y | nop\n"
         "maddz.xy vf4, vf2, vf1z | iaddi vi4, vi4, -1\nmulq.xyzw vf5, vf3, q | ibeq vi4, vi0, done\nnop | nop\n"
         "nop[e] | nop\nnop | nop\ndone: nop | iaddi vi5, vi4, 7\nnop[e] | nop\nnop | nop\n",
         nullptr, true},
        // Chains whose result the next pair clamps at zero with MAX into the same register: under
        // the chain's mask (whole, partial, with a DIV or loads beside the steps), under another
        // mask, and into another register. The operands hold infinities, NaNs and negative values.
        {"chains clamped at zero by MAX",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 5(vi0)\n"
         "nop | iaddiu vi3, vi0, 7\n"
         "mulax.xyz acc, vf1, vf2x | div q, vf0w, vf3w\nmadday.xyz acc, vf3, vf2y | nop\nmaddz.xyz vf5, vf4, vf2z | nop\n"
         "maxx.xyz vf5, vf5, vf0x | nop\n"
         "mulax.xyzw acc, vf2, vf1x | lqi.xyzw vf6, (vi3++)\nmadday.xyzw acc, vf3, vf1y | lqi.xyzw vf7, (vi3++)\n"
         "maddaz.xyzw acc, vf4, vf1z | nop\nmaddw.xyzw vf8, vf6, vf7w | nop\nmaxy.xyzw vf8, vf8, vf0y | nop\n"
         "mulaz.yw acc, vf4, vf3z | nop\nmaddw.yw vf9, vf2, vf1w | nop\nmaxz.yw vf9, vf9, vf0z | nop\n"
         "mulax.xy acc, vf3, vf4x | nop\nmaddy.xy vf10, vf1, vf2y | nop\nmaxx.xyz vf10, vf10, vf0x | nop\n"
         "mulax.xyz acc, vf4, vf1x | nop\nmaddy.xyz vf11, vf2, vf3y | nop\nmaxx.xyz vf12, vf11, vf0x | nop\n"
         "nop[e] | nop\nnop | nop\n",
         nullptr, true},
        // Chains whose result an IAND's pair leaves alone and the next pair multiplies by a whole
        // register into itself: under the chain's mask (partial, with a VI backup beside a step for
        // the branch reading the IAND's result, or whole), by the result itself, under another
        // mask, and into another register.
        {"chains followed by an IAND and a MUL of their result",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 5(vi0)\n"
         "nop | iaddiu vi1, vi0, 3\nnop | iaddiu vi6, vi0, 1\n"
         "mulax.xyz acc, vf1, vf2x | nop\nmadday.xyz acc, vf3, vf2y | nop\nmaddaz.xyz acc, vf4, vf2z | nop\n"
         "maddw.xyz vf8, vf2, vf0w | iand vi5, vi1, vi6\nmul.xyz vf8, vf8, vf3 | ibeq vi5, vi0, skip\nnop | nop\n"
         "mulaw.xyzw acc, vf3, vf1w | nop\nmaddx.xyzw vf9, vf4, vf2x | iand vi7, vi6, vi1\nmul.xyzw vf9, vf9, vf4 | nop\n"
         "skip: mulay.yw acc, vf4, vf1y | nop\nmaddz.yw vf10, vf3, vf2z | iand vi8, vi1, vi1\nmul.yw vf10, vf10, vf10 | nop\n"
         "mulax.xy acc, vf2, vf4x | nop\nmaddy.xy vf11, vf1, vf3y | iand vi9, vi6, vi6\nmul.xyz vf11, vf11, vf2 | nop\n"
         "mulax.xyz acc, vf3, vf2x | nop\nmaddy.xyz vf12, vf4, vf1y | iand vi9, vi1, vi6\nmul.xyz vf13, vf12, vf1 | nop\n"
         "nop[e] | nop\nnop | nop\n",
         nullptr, true},
        // Two FTOIs whose results go out through two SQIs with an IADDI between them: partial
        // masks, the second converting the first's result, the IADDI stepping the stores' address
        // register, and the two stores through different registers.
        {"two FTOIs into two stores",
         "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 3(vi0)\nnop | iaddiu vi2, vi0, 512\n"
         "nop | iaddiu vi3, vi0, 600\nnop | iaddiu vi4, vi0, 3\n"
         "ftoi0.xyzw vf8, vf1 | nop\nftoi4.xyzw vf9, vf2 | sqi.xyzw vf8, (vi2++)\nnop | iaddi vi4, vi4, -1\nnop | sqi.xyzw vf9, (vi2++)\n"
         "ftoi12.xz vf3, vf2 | nop\nftoi15.yzw vf10, vf3 | sqi.xyzw vf3, (vi2++)\nnop | iaddi vi2, vi2, 2\nnop | sqi.xyzw vf10, (vi2++)\n"
         "ftoi4.xyzw vf11, vf1 | nop\nftoi0.xy vf12, vf3 | sqi.xyzw vf11, (vi3++)\nnop | iaddi vi5, vi3, 4\nnop | sqi.xyzw vf12, (vi2++)\n"
         "nop[e] | nop\nnop | nop\n",
         nullptr, true},
        {"the transform", kTransformSource, [](Machine& m) { fillTransformData(m.data(), 30); }, true},
        // XGKICK: packets the fused form copies at once, and those it leaves to the quadword steps.
        {"a packet of two tags", "nop | iaddiu vi1, vi0, 900\nnop | xgkick vi1\nnop[e] | nop\nnop | nop\n",
         [](Machine& m) {
             const uint64_t packed[2] = {1 | (1ull << 60), 0}, reglist[2] = {3 | (1ull << 15) | (1ull << 58) | (1ull << 60), 0};
             std::memcpy(m.data() + 900 * 16, packed, 16);
             std::memcpy(m.data() + 902 * 16, reglist, 16);
         },
         true},
        {"a packet that wraps", "nop | iaddiu vi1, vi0, 1023\nnop | xgkick vi1\nnop[e] | nop\nnop | nop\n",
         [](Machine& m) {
             const uint64_t tag[2] = {2 | (1ull << 15) | (1ull << 60), 0};
             std::memcpy(m.data() + 1023 * 16, tag, 16);
         },
         true},
        {"a packet beyond the buffer", "nop | iaddiu vi1, vi0, 900\nnop | xgkick vi1\nnop[e] | nop\nnop | nop\n",
         [](Machine& m) {
             const uint64_t tag[2] = {0x7FFF | (1ull << 15), 0};
             std::memcpy(m.data() + 900 * 16, tag, 16);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVu1FastForTest();
        const Outcome records = runForm(c.source, 5, false, c.prepare);
        resetVu1FastForTest();
        const Outcome fused = runForm(c.source, 5, true, c.prepare);
        EXPECT_EQ(fused.ranFast, c.endsFast);
        expectSame(records, fused);
    }
}

// A packet that the fused form copies at once arrives whole wherever the transfer buffer lies
// against the data memory modulo 4 KiB: the same offset, just above the source (where the copy
// runs from the end back), further above, and just below.
TEST(Vu1FastFused, AWholePacketArrivesTheSameAtEveryPlacementOfTheTransferBuffer) {
    constexpr uint32_t kAt = 600, kQuads = 150;
    for (const uint32_t ahead : {0u, 16u, 1024u, 2032u, 2048u, 4080u}) {
        SCOPED_TRACE(testing::Message() << "buffer " << ahead << " bytes above the source modulo 4 KiB");
        resetVu1FastForTest();
        Machine m;
        m.load("nop | iaddiu vi1, vi0, 600\nnop | xgkick vi1\nnop[e] | nop\nnop | nop\n");
        // The data memory placed so that the packet's first byte lies `ahead` below the buffer.
        std::vector<uint8_t> arena(16 + 4096 + 16384);
        const uintptr_t buffer = reinterpret_cast<uintptr_t>(m.unit.xgkickBuffer.data());
        const uintptr_t base = reinterpret_cast<uintptr_t>(arena.data()) + 16 + kAt * 16;
        const uintptr_t source = base + ((buffer - ahead - base) & 4095);
        uint8_t* const data = reinterpret_cast<uint8_t*>(source - kAt * 16);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        const uint64_t tag[2] = {kQuads | (1ull << 15) | (1ull << 60), 0xE};
        std::memcpy(data + kAt * 16, tag, 16);
        for (uint32_t q = 1; q <= kQuads; ++q) {
            const uint32_t v[4] = {q, q * 3, ~q, q << 20};
            std::memcpy(data + (kAt + q) * 16, v, 16);
        }
        uint8_t* const own = m.memory.vu1Data;
        m.memory.vu1Data = data;
        const uint64_t slowBefore = vuSlowProgramsTotal.load();
        testing::internal::CaptureStdout();
        m.run(false);
        testing::internal::GetCapturedStdout();
        m.memory.vu1Data = own;
        EXPECT_EQ(vuSlowProgramsTotal.load(), slowBefore) << "the program left the fast engine";
        ASSERT_EQ(m.packets.size(), 1u);
        EXPECT_TRUE(m.packets[0] == std::vector<uint8_t>(data + kAt * 16, data + (kAt + 1 + kQuads) * 16));
    }
}

}  // namespace

namespace {

// Transform loops long enough for the vertices to go four at once: each compare with counts that
// end it plainly or only step by step, stores in place, one to three quadwords ahead of the loads
// (a store reaching a later vertex's load) or behind, loads and stores that wrap at the end of the
// data memory, a vertex whose divisor is zero and one of infinities, partial MUL masks, and the
// FTOI scales. Each runs against its records, with its rows held and read every vertex, four
// vertices at once and (with AVX2) eight.
TEST(Vu1FastFused, LongVertexLoopsMatchTheirRecords) {
    struct Case {
        const char* name;
        int load, store, start, step;
        const char* compare;  // with its operands up to the label
        const char* mask;
        int scale;
        const char* div;
    };
    const Case cases[] = {
        {"counted down to zero", 16, 600, 13, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"counted up to zero", 16, 600, -9, 1, "ibne vi7, vi0,", "xyzw", 0, "vf0w, vf10w"},
        {"counted to another register", 16, 600, 3, 1, "ibne vi7, vi5,", "xyz", 4, "vf0w, vf10w"},
        {"counted down by two", 16, 600, 14, -2, "ibne vi7, vi0,", "xyz", 12, "vf0w, vf10w"},
        {"while above zero", 16, 600, 11, -1, "ibgtz vi7,", "xy", 15, "vf1x, vf10w"},
        {"while not below zero", 16, 600, 10, -1, "ibgez vi7,", "xyz", 4, "vf0w, vf10z"},
        {"while below zero", 16, 600, -10, 1, "ibltz vi7,", "xyz", 4, "vf0w, vf10w"},
        {"while not above zero", 16, 600, -9, 1, "iblez vi7,", "xz", 0, "vf0w, vf10x"},
        {"while equal", 16, 600, 0, 0, "ibeq vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stored in place", 100, 100, 12, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stored one ahead", 100, 101, 12, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stored three ahead", 100, 103, 12, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stored four ahead", 100, 104, 12, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stored one behind", 101, 100, 12, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"loads wrapping", 1017, 600, 14, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"stores wrapping", 16, 1018, 14, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        // Long enough for eight at once: the zero and the infinities in eights, stores that reach
        // the seventh later load or just miss the eighth, the data memory's end after a few eights.
        {"forty counted down", 16, 600, 40, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"forty, lanes x and z", 16, 600, 40, -1, "ibne vi7, vi0,", "xz", 12, "vf0w, vf10x"},
        {"forty stored seven ahead", 100, 107, 40, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"forty stored eight ahead", 100, 108, 40, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"forty, loads wrapping", 990, 600, 40, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
        {"forty, stores wrapping", 16, 990, 40, -1, "ibne vi7, vi0,", "xyz", 4, "vf0w, vf10w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream s;
        s << "nop | lq.xyzw vf1, 0(vi0)\nnop | lq.xyzw vf2, 1(vi0)\nnop | lq.xyzw vf3, 2(vi0)\nnop | lq.xyzw vf4, 3(vi0)\n"
          << "nop | iaddiu vi3, vi0, " << c.load << "\nnop | iaddiu vi2, vi0, " << c.store << "\nnop | iaddiu vi5, vi0, 17\n"
          << (c.start < 0 ? "nop | isubiu vi7, vi0, " : "nop | iaddiu vi7, vi0, ") << std::abs(c.start) << "\n"
          << "loop: nop | lqi.xyzw vf9, (vi3++)\nmulax.xyzw acc, vf1, vf9x | nop\nmadday.xyzw acc, vf2, vf9y | nop\n"
          << "maddaz.xyzw acc, vf3, vf9z | nop\nmaddw.xyzw vf10, vf4, vf9w | nop\nnop | div q, " << c.div << "\nnop | waitq\n"
          << "mulq." << c.mask << " vf11, vf10, q | nop\nftoi" << c.scale << ".xyzw vf13, vf11 | iaddi vi7, vi7, " << c.step << "\n"
          << "nop | sqi.xyzw vf13, (vi2++)\nnop | " << c.compare << " loop\nnop | nop\nnop[e] | nop\nnop | nop\n";
        auto prepare = [](Machine& m) {
            std::mt19937 rng(77);
            std::uniform_real_distribution<float> real(-40.0f, 40.0f);
            for (uint32_t q = 0; q < 1024; ++q) {
                float v[4];
                for (float& f : v) f = real(rng);
                if (q == 3) v[3] = 1.0f;
                if (q % 4 == 0) v[0] = 0.0f;
                std::memcpy(m.data() + q * 16, v, 16);
            }
            // An infinity in the first row's y lane, clamped as the rows are read: the zero x of
            // every fourth vertex times the clamped lane gives zero, not a NaN.
            const uint32_t rowInf = 0x7F800000;
            std::memcpy(m.data() + 4, &rowInf, 4);
            // The rows: the w lanes only from the last, so a zero vertex has a zero divisor.
            for (uint32_t q = 0; q < 3; ++q) std::memset(m.data() + q * 16 + 12, 0, 4);
            for (uint32_t q : {20u, 106u, 1019u}) std::memset(m.data() + q * 16, 0, 16);
            const uint32_t inf[4] = {0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800000};
            for (uint32_t q : {27u, 109u, 1021u}) std::memcpy(m.data() + q * 16, inf, 16);
            // The MUL's w lane, kept where its mask leaves it out, converts to a negative integer:
            // a vertex read back from a store has the largest finite w, and a normal divisor.
            m.setVf(11, 0, 0, 0, -3);
        };
        resetVu1FastForTest();
        const Outcome records = runForm(s.str(), 5, false, prepare);
        // Four at once and, where the processor allows, eight.
        for (const bool eight : {false, true}) {
            SCOPED_TRACE(eight ? "eight at once" : "four at once");
            if (setVu1FastEightVerticesForTest(eight) != eight) continue;
            // With the rows read every vertex, and held.
            resetVu1FastForTest();
            setVu1FastVertexLoopForTest(false);
            const Outcome rows = runForm(s.str(), 5, true, prepare);
            setVu1FastVertexLoopForTest(true);
            expectSame(records, rows);
            resetVu1FastForTest();
            const Outcome fused = runForm(s.str(), 5, true, prepare);
            EXPECT_TRUE(fused.ranFast || std::string(c.name) == "while equal");
            expectSame(records, fused);
        }
        setVu1FastEightVerticesForTest(true);
        if (HasFailure()) break;
    }
}

}  // namespace
