// The runtime's IOP entry points: thin forwarders to the IOP facade. Calls that may run IOP code
// calling back into the EE side hold the host adapter's EE binding guard; the memory calls
// answer 0 or false when the IOP is gone (during destruction).
#include <cstdio>
#include <exception>

#include "gs/timing_scopes.h"
#include "runtime/ps2_runtime.h"
#include "stubs/stub_convention.h"

IopLoadOutcome PS2Runtime::iopLoadModule(std::string_view path, const uint8_t* args,
                                         uint32_t argsLength) {
    IopHostEeGuard guard(*iopHost, nullptr, memory.getRDRAM());
    return iop->loadModule(path, args, argsLength);
}

IopLoadOutcome PS2Runtime::iopLoadModuleBuffer(uint32_t eeAddress, const uint8_t* args,
                                               uint32_t argsLength) {
    IopHostEeGuard guard(*iopHost, nullptr, memory.getRDRAM());
    return iop->loadModuleBuffer(eeAddress, args, argsLength);
}

int32_t PS2Runtime::iopStopModule(uint32_t moduleId, uint32_t& moduleResult) {
    IopHostEeGuard guard(*iopHost, nullptr, memory.getRDRAM());
    return iop->stopModule(static_cast<int32_t>(moduleId), moduleResult) ? 1 : 0;
}

int32_t PS2Runtime::iopPreRpc(const IopRpcProbe& probe) { return iop->preRpc(probe); }

bool PS2Runtime::iopHasRpcServer(uint32_t sid) { return iop->hasRpcServer(sid); }

IopRpcReply PS2Runtime::iopCallRpc(uint8_t* rdram, R5900Context* ctx, IopRpcRequest& request) {
    ScopedTiming timing(kTimingIop);
    IopHostEeGuard guard(*iopHost, ctx, rdram);
    // The IOP side tells which EE binding a request came from by its first 64-bit word.
    request.bindingSerial = guard.serial();
    return iop->callRpc(request);
}

void PS2Runtime::iopOnSifDma(uint8_t* rdram, const SifDmaNotice& notice) {
    ScopedTiming timing(kTimingIop);
    IopHostEeGuard guard(*iopHost, nullptr, rdram);
    iop->onSifDma(notice);
}

void PS2Runtime::iopAdvanceTimed(uint64_t eeCycles) {
    ScopedTiming timing(kTimingIop);
    // The scheduler's cycle accounting cannot recover from a failing IOP step.
    try {
        iop->advance(eeCycles);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[gvr] IOP advance failed: %s\n", error.what());
        std::fflush(stderr);
        std::terminate();
    } catch (...) {
        std::fprintf(stderr, "[gvr] IOP advance failed: unknown exception\n");
        std::fflush(stderr);
        std::terminate();
    }
}

void PS2Runtime::iopReset() { iop->reset(); }

IopStatusSnapshot PS2Runtime::iopStatusSnapshot() { return iop->statusSnapshot(); }

uint32_t PS2Runtime::iopAllocMemory(uint32_t size, uint32_t alignment) {
    return iop ? iop->allocIopMemory(size, alignment) : 0;
}

uint32_t PS2Runtime::iopFreeMemory(uint32_t iopAddress) {
    return iop ? (iop->freeIopMemory(iopAddress) ? 1u : 0u) : 0u;
}

bool PS2Runtime::readIop(uint32_t iopAddress, void* destination, uint64_t size) {
    return iop ? iop->readIop(iopAddress, destination, size) : false;
}

bool PS2Runtime::writeIop(uint32_t iopAddress, const void* source, uint64_t size) {
    return iop ? iop->writeIop(iopAddress, source, size) : false;
}

bool PS2Runtime::zeroIop(uint32_t iopAddress, uint64_t size) {
    return iop ? iop->zeroIop(iopAddress, size) : false;
}

bool PS2Runtime::iopRangeValid(uint32_t iopAddress, uint64_t size) {
    return iop ? iop->iopRangeValid(iopAddress, size) : false;
}
