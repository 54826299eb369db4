// What guest memory uses of the DMA, VIF and VU1 side: the started transfer records, the VIF
// registers, and the operations that run transfers, feed the GIF paths and the VIF processors,
// and hand work to the VIF worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PS2Memory;
class GsState;

// One started VIF0, VIF1 or GIF transfer: a normal transfer (madr, qwc, no data) or a chain
// whose bytes were collected when it started (data non-empty; madr and qwc 0 and ignored).
// kind: the VIF worker's work kind, low byte 0 for VIF1 commands and 1 for PATH3 data, bit 8
// for a frame marker.
struct DmaTransfer {
    uint8_t scratchpad = 0;
    uint32_t madr = 0;
    uint32_t qwc = 0;
    std::vector<uint8_t> data;
    uint16_t kind = 0;
};
using PendingDmaTransfer = DmaTransfer;

inline constexpr uint16_t kVifWorkVif1 = 0, kVifWorkGif = 1, kVifWorkFrameMarker = 0x100;

// The registers of one VIF in hardware order. stat bit 6 MRK, bit 7 DBF, bit 11 INT.
struct VifRegisters {
    uint32_t stat = 0, fbrst = 0, err = 0, mark = 0, cycle = 0, mode = 0, num = 0, mask = 0,
             code = 0, itops = 0, base = 0, ofst = 0, tops = 0, itop = 0, top = 0;
    uint32_t row[4] = {};
    uint32_t col[4] = {};
};

// One VIF: its registers and the bytes of a command step whose code or data had not all
// arrived when its buffer ended (the step completes with the next bytes of the stream).
struct VifUnit {
    VifRegisters regs;
    std::vector<uint8_t> carry;
    uint32_t carryCycle = 0;  // CYCLE when the carried step began
};
struct VifUnitState {
    VifUnit vif0;
    VifUnit vif1;
};

// DMA channel numbers of the completion list and D_STAT.
namespace dma_channel {
inline constexpr uint32_t kVif0 = 0, kVif1 = 1, kGif = 2, kSprFrom = 8, kSprTo = 9;
}

// --- DMA channel transfers ---
void queueDmaTransfer(PS2Memory& memory, uint32_t channelBase, uint32_t madr, uint32_t qwc);
void appendDmaTagPayload(PS2Memory& memory, std::vector<uint8_t>& buffer, uint32_t tagAddress);
void appendGuestQwords(PS2Memory& memory, std::vector<uint8_t>& buffer, uint32_t address,
                       uint32_t qwc);
void runPendingDmaTransfers(PS2Memory& memory);
void setDmaStatusBit(PS2Memory& memory, uint32_t channel);
// STR cleared in that CHCR, the D_STAT bit, the channel appended to the completion list.
void setDmaChannelDone(PS2Memory& memory, uint32_t chcrAddress, uint32_t channel);
void postDmaCompletion(PS2Memory& memory, uint32_t channel);
// Completes a channel as a run does: D_STAT bit, completion list, STR cleared, QWC 0.
void completeDmaChannel(PS2Memory& memory, uint32_t channel);
inline void setDmaChannelDone(PS2Memory& memory, uint32_t channel) { completeDmaChannel(memory, channel); }
// Channel number of a CHCR address, or -1 when the address names no channel.
int dmaChannelOfChcr(uint32_t chcrAddress);

// --- scratchpad channels and modified-code marks ---
uint8_t applyShadowFix(PS2Memory& memory, uint32_t chcrAddress, uint32_t chcr);
bool hasModifiedCodeInRange(PS2Memory& memory, uint32_t address, uint32_t length);
void clearModifiedCodeRange(PS2Memory& memory, uint32_t address, uint32_t length);

// --- GIF paths ---
// While set on a thread, every PATH1 packet that thread submits is also copied into the list.
extern thread_local constinit std::vector<std::vector<uint8_t>>* path1Capture;
void submitGifPacket(PS2Memory& memory, uint8_t path, const uint8_t* data, uint32_t size,
                     uint8_t flush, uint8_t flag);
void flushPath3Packets(PS2Memory& memory, bool flushCollector);
void sendPath3Packet(PS2Memory& memory, const uint8_t* data, uint32_t size);
void sendGuestQwordsOnPath3(PS2Memory& memory, uint32_t physicalAddress, uint32_t qwc);
// The two GIF chain shapes that skip the pending lists and the packet parser: an image upload
// (cnt setup, cnt IMAGE tag, ref/refs/end data) and one end tag with a PACKED-only payload.
// True when the chain was transferred and the channel completed; false, with nothing changed,
// for any other chain (the caller then starts the channel the normal way).
bool tryGifDmaImageFastPath(PS2Memory& memory, GsState& gs, uint32_t tagAddress, uint32_t chcr);
bool tryGifDmaPackedFastPath(PS2Memory& memory, GsState& gs, uint32_t tagAddress, uint32_t chcr);

// One decoded DMA tag; tagHigh is bits 16-31 of its first word (the value CHCR TAG takes).
struct DmaTagFields {
    uint16_t qwc = 0;
    uint8_t id = 0;
    uint8_t irq = 0;
    uint32_t addr = 0;
    uint32_t tagHigh = 0;
};
// False when the address does not translate or fewer than 16 bytes of its area remain.
bool readDmaTag(PS2Memory& memory, uint32_t address, DmaTagFields& out);
// Host pointer to size bytes wholly inside one area (RAM or the scratchpad); false when the
// address does not translate, lies beyond the area, the bytes run past its end, or the area
// is not allocated.
bool guestRangePointer(PS2Memory& memory, uint32_t address, uint32_t size, const uint8_t*& out);
// The GIF tag and four A+D quadwords (BITBLTBUF, TRXPOS, TRXREG, TRXDIR) of an image upload's
// 80-byte setup block; false when the block is not of that shape (TRXDIR host to local, TRXREG
// with a non-zero width and height).
bool parseImageTransferSetup(const uint8_t* block, uint64_t values[4]);

// --- VIF command processors ---
void vif0Write(PS2Memory& memory, uint32_t address, uint32_t size);
void vif1Write(PS2Memory& memory, uint32_t address, uint32_t size);
void vif0ProcessCommands(PS2Memory& memory, const uint8_t* data, uint32_t size);
void vif1ProcessCommands(PS2Memory& memory, const uint8_t* data, uint32_t size);
// Quadwords that the last GIF packet of a buffer still lacks when it is an IMAGE packet cut
// short by the buffer's end; 0 otherwise.
uint32_t countMissingImageQwords(const uint8_t* data, uint32_t size);
// MPG writes performed (the timing report shows them per vblank).
extern uint64_t mpgUploadCount;

// --- VIF worker ---
// True when the worker took the list over (the caller discards it); false when the caller must
// run the transfers itself.
bool queueToVifWorker(PS2Memory& memory, std::vector<DmaTransfer>& transfers, uint8_t kind);
void vifWorkerThread(PS2Memory& memory);
void syncVifWorkerAtVBlank(PS2Memory& memory);
// Whole microseconds spent in pacing waits, the vblank hand-off's among them.
extern std::atomic<uint64_t> pacingWaitMicros;
// GVR_VIFSINCRONO, read once: set means everything runs on the game thread.
bool vifSynchronousMode();
inline bool vifWorkerEnabled() { return !vifSynchronousMode(); }
