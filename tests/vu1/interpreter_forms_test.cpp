// The exact interpreter's two forms, the reference (one analysed pair per fetch, every cycle
// stepped) and the decoded one (pairs decoded once per upload, flat pipeline, stalls jumped),
// over seeded random microprograms of every instruction class, with the float edge values among
// the inputs, cut by small cycle budgets and resumed: after every call the registers, flags,
// data memory, XGKICK packets, cycle count and stop state must be identical.
#include <random>
#include <sstream>

#include "runtime/ps2_memory.h"
#include "vu/vu1_exact_pair.h"
#include "tests/vu1/vu_harness.h"

namespace {

using vutest::bits;

const char* const kMasks[] = {"x", "y", "z", "w", "xy", "xz", "yw", "xyz", "xyzw", "xyzw"};
const char* const kLanes[] = {"x", "y", "z", "w"};

struct Generator {
    explicit Generator(uint32_t seed, bool straight = false) : rng(seed), straight(straight) {}
    std::mt19937 rng;
    int label = 0;
    // Straight runs: none of what ends a scheduled block early (EFU, WAITP/MFP, XGKICK, D/T bits)
    // inside the loop, and longer loop bodies, so that blocks start, end with results, Q and
    // flag writes in flight, and are cut by the budget.
    bool straight = false;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string mask() { return kMasks[pick(0, 9)]; }
    std::string lane() { return kLanes[pick(0, 3)]; }
    std::string vf() { return "vf" + std::to_string(pick(0, 9) == 0 ? 0 : pick(1, 12)); }
    std::string vi() { return "vi" + std::to_string(pick(3, 8)); }
    std::string upper() {
        static const char* const plain[] = {"add", "sub", "mul", "madd", "msub", "max", "mini"};
        static const char* const acc[] = {"adda", "suba", "mula", "madda", "msuba"};
        static const char* const qi[] = {"mulq", "muli", "addq", "addi", "subq", "subi", "maddq", "maddi",
                                         "msubq", "msubi", "maxi", "minii"};
        static const char* const qiAcc[] = {"mulaq", "mulai", "addaq", "addai", "maddaq", "maddai", "subaq",
                                            "subai", "msubaq", "msubai"};
        const std::string m = mask();
        switch (pick(0, 11)) {
            case 0: return std::string(plain[pick(0, 6)]) + "." + m + " " + vf() + ", " + vf() + ", " + vf();
            case 1: return std::string(plain[pick(0, 6)]) + lane() + "." + m + " " + vf() + ", " + vf() + ", " + vf() + lane();
            case 2: return std::string(acc[pick(0, 4)]) + "." + m + " acc, " + vf() + ", " + vf();
            case 3: return std::string(acc[pick(0, 4)]) + lane() + "." + m + " acc, " + vf() + ", " + vf() + lane();
            case 4: {
                const std::string op = qi[pick(0, 11)];
                return op + "." + m + " " + vf() + ", " + vf() + (op.back() == 'q' ? ", q" : ", i");
            }
            case 5: {
                const std::string op = qiAcc[pick(0, 9)];
                return op + "." + m + " acc, " + vf() + (op.back() == 'q' ? ", q" : ", i");
            }
            case 6: return "clipw.xyz " + vf() + ", " + vf() + "w";
            case 7: return pick(0, 1) ? "opmula." + m + " acc, " + vf() + ", " + vf()
                                      : "opmsub." + m + " " + vf() + ", " + vf() + ", " + vf();
            case 8: {
                static const char* const conv[] = {"ftoi0", "ftoi4", "ftoi12", "ftoi15", "itof0", "itof4", "itof12", "itof15"};
                return std::string(conv[pick(0, 7)]) + "." + m + " " + vf() + ", " + vf();
            }
            case 9: return "abs." + m + " " + vf() + ", " + vf();
            case 10: return "nop";
            default: return "mul." + m + " " + vf() + ", " + vf() + ", " + vf();
        }
    }
    std::string lower() {
        const std::string m = mask();
        int kind = pick(0, 33);
        if (straight && (kind == 25 || kind == 26 || kind == 29)) kind = pick(0, 24);
        switch (kind) {
            case 0: return "lq." + m + " " + vf() + ", " + std::to_string(pick(0, 40)) + "(vi0)";
            case 1: return "sq." + m + " " + vf() + ", " + std::to_string(pick(200, 260)) + "(vi0)";
            case 2: return "lqi." + m + " " + vf() + ", (vi9++)";
            case 3: return "sqi." + m + " " + vf() + ", (vi10++)";
            case 4: return "lqd." + m + " " + vf() + ", (--vi9)";
            case 5: return "sqd." + m + " " + vf() + ", (--vi10)";
            case 6: return "ilw." + lane() + " " + vi() + ", " + std::to_string(pick(0, 40)) + "(vi0)";
            case 7: return "isw." + m + " " + vi() + ", " + std::to_string(pick(200, 260)) + "(vi0)";
            case 8: return "ilwr." + lane() + " " + vi() + ", (vi9)";
            case 9: return "iswr." + m + " " + vi() + ", (vi10)";
            case 10: return "iaddiu " + vi() + ", " + vi() + ", " + std::to_string(pick(0, 40));
            case 11: return "isubiu " + vi() + ", " + vi() + ", " + std::to_string(pick(0, 40));
            case 12: return "iaddi " + vi() + ", " + vi() + ", " + std::to_string(pick(-8, 7));
            case 13: {
                static const char* const ops[] = {"iadd", "isub", "iand", "ior"};
                return std::string(ops[pick(0, 3)]) + " " + vi() + ", " + vi() + ", " + vi();
            }
            case 14: {
                static const char* const ops[] = {"fmeq", "fmand", "fmor"};
                return std::string(ops[pick(0, 2)]) + " " + vi() + ", " + vi();
            }
            case 15: {
                static const char* const ops[] = {"fseq", "fsand", "fsor"};
                return std::string(ops[pick(0, 2)]) + " " + vi() + ", " + std::to_string(pick(0, 4095));
            }
            case 16: return "fsset " + std::to_string(pick(0, 63) << 6);
            case 17: {
                static const char* const ops[] = {"fceq", "fcand", "fcor"};
                return std::string(ops[pick(0, 2)]) + " vi1, " + std::to_string(pick(0, 0xFFFFFF));
            }
            case 18: return pick(0, 1) ? "fcset " + std::to_string(pick(0, 0xFFFFFF)) : "fcget " + vi();
            case 19: return "mfir." + m + " " + vf() + ", " + vi();
            case 20: return "mtir " + vi() + ", " + vf() + lane();
            case 21: return std::string(pick(0, 1) ? "move." : "mr32.") + m + " " + vf() + ", " + vf();
            case 22: return "div q, " + vf() + lane() + ", " + vf() + lane();
            case 23: return pick(0, 1) ? "sqrt q, " + vf() + lane() : "rsqrt q, " + vf() + lane() + ", " + vf() + lane();
            case 24: return "waitq";
            case 25: {
                static const char* const lanesOps[] = {"esqrt", "ersqrt", "ercpr", "esin", "eatan", "eexp"};
                static const char* const vecOps[] = {"esadd", "ersadd", "eleng", "erleng", "eatanxy", "eatanxz", "esum"};
                return pick(0, 1) ? std::string(lanesOps[pick(0, 5)]) + " p, " + vf() + lane()
                                  : std::string(vecOps[pick(0, 6)]) + " p, " + vf();
            }
            case 26: return pick(0, 1) ? "waitp" : "mfp." + m + " " + vf() + ", p";
            case 27: {
                static const char* const ops[] = {"rinit r, ", "rxor r, "};
                if (pick(0, 1)) return std::string(ops[pick(0, 1)]) + vf() + lane();
                return std::string(pick(0, 1) ? "rnext." : "rget.") + m + " " + vf() + ", r";
            }
            case 28: return std::string(pick(0, 1) ? "xtop " : "xitop ") + vi();
            case 29: return "xgkick vi11";
            default: return "nop";
        }
    }
    std::string pair() {
        if (pick(0, 12) == 0) return upper() + " | loi " + std::to_string(pick(-40, 40)) + ".5";
        std::string u = upper();
        if (!straight && pick(0, 40) == 0) u.insert(u.find(' ') == std::string::npos ? u.size() : u.find(' '), pick(0, 1) ? "[d]" : "[t]");
        return u + " | " + lower();
    }
    std::string program() {
        std::ostringstream s;
        s << "nop | iaddiu vi11, vi0, 900\n"
          << "nop | iaddiu vi10, vi0, 300\n"
          << "nop | iaddiu vi9, vi0, " << pick(10, 30) << "\n"
          << "nop | iaddiu vi2, vi0, " << pick(1, 3) << "\n";
        for (int r = 1; r <= 12; ++r) s << "nop | lq.xyzw vf" << r << ", " << pick(0, 40) << "(vi0)\n";
        s << "loop:\n";
        const int n = straight ? pick(8, 44) : pick(6, 30);
        for (int k = 0; k < n; ++k) {
            const int kind = pick(0, 11);
            if (kind == 0) {
                static const char* const br[] = {"ibeq ", "ibne ", "ibltz ", "ibgtz ", "iblez ", "ibgez "};
                const int b = pick(0, 5);
                const std::string l = "skip" + std::to_string(label++);
                s << "nop | " << br[b] << vi() << ", " << (b < 2 ? vi() + ", " : "") << l << "\n";
                s << pair() << "\n";
                for (int j = pick(0, 2); j > 0; --j) s << pair() << "\n";
                s << l << ":\n";
            } else if (kind == 1) {
                s << "nop | bal vi15, sub\n" << pair() << "\n";
            }
            // Straight runs drain the pipeline now and then, so that blocks start behind.
            if (straight && pick(0, 5) == 0) s << "nop | nop\nnop | nop\nnop | nop\nnop | nop\n";
            // A branch two pairs after an integer result, a load or store between them: it must see
            // the new value, not the one the bypass kept for the pair right after the result.
            if (straight && pick(0, 7) == 0) {
                const std::string l = "after" + std::to_string(label++);
                s << "nop | iaddiu vi5, vi0, 3\nnop | nop\nnop | isub vi5, vi5, vi5\nnop | " << (pick(0, 1) ? "sqi.xyzw vf1, (vi10++)" : "sq.xy vf2, 250(vi0)")
                  << "\nnop | ibne vi5, vi0, " << l << "\nnop | nop\n" << pair() << "\n" << l << ":\n";
            }
            // And clear the sticky flags before a block of upper halves alone, whose flag writes
            // land within it: each write's sticky bits must show in STATUS, not only the last one's.
            if (straight && pick(0, 7) == 0) {
                const std::string l = "clear" + std::to_string(label++);
                s << "nop | fsset 0\nnop | ibeq vi0, vi0, " << l << "\nnop | nop\n" << l << ":\n";
                for (int j = pick(2, 6); j > 0; --j) s << upper() << " | nop\n";
            }
            s << pair() << "\n";
        }
        s << "nop | iaddi vi2, vi2, -1\n"
          << "nop | nop\n"
          << "nop | ibne vi2, vi0, loop\n"
          << "nop | nop\n"
          << "nop | xgkick vi11\n"
          << "nop[e] | nop\nnop | nop\n"
          << "sub: " << pair() << "\n"
          << "nop | jr vi15\n"
          << pair() << "\n";
        return s.str();
    }
};

// Ordinary floats with the edge values among them: infinities, NaN, denormals, zeros of both
// signs, the largest float and large and tiny magnitudes whose products overflow or underflow.
uint32_t inputWord(std::mt19937& rng) {
    static const uint32_t edges[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00000001u, 0x80400000u, 0u,
                                     0x80000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7E000000u, 0x02000000u, 0x3F800000u};
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) return edges[std::uniform_int_distribution<int>(0, 11)(rng)];
    if (kind == 1) return std::uniform_int_distribution<uint32_t>(0, 0xFFFF)(rng);  // integers for ITOF
    float f = std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng);
    if (kind == 2) f = static_cast<float>(std::uniform_int_distribution<int>(-5, 5)(rng));
    return bits(f);
}

