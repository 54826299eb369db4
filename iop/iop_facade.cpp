// The IOP facade in its least form: IOP RAM with its address rule, a first-fit IOP heap, the
// IOP clock, the module registry (known module names are accepted at high level) and the
// built-in services added to it. No IRX code runs until the IOP emulator stands behind it.
#include "iop/iop_facade.h"

#include <algorithm>
#include <cstring>

#include "iop/iop_host_adapter.h"
#include "iop/iop_module_registry.h"
#include "iop/iop_service.h"
#include "storage/guest_paths.h"

IopFacade::IopFacade(vexa::iop::IopHost& host)
    : host_(host), ram_(kIopRamSize, 0), registry_(std::make_unique<IopModuleRegistry>()) {
    resetHeap();
}

IopFacade::~IopFacade() = default;

void IopFacade::resetHeap() {
    heap_.clear();
    heap_.push_back({kIopHeapBase, kIopHeapEnd - kIopHeapBase, true});
}

void IopFacade::reset() {
    std::fill(ram_.begin(), ram_.end(), uint8_t{0});
    resetHeap();
    pendingEeCycles_ = 0;
    iopCycles_ = 0;
    registry_->reset();
    for (auto& service : services_) service->reset();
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

IopLoadOutcome IopFacade::loadModule(std::string_view path, const uint8_t*, uint32_t) {
    if (parseGuestPath(path).kind == GuestPathKind::Unknown) return IopLoadOutcome{};
    // Without the IOP emulator every module is accepted, or not, by its name.
    IopLoadOutcome outcome = registry_->loadHle(path);
    if (outcome.moduleId >= 1) rebuildSidTable();
    return outcome;
}

IopLoadOutcome IopFacade::loadModuleBuffer(uint32_t, const uint8_t*, uint32_t) {
    return IopLoadOutcome{};
}

bool IopFacade::stopModule(int32_t moduleId, uint32_t& result) {
    if (!registry_->stopHle(moduleId, &result)) return false;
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
    return false;
}

IopRpcReply IopFacade::callRpc(const IopRpcRequest& request) {
    for (const auto& entry : sidTable_)
        if (entry.first == request.sid) return entry.second->handleRpc(request);
    return IopRpcReply{};
}

void IopFacade::onSifDma(const SifDmaNotice& notice) {
    for (const auto& service : services_)
        if (serviceActive(*service)) service->onSifDma(notice);
}

void IopFacade::advance(uint64_t eeCycles) {
    pendingEeCycles_ += eeCycles;
    if (pendingEeCycles_ >= kAdvanceThreshold) {
        iopCycles_ += pendingEeCycles_ / kEeCyclesPerIopCycle;
        pendingEeCycles_ %= kEeCyclesPerIopCycle;
    }
}

IopStatusSnapshot IopFacade::statusSnapshot() const {
    IopStatusSnapshot snapshot;
    snapshot.cycles = iopCycles_;
    return snapshot;
}

uint32_t IopFacade::allocIopMemory(uint32_t size, uint32_t alignment) {
    if (size == 0) {
        return 0;
    }
    const uint64_t rounded = (uint64_t{size} + 15u) & ~uint64_t{15};
    uint64_t align = std::max<uint32_t>(alignment, 4);
    if ((align & (align - 1)) != 0) {
        align = 16;
    }
    for (size_t i = 0; i < heap_.size(); ++i) {
        const HeapBlock block = heap_[i];
        if (!block.free) {
            continue;
        }
        const uint64_t p = (uint64_t{block.address} + align - 1) & ~(align - 1);
        const uint64_t end = uint64_t{block.address} + block.size;
        if (p + rounded > end) {
            continue;
        }
        std::vector<HeapBlock> parts;
        if (p > block.address) {
            parts.push_back({block.address, static_cast<uint32_t>(p - block.address), true});
        }
        parts.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(rounded), false});
        if (end > p + rounded) {
            parts.push_back({static_cast<uint32_t>(p + rounded),
                             static_cast<uint32_t>(end - p - rounded), true});
        }
        heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
        heap_.insert(heap_.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
        return static_cast<uint32_t>(p);
    }
    return 0;
}

bool IopFacade::freeIopMemory(uint32_t iopAddress) {
    const uint32_t address = iopAddress & 0x1FFFFFFFu;
    for (size_t i = 0; i < heap_.size(); ++i) {
        if (heap_[i].free || heap_[i].address != address) {
            continue;
        }
        heap_[i].free = true;
        if (i + 1 < heap_.size() && heap_[i + 1].free) {
            heap_[i].size += heap_[i + 1].size;
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        if (i > 0 && heap_[i - 1].free) {
            heap_[i - 1].size += heap_[i].size;
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return true;
    }
    return false;
}

bool IopFacade::iopPhysicalRange(uint32_t iopAddress, uint64_t size, uint32_t& offset) {
    // IOP RAM is seen at its physical address, in KSEG0 (0x80000000) and in KSEG1 (0xA0000000).
    uint32_t physical = 0;
    if (iopAddress < kIopRamSize) {
        physical = iopAddress;
    } else if (iopAddress >= 0x80000000u && iopAddress < 0x80000000u + kIopRamSize) {
        physical = iopAddress - 0x80000000u;
    } else if (iopAddress >= 0xA0000000u && iopAddress < 0xA0000000u + kIopRamSize) {
        physical = iopAddress - 0xA0000000u;
    } else {
        return false;
    }
    if (size > kIopRamSize - physical) {
        return false;
    }
    offset = physical;
    return true;
}

bool IopFacade::readIop(uint32_t iopAddress, void* destination, uint64_t size) const {
    uint32_t offset = 0;
    if (!iopPhysicalRange(iopAddress, size, offset) || (destination == nullptr && size > 0)) {
        return false;
    }
    if (size > 0) {
        std::memcpy(destination, ram_.data() + offset, static_cast<size_t>(size));
    }
    return true;
}

bool IopFacade::writeIop(uint32_t iopAddress, const void* source, uint64_t size) {
    uint32_t offset = 0;
    if (!iopPhysicalRange(iopAddress, size, offset) || (source == nullptr && size > 0)) {
        return false;
    }
    if (size > 0) {
        std::memcpy(ram_.data() + offset, source, static_cast<size_t>(size));
    }
    return true;
}

bool IopFacade::zeroIop(uint32_t iopAddress, uint64_t size) {
    uint32_t offset = 0;
    if (!iopPhysicalRange(iopAddress, size, offset)) {
        return false;
    }
    std::memset(ram_.data() + offset, 0, static_cast<size_t>(size));
    return true;
}

bool IopFacade::iopRangeValid(uint32_t iopAddress, uint64_t size) const {
    uint32_t offset = 0;
    return iopPhysicalRange(iopAddress, size, offset);
}
