/* The demo's GS and DMA layer: see gs_direct.h. */
#include "gs_direct.h"

#define REG(a) (*(volatile u32 *)(a))
#define CHCR 0x00
#define MADR 0x10
#define QWC 0x20
#define TADR 0x30
#define CHCR_STR 0x100u

#define GS_PMODE 0x12000000u
#define GS_SMODE2 0x12000020u
#define GS_DISPFB1 0x12000070u
#define GS_DISPLAY1 0x12000080u

static void waitChannel(u32 channel)
{
    /* Bounded, so a channel that never ends cannot hang the demo. */
    u32 n;
    for (n = 0; n < 10000000u && (REG(channel + CHCR) & CHCR_STR); ++n) {
    }
}

void dmaSendNormal(u32 channel, const void *data, u32 qwc)
{
    waitChannel(channel);
    REG(channel + MADR) = (u32)data;
    REG(channel + QWC) = qwc;
    REG(channel + CHCR) = CHCR_STR | 1u; /* from memory, normal mode */
    waitChannel(channel);
}

void dmaSendChain(u32 channel, const void *tags)
{
    waitChannel(channel);
    REG(channel + QWC) = 0;
    REG(channel + TADR) = (u32)tags;
    REG(channel + CHCR) = CHCR_STR | 1u << 2 | 1u; /* from memory, source chain */
    waitChannel(channel);
}

void gsSetDisplay(u32 width, u32 height, u32 fbp)
{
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
