// The IOP facade: module loads go to the IOP emulator first and to the module registry when no
// IRX runs; RPCs to IRX servers first, then to the built-in services; the IOP clock, heap and
// RAM are the emulator's.
#include "iop/iop_facade.h"

#include "iop/iop_emulator.h"
#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "iop/iop_module_registry.h"
#include "iop/iop_service.h"
#include "kernel/game_clock.h"
#include "storage/guest_paths.h"

#include <cstdio>

// Routes module loads, RPCs and DMA notices between the emulator, which runs real IRX code, and
// the services built into the host. The registry knows which modules count as loaded; a service is
// active while one of its module names does, and only active services put their sids into
// sidTable_, where callRpc looks them up. A change to the modules or services therefore has to be
// followed by rebuildSidTable. After construction, the calls that change these lists hold
// listsMutex_, as does the status snapshot. The memory and clock calls pass straight to the
// emulator.
IopFacade::IopFacade(vexa::iop::IopHost& host)
    : host_(host),
      registry_(std::make_unique<IopModuleRegistry>()),
      emulator_(std::make_unique<vexa::iop::detail::IopEmulator>(host)),
      gatheredEeCycles_(&emulator_->gatheredEeCycles()),
      emulatorState_(&emulator_->impl()),
      spu2_(&emulator_->impl().memory.spu2()) {
    services_.push_back(vexa::iop::detail::makeMcservService(host));
    services_.push_back(vexa::iop::detail::makeDbcmanService(host));
    services_.push_back(vexa::iop::detail::makeLibSdService(host));
    publishServiceModules();
    rebuildSidTable();
}

IopFacade::~IopFacade() = default;

// Services are reset in place, so those added later stay registered. The sid table is rebuilt last
// because it depends on the registry's state, and clearing reportedModules_ lets a path be
// reported again.
void IopFacade::reset() {
    std::lock_guard lists(listsMutex_);
    registry_->reset();
    moduleReports_.clear();
    reportedModules_.clear();
    for (auto& service : services_) service->reset();
    emulator_->reset();
    publishServiceModules();
    rebuildSidTable();
}

void IopFacade::publishServiceModules() {
    std::vector<std::string> names;
    for (const auto& s : services_)
        for (std::string_view name : s->moduleNames()) names.emplace_back(name);
    registry_->setServiceModules(names);
}

// A null service changes nothing. A new one gets its sids into the table only if one of its
// modules already counts as loaded; otherwise a later load brings them in.
void IopFacade::addService(std::unique_ptr<vexa::iop::detail::IopService> service) {
    std::lock_guard lists(listsMutex_);
    if (!service) return;
    services_.push_back(std::move(service));
    publishServiceModules();
    rebuildSidTable();
}

void IopFacade::reportModuleFallback(std::string_view path, bool fallback) {
    // At most 32 reports are kept between resets. Beyond that a new path is neither stored nor
    // logged.
    if (moduleReports_.size() >= 32) return;
    // Each path is reported once, with the outcome it had first.
    if (!reportedModules_.emplace(path).second) return;
    std::string line = fallback ? "[IOP:HLE] fallback module='" + std::string(path) +
                                      "' physical IRX unavailable; using registered HLE provider"
                                : "[IOP:load-failed] module='" + std::string(path) +
                                      "' no HLE provider accepted the module; physical IRX was not loaded";
    moduleReports_.push_back(line);
    host_.log(fallback ? 1 : 2, line);
}

bool IopFacade::deliverSifCommand(uint32_t commandId, const uint8_t* packet, uint32_t size) {
    return emulator_->deliverSifCommand(commandId, packet, size);
}

bool IopFacade::serviceActive(const vexa::iop::detail::IopService& service) const {
    const auto names = service.moduleNames();
    return registry_->anyLoaded(std::vector<std::string_view>(names.begin(), names.end()));
}

void IopFacade::rebuildSidTable() {
    sidTable_.clear();
    sidTableError_.clear();
    for (const auto& service : services_) {
        if (!serviceActive(*service)) continue;
        for (uint32_t sid : service->sids()) {
            for (const auto& entry : sidTable_) {
                if (entry.first == sid) {  // two services claim one sid: none of them gets it
                    char text[64];
                    std::snprintf(text, sizeof text, "duplicate IOP SID 0x%x in core services", sid);
                    sidTableError_ = text;
                    // A collision empties the whole table, so services with other sids are not
                    // reached through it either until a rebuild finds no duplicate. The error text
                    // stays for statusSnapshot.
                    sidTable_.clear();
                    return;
                }
            }
            // The raw pointer stays good when services_ grows, since the vector moves only the
            // owning pointers.
            sidTable_.emplace_back(sid, service.get());
        }
    }
}