struct Machine {
    Machine() {
        memory.vu1Micro = new uint8_t[16384]();
        memory.vu1Data = new uint8_t[16384]();
        unit.packetCapture = &packets;
    }
    PS2Memory memory;
    VuUnit unit{1};
    std::vector<std::vector<uint8_t>> packets;
};

void expectSame(const Machine& a, const Machine& b) {
    const VuUnit& x = a.unit;
    const VuUnit& y = b.unit;
    for (int r = 0; r < 32; ++r)
        for (int l = 0; l < 4; ++l) ASSERT_EQ(bits(x.vf[r][l]), bits(y.vf[r][l])) << "vf" << r << " lane " << l;
    for (int r = 0; r < 16; ++r) ASSERT_EQ(x.vi[r], y.vi[r]) << "vi" << r;
    for (int l = 0; l < 4; ++l) ASSERT_EQ(bits(x.acc[l]), bits(y.acc[l])) << "acc lane " << l;
    ASSERT_EQ(bits(x.q), bits(y.q));
    ASSERT_EQ(bits(x.p), bits(y.p));
    ASSERT_EQ(bits(x.i), bits(y.i));
    ASSERT_EQ(x.r, y.r);
    ASSERT_EQ(x.macFlag, y.macFlag);
    ASSERT_EQ(x.statusFlag, y.statusFlag);
    ASSERT_EQ(x.clipFlag, y.clipFlag);
    ASSERT_EQ(x.pc, y.pc);
    ASSERT_EQ(x.cycle, y.cycle);
    ASSERT_EQ(x.faulted, y.faulted);
    ASSERT_EQ(x.dBitStop, y.dBitStop);
    ASSERT_EQ(x.tBitStop, y.tBitStop);
    ASSERT_EQ(x.cutMidProgram, y.cutMidProgram);
    ASSERT_EQ(x.pipelineBusy(), y.pipelineBusy());
    ASSERT_TRUE(std::memcmp(a.memory.vu1Data, b.memory.vu1Data, 16384) == 0) << "data memory differs";
    ASSERT_EQ(a.packets, b.packets);
}

