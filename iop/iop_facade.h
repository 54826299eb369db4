// The EE side's one way into the I/O processor: module loads, SIF RPC, SIF DMA notices, the IOP
// clock, the IOP heap and IOP RAM. Behind it stand the IOP emulator, which runs IRX modules,
// the module registry, which accepts known modules by name, and the built-in services.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/game_clock.h"

namespace vexa::iop {
class IopHost;
namespace detail {
class IopService;
class IopEmulator;
class IopGuestExecutor;
}
}  // namespace vexa::iop

class IopModuleRegistry;
class Spu2;

// The result of an IOP module load: kind (always 1), module id (positive on success, -1
// otherwise) and the module's start result (-1 on failure).
struct IopLoadOutcome {
    uint8_t kind = 1;
    int32_t moduleId = -1;
    int32_t startResult = -1;
};

// One EE-to-IOP RPC call as SifCallRpc builds it. Its first 64-bit word carries the serial of
// the EE binding the call was made under (PS2Runtime::iopCallRpc fills it in).
struct IopRpcRequest {
    uint64_t bindingSerial = 0;
    uint32_t client = 0;
    uint32_t server = 0;
    uint32_t sid = 0;
    uint32_t function = 0;
    uint32_t mode = 0;
    uint32_t sendAddress = 0;
    uint32_t sendSize = 0;
    uint32_t receiveAddress = 0;
    uint32_t receiveSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParameter = 0;
};

// The answer to one request; all zero means that nobody served it.
struct IopRpcReply {
    bool handled = false;
    uint32_t replyAddress = 0;
    uint8_t noWaitSignal = 0;
    uint8_t doneSignal = 0;
    uint32_t skipEndFunction = 0;
    uint32_t servedByIop = 0;
    uint32_t reserved[6]{};
};

// A pending call shown to the services before it is sent: the register and the stack
// candidates of the call's trailing arguments.
struct IopRpcProbe {
    uint32_t sid = 0;
    uint32_t function = 0;
    uint32_t registerSendSize = 0;
    uint32_t registerReceiveAddress = 0;
    uint32_t registerReceiveSize = 0;
    uint32_t registerEndFunction = 0;
    uint32_t registerEndParameter = 0;
    uint8_t registerPlausible = 0;
    uint32_t stackSendSize = 0;
    uint32_t stackReceiveAddress = 0;
    uint32_t stackReceiveSize = 0;
    uint32_t stackEndFunction = 0;
    uint32_t stackEndParameter = 0;
    uint8_t stackPlausible = 0;
};

// One EE-to-IOP SIF DMA transfer; passed on unchanged, read by no receiver.
struct SifDmaNotice {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t size = 0;
    uint32_t attributes = 0;
    uint32_t direction = 0;  // 0: EE to IOP, 1: IOP to EE
    uint32_t completed = 0;  // 0: about to copy, 1: copied
};

struct IopServiceMetric {
    std::string name;
    uint64_t value = 0;
    bool hex = false;
};

struct IopServiceStatus {
    std::string name;
    std::vector<uint32_t> sids;
    bool active = false;
    std::vector<IopServiceMetric> metrics;
};

struct IopStatusSnapshot {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint32_t modules = 0;
    uint32_t threads = 0;
    uint32_t rpcServers = 0;
    std::vector<IopServiceStatus> services;
    std::vector<std::string> diagnostics;
};

class IopFacade {
public:
    static constexpr uint32_t kIopRamSize = 0x200000;  // 2 MiB
    static constexpr uint32_t kIopHeapBase = 0x120000;
    static constexpr uint32_t kIopHeapEnd = 0x1F0000;
    // The IOP runs once this many EE cycles have gathered, for an eighth of them.
    static constexpr uint64_t kIopAdvanceThreshold = 4096;

    explicit IopFacade(vexa::iop::IopHost& host);
    ~IopFacade();
    IopFacade(const IopFacade&) = delete;
    IopFacade& operator=(const IopFacade&) = delete;

