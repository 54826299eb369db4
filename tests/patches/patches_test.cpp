// The game's patches in translated functions: the patch program, laid out at the game's
// addresses and translated with the game's patch table, run on the runtime. The options are
// read once per process, so every setting runs in a forked child, and the parent never calls a
// getter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kernel/ee_scheduler.h"
#include "runtime/function_table.h"
#include "runtime/options.h"
#include "runtime/ps2_runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/host_folder.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/game_patches.h"
#include "tools/translator/program.h"

using testing_support::runInChild;

namespace {

constexpr uint32_t kReturn = 0x100;  // outside the table: a call ends there
constexpr uint32_t kStack = 0x01F00000;
constexpr uint32_t kResults = 0x600000;  // what the patch program's callees record

// Guest addresses of the patch program (those of the game).
constexpr uint32_t kTan = 0x11f798;
constexpr uint32_t kDistance = 0x1e7250;
constexpr uint32_t kCamera = 0x146aa0, kCamera4 = 0x1465b0;
constexpr uint32_t kFrame = 0x1e92d0, kStartup = 0x1e9430;
constexpr uint32_t kAreaId = 0x4be2e8, kCameraRecord = 0x4ea0d0, kMatrixBlock = 0x4d38b0;
constexpr uint32_t kRefreshChoice = 0x551402;
constexpr uint32_t kTan235 = 0x3ede9fbc;  // tan of 23.5 degrees as the game's routine gives it

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Host routines put in a guest routine's table slot: they return as the routine would, or
// first leave the guest thread part-way (the thread blocks and later resumes at the return
// address), as many times as asked.
int yieldsLeft = 0;
void leaveOrReturn(R5900Context* ctx) {
    ctx->pc = ctx->gpr[31].w[0];
    if (yieldsLeft > 0) {
        --yieldsLeft;
        throw EeDispatcherTransfer();
    }
}
void yieldingCall(uint8_t*, R5900Context* ctx, PS2Runtime*) { leaveOrReturn(ctx); }
void yieldingTan(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->fpr[0] = kTan235;
    leaveOrReturn(ctx);
}

class Patches : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize());
        std::string error;
        ASSERT_TRUE(translator::loadElf(std::string(GVR_TEST_BINARY_DIR) + "/guest/patches.elf", image, error)) << error;
        for (const auto& seg : image.segments)
            std::memcpy(ram() + seg.address, seg.bytes.data(), seg.bytes.size());
        setThreadBaseState(ctx);
        saved = table();
    }
    void TearDown() override {
        for (size_t i = 0; i < saved.size(); ++i) guestFunctionTable[i] = saved[i];
        yieldsLeft = 0;
    }
    static std::vector<GuestFunction> table() {
        return std::vector<GuestFunction>(guestFunctionTable, guestFunctionTable + guestFunctionTableSlots);
    }
    static void replace(uint32_t pc, GuestFunction f) { guestFunctionTable[guestFunctionSlot(pc)] = f; }
    uint32_t symbol(const std::string& name) const {
        for (const auto& s : image.symbols)
            if (s.name == name) return s.value;
        ADD_FAILURE() << name;
        return 0;
    }

    uint8_t* ram() { return runtime.memory.getRDRAM(); }
    uint32_t word(uint32_t a) {
        uint32_t v;
        std::memcpy(&v, ram() + a, 4);
        return v;
    }
    uint16_t half(uint32_t a) {
        uint16_t v;
        std::memcpy(&v, ram() + a, 2);
        return v;
    }
    void setWord(uint32_t a, uint32_t v) { std::memcpy(ram() + a, &v, 4); }
    void setHalf(uint32_t a, uint16_t v) { std::memcpy(ram() + a, &v, 2); }

    // Enters the function registered for pc, and again for every pc the thread goes on at
    // (a resume after it left part-way), until the guest returns to kReturn. Entries counted.
    int run(uint32_t pc) {
        ctx.pc = pc;
        int entries = 0;
        while (ctx.pc != kReturn && entries < 100) {
            const int64_t slot = guestFunctionSlot(ctx.pc);
            if (slot < 0 || guestFunctionTable[slot] == nullptr) {
                ADD_FAILURE() << "no function for pc 0x" << std::hex << ctx.pc;
                break;
            }
            ++entries;
            try {
                guestFunctionTable[slot](ram(), &ctx, &runtime);
            } catch (const EeDispatcherTransfer&) {
                ctx.cycleGrant = ctx.cycleBudget = 0;
                ctx.budgetLent = 0;
            }
        }
        return entries;
    }
    int call(uint32_t entry, uint32_t a0 = 0, uint32_t a1 = 0) {
        setGpr32(ctx, 4, a0);
        setGpr32(ctx, 5, a1);
        setGpr32(ctx, 29, kStack);
        setGpr32(ctx, 31, kReturn);
        return run(entry);
    }
    // A frame of the given size as the function's prologue leaves it, for an entry after it:
    // sp, and the saved ra and registers at their offsets.
    void frame(uint32_t size, uint32_t raOffset, std::initializer_list<std::pair<uint32_t, uint32_t>> saved) {
        const uint32_t sp = kStack - size;
        setGpr32(ctx, 29, sp);
        setWord(sp + raOffset, kReturn);
        for (const auto& [offset, value] : saved) setWord(sp + offset, value);
    }

    PS2Runtime runtime;
    R5900Context ctx;
    translator::ElfImage image;
    std::vector<GuestFunction> saved;
};

