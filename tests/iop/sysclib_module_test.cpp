// sysclib's sprintf, vsprintf, setjmp and longjmp as a compiled IOP module uses them: the text
// each conversion gives, and a longjmp out of a function two frames deep that comes back into
// setjmp with s0-s7, sp and ra restored.
#include <gtest/gtest.h>

#include "iop/iop_hle_libraries.h"
#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;

namespace {

TEST(IopSysclibModule, FormatsEachConversionAndJumpsBackIntoSetjmp) {
    TestHost host;
    host.files["host0:fixfmt.irx"] = fixtureModule("fixfmt");
    ASSERT_FALSE(host.files["host0:fixfmt.irx"].empty());
    IopEmulator emulator(host);
    const IopLoadOutcome out = emulator.loadModule("host0:fixfmt.irx", nullptr, 0);
    ASSERT_GT(out.moduleId, 0);
    const char* printed[] = {
        "[IOP printf] [iop|-42|beef|Z|3000000000|   17|ab  |0000CAFE|%]",
        "[IOP printf] sprintf 49",
        "[IOP printf] <va:007:ABC>",
        "[IOP printf] vsprintf 12",
    };
    for (const char* line : printed) EXPECT_TRUE(host.logged(line)) << line;
    // setjmp answered 7 (outer(6) passed 7 to longjmp) with all eight saved registers back.
    EXPECT_EQ(out.startResult, 7 + 100 * 8);
}

TEST(IopSysclib, SprintfStopsAtTheEndOfIopRam) {
    IopMemory m;
    m.writeBlock(0x1000, "%s-%s", 6);
    m.writeBlock(0x1100, "abcdef", 7);
    IopCpuState c{};
    c.r[4] = 0x1FFFFC;  // four bytes before the end of RAM
    c.r[5] = 0x1000;
    c.r[6] = 0x1100;
    c.r[7] = 0x1100;
    m.write32(0x1FFF00, 0x11111111);
    ASSERT_TRUE(handleSysclibImport(m, 19, c));
    EXPECT_EQ(c.r[2], 3u);
    EXPECT_EQ(m.readString(0x1FFFFC, 8), "abc");
    EXPECT_EQ(m.read32(0x1FFF00), 0x11111111u);
    c.r[4] = 0x200000;  // outside RAM: nothing written
    ASSERT_TRUE(handleSysclibImport(m, 19, c));
    EXPECT_EQ(c.r[2], 0u);
}

}  // namespace
