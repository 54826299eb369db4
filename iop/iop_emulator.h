// The emulated I/O processor that runs real IRX modules: IOP memory and heap, the R3000
// interpreter, the IRX loader, export libraries and import binding, the IOP clock and the
// queues through which interrupts and delayed callbacks reach guest code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iop/iop_facade.h"

namespace vexa::iop {
class IopHost;
}

namespace vexa::iop::detail {

// How the IOP's library implementations run guest functions; both answer the function's v0.
class IopGuestExecutor {
public:
    static constexpr uint32_t kDefaultBudget = 2000000;
    virtual ~IopGuestExecutor() = default;
    virtual uint32_t call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                          uint32_t gp) = 0;
    virtual uint32_t callWithBudget(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                    uint32_t a3, uint32_t gp, uint32_t maxSteps) = 0;
};

class IopEmulator {
public:
    class Impl;

    explicit IopEmulator(IopHost& host);
    ~IopEmulator();
    IopEmulator(const IopEmulator&) = delete;
    IopEmulator& operator=(const IopEmulator&) = delete;

    void reset();
    IopLoadOutcome loadModule(std::string_view path, const uint8_t* args, uint32_t argsLength);
    IopLoadOutcome loadModuleBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argsLength);
    // Loads an IRX image already read (from the disc image) under its guest path.
    IopLoadOutcome loadModuleImage(std::string_view path, const std::vector<uint8_t>& image, const uint8_t* args,
                                   uint32_t argsLength);
    bool stopModule(int32_t moduleId, uint32_t* result);
    void advance(uint64_t eeCycles);
    // advance, when its cycles reach a run that finds nothing due (the run then only moves the
    // clock; true); false, with nothing done, otherwise.
    bool advanceIfIdle(uint64_t eeCycles);
    // The EE cycles gathered towards the next run; advance and reset own it.
    uint64_t& gatheredEeCycles();
    IopRpcReply callRpc(const IopRpcRequest& request);
    bool hasRpcServer(uint32_t sid);
    void onSifDma(const SifDmaNotice& notice);
    // An EE-to-IOP SIF command for the handler an IRX module added; false when none takes it.
    bool deliverSifCommand(uint32_t commandId, const uint8_t* packet, uint32_t size);
    // The vblank period of the video mode, for the IOP's vblank waits.
    void setVblankPeriodMicroseconds(double microseconds);

    uint32_t allocate(uint32_t size, uint32_t alignment);
    bool free(uint32_t address);
    bool read(uint32_t address, void* destination, uint64_t size);
    bool write(uint32_t address, const void* source, uint64_t size);
    bool zero(uint32_t address, uint64_t size);
    bool rangeValid(uint32_t address, uint64_t size);

    uint64_t cycleCount();
    uint64_t instructionCount();
    uint32_t moduleCount();
    uint32_t threadCount();
    uint32_t rpcServerCount();
    std::string diagnosticsText();

    // The whole state, for the IOP's own tests and tools.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The IOP address rule: RAM seen at its physical address, at 0x80000000 and at 0xA0000000, the
// range ending inside the 2 MB.
bool iopAddressRangeValid(uint32_t address, uint64_t size);

}  // namespace vexa::iop::detail
