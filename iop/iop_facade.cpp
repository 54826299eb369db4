// The IOP facade in its least form: IOP RAM with its address rule, a first-fit IOP heap and the
// IOP clock. No module is accepted and no RPC served until the IOP emulator stands behind it.
#include "iop/iop_facade.h"

#include <algorithm>
#include <cstring>

#include "iop/iop_host_adapter.h"

IopFacade::IopFacade(vexa::iop::IopHost& host) : host_(host), ram_(kIopRamSize, 0) {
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
}

IopLoadOutcome IopFacade::loadModule(std::string_view, const uint8_t*, uint32_t) {
    return IopLoadOutcome{};
}

IopLoadOutcome IopFacade::loadModuleBuffer(uint32_t, const uint8_t*, uint32_t) {
    return IopLoadOutcome{};
}

bool IopFacade::stopModule(int32_t, uint32_t&) { return false; }

int32_t IopFacade::preRpc(const IopRpcProbe&) { return 0; }

bool IopFacade::hasRpcServer(uint32_t) { return false; }

IopRpcReply IopFacade::callRpc(const IopRpcRequest&) { return IopRpcReply{}; }

void IopFacade::onSifDma(const SifDmaNotice&) {}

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
