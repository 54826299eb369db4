// Addresses and bits of the EE's memory-mapped registers that guest memory gives behaviour to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace io_reg {
// EE timers: timer i's block starts at kTimerBase + i * kTimerStride.
inline constexpr uint32_t kTimerBase = 0x10000000;
inline constexpr uint32_t kTimerStride = 0x800;
inline constexpr uint32_t kTimerCount = 0x00, kTimerMode = 0x10, kTimerComp = 0x20, kTimerHold = 0x30;

inline constexpr uint32_t kIpuCmd = 0x10002000;
inline constexpr uint32_t kIpuCtrl = 0x10002010;
inline constexpr uint32_t kIpuBp = 0x10002020;
inline constexpr uint32_t kIpuTop = 0x10002030;
inline constexpr uint32_t kIpuCtrlBusy = 1u << 31;
inline constexpr uint32_t kIpuCtrlRst = 1u << 30;

inline constexpr uint32_t kGifCtrl = 0x10003000;
inline constexpr uint32_t kGifMode = 0x10003010;
inline constexpr uint32_t kGifStat = 0x10003020;
inline constexpr uint32_t kGifStatFqcMask = 0x1Fu << 24;  // GIF FIFO count, bits 24-28

inline constexpr uint32_t kVif0RegsBase = 0x10003800;
inline constexpr uint32_t kVif1RegsBase = 0x10003C00;
inline constexpr uint32_t kVif1Fbrst = 0x10003C10;
inline constexpr uint32_t kVif0Fifo = 0x10004000;
inline constexpr uint32_t kVif1Fifo = 0x10005000;

// DMA channel bases and the registers of a channel block (offsets).
inline constexpr uint32_t kDmaVif0 = 0x10008000;
inline constexpr uint32_t kDmaVif1 = 0x10009000;
inline constexpr uint32_t kDmaGif = 0x1000A000;
inline constexpr uint32_t kDmaSprFrom = 0x1000D000;
inline constexpr uint32_t kDmaSprTo = 0x1000D400;
inline constexpr uint32_t kChcr = 0x00, kMadr = 0x10, kQwc = 0x20, kTadr = 0x30;
inline constexpr uint32_t kAsr0 = 0x40, kAsr1 = 0x50, kSadr = 0x80;

inline constexpr uint32_t kDCtrl = 0x1000E000;
inline constexpr uint32_t kDStat = 0x1000E010;
inline constexpr uint32_t kDSqwc = 0x1000E030;
inline constexpr uint32_t kDCtrlDmae = 1u << 0;
inline constexpr uint32_t kDStatStatusMask = 0x3FF;       // bits 0-9
inline constexpr uint32_t kDStatMaskShift = 16;           // mask bits 16-25
inline constexpr uint32_t kDStatMaskMask = 0x3FFu << 16;
inline constexpr uint32_t kDStatIrq = 1u << 31;

inline constexpr uint32_t kIntcStat = 0x1000F000;
inline constexpr uint32_t kIntcMask = 0x1000F010;
}  // namespace io_reg

// CHCR fields.
namespace dma_chcr {
inline constexpr uint32_t kModShift = 2, kModMask = 0x3u << 2;
inline constexpr uint32_t kAspShift = 4, kAspMask = 0x3u << 4;
inline constexpr uint32_t kTte = 1u << 6;
inline constexpr uint32_t kTie = 1u << 7;
inline constexpr uint32_t kStr = 1u << 8;
inline constexpr uint32_t kTagShift = 16;
}  // namespace dma_chcr

// GS privileged registers (the 0x12000000 window).
namespace gs_reg {
inline constexpr uint32_t kWindowBase = 0x12000000;
inline constexpr uint32_t kWindowMask = 0xFFFFE000;
inline constexpr uint32_t kCsr = 0x12001000;
inline constexpr uint64_t kCsrSignal = 1u << 0;
inline constexpr uint64_t kCsrFinish = 1u << 1;
inline constexpr uint64_t kCsrField = 1u << 13;
}  // namespace gs_reg

// Lowercase hexadecimal without leading zeros, as the memory messages print addresses.
inline std::string hexText(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}
