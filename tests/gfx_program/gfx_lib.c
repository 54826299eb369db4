/* A guest program on the graphics libraries: it sets the video mode, builds a double buffer,
   draws two frames (a clear sprite each, sent by sceDmaSend) swapping the buffers and waiting
   for vsync, shows the second one, uploads a 64 x 64 texture into the shown frame with sceGsExecLoadImage, installs a
   vsync callback, and keeps the picture up for a while. */
#include "guest.h"

int puts(const char *s);
int sceGsResetGraph(int mode, int interlace, int video, int field);
int sceGsSwapDBuff(void *db, int field);
int sceGsSyncV(int mode);
int sceGsSyncVCallback(int (*callback)(int));
int sceGsExecLoadImage(void *packet, const void *pixels);
int sceGsSyncPath(int mode, int timeout);
int sceDmaSend(int channel, const void *tag);
int sceDmaSync(int channel, int mode);
/* Six-argument routines through the game's convention (fifth and sixth in t0 and t1). */
int gs_set_def_dbuff(void *db, int psm, int w, int h, int ztest, int zpsm);

#define AD(reg, value) (u64)(value), (u64)(reg)
#define XY(x, y) ((u64)(((x) + 1728) * 16) | (u64)(((y) + 1824) * 16) << 16)

static u64 dbuff[70] __attribute__((aligned(16)));
static u64 clearChain[12] __attribute__((aligned(16)));
static u64 loadPacket[8] __attribute__((aligned(16)));
static u32 texture[64 * 64] __attribute__((aligned(16)));
static volatile int vsyncCalls;

static int onVsync(int cause)
{
    (void)cause;
    ++vsyncCalls;
    return 0;
}

static void clearFrame(u32 colour)
{
    clearChain[0] = 0x70000000u | 5; /* end tag, five quadwords */
    clearChain[1] = 0;
    clearChain[2] = 4 | 1ull << 15 | 1ull << 60; /* PACKED A+D, NLOOP 4, EOP */
    clearChain[3] = 0xE;
    clearChain[4] = 6; clearChain[5] = 0x00; /* PRIM sprite */
    clearChain[6] = colour; clearChain[7] = 0x01;
    clearChain[8] = XY(0, 0); clearChain[9] = 0x05;
    clearChain[10] = XY(640, 448); clearChain[11] = 0x05;
    sceDmaSend(2, clearChain);
    sceDmaSync(2, 0);
}

int main(void)
{
    int field = 0, i, x, y;
    sceGsResetGraph(0, 0, 2, 1);
    gs_set_def_dbuff(dbuff, 0, 640, 448, 0, 0);
    sceGsSyncVCallback(onVsync);

    for (i = 0; i < 2; ++i) {
        field = sceGsSwapDBuff(dbuff, field);
        clearFrame(i == 0 ? 0x800000FFu : 0x80FF0000u);
        sceGsSyncV(0);
    }
    sceGsSwapDBuff(dbuff, field); /* shows the second frame: both buffers lie at page 0 */

    for (y = 0; y < 64; ++y)
        for (x = 0; x < 64; ++x) texture[y * 64 + x] = 0x80000000u | (u32)(x * 4) | (u32)(y * 4) << 8 | 0x400000u;
    loadPacket[2] = 10ull << 48;                     /* BITBLTBUF: DBP 0 (the shown frame), DBW 10, PSMCT32 */
    loadPacket[3] = 0x50;
    loadPacket[4] = 100ull << 32 | 120ull << 48;     /* TRXPOS: x 100, y 120 */
    loadPacket[5] = 0x51;
    loadPacket[6] = 64 | 64ull << 32;                /* TRXREG: 64 x 64 */
    loadPacket[7] = 0x52;
    sceGsExecLoadImage(loadPacket, texture);
    sceGsSyncPath(0, 0);

    for (i = 0; i < 60; ++i) sceGsSyncV(0);
    puts(vsyncCalls > 0 ? "vsync callback ran" : "vsync callback never ran");
    return 0;
}