std::string counters() {
    return std::to_string(wideAutoCounters.queries.load()) + " " + std::to_string(wideAutoCounters.markA.load()) +
           " " + std::to_string(wideAutoCounters.markB.load());
}

// --- the screen distance ---

struct DistanceCase {
    const char* widescreen;
    const char* fov;
    uint16_t area;
    uint16_t distance;
    uint32_t queries;  // passes through the patched half-height
};

TEST_F(Patches, ScreenDistanceByModeAndFieldOfView) {
    const DistanceCase cases[] = {
        // The 23.5-degree path: 224 x c/224 x k / tan(23.5 degrees).
        {nullptr, nullptr, 1, 515, 1}, {"1", nullptr, 1, 386, 1}, {"2", nullptr, 1, 289, 1}, {"3", nullptr, 1, 193, 1},
        {nullptr, "120", 1, 429, 1}, {"1", "120", 1, 321, 1}, {"2", "120", 1, 241, 1}, {"3", "120", 1, 160, 1},
        {nullptr, "150", 1, 343, 1}, {"1", "150", 1, 257, 1}, {"2", "150", 1, 193, 1}, {"3", "150", 1, 128, 1},
        // Only the first character of the mode counts; the factor needs 101 to 150.
        {"0", nullptr, 1, 515, 1}, {"4", nullptr, 1, 515, 1}, {"", nullptr, 1, 515, 1},
        {"3x", nullptr, 1, 193, 1}, {"21", nullptr, 1, 289, 1},
        {nullptr, "100", 1, 515, 1}, {nullptr, "151", 1, 515, 1}, {nullptr, "-120", 1, 515, 1},
        {nullptr, "abc", 1, 515, 1}, {nullptr, "101", 1, 510, 1},
        // The 32.5-degree path of areas 0x00A and 0x030 is the game's own, and counts nothing.
        {"3", "150", 0x00a, 351, 0}, {"3", "150", 0x030, 351, 0},
    };
    for (const DistanceCase& c : cases) {
        auto r = runInChild({{"GVR_WIDESCREEN", c.widescreen}, {"GVR_FOV", c.fov}}, [&] {
            setHalf(kAreaId, c.area);
            call(kDistance, kCameraRecord);
            return std::to_string(half(kCameraRecord + 0x32)) + " " + std::to_string(half(kCameraRecord + 0x38)) + " " +
                   counters();
        });
        EXPECT_EQ(r.output, std::to_string(c.distance) + " " + std::to_string(c.area) + " " +
                                std::to_string(c.queries) + " 0 0")
            << "GVR_WIDESCREEN=" << (c.widescreen ? c.widescreen : "(unset)")
            << " GVR_FOV=" << (c.fov ? c.fov : "(unset)") << " area " << c.area;
    }
}

