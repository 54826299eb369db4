#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/translator/harness.h"
#include "tools/translator/code_emitter.h"
#include "tools/translator/program.h"

namespace {

// The line of text that follows the first line containing key (after = -1: the line before it).
std::string lineWith(const std::string& text, const std::string& key, int after = 0) {
    std::istringstream in(text);
    std::string line, previous;
    for (; std::getline(in, line); previous = line)
        if (line.find(key) != std::string::npos) {
            if (after < 0) return previous;
            for (int i = 0; i < after && std::getline(in, line); ++i) {
            }
            return line;
        }
    return std::string();
}

// The code of the function at the image's start, or nothing when the analysis refuses it.
std::string codeAtStart(const translator::ElfImage& image) {
    translator::Program program;
    std::string error;
    if (!translator::analyzeProgram(image, {}, {}, program, error)) {
        ADD_FAILURE() << error;
        return std::string();
    }
    return translator::emitFunction(program, *program.functionStartingAt(0x100008));
}

// The end of an exit of a function with few exits, which makes its stores where it stands.
constexpr const char* kExit = "ctx->cycleBudget = budget; ctx->branchPc = branchPc;";
// The same in a body behind a front, which hands pc, the budget and the branch pc back.
constexpr const char* kFrameExit = "return recomp::FrameExit{target, budget, branchPc};";

// Around a call the function stores only the registers written since its locals were last
// current, and reloads after it only those read before being written again; a return stores
// only what was written since the call.
TEST(Emitter, CallsStoreWhatWasWrittenAndReloadWhatIsRead) {
    const auto image = tr_harness::imageOf({
        0x27bdfff0,  // addiu sp, sp, -16
        0xafbf0000,  // sw ra, 0(sp)
        0x0c04000a,  // jal 0x100028
        0x00808021,  // addu s0, a0, zero (slot)
        0x00501021,  // addu v0, v0, s0
        0x8fbf0000,  // lw ra, 0(sp)
        0x03e00008,  // jr ra
        0x27bd0010,  // addiu sp, sp, 16 (slot)
        0x03e00008,  // 0x100028: jr ra
        0x00000000,
    });
    const std::string code = codeAtStart(image);
    ASSERT_FALSE(code.empty());
    const std::string call = lineWith(code, "goto callLean_;");
    for (const char* stored : {"ctx->gpr[16].d[0] = r16;", "ctx->gpr[29].d[0] = r29;", "ctx->gpr[31].d[0] = r31;"})
        EXPECT_NE(call.find(stored), std::string::npos) << stored << "\n" << code;
    EXPECT_EQ(call.find("ctx->gpr[2]"), std::string::npos) << code;  // v0 not written before the call
    const std::string reload = lineWith(code, "goto C_0;");
    for (const char* loaded : {"r2 = ctx->gpr[2]", "r16 = ctx->gpr[16]", "r29 = ctx->gpr[29]"})
        EXPECT_NE(reload.find(loaded), std::string::npos) << loaded << "\n" << code;
    EXPECT_EQ(reload.find("r31 ="), std::string::npos) << code;  // written by the load of ra first
    EXPECT_EQ(reload.find("r4 ="), std::string::npos) << code;   // never read again
    const std::string ret = lineWith(code, kExit);
    for (const char* stored : {"ctx->gpr[2].d[0] = r2;", "ctx->gpr[29].d[0] = r29;", "ctx->gpr[31].d[0] = r31;"})
        EXPECT_NE(ret.find(stored), std::string::npos) << stored << "\n" << code;
    EXPECT_EQ(ret.find("ctx->gpr[16]"), std::string::npos) << code;  // not written since the call
}

// The stores at each exit and the reloads after each call follow the paths over the branches
// and joins: an exit stores what was written on some path since the context was current, and a
// return point reloads what some path reads before writing it.
TEST(Emitter, StoresAndReloadsFollowThePathsAcrossJoins) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::string key;  // the line checked
        int after;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        // beq a0, zero, leaf; a frame path; leaf: jr ra / li v0, 1. The leaf's exit stores v0 only.
        {"leaf exit reached by a branch",
         {0x10800004, 0x00000000, 0x27bdfff0, 0x03e00008, 0x27bd0010, 0x03e00008, 0x24020001},
         "ctx->gpr[2].d[0] = r2;", 0,
         {kFrameExit},
         {"ctx->gpr[29]", "ctx->gpr[4]"}},
        // The same: the frame path's exit stores sp and not v0.
        {"frame exit",
         {0x10800004, 0x00000000, 0x27bdfff0, 0x03e00008, 0x27bd0010, 0x03e00008, 0x24020001},
         "ctx->gpr[29].d[0] = r29;", 0,
         {kFrameExit},
         {"ctx->gpr[2]"}},
        // beq a0, zero, join; li t0, 7; join: jr ra / nop: t0, written on one path, is stored on
        // the edge that falls into the join, and the exit stores nothing.
        {"written on one path",
         {0x10800002, 0x00000000, 0x24080007, 0x03e00008, 0x00000000},
         "L_00100014:", -1,
         {"ctx->gpr[8].d[0] = r8;"},
         {"ctx->gpr[4]"}},
        {"exit after the join",
         {0x10800002, 0x00000000, 0x24080007, 0x03e00008, 0x00000000},
         "const uint32_t target", 1,
         {kFrameExit},
         {"ctx->gpr[8]", "ctx->gpr[4]"}},
        // li s1, 5; li s0, 3; loop: jal f / nop; addiu s0, s0, -1; bne s0, zero, loop / nop;
        // jr ra / nop; f: jr ra / nop. s1, written only before the loop, is stored once on the
        // edge into it and not at the call in every pass.
        {"loop entry edge",
         {0x24110005, 0x24100003, 0x0c04000b, 0x00000000, 0x2610ffff, 0x1600fffc, 0x00000000, 0x03e00008,
          0x00000000, 0x03e00008, 0x00000000},
         "L_00100010:", -1,
         {"ctx->gpr[17].d[0] = r17;"},
         {}},
        // addiu sp, sp, -16; sw s0, 0(sp); addiu s1, a0, 1; sw s1, 4(sp); lw v0, 8(sp); jr ra /
        // addiu sp, sp, 16. Away from RAM the run works on the context: sp, dirty, is stored
        // first (s0 and a0 are current there), and what the run writes (s1, v0) or what is read
        // after it (sp) comes back after it, so that no local lives across the slow path's calls.
        {"slow path of a run: before",
         {0x27bdfff0, 0xafb00000, 0x24910001, 0xafb10004, 0x8fa20008, 0x03e00008, 0x27bd0010},
         "} else {", 1,
         {"ctx->gpr[29].d[0] = r29;", "ctx->cycleBudget = budget;"},
         {"gpr[16]", "gpr[4]"}},
        {"slow path of a run: after",
         {0x27bdfff0, 0xafb00000, 0x24910001, 0xafb10004, 0x8fa20008, 0x03e00008, 0x27bd0010},
         "} else {", 6,
         {"budget = ctx->cycleBudget;", "r2 = ctx->gpr[2].d[0];", "r17 = ctx->gpr[17].d[0];",
          "r29 = ctx->gpr[29].d[0];"},
         {"r16 =", "r4 ="}},
        {"call in the loop",
         {0x24110005, 0x24100003, 0x0c04000b, 0x00000000, 0x2610ffff, 0x1600fffc, 0x00000000, 0x03e00008,
          0x00000000, 0x03e00008, 0x00000000},
         "goto callLean_;", 0,
         {"ctx->gpr[16].d[0] = r16;", "ctx->gpr[31].d[0] = r31;"},
         {"ctx->gpr[17]"}},
        // beq a0, zero, ret; nop; jal f; nop; ret: addu v0, zero, zero; nop; jr ra; nop; f: jr ra.
        // After the call only ra is read before being written: v0 and a0 are not reloaded.
        {"call before a join",
         {0x10800003, 0x00000000, 0x0c04000a, 0x00000000, 0x00001021, 0x00000000, 0x03e00008, 0x00000000,
          0x03e00008, 0x00000000},
         "goto C_0;", 0,
         {"r31 = ctx->gpr[31]"},
         {"r2 =", "r4 ="}},
        // li s1, 5; li s0, 3; loop: addiu s0, s0, -1; bne s0, zero, loop / addu v0, v0, s1;
        // jr ra / nop. A spent budget at the back-edge sets pc and the budget and refills; only
        // a yield stores the registers written in the loop (not s1, stored on the way in), and
        // the loop goes on with its locals as they are: nothing is reloaded but the budget.
        {"tick refill",
         {0x24110005, 0x24100003, 0x2610ffff, 0x1600fffe, 0x00511021, 0x03e00008, 0x00000000},
         "guestCycleRefill", 0,
         {"ctx->pc = 0x00100010u; ctx->cycleBudget = budget; ctx->branchPc = branchPc; if (guestCycleRefill(",
          "[[unlikely]] { ctx->gpr[2].d[0] = r2; ctx->gpr[16].d[0] = r16; return recomp::FrameExit{ctx->pc, ctx->cycleBudget, ctx->branchPc}; } budget = ctx->cycleBudget; }"},
         {"= ctx->gpr[", "gpr[17]"}},
        // mult v0, a0, a1; mfhi v1; jr ra / nop. The product is made from the locals and HI and
        // LO are written in the context; v0 and v1 come back as locals, with no round trip
        // through their context slots.
        {"mult on the locals",
         {0x00851018, 0x00001810, 0x03e00008, 0x00000000},
         "multV", 0,
         {"r2 = recomp::multV(r4, r5, ctx->hi, ctx->lo);"},
         {"ctx->gpr["}},
        {"mfhi on the locals",
         {0x00851018, 0x00001810, 0x03e00008, 0x00000000},
         "multV", 1,
         {"r3 = ctx->hi;"},
         {"ctx->gpr["}},
        {"tick goes on at the head",
         {0x24110005, 0x24100003, 0x2610ffff, 0x1600fffe, 0x00511021, 0x03e00008, 0x00000000},
         "guestCycleRefill", 1,
         {"goto L_00100010;"},
         {"ctx->"}},
    };
    for (const Case& c : cases) {
        const std::string code = codeAtStart(tr_harness::imageOf(c.words));
        ASSERT_FALSE(code.empty()) << c.name;
        const std::string line = lineWith(code, c.key, c.after);
        for (const char* text : c.present) EXPECT_NE(line.find(text), std::string::npos) << c.name << ": " << text << "\n" << code;
        for (const char* text : c.absent) EXPECT_EQ(line.find(text), std::string::npos) << c.name << ": " << text << "\n" << code;
    }
}

