// What the graphics-library handlers (DMA, GS, GIF and VIF1 packets, IPU, font) share: whole-record
// access to guest memory, the argument fetch of the game's calling convention, the video
// settings, the display registers, GIF DMA sends and the packet-builder helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "stubs/stub_convention.h"
#include "vu/vif_bytes.h"

class PS2Memory;
class PS2Runtime;

namespace ps2_stubs::gfx {

// --- whole records in guest memory ---

// A record of size bytes at a guest address: the host bytes when the whole record lies inside
// the address's window (guest-pointer rule), else null. A record that would run past the end
// of RAM or of the scratchpad, or an address without a pointer, gives null.
inline uint8_t* guestRecord(uint8_t* rdram, uint32_t address, uint32_t size) {
    const GuestPointer p = guestPointer(rdram, address);
    return p && p.window >= size ? p.host : nullptr;
}
inline bool readRecord(uint8_t* rdram, uint32_t address, void* out, uint32_t size) {
    const uint8_t* p = guestRecord(rdram, address, size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}
inline bool writeRecord(uint8_t* rdram, uint32_t address, const void* in, uint32_t size) {
    uint8_t* p = guestRecord(rdram, address, size);
    if (!p) return false;
    std::memcpy(p, in, size);
    return true;
}
using vif_detail::load16;
using vif_detail::load32;
using vif_detail::load64;
using vif_detail::store32;
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
// One register pair of a GIF A+D list: the value, then the register address.
inline void storePair(uint8_t* p, uint64_t value, uint64_t address) {
    store64(p, value);
    store64(p + 8, address);
}

// --- arguments ---

// The game's code passes the fifth to eighth integer arguments in t0-t3 (zero is a value like
// any other) and the ninth and later in 64-bit slots from sp upwards.
inline uint64_t argU64(const R5900Context* ctx, int r) { return ctx->gpr[r].d[0]; }
// The 32-bit word at sp + offset; 0 when it has no pointer.
uint32_t stackWord(uint8_t* rdram, const R5900Context* ctx, uint32_t offset);
// The fifth and sixth integer arguments (t0, t1).
struct ArgPair {
    uint32_t first = 0, second = 0;
};
ArgPair readExtraArgPair(uint8_t* rdram, const R5900Context* ctx);

// --- video settings (set by sceGsResetGraph) and the GParam block at 0x70000100 ---

struct VideoSettings {
    uint8_t interlace = 1, mode = 2, field = 1, constant = 3;
};
VideoSettings& videoSettings();
inline constexpr uint32_t kGParamAddress = 0x70000100;
// Writes the GParam word from the video settings; false without a scratchpad.
bool writeGParam();
// The GParam block as the guest left it: (interlace, field/frame); false without a scratchpad.
bool readGParam(uint8_t& interlace, uint8_t& field);

// --- GS privileged registers ---

// PMODE, SMODE2, DISPFB1/2, DISPLAY1/2 and BGCOLOR from a 40-byte display environment.
void putDisplayEnvironment(PS2Memory& memory, const uint8_t* record);

// --- sends on the GIF channel ---

// Sends qwc quadwords at a guest address as normal-mode GIF DMA transfers of at most 0xFFFF
// quadwords each (QWC is a 16-bit register), runs them and waits until the VIF worker has
// taken in what it was handed.
void sendGifNormal(PS2Memory& memory, uint32_t address, uint32_t qwc);
// The largest NLOOP of one GIF tag (15 bits).
inline constexpr uint32_t kMaxNloop = 0x7FFF;
// Appends IMAGE GIF tags and data: qwc quadwords from data in pieces of at most kMaxNloop, the
// last one with EOP.
void appendImageChunks(std::vector<uint8_t>& packet, const uint8_t* data, uint32_t qwc);

// --- GIF and VIF1 packet-builder helpers (records and buffers in guest memory) ---

bool pkReadWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value);
void pkWriteBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* source, uint32_t count);
inline void pkWriteWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t value) {
    pkWriteBytes(rdram, runtime, address, &value, 4);
}
inline void pkWrite64(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint64_t value) {
    pkWriteBytes(rdram, runtime, address, &value, 8);
}
// Pads current to a quadword with zero words and closes the open DMA tag; answers the aligned
// current pointer (0 when the record cannot be read).
uint32_t pkCloseDmaTag(uint8_t* rdram, uint32_t record, PS2Runtime* runtime);
void pkCloseGifTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, uint32_t gifTagField);
// The Reserve and Terminate routines of both packet libraries (the record's first words agree).
void pkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void pkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs::gfx
