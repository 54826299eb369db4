// A built-in IOP service: answers the EE's RPC calls to its server ids at high level while one
// of its module names is loaded (an empty list of names counts as always loaded).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "iop/iop_facade.h"

namespace vexa::iop {
class IopHost;
}

namespace vexa::iop::detail {

class IopService {
public:
    virtual ~IopService() = default;
    virtual std::string_view name() const = 0;
    virtual std::span<const uint32_t> sids() const = 0;
    virtual std::span<const std::string_view> moduleNames() const = 0;
    virtual void reset() {}
    // Asked before a call is sent; 0 lets the next service answer.
    virtual int32_t preRpc(const IopRpcProbe&) { return 0; }
    virtual IopRpcReply handleRpc(const IopRpcRequest& request) = 0;
    virtual void onSifDma(const SifDmaNotice&) {}
    // Appends the service's counters for the status.
    virtual void diagnostics(std::vector<IopServiceMetric>&) const {}
};

// The built-in services, in the order the facade asks them: the memory-card server, dbcman and
// the sound library's RPC server.
std::unique_ptr<IopService> makeMcservService(IopHost& host);
std::unique_ptr<IopService> makeDbcmanService(IopHost& host);
std::unique_ptr<IopService> makeLibSdService(IopHost& host);

}  // namespace vexa::iop::detail
