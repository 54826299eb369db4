/* The demo's layer over the DMA and graphics libraries: the double-buffer record the graphics
   library fills and swaps, DMA sends that wait for their channel, and the GS register numbers
   and field values of the demo's own packets. */
#ifndef GVR_DEMO_GRAPHICS_H
#define GVR_DEMO_GRAPHICS_H

#include "guest.h"

#define DMA_VIF1 0x10009000u
#define DMA_GIF 0x1000A000u

/* Sends qwc quadwords at data in normal mode and waits until the channel has finished. */
void dmaSendNormal(u32 channel, const void *data, u32 qwc);
/* Starts a source chain at its first tag and waits until the channel has finished. */
void dmaSendChain(u32 channel, const void *tags);

/* The graphics library's records: a display environment (PMODE, SMODE2, DISPFB, DISPLAY,
   BGCOLOR) and the double buffer with two frame buffers (sceGsSetDefDBuffDc): two display
   environments and, per buffer, a GIF tag, the eight A+D pairs of the context-1 and of the
   context-2 drawing environment and a clear block. Buffer 1 is drawn in its own frame buffer
   while buffer 0's is shown, and the other way round. */
typedef struct {
    u64 pmode, smode2, dispfb, display, bgcolor;
} GsDispEnv;
typedef struct {
    GsDispEnv disp[2];
    u64 giftag0[2], draw0[16], draw0c2[16], clear0[12];
    u64 giftag1[2], draw1[16], draw1c2[16], clear1[12];
} GsDBuff __attribute__((aligned(16)));

int sceGsResetGraph(int mode, int interlace, int video, int field);
int sceGsPutDispEnv(const GsDispEnv *env);
/* Sends the drawing environment whose GIF tag is at packet. */
int sceGsPutDrawEnv(const u64 *packet);
/* Shows buffer field's display environment and draws with its drawing environment; answers
   the buffer to pass next. */
int sceGsSwapDBuffDc(GsDBuff *db, int field);
int sceGsSyncV(int mode);
/* sceGsSetDefDBuffDc(db, psm, width, height, ztest, zpsm, clear), its last three arguments
   passed in registers as the library takes them. */
int demo_set_def_dbuff(GsDBuff *db, int psm, int width, int height, int ztest, int zpsm, int clear);

#define GS_PRIM 0x00
#define GS_RGBAQ 0x01
#define GS_UV 0x03
#define GS_XYZ2 0x05
#define GS_TEX0_1 0x06
#define GS_CLAMP_1 0x08
#define GS_TEX1_1 0x14
#define GS_ALPHA_1 0x42
#define GS_TEST_1 0x47
#define GS_BITBLTBUF 0x50
#define GS_TRXPOS 0x51
#define GS_TRXREG 0x52
#define GS_TRXDIR 0x53
#define GS_FINISH 0x61

/* The GS's CSR: FINISH (bit 1) is set once everything sent before a FINISH write is drawn;
   writing it as 1 clears it. */
#define GS_CSR (*(volatile u32 *)0x12001000)
#define GS_CSR_FINISH 2u

#define GS_PRIM_TRI 3
#define GS_PRIM_SPRITE 6
#define GS_PRIM_IIP (1 << 3)
#define GS_PRIM_TME (1 << 4)
#define GS_PRIM_ABE (1 << 6)
#define GS_PRIM_FST (1 << 8)

#define GS_PSMCT32 0x00
#define GS_PSMT4 0x14
#define GS_PSMZ24 0x31

/* The z test of a drawing environment: always passes, or nearer (larger Z) or equal. */
#define GS_ZALWAYS 1
#define GS_ZGEQUAL 2

#endif