// An unknown path kind gets a default outcome without a report. A rom0 path skips the emulator and
// is decided by the registry alone, so its success is not reported as a fallback.
IopLoadOutcome IopFacade::loadModule(std::string_view path, const uint8_t* args,
                                     uint32_t argsLength) {
    std::lock_guard lists(listsMutex_);
    const GuestPathKind kind = parseGuestPath(path).kind;
    if (kind == GuestPathKind::Unknown) return IopLoadOutcome{};
    if (kind != GuestPathKind::Rom0) {
        // A cdrom0: module no built-in service stands for is read from the disc image when one
        // is configured, as the IOP reads it from the disc; the modules the services stand for
        // keep being answered by them.
        std::vector<uint8_t> image;
        // The order of the tests matters: the disc is read only for a cdrom path whose name the
        // registry does not accept. If the read fails, the emulator still tries the path itself.
        const bool onDisc = kind == GuestPathKind::Cdrom && !registry_->acceptsName(path) &&
                            host_.readDiscImageFile(path, image);
        const IopLoadOutcome loaded = onDisc ? emulator_->loadModuleImage(path, image, args, argsLength)
                                             : emulator_->loadModule(path, args, argsLength);
        if (loaded.moduleId > 0) {
            registry_->registerIrx(loaded.moduleId, path);
            // The newly registered module can make a service active, so the table has to follow.
            rebuildSidTable();
            return loaded;
        }
    }
    // No IRX runs for it: the module is accepted, or not, by its name.
    IopLoadOutcome outcome = registry_->loadHle(path);
    if (outcome.moduleId >= 1) {
        rebuildSidTable();
        if (kind != GuestPathKind::Rom0) reportModuleFallback(path, true);
    } else {
        reportModuleFallback(path, false);
    }
    return outcome;
}

// A buffer has no path to match against service names, so there is no fallback here and the
// emulator's outcome stands.
IopLoadOutcome IopFacade::loadModuleBuffer(uint32_t eeAddress, const uint8_t* args,
                                           uint32_t argsLength) {
    return emulator_->loadModuleBuffer(eeAddress, args, argsLength);
}

bool IopFacade::stopModule(int32_t moduleId, uint32_t& result) {
    std::lock_guard lists(listsMutex_);
    // The registry is asked first, and the emulator only for an id that the registry does not
    // stop. If both refuse, the registry and table stay as they were.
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
        // The first service with a nonzero hint decides, in the order of services_; those after it
        // are not asked.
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
    // A server in an IRX module hides a built-in service with the same sid. When neither takes the
    // request, the caller gets the emulator's unhandled reply.
    if (served.handled) return served;
    for (const auto& entry : sidTable_)
        if (entry.first == request.sid) return entry.second->handleRpc(request);
    return served;
}

// Unlike an RPC, a notice is not used up by the first taker: the active services see it, then the
// emulator.
void IopFacade::onSifDma(const SifDmaNotice& notice) {
    for (const auto& service : services_)
        if (serviceActive(*service)) service->onSifDma(notice);
    emulator_->onSifDma(notice);
}

void IopFacade::applyVblankPeriod() {
    vblankMicroseconds_ = nominalVBlankMicroseconds();
    emulator_->setVblankPeriodMicroseconds(vblankMicroseconds_);
}

void IopFacade::runIop(uint64_t eeCycles) { emulator_->advance(eeCycles); }

// The counters come from separate emulator calls, so they need not belong to one instant if the
// IOP runs meanwhile. Inactive services are listed too, marked by their active field.
IopStatusSnapshot IopFacade::statusSnapshot() const {
    std::lock_guard lists(listsMutex_);
    IopStatusSnapshot snapshot;
    snapshot.cycles = emulator_->cycleCount();
    snapshot.instructions = emulator_->instructionCount();
    snapshot.modules = emulator_->moduleCount();
    snapshot.threads = emulator_->threadCount();
    snapshot.rpcServers = emulator_->rpcServerCount();
    snapshot.diagnostics = moduleReports_;
    if (!sidTableError_.empty()) snapshot.diagnostics.push_back(sidTableError_);
    snapshot.diagnostics.push_back(emulator_->diagnosticsText());
    for (const auto& service : services_) {
        IopServiceStatus status;
        status.name = service->name();
        status.sids.assign(service->sids().begin(), service->sids().end());
        status.active = serviceActive(*service);
        service->diagnostics(status.metrics);
        snapshot.services.push_back(std::move(status));
    }
    return snapshot;
}

// The block stays allocated until its address is given to freeIopMemory.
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