// A lone access takes the run's form inside a loop, where its slow path on the context keeps no
// local across its call; outside loops it keeps the accessor's own test.
TEST(Emitter, LoneAccessesTakeTheRunFormInLoops) {
    // loop: lw t0, 0(a0); addiu a0, a0, 4; bne t0, zero, loop / nop; jr ra / nop.
    const std::string loop = codeAtStart(tr_harness::imageOf({0x8c880000, 0x24840004, 0x1500fffd, 0x00000000, 0x03e00008, 0x00000000}));
    ASSERT_FALSE(loop.empty());
    EXPECT_NE(loop.find("recomp::baseInRamRange(r4, 0x00000000u, 4u)"), std::string::npos) << loop;
    EXPECT_NE(loop.find("recomp::accessOutOfLine<recomp::lw>(rdram, ctx, runtime, 8, 4, 0, "), std::string::npos) << loop;
    // lw v0, 0(a0); jr ra / nop.
    const std::string straight = codeAtStart(tr_harness::imageOf({0x8c820000, 0x03e00008, 0x00000000}));
    ASSERT_FALSE(straight.empty());
    EXPECT_NE(straight.find("recomp::memReadFrom<uint32_t>"), std::string::npos) << straight;
    EXPECT_EQ(straight.find("inRamRange"), std::string::npos) << straight;
}

