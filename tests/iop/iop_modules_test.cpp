// The IOP test modules built from guest/iop: loaded from a host file, relocated into the
// module arena and started, their import calls reaching the host's library handlers, one
// module's export serving another module's import, and module stop.
#include <gtest/gtest.h>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;

namespace {

class IopModules : public ::testing::Test {
protected:
    void SetUp() override {
        host.files["host0:fixexp.irx"] = fixtureModule("fixexp");
        host.files["host0:fiximp.irx"] = fixtureModule("fiximp");
        ASSERT_FALSE(host.files["host0:fixexp.irx"].empty());
    }
    TestHost host;
    IopEmulator emulator{host};
    const uint8_t argX[2] = {'x', 0};
};

TEST_F(IopModules, ExportingModuleStartsWithItsArgumentsAndImports) {
    const IopLoadOutcome out = emulator.loadModule("host0:fixexp.irx", argX, 2);
    EXPECT_EQ(out.moduleId, 1);
    EXPECT_EQ(out.startResult, 2);  // argv checked, memory taken, library registered
    EXPECT_TRUE(host.logged("[IOP printf] fixexp %d started\n", 1));  // logged unformatted
    EXPECT_TRUE(host.logged("[IOP] loaded IRX id=1 entry=0x", 1));
    EXPECT_TRUE(host.logged("base=0x10000 start=2"));
    EXPECT_EQ(host.openFiles(), 0u);

    IopEmulator::Impl& iop = emulator.impl();
    const IopModuleRecord& record = iop.modules.at(1);
    EXPECT_TRUE(record.resident);
    EXPECT_EQ(record.name, "fixexp.irx");
    EXPECT_EQ(record.base, 0x10000u);
    // The sysmem block the start routine wrote stays; the argument block was given back.
    ASSERT_EQ(iop.memory.heapBlocks().size(), 1u);
    EXPECT_EQ(iop.memory.read32(iop.memory.heapBlocks()[0].address), 0x1234u);
    const IopExportLibrary* library = iop.libraryRegistry.findLibrary("FIXLIB", 0x10100);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version, 0x0103);
    ASSERT_EQ(library->functions.size(), 7u);
    EXPECT_GE(library->functions[4], record.base);  // relocated into the module
    EXPECT_EQ(emulator.diagnosticsText(), "rpc servers:\nmodules: fixexp.irx@0x10000");

    // Without the argument the start routine refuses: not resident.
    const IopLoadOutcome again = emulator.loadModule("host0:fixexp.irx", nullptr, 0);
    EXPECT_EQ(again.moduleId, 2);
    EXPECT_EQ(again.startResult, 1);
    EXPECT_FALSE(iop.modules.at(2).resident);
    EXPECT_GT(iop.modules.at(2).base, record.base);
}

TEST_F(IopModules, ImportOfAnotherModulesExportRunsItsCode) {
    ASSERT_EQ(emulator.loadModule("host0:fixexp.irx", argX, 2).startResult, 2);
    const IopLoadOutcome out = emulator.loadModule("host0:fiximp.irx", nullptr, 0);
    EXPECT_EQ(out.moduleId, 2);
    // fix_sum(40, 2) = 42, fix_count() = 1 (module data), fix_weights(6) = 3+5+7+11+3+5 = 34.
    EXPECT_EQ(out.startResult, 42 + 100 + 34000);
    EXPECT_TRUE(host.logged("[IOP puts] fiximp", 1));

    // Stopping the exporter removes its library: the import is now unhandled and answers 0.
    uint32_t result = 9;
    EXPECT_TRUE(emulator.stopModule(1, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(emulator.stopModule(1, &result));
    const IopLoadOutcome orphan = emulator.loadModule("host0:fiximp.irx", nullptr, 0);
    EXPECT_EQ(orphan.startResult, 0);
    EXPECT_TRUE(host.logged("[IOP] unhandled import fixlib:4 version=0x101 pc=0x", 2));
    EXPECT_EQ(emulator.moduleCount(), 2u);
}

TEST_F(IopModules, UnreadableOrRefusedPathsFail) {
    host.refusedPaths.push_back("host0:../fixexp.irx");
    host.files["host0:../fixexp.irx"] = host.files["host0:fixexp.irx"];
    const IopLoadOutcome refused = emulator.loadModule("host0:../fixexp.irx", argX, 2);
    EXPECT_EQ(refused.moduleId, -1);
    EXPECT_EQ(refused.startResult, -1);
    EXPECT_TRUE(host.logged("[IOP] failed to open IRX 'host0:../fixexp.irx'", 2));
    host.files["host0:empty.irx"] = {};
    EXPECT_EQ(emulator.loadModule("host0:empty.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.openFiles(), 0u);
}

TEST_F(IopModules, LoadsOutOfEeMemory) {
    const std::vector<uint8_t>& image = host.files["host0:fixexp.irx"];
    ASSERT_LT(image.size(), host.ee.size() - 0x1000);
    std::copy(image.begin(), image.end(), host.ee.begin() + 0x1000);
    const IopLoadOutcome out = emulator.loadModuleBuffer(0x1000, argX, 2);
    EXPECT_EQ(out.moduleId, 1);
    EXPECT_EQ(out.startResult, 2);
    EXPECT_EQ(emulator.impl().modules.at(1).path, "buffer@0x1000");
    // The headers promise more than EE memory holds: nothing is read.
    EXPECT_EQ(emulator.loadModuleBuffer(static_cast<uint32_t>(host.ee.size()) - 60, nullptr, 0).moduleId, -1);
}

}  // namespace