// The two sites belong to their guest addresses: a resume at the return from the tangent runs
// both, 0x1E7580 and 0x1E7584 only the factor, 0x1E7588 neither. Mode 1 and GVR_FOV=120, with
// a0 (or f2) holding the game's 224.0 where the entry comes after the half-height.
TEST_F(Patches, ScreenDistanceResumeEntries) {
    auto r = runInChild({{"GVR_WIDESCREEN", "1"}, {"GVR_FOV", "120"}}, [&] {
        std::ostringstream out;
        setHalf(kAreaId, 1);
        // A whole call whose tangent call leaves the thread once: the resume at 0x1E757C runs
        // the site, and the pass counts once.
        replace(kTan, yieldingTan);
        yieldsLeft = 1;
        const int entries = call(kDistance, kCameraRecord);
        out << entries << ":" << half(kCameraRecord + 0x32) << ":" << wideAutoCounters.queries.load();
        for (uint32_t pc : {0x1e757cu, 0x1e7580u, 0x1e7584u, 0x1e7588u}) {
            const uint32_t before = wideAutoCounters.queries.load();
            frame(32, 16, {{20, kCameraRecord}});
            setGpr32(ctx, 17, kCameraRecord);
            setGpr32(ctx, 4, 0x43600000);
            ctx.fpr[0] = kTan235;
            ctx.fpr[2] = 0x43600000;
            setHalf(kCameraRecord + 0x32, 0);
            run(pc);
            out << " " << half(kCameraRecord + 0x32) << ":" << wideAutoCounters.queries.load() - before;
        }
        return out.str();
    });
    EXPECT_EQ(r.output, "2:321:1 321:1 429:0 429:0 515:0");
}

// --- the camera projection set-ups ---

struct ScaleCase {
    const char* widescreen;
    uint32_t word;  // the y scale at both sites
};

TEST_F(Patches, CameraYScaleByMode) {
    const ScaleCase cases[] = {
        {nullptr, 0x3eeeeeef}, {"", 0x3eeeeeef}, {"0", 0x3eeeeeef}, {"4", 0x3eeeeeef},
        {"1", 0x3f1f49f9}, {"1x", 0x3f1f49f9}, {"2", 0x3f54629c}, {"20", 0x3f54629c},
        {"3", 0x3f9f49f5}, {"3.5", 0x3f9f49f5},
    };
    for (const ScaleCase& c : cases) {
        auto r = runInChild({{"GVR_WIDESCREEN", c.widescreen}, {"GVR_FOV", nullptr}}, [&] {
            setWord(kCameraRecord + 0x3c, bitsOf(512.0f));
            call(kCamera, kCameraRecord);
            char buf[96];
            std::snprintf(buf, sizeof buf, "%08x %08x %08x %s", word(kResults + 8), word(kMatrixBlock + 0x54),
                          word(kResults + 0x1c), counters().c_str());
            return std::string(buf);
        });
        char expected[96];
        // Site 2's word times the distance (512.0, factor 1): an exponent step, exact.
        std::snprintf(expected, sizeof expected, "%08x %08x %08x 4 0 1", c.word, c.word + (9u << 23),
                      bitsOf(512.0f));
        EXPECT_EQ(r.output, expected) << "GVR_WIDESCREEN=" << (c.widescreen ? c.widescreen : "(unset)");
    }
}

struct FovCase {
    const char* fov;
    uint32_t distance;  // the word at camera record + 0x3C
    float factor;
};