struct Outcome {
    int cut = 0, faulted = 0, stopped = 0;
    uint64_t blockPairs = 0;
};

// Runs the seeds' programs in both forms and compares them after every call.
void runBothForms(uint32_t firstSeed, uint32_t seeds, bool straight, Outcome& out) {
    const uint64_t blockPairsBefore = vu1ExactBlockPairs();
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        Generator g(seed, straight);
        const std::string source = g.program();
        SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << source);
        const vuasm::Program program = vuasm::assemble(source);
        ASSERT_TRUE(program.ok()) << program.error;
        const auto image = program.image();
        Machine m[2];
        std::mt19937 dataRng(seed * 7919u);
        for (uint32_t w = 0; w < 41 * 4; ++w) {
            const uint32_t v = inputWord(dataRng);
            for (Machine& x : m) std::memcpy(x.memory.vu1Data + 4 * w, &v, 4);
        }
        // A GIF packet at quadword 900: PACKED, EOP, eight loops of one register, long enough that
        // its transfer outlasts the program's end.
        const uint64_t tag[2] = {8 | (1ull << 15) | (1ull << 60), 0x1};
        const bool dEnable = g.pick(0, 1), tEnable = g.pick(0, 1);
        const uint32_t budget = static_cast<uint32_t>(g.pick(0, 2) == 0 ? 20000 : g.pick(3, 300));
        for (int f = 0; f < 2; ++f) {
            std::memcpy(m[f].memory.vu1Micro, image.data(), image.size());
            std::memcpy(m[f].memory.vu1Data + 900 * 16, tag, 16);
            // Its data: distinct bytes, so that a quadword moved from the wrong place shows.
            for (uint32_t b = 0; b < 8 * 16; ++b) m[f].memory.vu1Data[901 * 16 + b] = static_cast<uint8_t>(0x41 + b);
            m[f].memory.vu1MicroWriteCount.store(seed);
            m[f].unit.referenceInterpreter = f == 0 ? 1 : 0;
            m[f].unit.exactOnly = 1;
            m[f].unit.dBitEnable = dEnable;
            m[f].unit.tBitEnable = tEnable;
        }
        testing::internal::CaptureStderr();
        for (int call = 0; call < 60; ++call) {
            for (Machine& x : m) {
                if (call == 0)
                    x.unit.execute(x.memory.vu1Micro, 16384, x.memory.vu1Data, 16384, nullptr, &x.memory, 0, 7, 9, budget);
                else
                    x.unit.resume(x.memory.vu1Micro, 16384, x.memory.vu1Data, 16384, nullptr, &x.memory, 7, 9, budget);
                x.unit.packetCapture = &x.packets;
            }
            expectSame(m[0], m[1]);
            if (testing::Test::HasFatalFailure()) break;
            if (!m[0].unit.cutMidProgram) break;
            ++out.cut;
        }
        testing::internal::GetCapturedStderr();
        if (testing::Test::HasFatalFailure()) return;
        out.faulted += m[0].unit.faulted;
        out.stopped += m[0].unit.dBitStop | m[0].unit.tBitStop;
    }
    out.blockPairs = vu1ExactBlockPairs() - blockPairsBefore;
}

