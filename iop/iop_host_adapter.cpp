// The host adapter's scratch blocks and its EE binding guard.
#include "iop/iop_host_adapter.h"

#include "kernel/sif_rpc.h"
#include "runtime/ps2_runtime.h"

uint32_t PS2IopHostAdapter::allocScratchBlock(uint32_t kind) {
    return runtime_ ? sif_rpc::allocScratchBlock(runtime_->memory.getRDRAM(), kind) : 0;
}

IopHostEeGuard::IopHostEeGuard(PS2IopHostAdapter& adapter, R5900Context* context, uint8_t* rdram)
    : adapter_(adapter) {
    adapter_.eeLock_.lock();
    saved_ = adapter_.binding_;
    adapter_.binding_ = IopEeBinding{context, rdram, adapter_.nextSerial_++};
}

IopHostEeGuard::~IopHostEeGuard() {
    adapter_.binding_ = saved_;
    adapter_.eeLock_.unlock();
}
