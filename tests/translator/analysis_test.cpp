// Function ranges, forms and entry PCs; the registered table; refusal of encodings the
// translator cannot translate; the game's binding table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "runtime/function_table.h"
#include "tests/translator/harness.h"
#include "tools/translator/bindings.h"
#include "tools/translator/program.h"

namespace {

using translator::FunctionForm;

// Runs the translator's analysis on a guest program and on short hand-encoded word lists, then
// checks the functions, entry PCs, jump tables, handlers and error texts it yields. The fixture
// loads the ELF and the bindings first, because the analysis takes both, and does so anew for each
// test. Its tests look functions up by symbol name in the resulting program. The remaining tests
// build their own image, or read the game's binding table without any analysis.
class Analysis : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // loaded image and a finished analysis.
        ASSERT_TRUE(translator::loadElf(tr_harness::guestElf("translator_tests"), image, error)) << error;
        ASSERT_TRUE(bindings.loadFile(std::string(GVR_TEST_SOURCE_DIR) + "/guest/tests/bindings.txt", error)) << error;
        ASSERT_TRUE(translator::analyzeProgram(image, bindings, {}, program, error)) << error;
    }
    // An unknown name is recorded as a failure, but the test goes on with address 0.
    uint32_t sym(const std::string& name) const {
        for (const auto& s : image.symbols)
            if (s.name == name) return s.value;
        ADD_FAILURE() << name;
        return 0;
    }
    // The name must belong to a symbol at which the analysis began a function, since the lookup
    // result is dereferenced directly.
    const translator::Function& fn(const std::string& name) const { return *program.functionStartingAt(sym(name)); }
    translator::ElfImage image;
    translator::BindingSet bindings;
    translator::Program program;
};

TEST_F(Analysis, FormsAndEntryPcs) {
    EXPECT_EQ(fn("tr_leaf").form, FunctionForm::SingleEntry);
    EXPECT_EQ(fn("tr_bound_first").form, FunctionForm::Binding);
    EXPECT_EQ(fn("tr_bound_first").handler, "tr_harness::boundFirst");
    EXPECT_EQ(fn("tr_every").form, FunctionForm::EveryInstruction);

    const auto& loop = fn("tr_count_loop");
    EXPECT_EQ(loop.form, FunctionForm::Selective);
    EXPECT_EQ(loop.entries, (std::set<uint32_t>{loop.start, loop.start + 4}));  // start, loop head

    const auto& calls = fn("tr_call_loop");  // two JALs: their return points
    // A call returns behind its delay slot, 8 bytes after the JAL: the calls at start + 12 and
    // start + 24 give the entries start + 20 and start + 32.
    EXPECT_EQ(calls.entries, (std::set<uint32_t>{calls.start, calls.start + 20, calls.start + 32}));

    const auto& sys = fn("tr_syscall_loop");  // loop head and the address after the SYSCALL
    // SYSCALL has no delay slot, so the one at start + 8 continues at start + 12.
    EXPECT_EQ(sys.entries, (std::set<uint32_t>{sys.start, sys.start + 4, sys.start + 12}));

    const auto& every = fn("tr_every");
    EXPECT_EQ(every.entries.size(), (every.end - every.start) / 4);
}

TEST_F(Analysis, JumpTablesAreResolvedAndOtherRegisterJumpsTakeTheEveryInstructionForm) {
    const auto& sw = fn("tr_c_classify");  // a switch compiled to a jump table
    ASSERT_EQ(sw.jumpTables.size(), 1u);
    const auto& targets = sw.jumpTables.begin()->second;
    EXPECT_EQ(targets.size(), 13u);
    for (uint32_t t : targets) {
        EXPECT_TRUE(sw.contains(t));
        // The two sides must agree: a target counts as an entry PC only where it is also the start
        // of the function.
        EXPECT_EQ(sw.entries.count(t) == 1, t == sw.start) << "jump-table targets are no entry PCs";
    }
    EXPECT_NE(sw.form, FunctionForm::EveryInstruction);
    // A switch on a masked value (andi, no bound check) resolves as well: eight targets.
    const auto& masked = fn("tr_c_masked");
    ASSERT_EQ(masked.jumpTables.size(), 1u);
    EXPECT_EQ(masked.jumpTables.begin()->second.size(), 8u);
    EXPECT_NE(masked.form, FunctionForm::EveryInstruction);
    EXPECT_EQ(fn("tr_jr_register").form, FunctionForm::EveryInstruction);
    EXPECT_TRUE(fn("tr_jr_register").jumpTables.empty());
}