// A run followed by a straight line to a branch whose target starts a run on the same base
// tests both runs' range, and its copy of the code up to the branch goes on past the target's
// test: with a copy of the target run and of its own straight line to a branch, which rejoins
// the original after that branch, or, where the target's line reaches the runtime (addi), by a
// jump into the target run. The other copy, after the slow path, keeps the target's test. A
// write of the base on the way, or a target run at a negative offset, leaves both tests where
// they are.
TEST(Emitter, ARunCoversTheRunAtItsBranchTarget) {
    // 1: sw a2, 0(a0); <step a1>; beq a1, zero, 2f / addiu a0, a0, -4;
    //    lw t0, -4(a0); <middle>; b 1b / nop; 2: jr ra / nop.
    auto loop = [](uint32_t middle, uint32_t store, uint32_t step = 0x24a5ffff) {  // addiu a1, a1, -1
        return codeAtStart(tr_harness::imageOf({0x00001021, store, step, 0x10a00005, 0x2484fffc, 0x8c88fffc,
                                                middle, 0x1000fff9, 0x00000000, 0x03e00008, 0x00000000}));
    };
    const auto count = [](const std::string& text, const std::string& key) {
        size_t n = 0;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
        return n;
    };
    const std::string copied = loop(0x00481021, 0xac860000);  // addu v0, v0, t0
    ASSERT_FALSE(copied.empty());
    EXPECT_NE(copied.find("recomp::inRamRange(at, 8u)"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("_inRam"), std::string::npos) << copied;
    EXPECT_NE(lineWith(copied, "guestCycleRefill", 2).find("recomp::ramAt(rdram, r4);"), std::string::npos) << copied;
    EXPECT_EQ(count(copied, "recomp::hostWrite<uint32_t>(host + 0, uint32_t(r6));"), 2u) << copied;
    EXPECT_EQ(count(copied, "r5 = recomp::addiuV(r5, -1);"), 2u) << copied;
    EXPECT_EQ(count(copied, "r4 = recomp::addiuV(r4, -4);"), 2u) << copied;
    EXPECT_EQ(count(copied, "goto L_00100014_next;"), 1u) << copied;
    EXPECT_NE(lineWith(copied, "L_00100014_next:", -1), "") << copied;
    EXPECT_NE(lineWith(copied, "        goto L_0010000c;", -1).find("guestCycleRefill"), std::string::npos) << copied;
    const std::string covered = loop(0x00481021, 0xac860000, 0x20a5ffff);  // addi a1, a1, -1
    ASSERT_FALSE(covered.empty());
    EXPECT_NE(covered.find("recomp::inRamRange(at, 8u)"), std::string::npos) << covered;
    EXPECT_EQ(count(covered, "_next;"), 1u) << covered;
    EXPECT_NE(lineWith(covered, "goto L_0010000c_inRam;", -1).find("guestCycleRefill"), std::string::npos) << covered;
    EXPECT_NE(lineWith(covered, "        goto L_0010000c;", -1).find("guestCycleRefill"), std::string::npos) << covered;
    EXPECT_NE(lineWith(covered, "recomp::baseInRamRange(r4, 0x00000000u, 4u)", 1).find("L_0010000c_inRam:"),
              std::string::npos) << covered;
    for (const auto& [name, middle, store] : {std::tuple{"base written", 0x24840000u, 0xac860000u},  // addiu a0, a0, 0
                                              std::tuple{"negative offset", 0x00481021u, 0xac86fffcu}}) {  // sw a2, -4(a0)
        const std::string code = loop(middle, store);
        ASSERT_FALSE(code.empty()) << name;
        EXPECT_EQ(code.find("_inRam"), std::string::npos) << name << "\n" << code;
        EXPECT_EQ(code.find("_next:"), std::string::npos) << name << "\n" << code;
        EXPECT_NE(code.find("recomp::inRamRange(at, 4u)"), std::string::npos) << name << "\n" << code;
    }
}

// Registers that only the path past an early forward branch reads are loaded on that path, not
// at the head: a base case that returns at once does not pay for the other path's loads. Each
// is loaded just before the first code there that reads it (a prologue's saves then do not hold
// them all at once), an access run's base before its test. Code before the branch that reads
// them, or a loop back to the start, keeps them at the head.
TEST(Emitter, EarlyExitsLeaveTheOtherPathsLoadsToIt) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::vector<const char*> head, fall;  // in the head; past the branch, in this order
    };
    // slti v0, a0, 2; bne v0, zero, leaf / <slot>; addiu sp, sp, -16; addiu s0, s0, 1;
    // <exit or loop> / addiu sp, sp, 16; leaf: jr ra / addu v0, a0, zero. a0 and ra, which
    // the function only reads, are references to their context slots and take no load.
    auto words = [](uint32_t slot, uint32_t exit) {
        return std::vector<uint32_t>{0x28820002, 0x14400005, slot,       0x27bdfff0, 0x26100001,
                                     exit,       0x27bd0010, 0x03e00008, 0x00801021};
    };
    const Case cases[] = {
        {"deferred", words(0x00000000, 0x03e00008),
         {"uint64_t r16 = 0;", "uint64_t r29 = 0;", "const uint64_t& r4 = ctx->gpr[4].d[0];",
          "const uint64_t& r31 = ctx->gpr[31].d[0];"},
         {"{ { r29 = recomp::gprLocal(ctx, 29); } r29 = recomp::addiuV(r29, -16); }",
          "{ { r16 = recomp::gprLocal(ctx, 16); } r16 = recomp::addiuV(r16, 1); }"}},
        // A prologue's saves: addiu sp, sp, -16; sw s0, 0(sp); sw s1, 4(sp); addiu s0, s1, 1;
        // addiu s1, s0, 1; jr ra / addiu sp, sp, 16. Each saved register is loaded in the run's
        // fast path at its store; the slow path stores it from the context.
        {"saved in a run", {0x28820002, 0x14400008, 0x00000000, 0x27bdfff0, 0xafb00000, 0xafb10004, 0x26300001,
                            0x26110001, 0x03e00008, 0x27bd0010, 0x03e00008, 0x00801021},
         {"uint64_t r16 = 0;", "uint64_t r17 = 0;", "uint64_t r29 = 0;"},
         {"{ { r29 = recomp::gprLocal(ctx, 29); } r29 = recomp::addiuV(r29, -16); }",
          "if (recomp::baseInRamRange(r29,",
          "{ { r16 = recomp::gprLocal(ctx, 16); } recomp::hostWrite<uint32_t>(host + 0, uint32_t(r16)); }",
          "{ { r17 = recomp::gprLocal(ctx, 17); } recomp::hostWrite<uint32_t>(host + 4, uint32_t(r17)); }",
          "recomp::accessOutOfLine<recomp::sw>(rdram, ctx, runtime, 16, 29, 0,"}},
        // addu v1, s0, zero in the slot reads s0 on both paths.
        {"read in the slot", words(0x02001821, 0x03e00008),
         {"uint64_t r16 = recomp::gprLocal(ctx, 16);", "uint64_t r29 = 0;"},
         {"{ { r29 = recomp::gprLocal(ctx, 29); } r29 = recomp::addiuV(r29, -16); }"}},
        // beq zero, zero, start: the start is a loop head, so every load stays at the head.
        {"loop to the start", words(0x00000000, 0x1000fffa),
         {"uint64_t r16 = recomp::gprLocal(ctx, 16);", "uint64_t r29 = recomp::gprLocal(ctx, 29);"},
         {}},
    };
    for (const Case& c : cases) {
        const std::string code = codeAtStart(tr_harness::imageOf(c.words));
        ASSERT_FALSE(code.empty()) << c.name;
        for (const char* text : c.head) EXPECT_NE(code.find(text), std::string::npos) << c.name << ": " << text << "\n" << code;
        // The taken branch's goto, the first in the code.
        size_t at = code.find("goto L_");
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << code;
        const std::string taken = code.substr(at, code.find(';', at) + 1 - at);
        for (const char* text : c.fall) {
            at = code.find(text, at);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << text << "\n" << code;
        }
        // The line after the branch's block: the next instruction.
        const std::string fall = lineWith(code, taken, 3);
        if (c.fall.empty()) {
            EXPECT_EQ(fall.find("ctx->gpr"), std::string::npos) << c.name << "\n" << code;
        }
    }
}

