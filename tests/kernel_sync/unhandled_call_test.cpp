// The report of kernel calls without a handler: its three lines for every call, its count line
// only for a number's first call.
#include "tests/kernel_sync/sync_fixture.h"

namespace sync_test {
namespace {

using UnhandledCallTest = SyncTest;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(UnhandledCallTest, EveryCallIsReportedInFullAndCountedAloudOnce) {
    constexpr uint32_t kUnhandled = 0x7D;
    ASSERT_EQ(ps2_syscalls::syscallHandler(kUnhandled), nullptr);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(call(kUnhandled, 1, 2, 3), 0);
    call(0x7E);  // another number has its own count
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "Warning: Unimplemented PS2 syscall called."), 13u);
    EXPECT_EQ(count(out, "[Syscall TODO]"), 13u);
    EXPECT_EQ(count(out, "  Args: $a0=0x1, $a1=0x2, $a2=0x3"), 12u);
    EXPECT_EQ(count(out, "  -> Unknown syscallId=0x7d hits=1\n"), 1u);
    EXPECT_EQ(count(out, "  -> Unknown syscallId=0x7e hits=1\n"), 1u);
}

}  // namespace
}  // namespace sync_test
