/* The demo's GS and DMA layer: see gs_direct.h. The sends and the video mode go through the DMA
   and graphics libraries; the display registers are written directly. */
#include "gs_direct.h"

#define REG(a) (*(volatile u32 *)(a))

#define GS_PMODE 0x12000000u
#define GS_SMODE2 0x12000020u
#define GS_DISPFB1 0x12000070u
#define GS_DISPLAY1 0x12000080u

int sceDmaSend(u32 channel, const void *tag);
int sceDmaSendN(u32 channel, const void *data, int bytes);
int sceDmaSync(u32 channel, int mode);
int sceGsResetGraph(int mode, int interlace, int video, int field);

void dmaSendNormal(u32 channel, const void *data, u32 qwc)
{
    sceDmaSendN(channel, data, (int)(qwc * 16)); /* the library takes the size in bytes */
    sceDmaSync(channel, 0);
}

void dmaSendChain(u32 channel, const void *tags)
{
    sceDmaSend(channel, tags);
    sceDmaSync(channel, 0);
}

void gsSetDisplay(u32 width, u32 height, u32 fbp)
{
    sceGsResetGraph(0, 0, 2, 1); /* NTSC, not interlaced, frame mode */
    REG(GS_PMODE) = 1 | 1 << 5 | 0xFF << 8; /* circuit 1, fixed alpha 0xFF */
    REG(GS_SMODE2) = 0;
    gsShowFrame(width, fbp);
    REG(GS_DISPLAY1) = 0;
    REG(GS_DISPLAY1 + 4) = (width * 4 - 1) | (height - 1) << 12; /* DW with MAGH 3, DH */
    REG(GS_DISPLAY1) = 3 << 23;
}

void gsShowFrame(u32 width, u32 fbp)
{
    REG(GS_DISPFB1 + 4) = 0;
    REG(GS_DISPFB1) = fbp | (width / 64) << 9; /* PSMCT32 */
}
