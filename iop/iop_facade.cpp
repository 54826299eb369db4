// The IOP facade: module loads go to the IOP emulator first and to the module registry when no
// IRX runs; RPCs to IRX servers first, then to the built-in services; the IOP clock, heap and
// RAM are the emulator's.
#include "iop/iop_facade.h"

#include "iop/iop_emulator.h"
#include "iop/iop_host_adapter.h"
#include "iop/iop_module_registry.h"
#include "iop/iop_service.h"
#include "storage/guest_paths.h"

IopFacade::IopFacade(vexa::iop::IopHost& host)
    : host_(host),
      registry_(std::make_unique<IopModuleRegistry>()),
      emulator_(std::make_unique<vexa::iop::detail::IopEmulator>(host)) {}

IopFacade::~IopFacade() = default;

void IopFacade::reset() {
    registry_->reset();
    for (auto& service : services_) service->reset();
    emulator_->reset();
    rebuildSidTable();
}

void IopFacade::addService(std::unique_ptr<vexa::iop::detail::IopService> service) {
    if (!service) return;
    services_.push_back(std::move(service));
    std::vector<std::string> names;
    for (const auto& s : services_)
        for (std::string_view name : s->moduleNames()) names.emplace_back(name);
    registry_->setServiceModules(names);
    rebuildSidTable();
}

bool IopFacade::serviceActive(const vexa::iop::detail::IopService& service) const {
    const auto names = service.moduleNames();
    return registry_->anyLoaded(std::vector<std::string_view>(names.begin(), names.end()));
}

void IopFacade::rebuildSidTable() {
    sidTable_.clear();
    for (const auto& service : services_) {
        if (!serviceActive(*service)) continue;
        for (uint32_t sid : service->sids()) {
            for (const auto& entry : sidTable_) {
                if (entry.first == sid) {  // two services claim one sid: none of them gets it
                    sidTable_.clear();
                    return;
                }
            }
            sidTable_.emplace_back(sid, service.get());
        }
    }
}

IopLoadOutcome IopFacade::loadModule(std::string_view path, const uint8_t* args,
                                     uint32_t argsLength) {
    const GuestPathKind kind = parseGuestPath(path).kind;
    if (kind == GuestPathKind::Unknown) return IopLoadOutcome{};
    if (kind != GuestPathKind::Rom0) {
        const IopLoadOutcome loaded = emulator_->loadModule(path, args, argsLength);
        if (loaded.moduleId > 0) {
            registry_->registerIrx(loaded.moduleId, path);
            rebuildSidTable();
            return loaded;
        }
    }
    // No IRX runs for it: the module is accepted, or not, by its name.
    IopLoadOutcome outcome = registry_->loadHle(path);
    if (outcome.moduleId >= 1) rebuildSidTable();
    return outcome;
}

IopLoadOutcome IopFacade::loadModuleBuffer(uint32_t eeAddress, const uint8_t* args,
                                           uint32_t argsLength) {
    return emulator_->loadModuleBuffer(eeAddress, args, argsLength);
}

bool IopFacade::stopModule(int32_t moduleId, uint32_t& result) {
    if (registry_->stopHle(moduleId, &result)) {
        rebuildSidTable();
        return true;
    }
    if (!emulator_->stopModule(moduleId, &result)) return false;
    registry_->forgetIrx(moduleId);
    rebuildSidTable();
    return true;
}

int32_t IopFacade::preRpc(const IopRpcProbe& probe) {
    for (const auto& service : services_) {
        if (!serviceActive(*service)) continue;
        if (const int32_t hint = service->preRpc(probe); hint != 0) return hint;
    }
    return 0;
}

bool IopFacade::hasRpcServer(uint32_t sid) {
    for (const auto& entry : sidTable_)
        if (entry.first == sid) return true;
    return emulator_->hasRpcServer(sid);
}

IopRpcReply IopFacade::callRpc(const IopRpcRequest& request) {
    const IopRpcReply served = emulator_->callRpc(request);
    if (served.handled) return served;
    for (const auto& entry : sidTable_)
        if (entry.first == request.sid) return entry.second->handleRpc(request);
    return served;
}

void IopFacade::onSifDma(const SifDmaNotice& notice) {
    for (const auto& service : services_)
        if (serviceActive(*service)) service->onSifDma(notice);
    emulator_->onSifDma(notice);
}

void IopFacade::advance(uint64_t eeCycles) { emulator_->advance(eeCycles); }

IopStatusSnapshot IopFacade::statusSnapshot() const {
    IopStatusSnapshot snapshot;
    snapshot.cycles = emulator_->cycleCount();
    snapshot.instructions = emulator_->instructionCount();
    snapshot.modules = emulator_->moduleCount();
    snapshot.threads = emulator_->threadCount();
    snapshot.rpcServers = emulator_->rpcServerCount();
    snapshot.diagnostics.push_back(emulator_->diagnosticsText());
    return snapshot;
}

uint32_t IopFacade::allocIopMemory(uint32_t size, uint32_t alignment) {
    return emulator_->allocate(size, alignment);
}

bool IopFacade::freeIopMemory(uint32_t iopAddress) { return emulator_->free(iopAddress); }

bool IopFacade::readIop(uint32_t iopAddress, void* destination, uint64_t size) const {
    return emulator_->read(iopAddress, destination, size);
}

bool IopFacade::writeIop(uint32_t iopAddress, const void* source, uint64_t size) {
    return emulator_->write(iopAddress, source, size);
}

bool IopFacade::zeroIop(uint32_t iopAddress, uint64_t size) {
    return emulator_->zero(iopAddress, size);
}

bool IopFacade::iopRangeValid(uint32_t iopAddress, uint64_t size) const {
    return emulator_->rangeValid(iopAddress, size);
}
