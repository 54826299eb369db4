// IOP module loading calls and the module table.
#include "tests/kernel_sif/sif_fixture.h"

#include <string>

#include "kernel/module_calls.h"

namespace {

using namespace sif_test;

// Guest addresses for the two values that pass through memory: the path string that load() writes
// for SifLoadModule, and the result word that SifStopModule fills in.
constexpr uint32_t kPath = 0x2D0000;
constexpr uint32_t kResult = 0x2D1000;

class ModuleTest : public SifTest {
public:
    void SetUp() override {
        SifTest::SetUp();
        // A service that stands for the module "fakemod" makes that module loadable.
        auto stand = std::make_unique<FakeService>();
        // This SID is not in the default list of the service that the base fixture adds, so
        // finding a server for it shows that the loaded module woke this service.
        stand->sidList = {0x8000F001};
        stand->names = {"fakemod"};
        runtime.iop->addService(std::move(stand));
    }

    // Passes no module arguments, and returns the module id, or -1 on failure.
    int64_t load(const std::string& path) {
        putText(kPath, path);
        return call(ps2_syscalls::SifLoadModule, {kPath, 0, 0});
    }
    // Returns a copy taken under the table's lock. It does not follow later changes, so a test
    // must fetch it again after each call.
    SifModuleRecord record(int32_t id) {
        std::lock_guard lock(sifModuleTable().mutex);
        return sifModuleTable().records[id];
    }
};

TEST(ModulePaths, NormalFormAndKey) {
    EXPECT_EQ(normaliseGuestModulePath("cdrom0:\\DIR\\FILE.IRX;1"), "cdrom0:/DIR/FILE.IRX");
    EXPECT_EQ(sifModuleKey("cdrom0:\\DIR\\FILE.IRX;1"), "cdrom0:/dir/file.irx");
    // All leading slashes go, whichever way they lean. The suffix ";1a" stays because it is not
    // purely a number, and in the next case a bare ";" stays as well.
    EXPECT_EQ(normaliseGuestModulePath("\\\\/x.irx;1a"), "x.irx;1a");
    EXPECT_EQ(normaliseGuestModulePath("a;"), "a;");
}

TEST_F(ModuleTest, LoadsOfOneKeyShareARecordAndStopsCountDown) {
    // Capturing has to start before the first load, because the trace line with ref=1 is checked
    // at the end.
    testing::internal::CaptureStdout();
    const int64_t id = load("cdrom0:\\MODULES\\FAKEMOD.IRX;1");
    EXPECT_GT(id, 0);
    EXPECT_EQ(load("cdrom0:/modules/fakemod.irx"), id);
    SifModuleRecord r = record(static_cast<int32_t>(id));
    EXPECT_EQ(r.refs, 2u);
    EXPECT_EQ(r.key, "cdrom0:/modules/fakemod.irx");
    // The record keeps the path as the first load spelled it. Only the key is normalised, and the
    // key is what joins the two loads.
    EXPECT_EQ(r.path, "cdrom0:\\MODULES\\FAKEMOD.IRX;1");
    EXPECT_TRUE(runtime.iopHasRpcServer(0x8000F001));  // the loaded module woke its service

    EXPECT_EQ(call(ps2_syscalls::SifStopModule, {static_cast<uint32_t>(id), 0, 0, kResult}), 0);
    EXPECT_EQ(word(kResult), 0u);
    r = record(static_cast<int32_t>(id));
    EXPECT_EQ(r.refs, 1u);
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(call(ps2_syscalls::SifStopModule, {static_cast<uint32_t>(id), 0, 0, kResult}), 0);
    r = record(static_cast<int32_t>(id));
    EXPECT_EQ(r.refs, 0u);
    EXPECT_FALSE(r.loaded);
    // Pushes out buffered text, so that the captured output is complete when it is read.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SIF module] load-emulated id=" + std::to_string(id) +
                       " ref=1 path=\"cdrom0:/modules/fakemod.irx\""),
              std::string::npos) << out;
    EXPECT_NE(out.find("[SIF module] stop-emulated id=" + std::to_string(id) + " ref=0"), std::string::npos);
}

TEST_F(ModuleTest, FailedLoadsAndUnknownStopsChangeNothing) {
    EXPECT_EQ(load("host0:UNKNOWN.IRX"), -1);
    EXPECT_EQ(load(""), -1);
    EXPECT_EQ(call(ps2_syscalls::SifLoadModule, {0, 0, 0}), -1);
    putText(kPath, "host0:fakemod.irx");
    EXPECT_EQ(call(ps2_syscalls::SifLoadModule, {kPath, 0x10001, 0x2E0000}), -1);  // too many argument bytes
    // Four argument bytes at address 0 are refused, while the same length with a real address
    // loads the module in the next call.
    EXPECT_EQ(call(ps2_syscalls::SifLoadModule, {kPath, 4, 0}), -1);
    EXPECT_GT(call(ps2_syscalls::SifLoadModule, {kPath, 4, 0x2E0000}), 0);

    EXPECT_EQ(call(ps2_syscalls::SifStopModule, {0x7777, 0, 0, kResult}), -1);
    // The failure is reported twice, in the return value and in the guest's result word.
    EXPECT_EQ(static_cast<int32_t>(word(kResult)), -1);
    EXPECT_EQ(call(ps2_syscalls::sceSifLoadModuleBuffer, {0, 0, 0}), -1);
    EXPECT_EQ(call(ps2_syscalls::sceSifLoadModuleBuffer, {0x2F0000, 0, 0}), -1);  // no IRX loader yet
}

}  // namespace
