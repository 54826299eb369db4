// The EE binding guard of the host adapter.
#include "iop/iop_host_adapter.h"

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