// A function whose start reaches a return through plain register code and at most one
// conditional branch gets that path in front of the whole function, with no frame of its own;
// the condition is taken before the slot runs. Anything else on the way (an access, a call, a
// backward or likely branch, a jump through another register) keeps the function as it is.
TEST(Emitter, ReturnsStraightFromTheStartGoInFrontOfTheFunction) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        bool front;
        std::vector<const char*> present;  // in the front path, in this order
    };
    const Case cases[] = {
        // slti v0, a0, 2; bne v0, zero, leaf / nop; <body>; leaf: jr ra / addu v0, a0, zero.
        {"taken side", {0x28820002, 0x14400004, 0x00000000, 0x27bdfff0, 0x03e00008, 0x27bd0010, 0x03e00008,
                        0x00801021},
         true, {"if (taken) {", "const uint32_t target = uint32_t(r31);", "r2 = ", "ctx->branchPc = 0x00100020u;"}},
        // beq a0, zero, body / addiu v0, a0, 1; jr ra / nop; body: ...: the slot runs after the
        // condition is taken, and the return is on the fall-through side.
        {"fall-through side", {0x10800003, 0x24820001, 0x03e00008, 0x00000000, 0x27bdfff0, 0x03e00008, 0x27bd0010},
         true, {"const bool taken = r4 == uint64_t{0};", "r2 = ", "if (!taken) {", "ctx->branchPc = 0x00100008u;"}},
        // jr ra / li v0, 5.
        {"leaf", {0x03e00008, 0x24020005}, true, {"const uint32_t target", "r2 = ", "ctx->gpr[2].d[0] = r2;"}},
        // lw v0, 0(a0); jr ra / nop.
        {"access first", {0x8c820000, 0x03e00008, 0x00000000}, false, {}},
        // jal f / nop; jr ra / nop; f: jr ra / nop.
        {"call first", {0x0c040004, 0x00000000, 0x03e00008, 0x00000000, 0x03e00008, 0x00000000}, false, {}},
        // beql a0, zero, ret / nop; ...: a likely branch.
        {"likely branch", {0x50800002, 0x00000000, 0x24020001, 0x03e00008, 0x00000000}, false, {}},
        // jr a0 / nop.
        {"jump through a0", {0x00800008, 0x00000000}, false, {}},
    };
    for (const Case& c : cases) {
        const std::string code = codeAtStart(tr_harness::imageOf(c.words));
        ASSERT_FALSE(code.empty()) << c.name;
        const size_t front = code.find("void gvr_guest::fn_00100008(");
        const bool hasFront = code.find("gvr_full_00100008(rdram, ctx, runtime") != std::string::npos;
        EXPECT_EQ(hasFront, c.front) << c.name << "\n" << code;
        if (!hasFront) continue;
        ASSERT_NE(front, std::string::npos) << c.name;
        size_t at = front;
        for (const char* text : c.present) {
            at = code.find(text, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << text << "\n" << code.substr(front);
            if (at == std::string::npos) break;
        }
    }
}

}  // namespace
