/* The demo's own layer over the GS and the DMA controller: the video mode set by the graphics
   library and display circuit 1 programmed through the privileged registers, DMA sends through
   the DMA library that wait for their channel, and the GS register numbers and field values the
   demo's packets use. */
#ifndef GVR_DEMO_GS_DIRECT_H
#define GVR_DEMO_GS_DIRECT_H

#include "guest.h"

#define DMA_VIF1 0x10009000u
#define DMA_GIF 0x1000A000u

/* Sends qwc quadwords at data in normal mode and waits until the channel has finished. */
void dmaSendNormal(u32 channel, const void *data, u32 qwc);
/* Starts a source chain at its first tag and waits until the channel has finished. */
void dmaSendChain(u32 channel, const void *tags);

/* Display circuit 1 shows the width x height PSMCT32 frame buffer at fbp (8 KB pages). */
void gsSetDisplay(u32 width, u32 height, u32 fbp);
/* Shows another frame buffer of the same size (the swap of double buffering). */
void gsShowFrame(u32 width, u32 fbp);

#define GS_PRIM 0x00
#define GS_RGBAQ 0x01
#define GS_UV 0x03
#define GS_XYZ2 0x05
#define GS_TEX0_1 0x06
#define GS_CLAMP_1 0x08
#define GS_TEX1_1 0x14
#define GS_XYOFFSET_1 0x18
#define GS_PRMODECONT 0x1A
#define GS_SCISSOR_1 0x40
#define GS_ALPHA_1 0x42
#define GS_DTHE 0x45
#define GS_COLCLAMP 0x46
#define GS_TEST_1 0x47
#define GS_FRAME_1 0x4C
#define GS_ZBUF_1 0x4E
#define GS_BITBLTBUF 0x50
#define GS_TRXPOS 0x51
#define GS_TRXREG 0x52
#define GS_TRXDIR 0x53

#define GS_PRIM_TRI 3
#define GS_PRIM_SPRITE 6
#define GS_PRIM_IIP (1 << 3)
#define GS_PRIM_TME (1 << 4)
#define GS_PRIM_ABE (1 << 6)
#define GS_PRIM_FST (1 << 8)

#define GS_PSMCT32 0x00
#define GS_PSMT4 0x14
#define GS_PSMZ24 0x01

#endif