TEST(VuInterpreterForms, RandomProgramsGiveTheSameStateAfterEveryCall) {
    Outcome out;
    runBothForms(1, 400, false, out);
    if (HasFatalFailure()) return;
    // The runs reach the paths that matter: budget cuts and resumes, D/T stops, faults, and the
    // scheduled blocks, entered between the per-pair stretches.
    EXPECT_GT(out.cut, 100);
    EXPECT_GT(out.stopped, 10);
    EXPECT_GT(out.blockPairs, 5000u);
    RecordProperty("faulted", out.faulted);
}

// Long straight loop bodies: most pairs run in scheduled blocks, which end with writes, Q and
// flags in flight, at branches and their delay slots, and are cut by the budget and resumed.
TEST(VuInterpreterForms, StraightRunsInBlocksGiveTheSameStateAfterEveryCall) {
    Outcome out;
    runBothForms(1001, 300, true, out);
    if (HasFatalFailure()) return;
    EXPECT_GT(out.cut, 100);
    EXPECT_GT(out.blockPairs, 20000u);
}

}  // namespace

namespace {

// The decoded form keeps its pairs per upload: a changed word with a new upload generation is
// run as it now reads, while the same bytes under the same generation are not decoded again.
TEST(VuInterpreterForms, ANewUploadIsDecodedAgain) {
    Machine m;
    auto load = [&](const char* source, uint64_t generation) {
        const vuasm::Program p = vuasm::assemble(source);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto image = p.image();
        std::memcpy(m.memory.vu1Micro, image.data(), image.size());
        m.memory.vu1MicroWriteCount.store(generation);
    };
    auto run = [&] {
        m.unit.execute(m.memory.vu1Micro, 16384, m.memory.vu1Data, 16384, nullptr, &m.memory, 0, 0, 0, 1000);
    };
    load("nop | iaddiu vi1, vi0, 5\nnop[e] | nop\nnop | nop", 1);
    run();
    EXPECT_EQ(m.unit.vi[1], 5u);
    load("nop | iaddiu vi1, vi0, 9\nnop[e] | nop\nnop | nop", 2);
    run();
    EXPECT_EQ(m.unit.vi[1], 9u);
    const VuExactProgram* before = m.unit.exactProgram.get();
    run();
    EXPECT_EQ(m.unit.exactProgram.get(), before);
}

}  // namespace