// f25 = factor x the loaded distance, an IEEE product: denormals stay, infinities and NaNs pass.
TEST_F(Patches, CameraDistanceTimesFactor) {
    const FovCase cases[] = {
        {nullptr, bitsOf(300.0f), 1.0f}, {"100", bitsOf(300.0f), 1.0f}, {"151", bitsOf(300.0f), 1.0f},
        {"-120", bitsOf(300.0f), 1.0f}, {"abc", bitsOf(300.0f), 1.0f},
        {"101", bitsOf(300.0f), 100.0f / 101.0f}, {"120", bitsOf(300.0f), 100.0f / 120.0f},
        {"120abc", bitsOf(300.0f), 100.0f / 120.0f}, {"125", bitsOf(300.0f), 0.8f},
        {"150", bitsOf(300.0f), floatOf(0x3f2aaaab)},  // 100 / 150 in single precision
        {"120", 0x00800000, 100.0f / 120.0f}, {"120", 0x7f800000, 100.0f / 120.0f},
        {"150", 0xff800000, floatOf(0x3f2aaaab)}, {"150", 0x7fc00000, floatOf(0x3f2aaaab)},
    };
    for (const FovCase& c : cases) {
        auto r = runInChild({{"GVR_WIDESCREEN", "2"}, {"GVR_FOV", c.fov}}, [&] {
            setWord(kCameraRecord + 0x3c, c.distance);
            call(kCamera, kCameraRecord);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%08x %08x", word(kResults + 0x1c), word(kResults + 8));
            return std::string(buf);
        });
        char expected[64];
        std::snprintf(expected, sizeof expected, "%08x %08x", bitsOf(c.factor * floatOf(c.distance)), 0x3f54629cu);
        EXPECT_EQ(r.output, expected) << "GVR_FOV=" << (c.fov ? c.fov : "(unset)") << " distance " << std::hex
                                      << c.distance;
    }
    // The product of the smallest normal and 5/6 is denormal, not the console's zero.
    EXPECT_NE(bitsOf(100.0f / 120.0f * floatOf(0x00800000)), 0u);
}

// The mode-4 set-up keeps the game's 4:3 projection and makes no query, in every mode.
TEST_F(Patches, ModeFourProjectionIsNotWidened) {
    auto r = runInChild({{"GVR_WIDESCREEN", "3"}, {"GVR_FOV", "150"}}, [&] {
        setWord(kCameraRecord + 0x3c, bitsOf(300.0f));
        call(kCamera4, kCameraRecord);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%08x %08x %s", word(kResults + 8), word(kResults), counters().c_str());
        return std::string(buf);
    });
    char expected[64];
    std::snprintf(expected, sizeof expected, "3eeeeeef %08x 0 0 1", bitsOf(300.0f));
    EXPECT_EQ(r.output, expected);
}

// --- entry marks ---

struct MarkCase {
    uint32_t function;
    bool markB;
    uint32_t a1 = 1;  // 0x349270 returns at once, before any call, when a1 is 0
};

// Every entry counts once, before the entry dispatch: a call that leaves the thread k times at
// its calls and resumes there counts k + 1; a call that returns inline counts nothing more.
TEST_F(Patches, EntryMarksCountEveryEntry) {
    const MarkCase cases[] = {
        {0x32afa0, false}, {0x13fb60, false}, {0x349390, false}, {0x349270, false}, {0x308ca0, false},
        {kCamera4, true}, {kCamera, true}, {0x349270, false, 0},
    };
    auto yields = [](const MarkCase& c) { return c.a1 != 0 ? std::vector<int>{0, 1, 2} : std::vector<int>{0}; };
    auto r = runInChild({{"GVR_WIDESCREEN", nullptr}}, [&] {
        std::ostringstream out;
        replace(symbol("p_yield"), yieldingCall);
        setWord(kCameraRecord + 0x3c, bitsOf(300.0f));
        for (const MarkCase& c : cases) {
            for (int k : yields(c)) {
                const uint32_t a = wideAutoCounters.markA.load(), b = wideAutoCounters.markB.load();
                yieldsLeft = k;
                const int entries = call(c.function, kCameraRecord, c.a1);
                out << std::hex << c.function << std::dec << " k" << k << ": " << entries << " entries, A+"
                    << wideAutoCounters.markA.load() - a << " B+" << wideAutoCounters.markB.load() - b << "\n";
            }
        }
        return out.str();
    });
    std::ostringstream expected;
    for (const MarkCase& c : cases)
        for (int k : yields(c))
            expected << std::hex << c.function << std::dec << " k" << k << ": " << k + 1 << " entries, A+"
                     << (c.markB ? 0 : k + 1) << " B+" << (c.markB ? k + 1 : 0) << "\n";
    EXPECT_EQ(r.output, expected.str());
}