    void reset();
    IopLoadOutcome loadModule(std::string_view path, const uint8_t* args, uint32_t argsLength);
    IopLoadOutcome loadModuleBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argsLength);
    bool stopModule(int32_t moduleId, uint32_t& result);
    int32_t preRpc(const IopRpcProbe& probe);
    bool hasRpcServer(uint32_t sid);
    IopRpcReply callRpc(const IopRpcRequest& request);
    void onSifDma(const SifDmaNotice& notice);
    // Called at every EE accounting step; most calls only gather the cycles, inline.
    void advance(uint64_t eeCycles) {
        if (!gatherEeCycles(eeCycles)) runIop(eeCycles);
    }
    // The part of advance that does no IOP work: gathers the cycles, or makes a run that finds
    // nothing due and only moves the IOP clock (true); false, with nothing done, when the IOP
    // has work to run.
    bool advanceWithoutWork(uint64_t eeCycles) { return gatherEeCycles(eeCycles) || runIopIfIdle(eeCycles); }
    // The part of advance that stays inline: follows the video mode and gathers the cycles when
    // they stay below the threshold (true); false, with nothing gathered, when the IOP must run.
    bool gatherEeCycles(uint64_t eeCycles) {
        // The IOP's vblank waits follow the EE kernel's video mode (NTSC or PAL).
        if (!videoModeFollowed()) [[unlikely]] applyVblankPeriod();
        return gatherBelowThreshold(eeCycles);
    }
    // The parts of advanceWithoutWork for a caller that has seen the video mode followed: the
    // gathering below the threshold, and the run that finds nothing due (out of line); each
    // false, with nothing done, otherwise.
    bool videoModeFollowed() const { return nominalVBlankMicroseconds() == vblankMicroseconds_; }
    bool gatherBelowThreshold(uint64_t eeCycles) {
        uint64_t& gathered = *gatheredEeCycles_;
        if (gathered + eeCycles >= kIopAdvanceThreshold) return false;
        gathered += eeCycles;
        return true;
    }
    bool runIopIfIdle(uint64_t eeCycles);
    IopStatusSnapshot statusSnapshot() const;

    uint32_t allocIopMemory(uint32_t size, uint32_t alignment);
    bool freeIopMemory(uint32_t iopAddress);
    bool readIop(uint32_t iopAddress, void* destination, uint64_t size) const;
    bool writeIop(uint32_t iopAddress, const void* source, uint64_t size);
    bool zeroIop(uint32_t iopAddress, uint64_t size);
    bool iopRangeValid(uint32_t iopAddress, uint64_t size) const;

    vexa::iop::IopHost& host() const { return host_; }
    vexa::iop::detail::IopEmulator& emulator() const { return *emulator_; }
    // The emulator's state (its Impl) and its SPU2, held here so that the EE's accounting step
    // reaches the clock-only run's terms one load from the facade; both live as long as it.
    vexa::iop::detail::IopGuestExecutor& emulatorState() const { return *emulatorState_; }
    Spu2& spu2() const { return *spu2_; }

    // An EE-to-IOP SIF command for the IRX handler of its id; false when none takes it.
    bool deliverSifCommand(uint32_t commandId, const uint8_t* packet, uint32_t size);
    // The module-load report lines since the last reset, and the SID table's error text.
    const std::vector<std::string>& moduleReports() const { return moduleReports_; }
    const std::string& sidTableError() const { return sidTableError_; }

    // Appends a built-in service; it answers its server ids while one of its module names is
    // loaded (always, when it names none).
    void addService(std::unique_ptr<vexa::iop::detail::IopService> service);

private:
    void applyVblankPeriod();
    void runIop(uint64_t eeCycles);
    bool serviceActive(const vexa::iop::detail::IopService& service) const;
    void rebuildSidTable();
    void publishServiceModules();
    void reportModuleFallback(std::string_view path, bool fallback);

    vexa::iop::IopHost& host_;
    std::unique_ptr<IopModuleRegistry> registry_;
    std::unique_ptr<vexa::iop::detail::IopEmulator> emulator_;
    std::vector<std::unique_ptr<vexa::iop::detail::IopService>> services_;
    std::vector<std::pair<uint32_t, vexa::iop::detail::IopService*>> sidTable_;
    std::vector<std::string> moduleReports_;
    std::unordered_set<std::string> reportedModules_;
    std::string sidTableError_;
    // Held by the changes of the registry, the module reports and the SID table (module loads,
    // stops, resets and new services, all on GameThread) and by statusSnapshot, which other
    // threads call; GameThread's own reads of these lists take no lock.
    mutable std::recursive_mutex listsMutex_;
    uint32_t vblankMicroseconds_ = 0;
    // The emulator's count of EE cycles not yet run (it belongs to the thread that drives the
    // IOP, so gathering takes no lock).
    uint64_t* gatheredEeCycles_ = nullptr;
    vexa::iop::detail::IopGuestExecutor* emulatorState_ = nullptr;
    Spu2* spu2_ = nullptr;
};
