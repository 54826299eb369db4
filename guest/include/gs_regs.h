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

/* Shows display circuit 1 on a 640 x 448 PSMCT32 frame at FBP 0 (ALP 0xFF, MAGH 3). */
static inline void gsShowFrame640x448(void)
{
    GS_PMODE[0] = 1 | 0xFF << 8 | 1 << 5; /* circuit 1, ALP 0xFF */
    GS_SMODE2[0] = 0;
    GS_DISPFB1[0] = 0 | 10 << 9; /* FBP 0, FBW 10, PSMCT32 */
    GS_DISPFB1[1] = 0;
    GS_DISPLAY1[0] = 0;
    GS_DISPLAY1[1] = 2559 | 447 << 12; /* DW 2559 with MAGH 3: 640 wide; DH 447 */
    GS_DISPLAY1[0] = 3 << 23;
}

/* Sends a GIF packet of whole quadwords on the GIF channel in normal mode. */
static inline void gifSendNormal(const void *packet, u32 bytes)
{
    *D2_MADR = (u32)packet;
    *D2_QWC = bytes / 16;
    *D2_CHCR = 0x101;
}

#endif