// A resume at a return point counts without a new call, and so does an entry at a pc that is
// no entry (the routine then runs from its start); functions without a mark count nothing.
TEST_F(Patches, EntryMarksAtResumeAndUnknownPcs) {
    auto r = runInChild({}, [&] {
        std::ostringstream out;
        const uint32_t task = 0x13fb60;
        frame(16, 0, {});
        run(task + 0x10);  // the return point of its first call
        out << wideAutoCounters.markA.load();
        // A pc that is no entry has no slot of its own: the start's function entered with it.
        setGpr32(ctx, 29, kStack);
        setGpr32(ctx, 31, kReturn);
        ctx.pc = task + 4;
        guestFunctionTable[guestFunctionSlot(task)](ram(), &ctx, &runtime);
        out << " " << wideAutoCounters.markA.load() << " " << (ctx.pc == kReturn) << " "
            << ctx.gpr[29].w[0] - kStack;
        call(kStartup);
        call(kFrame, 0x500000, 0x510000);
        out << " " << wideAutoCounters.markA.load() << " " << wideAutoCounters.markB.load();
        return out.str();
    });
    EXPECT_EQ(r.output, "1 2 1 0 2 0");
}

// --- 60 Hz ---

struct RefreshCase {
    const char* value;
    int byte;    // the refresh choice that the game then reads (its own 2 unless forced)
    int height;  // the frame buffer's height chosen from it
};

TEST_F(Patches, SixtyHertzForcesTheRefreshChoice) {
    const RefreshCase cases[] = {
        {nullptr, 2, 256}, {"", 2, 256}, {"0", 2, 256}, {"abc", 2, 256},
        {"1", 1, 224}, {"2", 2, 256}, {"3", 3, 256}, {"256", 0, 256}, {"-1", 255, 256},
    };
    for (const RefreshCase& c : cases) {
        auto r = runInChild({{"GVR_60HZ", c.value}}, [&] {
            ram()[kRefreshChoice] = 2;
            call(kStartup, 0x1234);
            return std::to_string(ram()[kRefreshChoice]) + " " + std::to_string(word(kResults + 0x10)) + " " +
                   std::to_string(word(kResults + 0x14)) + "x" + std::to_string(word(kResults + 0x18));
        });
        EXPECT_EQ(r.output, std::to_string(c.byte) + " " + std::to_string(c.byte) + " " + std::to_string(c.height) +
                                "x512")
            << "GVR_60HZ=" << (c.value ? c.value : "(unset)");
    }
}

// The resume after the call before the site (0x1E94B0) runs the patch too; the value is read
// once per process.
TEST_F(Patches, SixtyHertzAtTheResumeAndReadOnce) {
    auto r = runInChild({{"GVR_60HZ", "1"}}, [&] {
        std::ostringstream out;
        ram()[kRefreshChoice] = 2;
        frame(32, 16, {{20, 0x1234}});
        run(0x1e94b0);
        out << int(ram()[kRefreshChoice]) << " " << word(kResults + 0x14);
        setenv("GVR_60HZ", "2", 1);
        ram()[kRefreshChoice] = 7;
        call(kStartup, 0x1234);
        out << " " << int(ram()[kRefreshChoice]) << " " << word(kResults + 0x14);
        return out.str();
    });
    EXPECT_EQ(r.output, "1 224 1 224");
}

// --- interlace ---

struct InterlaceCase {
    const char* value;
    bool on;
};

