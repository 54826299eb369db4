// sceSdRemote and its state: a voice transfer reports itself done at once; a block transfer's
// position moves on by 1024 bytes at every status query, wrapping within its buffer.
#include "kernel/sound_remote.h"

#include <cstring>
#include <mutex>

#include "kernel/sif_rpc.h"
#include "runtime/r5900_context.h"

namespace {

namespace sd_command {
inline constexpr uint32_t kVoiceTransfer = 0x80D0;
inline constexpr uint32_t kBlockTransfer = 0x80E0;
inline constexpr uint32_t kVoiceTransferStatus = 0x80F0;
inline constexpr uint32_t kBlockTransferStatus = 0x8100;
}  // namespace sd_command

constexpr uint32_t kAddressMask = 0xFFFFFF;
constexpr uint32_t kStatusStep = 1024;
constexpr uint32_t kSecondHalf = 1u << 24;
constexpr uint32_t kModeStop = 2;
constexpr uint32_t kModeLoop = 1u << 4;
constexpr uint32_t kModeNoResult = 1u << 3;

struct SdRemoteBlockTransfer {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t position = 0;
    uint8_t active = 0;
    uint8_t loop = 0;
};

// Both channels start with voiceDone at 1, so a status query made before any voice transfer
// already reads as done; no command here sets it to 0.
struct SdRemoteState {
    uint8_t voiceDone[2] = {1, 1};
    SdRemoteBlockTransfer block[2];
};

// Guards sdRemote. It is not recursive, so resetSdRemoteState, which takes it itself, must not be
// called while it is held.
std::mutex sdRemoteMutex;
SdRemoteState sdRemote;

uint32_t statusWord(const SdRemoteBlockTransfer& t) {
    // The address keeps 24 bits, which leaves bit 24 free for the half flag: a looping transfer
    // with start 0x100000, size 0x2000 and position 0x1000 gives 0x1101000. At position 0xFFF the
    // flag is still clear.
    uint32_t word = (t.start + t.position) & kAddressMask;
    if (t.loop && t.size / 2 != 0 && t.position > t.size / 2 - 1) word |= kSecondHalf;
    return word;
}

// A further argument: the register, or when it is 0 the caller's stack word (RAM, wrapping).
uint32_t furtherArgument(const uint8_t* rdram, const R5900Context* ctx, int r, uint32_t stackOffset) {
    const uint32_t value = ctx->gpr[r].w[0];
    if (value != 0 || !rdram) return value;
    const uint32_t address = ctx->gpr[reg::sp].w[0] + stackOffset;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word |= uint32_t{rdram[(address + i) & 0x1FFFFFFu]} << (8 * i);
    return word;
}

}  // namespace

void resetSdRemoteState() {
    std::lock_guard lock(sdRemoteMutex);
    sdRemote = SdRemoteState{};
}

namespace ps2_stubs {

void sceSdRemote(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t command = ctx->gpr[reg::a1].w[0];
    // The mask keeps the index inside the two-entry arrays whatever a2 holds.
    const uint32_t channel = ctx->gpr[reg::a2].w[0] & 1u;
    const uint32_t mode = ctx->gpr[reg::a3].w[0];
    const uint32_t x = furtherArgument(rdram, ctx, reg::t0, 16);
    const uint32_t y = furtherArgument(rdram, ctx, reg::t1, 20);
    const uint32_t z = furtherArgument(rdram, ctx, reg::t2, 24);

    std::lock_guard lock(sdRemoteMutex);
    SdRemoteBlockTransfer& transfer = sdRemote.block[channel];
    int32_t result = 0;
    switch (command) {
    case sd_command::kVoiceTransfer:
        sdRemote.voiceDone[channel] = 1;
        result = (mode & kModeNoResult) ? 0 : static_cast<int32_t>(z);
        break;
    case sd_command::kBlockTransfer:
        if ((mode & 3u) == kModeStop) {
            // Read before the clearing below, so that a stop answers where the transfer stood; a
            // status query after it gives 0.
            result = static_cast<int32_t>(statusWord(transfer));
            transfer = SdRemoteBlockTransfer{};
        } else if (x == 0 || y == 0) {
            // A refused start changes nothing: a transfer already active on the channel goes on as
            // it was.
            result = -1;
        } else {
            transfer.start = x & kAddressMask;
            transfer.size = y;
            // z may name a first position inside the buffer: x 0x200000, y 0x1000 and z 0x200800
            // start at 0x800. With z 0x1FF000 the masked difference is 0xFFF000, beyond the size,
            // and the position falls back to 0.
            const uint32_t w = z != 0 ? z : x;
            transfer.position = (w - x) & kAddressMask;
            if (transfer.position >= transfer.size) transfer.position = 0;
            transfer.loop = (mode & kModeLoop) ? 1 : 0;
            transfer.active = 1;
        }
        break;
    case sd_command::kVoiceTransferStatus:
        result = sdRemote.voiceDone[channel];
        break;
    case sd_command::kBlockTransferStatus:
        // Moves first and reports afterwards: with size 3000, queries from position 0 reach 1024,
        // 2048 and then 72. The size test keeps the remainder from dividing by 0.
        if (transfer.active && transfer.size != 0) transfer.position = (transfer.position + kStatusStep) % transfer.size;
        result = static_cast<int32_t>(statusWord(transfer));
        break;
    default:
        break;
    }
    sif_rpc::setResult(ctx, result);
}

void sceSdRemoteInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetSdRemoteState();
    sif_rpc::setResult(ctx, 0);
}

void sceSSyn_SetOutputMode(uint8_t*, R5900Context* ctx, PS2Runtime*) { sif_rpc::setResult(ctx, 0); }

}  // namespace ps2_stubs