namespace {

// DIV in a scheduled block, Q landing within it (WAITQ) or left in flight, on the operand edges:
// zeros of both signs, a denormal, infinities, NaN, the largest and smallest normal floats. Q,
// STATUS's I and D bits and the cycles must be those of the reference form.
TEST(VuInterpreterForms, DivInABlockMatchesTheReferenceOnTheEdges) {
    const uint32_t values[] = {0u,          0x80000000u, 0x00000001u, 0x3F800000u, 0xC0400000u,
                               0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F7FFFFFu, 0x00800000u};
    const uint64_t blockPairsBefore = vu1ExactBlockPairs();
    for (const char* wait : {"nop | waitq\n", ""}) {
        const std::string source = std::string("nop | iaddiu vi1, vi0, 1\nnop | div q, vf1x, vf2y\n") + wait +
                                   "nop | iaddiu vi2, vi0, 2\nnop[e] | nop\nnop | nop\n";
        const vuasm::Program program = vuasm::assemble(source);
        ASSERT_TRUE(program.ok()) << program.error;
        const auto image = program.image();
        for (uint32_t a : values)
            for (uint32_t b : values) {
                SCOPED_TRACE(testing::Message() << std::hex << a << " / " << b << (*wait ? " waited" : ""));
                Machine m[2];
                for (int f = 0; f < 2; ++f) {
                    std::memcpy(m[f].memory.vu1Micro, image.data(), image.size());
                    m[f].memory.vu1MicroWriteCount.store(1);
                    m[f].unit.referenceInterpreter = f == 0 ? 1 : 0;
                    m[f].unit.exactOnly = 1;
                    std::memcpy(&m[f].unit.vf[1][0], &a, 4);
                    std::memcpy(&m[f].unit.vf[2][1], &b, 4);
                    m[f].unit.execute(m[f].memory.vu1Micro, 16384, m[f].memory.vu1Data, 16384, nullptr, &m[f].memory, 0,
                                      0, 0, 1000);
                }
                expectSame(m[0], m[1]);
                if (HasFatalFailure()) return;
            }
    }
    EXPECT_GT(vu1ExactBlockPairs() - blockPairsBefore, 200u);
}

}  // namespace