// The vertical offsets of both records' two words, with the GS field bit set and clear; the
// horizontal ones and the places do not move.
TEST_F(Patches, InterlaceKeepsTheFieldOffsetOnlyWhenOn) {
    const InterlaceCase cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {" 1", false}, {"x1", false},
        {"1", true}, {"10", true}, {"1abc", true},
    };
    constexpr uint32_t first = 0x500000 + 0x22a0, second = 0x510000 + 0x40;  // t1 and t2
    for (const InterlaceCase& c : cases) {
        auto r = runInChild({{"GVR_INTERLACE", c.value}}, [&] {
            std::ostringstream out;
            out << std::hex;
            for (uint64_t field : {0x2000ull, 0ull}) {
                runtime.memory.gsPrivilegedRegisters()->csr.store(field);
                for (uint32_t rec : {first, second})
                    for (uint32_t off : {0u, 4u, 0x10u, 0x14u}) setHalf(rec + off, 0);
                call(kFrame, 0x500000, 0x510000);
                for (uint32_t rec : {first, second})
                    for (uint32_t off : {0u, 4u, 0x10u, 0x14u}) out << half(rec + off) << " ";
                out << "| ";
            }
            return out.str();
        });
        const std::string set = c.on ? "7908" : "7900";
        const std::string odd = "7000 " + set + " 7000 " + set + " ";
        const std::string even = "7000 7900 7000 7900 ";
        EXPECT_EQ(r.output, odd + odd + "| " + even + even + "| ")
            << "GVR_INTERLACE=" << (c.value ? c.value : "(unset)");
    }
}

// --- a different game build ---

struct Translation {
    int exitCode;
    std::string errors;
    std::string code;  // the generated functions
};

Translation translate(const std::string& elf, bool gamePatches) {
    const gvr_test::WorkFolder work("gvr-patches");
    if (work.path.empty()) return {-1, "mkdtemp", ""};
    const std::string dir = work.path.string();
    const std::string errors = dir + "/stderr.txt";
    std::string command = std::string(GVR_TRANSLATE) + " " + elf + " -o " + dir + "/out --units 1 --table-units 1" +
                          (gamePatches ? " --game-patches" : "") + " 2>" + errors;
    const int status = std::system(command.c_str());
    Translation t{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    t.errors = slurp(errors);
    t.code = slurp(dir + "/out/guest_code_0.cpp");
    return t;
}

// A site whose word is not the game's stops the translation with the site named; without the
// game's table the same program is an ordinary one, translated without any patch.
TEST(PatchTable, RefusesAnotherBuildAndIsAppliedOnlyWhenAsked) {
    const std::string fault = std::string(GVR_TEST_BINARY_DIR) + "/guest/patches_fault.elf";
    const Translation refused = translate(fault, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("not the game's executable SLES_604.17: the word at 0x001e9384 differs: expected "
                                  "0x30420008 (andi), found 0x30420004 (andi)"),
              std::string::npos)
        << refused.errors;
    EXPECT_EQ(refused.code, "");

    const Translation plain = translate(fault, false);
    EXPECT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_NE(plain.code.find("fn_001e92d0"), std::string::npos);
    for (const char* call : {"option", "countWideAutoMark"}) EXPECT_EQ(plain.code.find(call), std::string::npos) << call;

    const Translation patched = translate(std::string(GVR_TEST_BINARY_DIR) + "/guest/patches.elf", true);
    EXPECT_EQ(patched.exitCode, 0) << patched.errors;
    EXPECT_NE(patched.code.find("optionInterlace()"), std::string::npos);
}

}  // namespace

