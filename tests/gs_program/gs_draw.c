/* A guest program that draws: it sets up display circuit 1 on a 640 x 448 PSMCT32 frame, sends
   one GIF packet by DMA (a clear, three sprites and a Gouraud triangle), then waits 90 vblanks
   and ends. */
#include "guest.h"
#include "gs_regs.h"
#include "kernel.h"

static const u64 packet[] __attribute__((aligned(16))) = {
    /* GIF tag: PACKED, NREG 1 (A+D), NLOOP 24, EOP */
    24 | 1ull << 15 | 1ull << 60, 0xE,
    AD(0x4C, 0 | 10ull << 16),                          /* FRAME_1: FBP 0, FBW 10, PSMCT32 */
    AD(0x40, 639ull << 16 | 447ull << 48),              /* SCISSOR_1 */
    AD(0x47, 1ull << 17),                               /* TEST_1: depth always */
    AD(0x4E, 1ull << 32),                               /* ZBUF_1: no depth writes */
    AD(0x00, 6),                                        /* sprite */
    AD(0x01, 0x80202020),
    AD(0x05, XY(0, 0)),
    AD(0x05, XY(640, 448)),
    AD(0x01, 0x800000FF),
    AD(0x05, XY(40, 40)),
    AD(0x05, XY(200, 120)),
    AD(0x01, 0x8000FF00),
    AD(0x05, XY(240, 60)),
    AD(0x05, XY(400, 300)),
    AD(0x01, 0x80FF0000),
    AD(0x05, XY(420, 200)),
    AD(0x05, XY(620, 440)),
    AD(0x00, 3 | 1 << 3),                               /* Gouraud triangle */
    AD(0x01, 0x80FFFF00),
    AD(0x05, XY(60, 400)),
    AD(0x01, 0x8000FFFF),
    AD(0x05, XY(300, 260)),
    AD(0x01, 0x80FF00FF),
    AD(0x05, XY(200, 440)),
};

static s32 vblankSema;

static s32 onVblank(s32 cause)
{
    (void)cause;
    iSignalSema(vblankSema);
    return 0;
}

int main(void)
{
    SemaParam sp;
    int i;
    sp.count = 0;
    sp.maxCount = 1;
    sp.initCount = 0;
    sp.waitThreads = 0;
    sp.attr = 0;
    sp.option = 0;
    vblankSema = CreateSema(&sp);
    AddIntcHandler(INTC_VBLANK_START, onVblank, 0);
    EnableIntc(INTC_VBLANK_START);

    gsShowFrame640x448();
    gifSendNormal(packet, sizeof packet);

    for (i = 0; i < 90; ++i) WaitSema(vblankSema);
    return 0;
}