namespace {

// A block that ends at the last pair of micro memory: the pc wraps to pair 0, as in the reference
// form, where the program goes on to its end.
TEST(VuInterpreterForms, ABlockAtTheEndOfMicroMemoryWrapsToTheStart) {
    const vuasm::Program head = vuasm::assemble("nop | iaddiu vi2, vi1, 5\nnop[e] | nop\nnop | nop\n");
    const vuasm::Program tail = vuasm::assemble("nop | iaddiu vi1, vi0, 3\nnop | iaddiu vi3, vi0, 4\n");
    ASSERT_TRUE(head.ok() && tail.ok());
    const uint64_t blockPairsBefore = vu1ExactBlockPairs();
    Machine m[2];
    for (int f = 0; f < 2; ++f) {
        const auto h = head.image(), t = tail.image();
        std::memcpy(m[f].memory.vu1Micro, h.data(), h.size());
        std::memcpy(m[f].memory.vu1Micro + 16384 - t.size(), t.data(), t.size());
        m[f].memory.vu1MicroWriteCount.store(1);
        m[f].unit.referenceInterpreter = f == 0 ? 1 : 0;
        m[f].unit.exactOnly = 1;
        m[f].unit.execute(m[f].memory.vu1Micro, 16384, m[f].memory.vu1Data, 16384, nullptr, &m[f].memory,
                          16384 - static_cast<uint32_t>(t.size()), 0, 0, 1000);
    }
    expectSame(m[0], m[1]);
    EXPECT_EQ(m[1].unit.vi[2], 8u);
    EXPECT_GT(vu1ExactBlockPairs() - blockPairsBefore, 0u);
}

}  // namespace