TEST_F(Analysis, TheTableHoldsExactlyTheEntryPcsOfEachFunction) {
    EXPECT_EQ(guestFunctionTableBase, program.tableBase);
    EXPECT_EQ(guestFunctionTableEnd, program.tableEnd);
    EXPECT_EQ(guestFunctionTableSlots, (program.tableEnd - program.tableBase) / 4);
    std::set<uint32_t> registered;
    // A function contributes all its entry PCs, not just its start, so return points and loop
    // heads are expected in the table too.
    for (const auto& f : program.functions) registered.insert(f.entries.begin(), f.entries.end());
    // Every entry PC is bound to the function that owns it, every other slot is empty.
    for (uint32_t slot = 0; slot < guestFunctionTableSlots; ++slot) {
        const uint32_t pc = guestFunctionTableBase + 4 * slot;
        // Comparing the two conditions catches both a missing entry and a slot filled without one.
        EXPECT_EQ(guestFunctionTable[slot] != nullptr, registered.count(pc) == 1) << std::hex << pc;
    }
    const auto& calls = fn("tr_call_loop");
    const int64_t start = guestFunctionSlot(calls.start), back = guestFunctionSlot(calls.start + 20);
    // An address without a slot gives -1, so both are checked before they serve as indices.
    ASSERT_GE(start, 0);
    ASSERT_GE(back, 0);
    EXPECT_EQ(guestFunctionTable[start], guestFunctionTable[back]) << "a return point resolves to its caller";
    EXPECT_NE(guestFunctionTable[start], guestFunctionTable[guestFunctionSlot(fn("tr_count_loop").start)]);
    EXPECT_EQ(guestFunctionSlot(guestFunctionTableBase - 4), -1);
    // The end is exclusive: the last address with a slot is guestFunctionTableEnd - 4.
    EXPECT_EQ(guestFunctionSlot(guestFunctionTableEnd), -1);
}

TEST_F(Analysis, LibraryRoutinesAreBoundByTheResolversNames) {
    translator::BindingSet byName;
    byName.resolveLibraryNames = true;
    std::string error;
    // This replaces the program that SetUp analysed with the file's bindings, so fn() below sees
    // only what the names resolved to.
    ASSERT_TRUE(translator::analyzeProgram(image, byName, {}, program, error)) << error;
    EXPECT_EQ(fn("memcpy").form, FunctionForm::Binding);
    EXPECT_EQ(fn("memcpy").handler, "ps2_stubs::memcpy");
    EXPECT_EQ(fn("__divdi3").handler, "ps2_stubs::__divdi3");
    EXPECT_EQ(fn("memcpy").entries.size(), 1u);
    EXPECT_EQ(fn("tr_c_fib").form, FunctionForm::Selective);  // no such handler: translated
    EXPECT_EQ(fn("tr_leaf").handler, "");
}

using tr_harness::imageOf;

