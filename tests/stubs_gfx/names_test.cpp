// Every graphics-library handler answers to its routine's name and to the name with a leading
// underscore in the EE kernel's handler-name table.
#include <gtest/gtest.h>

#include "kernel/game_overrides.h"
#include "stubs/ps2_stubs.h"

namespace {

TEST(GfxHandlerNames, ResolveByNameAndUnderscoredName) {
    const struct {
        const char* name;
        OverrideHandler handler;
    } cases[] = {{"sceDmaSend", ps2_stubs::sceDmaSend},          {"DmaAddr", ps2_stubs::DmaAddr},
                 {"sceDmaSyncN", ps2_stubs::sceDmaSyncN},        {"sceGsResetGraph", ps2_stubs::sceGsResetGraph},
                 {"sceGsSyncV", ps2_stubs::sceGsSyncV},          {"sceGsSwapDBuffDc", ps2_stubs::sceGsSwapDBuffDc},
                 {"sceGsExecStoreImage", ps2_stubs::sceGsExecStoreImage},
                 {"sceGifPkRefLoadImage", ps2_stubs::sceGifPkRefLoadImage},
                 {"sceVif1PkCloseDirectCode", ps2_stubs::sceVif1PkCloseDirectCode},
                 {"sceIpuInit", ps2_stubs::sceIpuInit},          {"sceeFontPrintfAt2", ps2_stubs::sceeFontPrintfAt2}};
    for (const auto& c : cases) {
        EXPECT_EQ(resolveOverrideHandler(c.name), c.handler) << c.name;
        EXPECT_EQ(resolveOverrideHandler(std::string("_") + c.name), c.handler) << c.name;
    }
    // The DMA routines the library does not implement stay reporters.
    EXPECT_NE(resolveOverrideHandler("sceDmaRecv"), nullptr);
}

}  // namespace
