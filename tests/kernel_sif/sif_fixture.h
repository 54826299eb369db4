// What the SIF and file-call tests share: a fake built-in IOP service behind the facade,
// direct handler calls with a register context, a temporary folder and a host path setting
// that is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iop/iop_service.h"
#include "kernel/sif_rpc.h"
#include "runtime/host_paths.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/support/host_folder.h"

namespace sif_test {

class FakeService final : public vexa::iop::detail::IopService {
public:
    std::vector<uint32_t> sidList{0x80000701u, 0x80000400u};
    std::vector<std::string_view> names;
    std::function<IopRpcReply(const IopRpcRequest&)> onCall;
    std::vector<IopRpcRequest> calls;
    std::vector<SifDmaNotice> notices;

    std::string_view name() const override { return "fake"; }
    std::span<const uint32_t> sids() const override { return sidList; }
    std::span<const std::string_view> moduleNames() const override { return names; }
    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        calls.push_back(request);
        return onCall ? onCall(request) : IopRpcReply{};
    }
    void onSifDma(const SifDmaNotice& notice) override { notices.push_back(notice); }
};

using Handler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

// The tests' own work folder.
struct TempDir : gvr_test::WorkFolder {
    TempDir() : WorkFolder("gvr-sif") {}
};

// Sets the host path configuration for one test and puts the earlier one back.
struct HostPathsScope {
    HostPathConfig saved = hostPathConfig();
    explicit HostPathsScope(const HostPathConfig& config) { setHostPathConfig(config); }
    ~HostPathsScope() { setHostPathConfig(saved); }
};

// The host path configuration on a temporary folder (host root "host", disc root "cd", memory
// card "mc") for the life of the object; the earlier configuration comes back after it.
struct HostFolders {
    TempDir dir;
    std::unique_ptr<HostPathsScope> paths;
    HostFolders() {
        HostPathConfig config;
        config.baseDir = dir.path;
        config.hostRoot = dir.path / "host";
        config.cdromRoot = dir.path / "cd";
        config.mcRoot = dir.path / "mc";
        std::filesystem::create_directories(config.hostRoot);
        paths = std::make_unique<HostPathsScope>(config);
    }
};

class SifTest : public kernel_test::KernelTest {
public:
    R5900Context ctx{};
    FakeService* service = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        auto fake = std::make_unique<FakeService>();
        service = fake.get();
        runtime.iop->addService(std::move(fake));
        resetRpcState();
        ctx.gpr[reg::sp].sd[0] = 0x1F80000;
    }

    // The process-wide RPC state back to its start, so that tests do not see each other.
    static void resetRpcState() {
        sif_rpc::SifRpcState& s = sif_rpc::sifRpcState();
        std::lock_guard lock(s.mutex);
        s.clients.clear();
        s.servers.clear();
        s.nextId = 1;
        s.packetIndex = s.serverIndex = s.activeQueue = 0;
        s.history.fill(sif_rpc::RpcHistoryEntry{});
        s.historyCounter = 0;
    }

    int64_t call(Handler handler, std::vector<uint32_t> args = {}) {
        static constexpr int kRegs[] = {reg::a0, reg::a1, reg::a2, reg::a3, reg::t0, reg::t1, reg::t2, reg::t3};
        for (size_t i = 0; i < 8; ++i)
            ctx.gpr[kRegs[i]].sd[0] = static_cast<int32_t>(i < args.size() ? args[i] : 0);
        handler(ram(), &ctx, &runtime);
        EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u);
        return ctx.gpr[reg::v0].sd[0];
    }

    void put(uint32_t address, uint32_t value) { std::memcpy(ram() + address, &value, 4); }
    void putText(uint32_t address, const std::string& text) {
        std::memcpy(ram() + address, text.c_str(), text.size() + 1);
    }

    const sif_rpc::RpcHistoryEntry& lastHistory() {
        const sif_rpc::SifRpcState& s = sif_rpc::sifRpcState();
        return s.history[s.historyCounter % sif_rpc::kHistorySize];
    }
};

}  // namespace sif_test
