// The bus of the emulated I/O processor: 2 MB RAM with a map of the bytes that were written,
// the 1 KB scratchpad, the interrupt-controller registers, the SPU2 register window and its two
// DMA channels, a bounded store that stands for every other hardware register, and the IOP heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "iop/iop_predecoded.h"

class Spu2;

namespace vexa::iop::detail {

inline constexpr uint32_t kIopRamSize = 0x200000;
inline constexpr uint32_t kIopHeapBase = 0x120000;
inline constexpr uint32_t kIopHeapEnd = 0x1F0000;
inline constexpr uint32_t kIopScratchpadBase = 0x1F800000;
inline constexpr uint32_t kIopScratchpadSize = 0x400;
inline constexpr uint32_t kIopSpu2Base = 0x1F900000;
inline constexpr uint32_t kIopIStat = 0x1F801070;
inline constexpr uint32_t kIopIMask = 0x1F801074;
inline constexpr uint32_t kIopICtrl = 0x1F801078;
inline constexpr uint32_t kIopDmaSpu2Core0 = 0x1F8010C8;  // channel 4 control
inline constexpr uint32_t kIopDmaSpu2Core1 = 0x1F801508;  // channel 7 control
// Distinct register words kept; writes to further new addresses are dropped (they read as 0),
// so guest stores to arbitrary addresses cannot grow the store without limit.
inline constexpr size_t kIopRegisterStoreLimit = 16384;

inline constexpr uint32_t iopPhysicalAddress(uint32_t address) { return address & 0x1FFFFFFFu; }

struct IopHeapBlock {
    uint32_t address = 0;
    uint32_t size = 0;
};

// The completion of the last SPU2 DMA transfer, waiting to be raised as an IOP interrupt.
struct IopDeviceEvent {
    uint32_t line = 0;
    uint64_t delay = 0;
    bool pending = false;
};

class IopMemory {
public:
    IopMemory();
    ~IopMemory();
    IopMemory(const IopMemory&) = delete;
    IopMemory& operator=(const IopMemory&) = delete;

    void reset();

    uint8_t read8(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p < kIopRamSize) return ram_[p];
        return readSlow8(p);
    }
    uint16_t read16(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p <= kIopRamSize - 2) {
            uint16_t v;
            std::memcpy(&v, ram_.data() + p, 2);
            return v;
        }
        return readSlow16(p);
    }
    uint32_t read32(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p <= kIopRamSize - 4 && (p & 3) == 0) {
            uint32_t v;
            std::memcpy(&v, ram_.data() + p, 4);
            return v;
        }
        return readSlow32(p);
    }
    void write8(uint32_t address, uint8_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p < kIopRamSize) {
            ram_[p] = value;
            written_[p] = 1;
            decoded_[p >> 2].handler = 0;
            return;
        }
        writeSlow8(p, value);
    }
    void write16(uint32_t address, uint16_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p <= kIopRamSize - 2) {
            std::memcpy(ram_.data() + p, &value, 2);
            std::memset(written_.data() + p, 1, 2);
            dropDecoded(p, 2);
            return;
        }
        writeSlow16(p, value);
    }
    void write32(uint32_t address, uint32_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p <= kIopRamSize - 4 && (p & 3) == 0) {
            std::memcpy(ram_.data() + p, &value, 4);
            std::memset(written_.data() + p, 1, 4);
            decoded_[p >> 2].handler = 0;
            return;
        }
        writeSlow32(p, value);
    }

    uint32_t readRegister(uint32_t physical);
    void writeRegister(uint32_t physical, uint32_t value);

    bool readBlock(uint32_t address, void* destination, uint64_t size) const;
    bool writeBlock(uint32_t address, const void* source, uint64_t size);
    bool zeroBlock(uint32_t address, uint64_t size);
    bool isWritten(uint32_t address, uint64_t size) const;
    std::string readString(uint32_t address, uint32_t maximum);

    uint32_t allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixed = {});
    bool release(uint32_t address);
    uint32_t largestFreeBlock() const;
    std::optional<IopHeapBlock> findBlock(uint32_t address) const;
    const std::vector<IopHeapBlock>& heapBlocks() const { return heapBlocks_; }

    IopDeviceEvent takeDeviceEvent() {
        IopDeviceEvent event = deviceEvent_;
        deviceEvent_.pending = false;
        return event;
    }
    bool deviceEventPending() const { return deviceEvent_.pending; }

    uint32_t interruptStatus() const { return interruptStatus_; }
    uint32_t interruptMask() const { return interruptMask_; }
    uint32_t interruptControl() const { return interruptControl_; }
    void setInterruptMask(uint32_t mask) { interruptMask_ = mask; }
    void setInterruptControl(uint32_t value) { interruptControl_ = value; }
    void raiseInterruptStatus(uint32_t bits) { interruptStatus_ |= bits; }

    // RAM for reading: every write goes through the operations above, which keep the written
    // map and drop the predecoded records of the words they change.
    uint8_t* ram() { return ram_.data(); }
    // One record per RAM word and one past the end, which never decodes (execution leaving RAM).
    // Whoever fills a record calls noteDecoded, so that a reset clears only records in use.
    IopDecodedWord* decoded() { return decoded_.get(); }
    void noteDecoded() { decodedInUse_ = true; }
    const uint8_t* ram() const { return ram_.data(); }
    Spu2& spu2() { return *spu2_; }
    size_t registerCount() const { return registers_.size(); }

private:
    struct FreeRecords {
        void operator()(IopDecodedWord* p) const;
    };
    // Drops the records of the words that bytes [p, p + size) of RAM touch.
    void dropDecoded(uint32_t p, uint64_t size) {
        if (size == 0) return;
        for (uint64_t k = p >> 2; k <= (p + size - 1) >> 2; ++k) decoded_[k].handler = 0;
    }
    uint8_t readSlow8(uint32_t p);
    uint16_t readSlow16(uint32_t p);
    uint32_t readSlow32(uint32_t p);
    void writeSlow8(uint32_t p, uint8_t value);
    void writeSlow16(uint32_t p, uint16_t value);
    void writeSlow32(uint32_t p, uint32_t value);
    void storeRegister(uint32_t p, uint32_t value);
    uint32_t storedRegister(uint32_t p) const;
    void startSpu2Dma(uint32_t control, uint32_t value);

    std::vector<uint8_t> ram_;
    std::vector<uint8_t> written_;
    std::unique_ptr<IopDecodedWord[], FreeRecords> decoded_;
    bool decodedInUse_ = false;
    std::vector<uint8_t> scratchpad_;
    std::unordered_map<uint32_t, uint32_t> registers_;
    std::vector<IopHeapBlock> heapBlocks_;               // live blocks in allocation order
    std::map<uint32_t, uint32_t> blocksByAddress_;       // the same blocks by address
    uint32_t interruptStatus_ = 0;
    uint32_t interruptMask_ = 0;
    uint32_t interruptControl_ = 1;
    IopDeviceEvent deviceEvent_;
    std::unique_ptr<Spu2> spu2_;
};

}  // namespace vexa::iop::detail
