// The host adapter's side of the IRX loader: host files read by handle, guest paths that the
// file layer refuses, EE reads without guest memory, and the IOP log tags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "iop/iop_host_adapter.h"
#include "tests/support/host_folder.h"

TEST(IopHostAdapterFiles, HandlesSizesReadsAndRefusals) {
    const gvr_test::WorkFolder dir("gvr_iop_files");
    const std::string path = (dir / "mod.irx").string();
    std::ofstream(path, std::ios::binary) << "0123456789";

    PS2IopHostAdapter adapter(nullptr);
    EXPECT_EQ(adapter.openHostFile(""), 0u);
    EXPECT_EQ(adapter.openHostFile((dir / "missing").string()), 0u);
    const uint64_t handle = adapter.openHostFile(path);
    EXPECT_EQ(handle, 1u);  // a failed open uses no handle
    uint64_t size = 0;
    EXPECT_TRUE(adapter.hostFileSize(handle, size));
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    uint64_t got = 0;
    EXPECT_TRUE(adapter.readHostFile(handle, 4, buffer, 16, got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_TRUE(adapter.readHostFile(handle, 40, buffer, 4, got));  // past the end: no bytes
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(adapter.readHostFile(handle, -1, buffer, 4, got));
    EXPECT_FALSE(adapter.readHostFile(handle, 0, nullptr, 4, got));
    adapter.closeHostFile(handle);
    EXPECT_FALSE(adapter.hostFileSize(handle, size));
    EXPECT_EQ(adapter.openHostFile(path), 2u);

    EXPECT_EQ(adapter.guestToHostPath("rom0:SIO2MAN"), "");
    EXPECT_EQ(adapter.guestToHostPath("host0:../outside.irx"), "");
    uint8_t byte = 0;
    EXPECT_FALSE(adapter.readGuest(0x1000, &byte, 1));  // no guest memory bound
}

TEST(IopHostAdapterFiles, LogLinesCarryTheirLevelTag) {
    PS2IopHostAdapter adapter(nullptr);
    testing::internal::CaptureStderr();
    adapter.log(0, "zero");
    adapter.log(1, "plain");
    adapter.log(2, "careful");
    adapter.log(3, "broken %s");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vexaIOP] zero\n[vexaIOP] plain\n[vexaIOP:warning] careful\n[vexaIOP:error] broken %s\n");
}
