// The facade in front of the IOP emulator: an IRX file that loads runs as IRX code; a missing
// file or a rom0 path is left to the registry; stops, memory and the status go to the emulator.
#include <gtest/gtest.h>

#include "iop/iop_facade.h"
#include "iop_test_host.h"
#include "kernel/game_clock.h"

using namespace iop_test;

TEST(IopFacadeEmulator, IrxModulesFirstThenKnownNames) {
    TestHost host;
    host.files["host0:fixexp.irx"] = fixtureModule("fixexp");
    IopFacade facade(host);
    const uint8_t arg[] = {'x', 0};
    const IopLoadOutcome irx = facade.loadModule("host0:fixexp.irx", arg, 2);
    EXPECT_EQ(irx.moduleId, 1);
    EXPECT_EQ(irx.startResult, 2);

    // No file: the registry accepts a known name, with a fallback report once per path.
    const IopLoadOutcome missing = facade.loadModule("cdrom0:\\MODULES\\SIO2MAN.IRX;1", nullptr, 0);
    EXPECT_EQ(missing.moduleId, 0x40000000);
    EXPECT_EQ(missing.startResult, 0);
    EXPECT_TRUE(host.logged("[IOP] failed to open IRX 'cdrom0:\\MODULES\\SIO2MAN.IRX;1'", 2));
    EXPECT_TRUE(host.logged("[IOP:HLE] fallback module='cdrom0:\\MODULES\\SIO2MAN.IRX;1' physical IRX "
                            "unavailable; using registered HLE provider", 1));
    const size_t lines = host.lines.size();
    EXPECT_EQ(facade.loadModule("rom0:SIO2MAN", nullptr, 0).moduleId, 0x40000000);  // same key
    EXPECT_EQ(host.lines.size(), lines);  // no IRX attempt and no report for rom0
    EXPECT_EQ(facade.loadModule("rom0:NOSUCH", nullptr, 0).moduleId, -1);
    EXPECT_TRUE(host.logged("[IOP:load-failed] module='rom0:NOSUCH' no HLE provider accepted the module; "
                            "physical IRX was not loaded", 2));
    EXPECT_EQ(facade.loadModule("xyz:foo.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.lines.size(), lines + 1);  // an unknown device is not reported

    IopStatusSnapshot status = facade.statusSnapshot();
    EXPECT_EQ(status.modules, 1u);
    EXPECT_GT(status.instructions, 0u);
    EXPECT_EQ(status.cycles, facade.emulator().cycleCount());
    ASSERT_FALSE(status.diagnostics.empty());
    EXPECT_EQ(status.diagnostics.back(), "rpc servers:\nmodules: fixexp.irx@0x10000");

    uint32_t result = 7;
    EXPECT_TRUE(facade.stopModule(1, result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(facade.statusSnapshot().modules, 0u);
    EXPECT_FALSE(facade.stopModule(1, result));

    const uint32_t block = facade.allocIopMemory(100, 64);
    EXPECT_EQ(block % 64, 0u);
    EXPECT_TRUE(facade.writeIop(0xA0000000u | block, "abcd", 4));
    char back[4];
    EXPECT_TRUE(facade.readIop(0x80000000u | block, back, 4));
    EXPECT_EQ(std::string(back, 4), "abcd");
    EXPECT_TRUE(facade.freeIopMemory(block));
    facade.reset();
    EXPECT_EQ(facade.statusSnapshot().cycles, 0u);
    EXPECT_EQ(facade.loadModule("host0:fixexp.irx", arg, 2).moduleId, 1);  // ids start again
}

// A cdrom0: module no built-in service stands for is read from the disc image; a module a
// service stands for is answered by the service even when the image holds it.
TEST(IopFacadeEmulator, CdromModulesFromTheDiscImage) {
    TestHost host;
    host.discFiles["cdrom0:\\DEMO\\FIXEXP.IRX;1"] = fixtureModule("fixexp");
    host.discFiles["cdrom0:\\MODULES\\MCSERV.IRX;1"] = fixtureModule("fixexp");
    IopFacade facade(host);
    const IopLoadOutcome disc = facade.loadModule("cdrom0:\\DEMO\\FIXEXP.IRX;1", nullptr, 0);
    EXPECT_EQ(disc.moduleId, 1);
    EXPECT_FALSE(host.logged("failed to open IRX"));
    EXPECT_EQ(facade.statusSnapshot().diagnostics.back(), "rpc servers:\nmodules: FIXEXP.IRX;1@0x10000");

    EXPECT_EQ(facade.loadModule("cdrom0:\\MODULES\\MCSERV.IRX;1", nullptr, 0).moduleId, 0x40000000);
    EXPECT_EQ(facade.statusSnapshot().modules, 1u);
    // Another device's path is not looked for on the disc.
    host.discFiles["host0:other.irx"] = fixtureModule("fixexp");
    EXPECT_EQ(facade.loadModule("host0:other.irx", nullptr, 0).moduleId, -1);
}

// The IOP's vblank waits follow the EE kernel's video mode from the next clock step on, also
// from a step that only gathers EE cycles.
TEST(IopFacadeEmulator, ClockStepsFollowTheVideoMode) {
    TestHost host;
    IopFacade facade(host);
    auto& iop = facade.emulator().impl();
    const uint32_t previous = exchangeNominalVBlankMicroseconds(20'000);
    facade.advance(8);
    EXPECT_EQ(iop.eeCycleRemainder, 8u);
    EXPECT_EQ(iop.vblank.period, vexa::iop::detail::iopVblankTimingForMicroseconds(20'000).period);
    exchangeNominalVBlankMicroseconds(16'667);
    facade.advance(IopFacade::kIopAdvanceThreshold);
    EXPECT_EQ(iop.eeCycleRemainder, 0u);
    EXPECT_EQ(facade.emulator().cycleCount(), (IopFacade::kIopAdvanceThreshold + 8) / 8);
    EXPECT_EQ(iop.vblank.period, vexa::iop::detail::iopVblankTimingForMicroseconds(16'667).period);
    exchangeNominalVBlankMicroseconds(previous);
}
