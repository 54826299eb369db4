// The IOP side of the SIF: sifman, sifcmd, IRX RPC servers and their EE requests.
#include "iop/iop_sif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_host_adapter.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"

namespace vexa::iop::detail {

namespace {
// Keeps the RPC servers and command handlers that IOP modules register, and carries data between
// IOP RAM and EE memory. Module calls enter through handleSifman and handleSifcmd, which take
// arguments from the guest registers and stack and leave the result in v0. Registrations are used
// later by runRpc and deliverCommandFromEe, which place the EE's data in IOP RAM and run the
// registered guest function with the gp saved at registration. In the other direction setDma and
// sendCmd copy to the EE at once and draw their ids from one counter.
constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kGp = 28, kSp = 29;
// End of the 2 MB of IOP RAM, where runRpc cuts its copies off.
constexpr uint32_t kRam = 0x200000;
}  // namespace

IopSif::IopSif(IopHost& host, IopMemory& memory, IopKernel& kernel)
    : host_(host), memory_(memory), kernel_(kernel) {}

void IopSif::reset() {
    servers_.clear();
    commandHandlers_.clear();
    nextTransferId_ = 1;
    sifInitialised_ = false;
    commandBlock_ = 0;  // the heap it came from is emptied with the IOP memory
}

// Follows the MIPS calling convention: four arguments in a0 to a3, the rest on the stack above 16
// bytes reserved for those four. Index 4 is at sp + 16 and index 6 at sp + 24, so sp must still be
// the caller's.
uint32_t IopSif::argument(const IopCpuState& context, uint32_t index) const {
    if (index < 4) return context.r[kA0 + index];
    return memory_.read32(context.r[kSp] + 16 + 4 * (index - 4));
}

uint32_t IopSif::takeTransferId() {
    const uint32_t id = nextTransferId_;
    const uint32_t next = id + 1;
    // Ids stay positive as signed numbers: after 0x7FFFFFFF comes 1. Zero is left free to mean
    // failure in setDma and sendCmd.
    nextTransferId_ = static_cast<int32_t>(next) < 1 ? 1 : next;
    return id;
}

// Checks every descriptor before copying any, so a bad entry late in the list leaves EE memory
// unchanged. Only a host write that fails in the last pass can stop the transfer halfway.
uint32_t IopSif::setDma(uint32_t descriptors, uint32_t count) {
    if (count == 0 || count > 32 || descriptors == 0) return 0;
    // Read straight from IOP RAM, so field order and the 16-byte size must match the guest's
    // layout.
    struct Descriptor {
        uint32_t source, destination;
        int32_t size;
        uint32_t attributes;
    };
    std::vector<Descriptor> list(count);
    if (!iopAddressRangeValid(descriptors, uint64_t{count} * 16) ||
        !memory_.readBlock(descriptors, list.data(), uint64_t{count} * 16))
        return 0;
    uint32_t largest = 0;
    for (const Descriptor& d : list) {
        // Entries of zero or negative size are skipped, not refused; a list of nothing else still
        // gets an id.
        if (d.size <= 0) continue;
        const auto size = static_cast<uint32_t>(d.size);
        if (!iopAddressRangeValid(d.source, size) || !memory_.isWritten(d.source, size)) return 0;
        largest = std::max(largest, size);
    }
    std::vector<uint8_t> buffer(largest, 0);
    // A trial read that shows whether the destination is reachable; the bytes are discarded.
    for (const Descriptor& d : list)
        if (d.size > 0 && !host_.readGuest(d.destination, buffer.data(), static_cast<uint32_t>(d.size)))
            return 0;
    for (const Descriptor& d : list) {
        if (d.size <= 0) continue;
        const auto size = static_cast<uint32_t>(d.size);
        // Must follow the trial reads, which leave EE bytes in the shared buffer.
        memory_.readBlock(d.source, buffer.data(), size);
        if (!host_.writeGuest(d.destination, buffer.data(), size)) return 0;
    }
    return takeTransferId();
}

bool IopSif::handleSifman(uint16_t fn, IopCpuState& c) {
    uint32_t& v0 = c.r[kV0];
    switch (fn) {
    case 4:
    case 5: sifInitialised_ = true; v0 = 0; return true;
    case 7: v0 = setDma(c.r[kA0], c.r[kA1]); return true;
    // Copies are complete when setDma returns, so any id is answered with -1, nothing pending.
    case 8: v0 = 0xFFFFFFFFu; return true;
    case 29: v0 = sifInitialised_ ? 1 : 0; return true;
    default: v0 = 0; return true;
    }
}

uint32_t IopSif::sendCmd(const IopCpuState& c) {
    const uint32_t commandId = argument(c, 0), packet = argument(c, 1), size = argument(c, 2);
    const uint32_t extraSource = argument(c, 3), extraDestination = argument(c, 4);
    int32_t extraSize = static_cast<int32_t>(argument(c, 5));
    // The upper limit is the size of the local buffer. The lower one leaves room for the 12 header
    // bytes and the word after them, which is kept from the packet.
    if (packet == 0 || size < 16 || size > 112) return 0;
    if (!iopAddressRangeValid(packet, size) || !memory_.isWritten(packet, size)) return 0;
    uint8_t buffer[112]{};
    memory_.readBlock(packet, buffer, size);
    if (extraSize > 0) {
        const auto n = static_cast<uint32_t>(extraSize);
        if (extraSource == 0 || extraDestination == 0 || !iopAddressRangeValid(extraSource, n) ||
            !memory_.isWritten(extraSource, n))
            return 0;
        std::vector<uint8_t> extra(n);
        memory_.readBlock(extraSource, extra.data(), n);
        // The extra data goes out before the command, so the EE's handler finds it in place.
        if (!host_.writeGuest(extraDestination, extra.data(), n)) return 0;
    } else {
        // A negative size becomes 0 so that it cannot spill into the packed header word.
        extraSize = 0;
    }
    // The first word holds the packet size in its low 8 bits and the extra size above: 32 and 256
    // give 0x10020. The header goes into the local copy, leaving the module's packet as it was.
    const uint32_t header[3] = {size | (static_cast<uint32_t>(extraSize) << 8), extraDestination, commandId};
    std::memcpy(buffer, header, sizeof header);
    host_.sendSifCommandToEe(commandId, buffer, size);
    return takeTransferId();
}

bool IopSif::handleSifcmd(uint16_t fn, IopCpuState& c) {
    // Other numbers return false with v0 untouched; unlisted ones within the range answer 0.
    if (fn < 4 || fn > 29) return false;
    uint32_t& v0 = c.r[kV0];
    switch (fn) {
    case 10:  // sceSifAddCmdHandler
        // The gp is saved because the handler runs later, outside the registering module's
        // context. A second registration for the same command replaces the first.
        commandHandlers_[c.r[kA0]] = IopSifCommandHandler{c.r[kA1], c.r[kA2], c.r[kGp]};
        v0 = 0;
        return true;
    case 11: commandHandlers_.erase(c.r[kA0]); v0 = 0; return true;
    case 12:
    case 13: v0 = sendCmd(c); return true;
    case 15: {  // sceSifBindRpc to an EE server: marked bound, nothing sent
        const uint32_t client = c.r[kA0], sid = c.r[kA1];
        if (client != 0 && iopAddressRangeValid(client, 40) && memory_.isWritten(client, 40)) {
            // The marker is nonzero for any sid, even 0, because the top four bits are replaced by
            // 8.
            memory_.write32(client + 36, (sid & 0x0FFFFFFFu) | 0x80000000u);
            memory_.write32(client + 16, 0);
        }
        char line[96];
        std::snprintf(line, sizeof line, "[IOP] sceSifBindRpc to EE sid=0x%x (marked bound)", sid);
        host_.log(1, line);
        v0 = 0;
        return true;
    }
    case 16: {  // sceSifCallRpc to the EE: not carried out
        const uint32_t receive = argument(c, 5), receiveSize = argument(c, 6);
        // Clears the receive buffer so that the module reads zeros, not stale data, after a call
        // that reports success.
        if (receive != 0 && receiveSize >= 1 && receiveSize <= 65535 &&
            iopAddressRangeValid(receive, receiveSize) && memory_.isWritten(receive, receiveSize)) {
            const std::vector<uint8_t> zeros(receiveSize, 0);
            memory_.writeBlock(receive, zeros.data(), receiveSize);
        }
        if (loggedEeCalls_ < 16) {
            ++loggedEeCalls_;
            char line[112];
            std::snprintf(line, sizeof line, "[IOP] sceSifCallRpc to EE fno=0x%x mode=0x%x (not executed)",
                          c.r[kA1], c.r[kA2]);
            host_.log(1, line);
        }
        v0 = 0;
        return true;
    }
    case 17: {  // sceSifRegisterRpc
        const uint32_t record = c.r[kA0], sid = c.r[kA1];
        IopRpcServer server{sid,          record,       c.r[kA2],     c.r[kGp],
                            c.r[kA3],     argument(c, 4), argument(c, 5), argument(c, 6)};
        // Keyed by sid, so registering an id again replaces its server. The record's address is
        // kept too, since function 24 removes by it.
        servers_[sid] = server;
        if (record != 0) {
            memory_.write32(record + 32, sid);
            memory_.write32(record + 40, server.function);
            memory_.write32(record + 44, server.buffer);
        }
        v0 = record;
        return true;
    }
    case 19: v0 = c.r[kA0]; return true;
    // The thread can sleep because runRpc calls server functions directly and needs no guest loop
    // to serve them.
    case 22: kernel_.sleepCurrent(c); v0 = 0; return true;
    case 24:
        for (auto it = servers_.begin(); it != servers_.end(); ++it)
            if (it->second.serverData == c.r[kA0]) {
                servers_.erase(it);
                break;
            }
        v0 = 0;
        return true;
    default: v0 = 0; return true;
    }
}

bool IopSif::hasServer(uint32_t sid) const {
    const auto it = servers_.find(sid);
    return it != servers_.end() && it->second.function != 0;
}

// Takes a physical base. Function addresses are reduced to physical ones first, so a server
// registered through another address segment is found as well.
void IopSif::removeServersInRange(uint32_t base, uint32_t size) {
    for (auto it = servers_.begin(); it != servers_.end();) {
        const uint32_t p = iopPhysicalAddress(it->second.function);
        if (p >= base && uint64_t{p} < uint64_t{base} + size)
            it = servers_.erase(it);
        else
            ++it;
    }
}

IopRpcReply IopSif::runRpc(const IopRpcRequest& request, IopGuestExecutor& executor) {
    IopRpcReply reply;
    const auto it = servers_.find(request.sid);
    if (it == servers_.end() || it->second.function == 0) return reply;
    // A copy, because the guest function may register or remove servers while it runs and
    // invalidate the iterator.
    const IopRpcServer server = it->second;
    // The buffer address as registered serves both directions, reduced to its physical address.
    const uint32_t buffer = iopPhysicalAddress(server.buffer);
    if (request.sendSize != 0 && server.buffer != 0 && buffer < kRam) {
        // Stops at the end of RAM: a buffer at 0x1FFF00 with 0x200 bytes sent receives 0x100. The
        // server is still told the full size.
        const uint32_t n = std::min(kRam - buffer, request.sendSize);
        std::vector<uint8_t> data(n, 0);
        if (host_.readGuest(request.sendAddress, data.data(), n)) memory_.writeBlock(buffer, data.data(), n);
    }
    const uint32_t result =
        executor.call(server.function, request.function, server.buffer, request.sendSize, 0, server.gp);
    // The server returns the address of its answer; 0 falls back to its registered buffer.
    const uint32_t replyAddress = result != 0 ? result : server.buffer;
    if (request.receiveAddress != 0 && request.receiveSize != 0 && replyAddress != 0) {
        const uint32_t p = iopPhysicalAddress(replyAddress);
        if (p < kRam) {
            const uint32_t n = std::min(kRam - p, request.receiveSize);
            std::vector<uint8_t> data(n);
            memory_.readBlock(p, data.data(), n);
            host_.writeGuest(request.receiveAddress, data.data(), n);
            // Zeroes what RAM could not supply: with p at 0x1FFFF0 and 0x40 bytes wanted, 0x10 are
            // copied and 0x30 cleared.
            if (request.receiveSize > n) host_.zeroGuest(request.receiveAddress + n, request.receiveSize - n);
        }
    }
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    reply.noWaitSignal = 1;
    reply.doneSignal = 1;
    reply.servedByIop = 1;
    return reply;
}

bool IopSif::deliverCommandFromEe(uint32_t commandId, const uint8_t* packet, uint32_t size,
                                  IopGuestExecutor& executor) {
    const auto it = commandHandlers_.find(commandId);
    if (it == commandHandlers_.end() || it->second.function == 0 || !packet || size < 16 || size > 112)
        return false;
    // Allocated on the first command at the largest packet size and then reused, so each command
    // overwrites the one before. reset must forget it, or a later write would land in memory the
    // heap may have given away.
    if (commandBlock_ == 0) commandBlock_ = memory_.allocate(112, 16);
    if (commandBlock_ == 0) return false;
    memory_.writeBlock(commandBlock_, packet, size);
    const IopSifCommandHandler handler = it->second;
    executor.call(handler.function, commandBlock_, handler.data, 0, 0, handler.gp);
    return true;
}

// The longest piece takes 26 characters, so the 48-byte buffer does not cut it.
std::string IopSif::describeServers() const {
    std::string text = "rpc servers:";
    for (const auto& [sid, server] : servers_) {
        char piece[48];
        std::snprintf(piece, sizeof piece, " 0x%x(fn=0x%x)", sid, server.function);
        text += piece;
    }
    return text + "\n";
}

}  // namespace vexa::iop::detail
