// The console's pad library answered from host input: the handlers of its 28 routines (and
// scePadReqIntToStr), the two emulated ports, the injected pad state that other parts force
// onto the reads, the read counters, and the copy of all pad state for the panel and black box.
//
// Pad status (32 bytes, written by scePadRead): byte 1 0x73 analog / 0x41 digital, bytes 2-3 the
// button word (little-endian, active low), 4-7 the sticks rx, ry, lx, ly (0x80 centre), 8-19 the
// pressures of right, left, up, down, triangle, circle, cross, square, L1, L2, R1, R2.
#pragma once

#include <atomic>
#include <cstdint>

struct R5900Context;
class PS2Runtime;

#define GVR_PAD_STUBS(X) \
    X(scePadInit) X(scePadInit2) X(scePadEnd) X(scePadPortOpen) X(scePadPortClose) X(scePadRead) \
    X(scePadGetState) X(scePadGetReqState) X(scePadSetReqState) X(scePadSetMainMode) \
    X(scePadSetButtonInfo) X(scePadEnterPressMode) X(scePadExitPressMode) X(scePadGetButtonMask) \
    X(scePadGetDmaStr) X(scePadInfoMode) X(scePadInfoAct) X(scePadInfoPressMode) \
    X(scePadGetFrameCount) X(scePadGetModVersion) X(scePadGetPortMax) X(scePadGetSlotMax) \
    X(scePadInfoComb) X(scePadSetActAlign) X(scePadSetActDirect) X(scePadSetVrefParam) \
    X(scePadSetWarningLevel) X(scePadStateIntToStr) X(scePadReqIntToStr)

namespace ps2_stubs {
#define GVR_DECLARE_PAD_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
GVR_PAD_STUBS(GVR_DECLARE_PAD_STUB)
#undef GVR_DECLARE_PAD_STUB
}  // namespace ps2_stubs

// Button bits of the pad's button word (a clear bit is a pressed button).
namespace pad_bits {
inline constexpr uint16_t kSelect = 0x0001, kL3 = 0x0002, kR3 = 0x0004, kStart = 0x0008;
inline constexpr uint16_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
inline constexpr uint16_t kL2 = 0x0100, kR2 = 0x0200, kL1 = 0x0400, kR1 = 0x0800;
inline constexpr uint16_t kTriangle = 0x1000, kCircle = 0x2000, kCross = 0x4000, kSquare = 0x8000;
}  // namespace pad_bits

inline constexpr uint32_t kPadStatusBytes = 32;

// Port-0 reads that got past the port test (the remote control's and the timing report's clock).
extern std::atomic<uint64_t> padReadCount;
// Steady-clock milliseconds of the last film skip, 0 until one; written by the film skips.
extern std::atomic<int64_t> lastFilmSkipMs;

// Forces buttons and sticks onto every pad read until cleared (left stick first).
void setInjectedPadState(uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void clearInjectedPadState();

struct PadPortSnapshot {
    uint8_t isOpen = 0, analogMode = 0, pressureMode = 0, lastFromInjected = 0, lastFromHost = 0, hasRead = 0;
    uint16_t buttonMask = 0xFFFF, lastButtons = 0xFFFF;
    uint32_t dmaAddress = 0, reqState = 0, readCount = 0, lastReadAddress = 0;
    uint8_t lastSticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t lastStatus[kPadStatusBytes] = {};
};

struct PadSnapshot {
    uint8_t injectedActive = 0;
    uint16_t injectedButtons = 0xFFFF;
    uint8_t injectedSticks[4] = {0x80, 0x80, 0x80, 0x80};  // rx, ry, lx, ly
    int32_t readLogCount = 0;
    PadPortSnapshot ports[2];
};

PadSnapshot snapshotPadState();

// The host side of a read, as PS2Runtime's pad backend: fills a 32-byte pad status from the
// keyboard, the mouse and gamepad 0 (the controller line when gamepad availability changes).
bool readHostPadStatus(uint32_t port, uint32_t slot, uint8_t* buffer, uint64_t size);

struct PadBackend {
    bool readHostPadStatus(uint32_t port, uint32_t slot, uint8_t* buffer, uint64_t size) const {
        return ::readHostPadStatus(port, slot, buffer, size);
    }
};
