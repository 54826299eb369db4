// The IOP facade's least module registry: modules are accepted by the names of its services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop/iop_module_registry.h"

namespace {

// Loads are counted per module. Two paths with the key mcserv share one id, so it takes two stops
// to unload the module, and a third stop fails. The steps build on one another, because each
// expected id and loaded state follows from the loads and stops before it.
TEST(IopModuleRegistry, ServiceModulesGetHleIdsAndCountTheirLoads) {
    IopModuleRegistry registry;
    registry.setServiceModules({"mcserv", "XMCSERV.IRX"});
    EXPECT_EQ(moduleKeyFromPath("cdrom0:\\MODULES\\MCSERV.IRX;1"), "mcserv");
    EXPECT_EQ(moduleKeyFromPath("rom0:.irx"), ".irx");
    EXPECT_EQ(moduleKeyFromPath("pfs0:mcserv"), "");

    const IopLoadOutcome first = registry.loadHle("host0:modules/MCSERV.IRX");
    EXPECT_EQ(first.moduleId, IopModuleRegistry::kFirstHleId);
    EXPECT_EQ(first.startResult, 0);
    EXPECT_EQ(registry.loadHle("rom0:MCSERV").moduleId, first.moduleId);
    EXPECT_EQ(registry.loadHle("host0:GAME.IRX").moduleId, -1);
    EXPECT_TRUE(registry.anyLoaded({"mcserv"}));
    EXPECT_TRUE(registry.anyLoaded({}));

    uint32_t result = 7;
    // The count is 2 here, so this stop leaves the module loaded. The preset 7 shows that the stop
    // itself writes the result.
    EXPECT_TRUE(registry.stopHle(first.moduleId, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(registry.anyLoaded({"mcserv"}));
    EXPECT_TRUE(registry.stopHle(first.moduleId, nullptr));
    EXPECT_FALSE(registry.anyLoaded({"mcserv"}));
    EXPECT_FALSE(registry.stopHle(first.moduleId, nullptr));
    EXPECT_EQ(registry.loadHle("xmcserv").moduleId, first.moduleId + 1);  // ids are not reused

    registry.registerIrx(5, "host0:mcserv.irx");
    EXPECT_FALSE(registry.stopHle(5, nullptr));  // an IRX module is the emulator's to stop
    registry.forgetIrx(5);
    registry.reset();
    EXPECT_FALSE(registry.anyLoaded({"xmcserv"}));
    // Reset also restarts the numbering: mcserv gets kFirstHleId again, although that id had been
    // used before.
    EXPECT_EQ(registry.loadHle("mcserv").moduleId, IopModuleRegistry::kFirstHleId);
}

}  // namespace
