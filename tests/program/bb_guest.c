/* A guest program for the black box's checks of the whole program: it shows a picture (display
   circuit 1 on a 640 x 448 frame filled by one sprite), writes 21 bytes into a card file that it
   leaves open, prints "bb_guest ready" and then waits on vblanks for ever, sending an empty DMA
   chain through the DMA library and storing a counter at guest address 0x300000 after each one,
   until the test ends the program. */
#include "guest.h"
#include "gs_regs.h"
#include "kernel.h"
#include "memcard.h"

int puts(const char *text);

#define HEARTBEAT ((volatile u32 *)0x00300000)

static const u64 packet[] __attribute__((aligned(16))) = {
    /* GIF tag: PACKED, NREG 1 (A+D), NLOOP 8, EOP */
    8 | 1ull << 15 | 1ull << 60, 0xE,
    AD(0x4C, 0 | 10ull << 16),             /* FRAME_1: FBP 0, FBW 10, PSMCT32 */
    AD(0x40, 639ull << 16 | 447ull << 48), /* SCISSOR_1 */
    AD(0x47, 1ull << 17),                  /* TEST_1: depth always */
    AD(0x4E, 1ull << 32),                  /* ZBUF_1: no depth writes */
    AD(0x00, 6),                           /* sprite */
    AD(0x01, 0x8040A0E0),
    AD(0x05, XY(0, 0)),
    AD(0x05, XY(640, 448)),
};

/* A chain of one end tag that moves nothing. */
static const u32 emptyChain[4] __attribute__((aligned(16))) = {7u << 28, 0, 0, 0};

/* Bound to the runtime's DMA library by name; the body never runs. */
__attribute__((weak)) int sceDmaSend(u32 channel, const void *tag)
{
    (void)channel;
    (void)tag;
    return 0;
}

static const char saveBytes[] = "twenty-one bytes here";

static s32 vblankSema;

static s32 onVblank(s32 cause)
{
    (void)cause;
    iSignalSema(vblankSema);
    return 0;
}

static s32 mcResult(void)
{
    s32 cmd = -1, res = -1;
    if (sceMcSync(0, &cmd, &res) != 1) return -100;
    return res;
}

int main(void)
{
    SemaParam sp;
    s32 fd;
    u32 i;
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

    sceMcInit();
    sceMcOpen(0, 0, "/OPEN.BIN", O_CREAT | O_TRUNC | O_WRONLY);
    fd = mcResult();
    if (fd > 0) {
        sceMcWrite(fd, saveBytes, 21);
        mcResult();
    }
    puts("bb_guest ready");

    for (i = 0;; ++i) {
        WaitSema(vblankSema);
        sceDmaSend(0x1000A000, emptyChain);
        *HEARTBEAT = i;
    }
    return 0;
}
