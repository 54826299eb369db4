// The EE end of SIF remote procedure calls: the process-wide client state (bindings, servers
// registered on the EE, the scratch rings shared with the IOP host adapter, the event history),
// the guest block layouts, the RPC handlers and the call with its completion.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct R5900Context;
class PS2Runtime;

namespace sif_rpc {

// RpcClientBlock (40 bytes), word offsets in bytes.
namespace client_block {
inline constexpr uint32_t kSize = 40;
inline constexpr uint32_t kPacket = 0;
inline constexpr uint32_t kRpcId = 4;
inline constexpr uint32_t kSemaphore = 8;
inline constexpr uint32_t kMode = 12;
inline constexpr uint32_t kCommand = 16;
inline constexpr uint32_t kBuffer = 20;
inline constexpr uint32_t kCBuffer = 24;
inline constexpr uint32_t kEndFunction = 28;
inline constexpr uint32_t kEndParameter = 32;
inline constexpr uint32_t kServer = 36;
}  // namespace client_block

// RpcServerBlock (68 bytes).
namespace server_block {
inline constexpr uint32_t kSize = 68;
inline constexpr uint32_t kSid = 0;
inline constexpr uint32_t kFunction = 4;
inline constexpr uint32_t kBuffer = 8;
inline constexpr uint32_t kSendSize = 12;
inline constexpr uint32_t kCFunction = 16;
inline constexpr uint32_t kCBuffer = 20;
inline constexpr uint32_t kCSize = 24;
inline constexpr uint32_t kClient = 28;
inline constexpr uint32_t kPacket = 32;
inline constexpr uint32_t kRpcNumber = 36;
inline constexpr uint32_t kReceiveBuffer = 40;
inline constexpr uint32_t kReceiveSize = 44;
inline constexpr uint32_t kReceiveMode = 48;
inline constexpr uint32_t kRequestId = 52;
inline constexpr uint32_t kLink = 56;
inline constexpr uint32_t kNext = 60;
inline constexpr uint32_t kQueue = 64;
}  // namespace server_block

// RpcQueueBlock (24 bytes).
namespace queue_block {
inline constexpr uint32_t kSize = 24;
inline constexpr uint32_t kThreadId = 0;
inline constexpr uint32_t kActive = 4;
inline constexpr uint32_t kFirstServer = 8;
inline constexpr uint32_t kStart = 12;
inline constexpr uint32_t kEnd = 16;
inline constexpr uint32_t kNextQueue = 20;
}  // namespace queue_block

// The two guest scratch rings: 1,024 packet blocks of 64 bytes, 512 server blocks of 128 bytes.
inline constexpr uint32_t kPacketRingBase = 0x1F00000;
inline constexpr uint32_t kPacketBlockSize = 64;
inline constexpr uint32_t kPacketBlockCount = 1024;
inline constexpr uint32_t kServerRingBase = 0x1F10000;
inline constexpr uint32_t kServerBlockSize = 128;
inline constexpr uint32_t kServerBlockCount = 512;

// History flag bits.
namespace history_flag {
inline constexpr uint32_t kNoWait = 1u << 0;
inline constexpr uint32_t kHle = 1u << 1;
inline constexpr uint32_t kCallback = 1u << 2;
inline constexpr uint32_t kBadClient = 1u << 3;
inline constexpr uint32_t kServer = 1u << 4;
inline constexpr uint32_t kUnhandled = 1u << 6;
inline constexpr uint32_t kFallbackCopy = 1u << 7;
inline constexpr uint32_t kFallbackZero = 1u << 8;
}  // namespace history_flag

struct RpcClientState {
    bool busy = false;
    uint32_t lastRpc = 0;
    uint32_t sid = 0;
};

struct RpcServerEntry {
    uint32_t sid = 0;
    uint32_t block = 0;
    bool proxy = false;     // a block of the server ring made by binding for an IOP-side server
    uint32_t ringUse = 0;   // for a proxy: the serverIndex value its block was taken with
};

struct RpcHistoryEntry {
    uint64_t sequence = 0;
    const char* operation = "";
    uint32_t pc = 0;
    uint32_t ra = 0;
    int32_t threadId = 0;
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t client = 0;
    uint32_t server = 0;
    uint32_t sendBuffer = 0;
    uint32_t sendSize = 0;
    uint32_t receiveBuffer = 0;
    uint32_t receiveSize = 0;
    uint32_t resultPointer = 0;
    uint32_t mode = 0;
    uint32_t endFunction = 0;
    uint32_t endParameter = 0;
    uint32_t semaphore = 0;
    uint32_t flags = 0;
    uint32_t sendCaptured = 0;
    uint32_t receiveCaptured = 0;
    uint8_t sendBytes[16]{};
    uint8_t receiveBytes[16]{};
    int32_t result = 0;
};

inline constexpr size_t kHistorySize = 256;

struct SifRpcState {
    std::mutex mutex;  // the state lock
    bool initialized = false;
    std::unordered_map<uint32_t, RpcClientState> clients;
    std::unordered_map<uint32_t, RpcServerEntry> servers;
    uint32_t nextId = 1;
    uint32_t packetIndex = 0;
    uint32_t serverIndex = 0;
    uint32_t activeQueue = 0;
    std::array<RpcHistoryEntry, kHistorySize> history{};
    uint64_t historyCounter = 0;
};

SifRpcState& sifRpcState();

// Appends an entry under the state lock (sequence assigned here).
void appendRpcHistory(RpcHistoryEntry entry);

// Guest memory access for the SIF handlers: a block is addressable when all its bytes lie in
// one window (main RAM or the scratchpad) by the guest-pointer rule.
bool guestAddressable(uint8_t* rdram, uint32_t address, uint32_t size);
bool readGuestWord(uint8_t* rdram, uint32_t address, uint32_t& value);
uint32_t guestWordOrZero(uint8_t* rdram, uint32_t address);
bool writeGuestWord(uint8_t* rdram, uint32_t address, uint32_t value);
// The low 32 bits of a register; v0 written sign-extended with the upper half zero.
uint32_t argument(const R5900Context* ctx, int r);
void setResult(R5900Context* ctx, int32_t value);

// A zeroed block of a scratch ring: kind 1 the next 64-byte packet block, any other kind the
// next 128-byte server block; 0 when guest RAM is missing. For the IOP host adapter and binding.
uint32_t allocScratchBlock(uint8_t* rdram, uint32_t kind);

// Bounded byte-wise copy between guest addresses, at most 1 MiB, stopping at the first byte
// whose source or destination does not translate.
void clampSifRpcCopy(uint8_t* rdram, uint32_t destination, uint32_t source, uint64_t size);

}  // namespace sif_rpc

namespace ps2_syscalls {
void SifInitRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCheckStatRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifSetRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetPacket(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The call; the thread continues after it only when the whole call, end function included, is done.
void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_syscalls
