// What guest memory uses of the DMA, VIF and VU1 side: the pending transfer records, the VIF
// unit registers, the VIF worker's work items, and the operations that run transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PS2Memory;

// One DMA transfer waiting to run: either a normal transfer (madr, qwc, no bytes) or a chain
// whose bytes were gathered when it started (madr = qwc = 0).
struct PendingDmaTransfer {
    uint8_t scratchpad = 0;
    uint32_t madr = 0;
    uint32_t qwc = 0;
    std::vector<uint8_t> bytes;
};

// The registers of one VIF in hardware order, then the state of its command decoder. A VIF
// reset zeroes the whole record.
struct VifRegisters {
    uint32_t stat = 0, fbrst = 0, err = 0, mark = 0, cycle = 0, mode = 0, num = 0, mask = 0,
             code = 0, itops = 0, base = 0, ofst = 0, tops = 0, itop = 0, top = 0;
};
struct VifDecoderState {
    uint32_t row[4] = {};
    uint32_t col[4] = {};
    uint32_t dbf = 0;            // double-buffer flag of TOPS (VIF1_STAT bit 7)
    // A command whose data runs into the next packet: its code word, the bytes still owed
    // and the data gathered so far.
    uint32_t pendingCode = 0;
    uint32_t pendingBytes = 0;
    std::vector<uint8_t> staged;
};
struct VifUnit {
    VifRegisters regs;
    VifDecoderState decoder;
};
struct VifUnitState {
    VifUnit vif0;
    VifUnit vif1;
};

// Work handed to the VIF worker thread.
struct VifWorkItem {
    enum class Kind : uint8_t { Vif1Data, GifData, FrameMarker };
    Kind kind = Kind::Vif1Data;
    std::vector<uint8_t> bytes;
};

// DMA channel numbers of the completion list and D_STAT.
namespace dma_channel {
inline constexpr uint32_t kVif0 = 0, kVif1 = 1, kGif = 2, kSprFrom = 8, kSprTo = 9;
}

bool applyShadowFix(PS2Memory& memory, uint32_t channelBase, uint32_t chcr);
void queueDmaTransfer(PS2Memory& memory, uint32_t channelBase, uint32_t madr, uint32_t qwc);
void appendDmaTagPayload(PS2Memory& memory, std::vector<uint8_t>& buffer, uint32_t tagAddress);
void appendGuestQwords(PS2Memory& memory, std::vector<uint8_t>& buffer, uint32_t address,
                       uint32_t qwc);
void runPendingDmaTransfers(PS2Memory& memory);
void flushPath3Packets(PS2Memory& memory, bool flushCollector);
// GIF data from DMA as a PATH3 packet: held while PATH3 is masked, else sent and flushed.
void sendGifDmaData(PS2Memory& memory, std::vector<uint8_t> bytes);
void vif0ProcessCommands(PS2Memory& memory, const uint8_t* data, size_t size);
void vif1ProcessCommands(PS2Memory& memory, const uint8_t* data, size_t size);
// Append a finished channel to the memory object's completion list (under completedMutex).
void postDmaCompletion(PS2Memory& memory, uint32_t channel);
// Marks a channel done: its D_STAT status bit (bit 31 recomputed), STR cleared in CHCR, QWC 0,
// and the completion posted.
void setDmaChannelDone(PS2Memory& memory, uint32_t channel);
// Hands an item to the VIF worker, starting it once.
void queueToVifWorker(PS2Memory& memory, VifWorkItem item);
// Queues a frame marker: the worker runs the vsync hook when it reaches it.
void queueVifFrameMarker(PS2Memory& memory);
// Work runs on the worker thread unless GVR_VIFSINCRONO is set (read once).
bool vifWorkerEnabled();
void vifWorkerThread(PS2Memory* memory);
bool tryGifDmaImageFastPath(PS2Memory& memory, class GsState& gs, uint32_t tagAddress,
                            uint32_t chcr);
bool tryGifDmaPackedFastPath(PS2Memory& memory, class GsState& gs, uint32_t tagAddress,
                             uint32_t chcr);
