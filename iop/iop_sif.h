// The IOP side of the SIF: the "sifman" and "sifcmd" imports of IRX modules, the RPC servers they
// register, and the EE requests those servers answer (the server function runs on the IOP
// interpreter, its reply is copied into EE memory). IOP-to-EE SIF DMA is an immediate copy; SIF
// commands an IRX module sends reach the EE's handlers through the host; commands the EE sends
// reach the handlers IRX modules added.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "iop/iop_cpu.h"
#include "iop/iop_facade.h"

namespace vexa::iop {
class IopHost;
}

namespace vexa::iop::detail {

class IopMemory;
class IopKernel;
class IopGuestExecutor;

struct IopRpcServer {
    uint32_t sid = 0;
    uint32_t serverData = 0;
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t buffer = 0;
    uint32_t cfunction = 0;
    uint32_t cbuffer = 0;
    uint32_t queue = 0;
};

struct IopSifCommandHandler {
    uint32_t function = 0;
    uint32_t data = 0;
    uint32_t gp = 0;
};

class IopSif {
public:
    IopSif(IopHost& host, IopMemory& memory, IopKernel& kernel);

    void reset();
    bool handleSifman(uint16_t fn, IopCpuState& context);
    bool handleSifcmd(uint16_t fn, IopCpuState& context);
    IopRpcReply runRpc(const IopRpcRequest& request, IopGuestExecutor& executor);
    // An EE-to-IOP SIF command: the handler an IRX module added for the command id runs with a
    // copy of the packet in IOP memory. False when no handler takes it.
    bool deliverCommandFromEe(uint32_t commandId, const uint8_t* packet, uint32_t size,
                              IopGuestExecutor& executor);
    bool hasServer(uint32_t sid) const;
    void removeServersInRange(uint32_t base, uint32_t size);
    std::string describeServers() const;
    uint32_t serverCount() const { return static_cast<uint32_t>(servers_.size()); }

private:
    uint32_t argument(const IopCpuState& context, uint32_t index) const;
    uint32_t takeTransferId();
    uint32_t setDma(uint32_t descriptors, uint32_t count);
    uint32_t sendCmd(const IopCpuState& context);

    IopHost& host_;
    IopMemory& memory_;
    IopKernel& kernel_;
    std::unordered_map<uint32_t, IopRpcServer> servers_;
    std::unordered_map<uint32_t, IopSifCommandHandler> commandHandlers_;
    uint32_t nextTransferId_ = 1;
    bool sifInitialised_ = false;
    uint32_t loggedEeCalls_ = 0;
    uint32_t commandBlock_ = 0;  // IOP heap block that receives EE command packets
};

}  // namespace vexa::iop::detail