// The words are placed from 0x00100008 on, which is why that address appears in the messages. Each
// message is matched as a part of the error, so text around it may change.
TEST(AnalysisErrors, RefusalsNameTheAddressAndTheWord) {
    struct Case {
        std::vector<uint32_t> words;
        const char* message;
    };
    const Case cases[] = {
        // binutils' sqrt.s $f0, $f12: the operand in fs, which the console does not read.
        {{0x46006004, 0x03e00008, 0x00000000}, "SQRT.S at 0x00100008 has its operand in the fs field (word 0x46006004)"},
        {{0xc0000000}, "unknown instruction at 0x00100008: word 0xc0000000"},
        {{0x10000002, 0x10000001, 0x00000000, 0x00000000}, "branch or jump in the delay slot at 0x0010000c"},
        {{0x00000000, 0x10000001}, "has its delay slot outside its function"},
    };
    for (const Case& c : cases) {
        translator::Program program;
        std::string error;
        EXPECT_FALSE(translator::analyzeProgram(imageOf(c.words), {}, {}, program, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(AnalysisStarts, WithoutSymbolsStartsComeFromTheEntryCallsAndTailJumps) {
    // 0x100008: jal 0x100030; nop; j 0x100020; nop; jr ra; nop | 0x100020: jr ra; nop | 0x100030 ...
    const auto image = imageOf({0x0c04000c, 0x00000000, 0x08040008, 0x00000000, 0x03e00008, 0x00000000,
                                0x03e00008, 0x00000000, 0x00000000, 0x00000000, 0x03e00008, 0x24020001});
    translator::Program program;
    std::string error;
    ASSERT_TRUE(translator::analyzeProgram(image, {}, {}, program, error)) << error;
    std::vector<uint32_t> starts;
    for (const auto& f : program.functions) starts.push_back(f.start);
    // The entry gives 0x100008, the target of the J gives 0x100020 and that of the JAL gives
    // 0x100030. The J target thus begins a function of its own instead of extending the first.
    EXPECT_EQ(starts, (std::vector<uint32_t>{0x100008, 0x100020, 0x100030}));
    // The JAL at 0x100008 returns to 0x100010, the only entry PC besides the start.
    EXPECT_EQ(program.functions[0].entries, (std::set<uint32_t>{0x100008, 0x100010}));
}

TEST(GameBindings, TheTableOfTheGame) {
    const auto& rows = translator::gameBindingTable();
    ASSERT_EQ(rows.size(), 176u);
    std::set<std::string> handlers;
    std::set<uint32_t> pcs;
    size_t syscalls = 0;
    for (const auto& r : rows) {
        handlers.insert(r.handler);
        pcs.insert(r.pc);
        // The comparison adds 1 for a match and 0 otherwise; 14 is the length of the prefix, so
        // whatever follows it is ignored.
        syscalls += std::strncmp(r.handler, "ps2_syscalls::", 14) == 0;
        EXPECT_EQ(r.pc & 3, 0u);
        EXPECT_GE(r.pc, 0x1003c8u);
        // Both bounds are inclusive; the upper one is itself a row, looked up at the end of the
        // test.
        EXPECT_LE(r.pc, 0x276360u);
    }
    // One handler fewer than there are addresses: sceSifSendCmd is bound at both 0x111ef0 and
    // 0x112028, while no address occurs twice.
    EXPECT_EQ(handlers.size(), 175u);
    EXPECT_EQ(pcs.size(), 176u);
    EXPECT_EQ(syscalls, 8u);
    // An address without a row gives an empty string, so a missing binding fails the comparison
    // below.
    auto handlerAt = [&](uint32_t pc) -> std::string {
        for (const auto& r : rows)
            if (r.pc == pc) return r.handler;
        return {};
    };
    EXPECT_EQ(handlerAt(0x125ba0), "ps2_stubs::memcpy");
    EXPECT_EQ(handlerAt(0x111ef0), "ps2_syscalls::sceSifSendCmd");
    EXPECT_EQ(handlerAt(0x112028), "ps2_syscalls::sceSifSendCmd");
    EXPECT_EQ(handlerAt(0x119538), "ps2_syscalls::InitAlarm");
    EXPECT_EQ(handlerAt(0x1139e8), "ps2_stubs::sceFsSemInit");
    EXPECT_EQ(handlerAt(0x276360), "ps2_stubs::scePadSetWarningLevel");
}

}  // namespace
