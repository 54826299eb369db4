/* The GS privileged registers and the GIF DMA channel that the drawing test programs use, and
   the two packing helpers of their GIF packets (A+D words and sprite coordinates). */
#ifndef GVR_GUEST_GS_REGS_H
#define GVR_GUEST_GS_REGS_H

#define GS_PMODE ((volatile u32 *)0x12000000)
#define GS_SMODE2 ((volatile u32 *)0x12000020)
#define GS_DISPFB1 ((volatile u32 *)0x12000070)
#define GS_DISPLAY1 ((volatile u32 *)0x12000080)
#define D2_CHCR ((volatile u32 *)0x1000A000)
#define D2_MADR ((volatile u32 *)0x1000A010)
#define D2_QWC ((volatile u32 *)0x1000A020)

/* One A+D quadword: the value, then the register number. */
#define AD(reg, value) (u64)(value), (u64)(reg)
/* A vertex position in the GS's 12.4 fixed point. */
#define XY(x, y) ((u64)((x) * 16) | (u64)((y) * 16) << 16)

#endif
