// The host adapter's scratch blocks and its EE binding guard.
#include "iop/iop_host_adapter.h"

#include "kernel/sif_rpc.h"
#include "runtime/ps2_runtime.h"
#include "storage/memcard.h"

uint32_t PS2IopHostAdapter::allocScratchBlock(uint32_t kind) {
    return runtime_ ? sif_rpc::allocScratchBlock(runtime_->memory.getRDRAM(), kind) : 0;
}

int32_t PS2IopHostAdapter::callMemoryCard(uint32_t index, const std::array<uint32_t, 5>& args) {
    using Handler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);
    static constexpr Handler kCardServer[] = {
        ps2_stubs::sceMcInit, ps2_stubs::sceMcGetInfo, ps2_stubs::sceMcOpen, ps2_stubs::sceMcClose,
        ps2_stubs::sceMcSeek, ps2_stubs::sceMcRead, ps2_stubs::sceMcWrite, ps2_stubs::sceMcFlush,
        ps2_stubs::sceMcChdir, ps2_stubs::sceMcGetDir, ps2_stubs::sceMcSetFileInfo, ps2_stubs::sceMcDelete,
        ps2_stubs::sceMcFormat, ps2_stubs::sceMcUnformat, ps2_stubs::sceMcMkdir,
    };
    if (index >= std::size(kCardServer)) return -4;
    R5900Context ctx{};
    for (size_t i = 0; i < args.size(); ++i) ctx.gpr[reg::a0 + i].w[0] = args[i];
    const McRecord games = exchangeMemoryCardRecord({});
    kCardServer[index](runtime_ ? runtime_->memory.getRDRAM() : nullptr, &ctx, runtime_);
    return exchangeMemoryCardRecord(games).result;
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