namespace {

// The file's identity, read from its segments before any analysis: the patch program passes as
// the game; with a segment taken away or words changed, the reason names the bound outside the
// segments or the lowest address whose word differs.
TEST(PatchTable, TheFileMustBeTheGamesExecutable) {
    translator::ElfImage patches;
    std::string error;
    ASSERT_TRUE(translator::loadElf(std::string(GVR_TEST_BINARY_DIR) + "/guest/patches.elf", patches, error)) << error;
    const auto& table = translator::gamePatchTable();
    EXPECT_TRUE(translator::checkGameExecutable(table, 0x100008, 0x4af674, patches, error)) << error;

    auto without = [&](uint32_t segment) {
        translator::ElfImage image = patches;
        std::erase_if(image.segments, [&](const auto& seg) { return seg.address == segment; });
        EXPECT_EQ(image.segments.size() + 1, patches.segments.size()) << std::hex << segment;
        return image;
    };
    auto withWord = [&](translator::ElfImage image, uint32_t pc, uint32_t word) {
        for (auto& seg : image.segments)
            if (pc >= seg.address && pc - seg.address < seg.bytes.size()) std::memcpy(&seg.bytes[pc - seg.address], &word, 4);
        return image;
    };
    const struct {
        const char* what;
        translator::ElfImage image;
        uint32_t base, end;
        const char* reason;
    } cases[] = {
        {"no code at the table's start", without(0x100008), 0x100008, 0x4af674,
         "the start of the game's function table, 0x00100008, lies outside the file's loaded segments [0x001e7250, "},
        {"no code at the table's end", without(0x4af66c), 0x100008, 0x4af674,
         "the end of the game's function table, 0x004af674, lies outside the file's loaded segments [0x00100008, "},
        {"an end one word further", patches, 0x100008, 0x4af678,
         "the end of the game's function table, 0x004af678, lies outside"},
        {"no code at a site", without(0x1e7250), 0x100008, 0x4af674,
         "the word at 0x001e757c differs: expected 0x3c044360 (lui), found none (the address lies outside the file's "
         "loaded segments)"},
        {"two words changed, the lower named", withWord(withWord(patches, 0x1e9384, 0x30420004), 0x146c08, 0x3c023eef),
         0x100008, 0x4af674, "the word at 0x00146c08 differs: expected 0x3c023eee (lui), found 0x3c023eef (lui)"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(translator::checkGameExecutable(table, c.base, c.end, c.image, error)) << c.what;
        EXPECT_EQ(error.rfind(std::string("not the game's executable SLES_604.17: ") + c.reason, 0), 0u)
            << c.what << ": " << error;
    }
}

// The table's other refusals, on the patch program's analysis: each site names what is wrong.
TEST(PatchTable, RefusesSitesThatDoNotFit) {
    translator::ElfImage image;
    std::string error;
    ASSERT_TRUE(translator::loadElf(std::string(GVR_TEST_BINARY_DIR) + "/guest/patches.elf", image, error)) << error;
    translator::Program program;
    ASSERT_TRUE(translator::analyzeProgram(image, {}, {}, program, error)) << error;
    using K = translator::PatchKind;
    const struct {
        translator::PatchSite site;
        const char* message;
    } cases[] = {
        {{0x1e92d4, 0x1e9384, 0x30420008, false, K::InterlaceMask, nullptr},
         "game patch at 0x001e9384: no translated function starts at 0x001e92d4"},
        {{0x1e92d0, 0x1e9434, 0x27bdffe0, false, K::Expect, nullptr},
         "game patch at 0x001e9434: outside the function at 0x001e92d0"},
        {{0x1e92d0, 0x1e92d4, 0, true, K::Expect, "countWideAutoMarkA"},
         "game patch at 0x001e92d4: outside the function at 0x001e92d0"},
        {{0x1e92d0, 0x1e93a8, 0xa5220014, false, K::Expect, nullptr},
         "game patch at 0x001e93a8: the instruction lies in a delay slot"},
    };
    for (const auto& c : cases) {
        translator::Program copy = program;
        EXPECT_FALSE(translator::applyPatches({c.site}, copy, error)) << c.message;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
    // A refused table attaches nothing, not even its sites checked before the refusal.
    std::vector<translator::PatchSite> table = translator::gamePatchTable();
    table.push_back(cases[0].site);
    EXPECT_FALSE(translator::applyPatches(table, program, error));
    for (const translator::Function& f : program.functions)
        EXPECT_TRUE(f.patches.empty() && f.entryCall.empty()) << std::hex << f.start;
}

}  // namespace
