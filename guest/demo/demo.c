/* gvr's demo guest program: a spinning, textured, Gouraud-shaded, depth-tested cube drawn the
   console's way. Each frame the EE sends the GS a GIF packet (frame buffer, clear) by DMA, then a
   VIF1 DMA chain that unpacks the frame's matrix and the cube's vertices into VU1 data memory and
   starts our microprogram, which transforms the vertices and kicks them to the GS; an
   alpha-blended overlay (a panel, the frame number in a small font, the texture with its CLUT)
   follows by GIF DMA. The texture and the model come from the disc, a save on the memory card
   counts the runs. The video mode and the double buffers are the graphics library's
   (sceGsResetGraph, sceGsSetDefDBuffDc, sceGsPutDispEnv and sceGsPutDrawEnv, sceGsSwapDBuffDc), and
   each frame is paced by sceGsSyncV; a vblank handler counts the vblanks that the frame rate is
   measured in. The first argument is the number of frames to run, 0 for as many as the window
   stays open. */
#include "guest.h"
#include "graphics.h"
#include "kernel.h"
#include "demo_io.h"

int sprintf(char *buf, const char *fmt, ...);
int puts(const char *text);

#define DEFAULT_FRAMES 240
#define MAX_FRAMES 99999999u
/* Without a frame count the rate is reported, and the save written, this often. */
#define REPORT_FRAMES 600
#define HOLD_VBLANKS 90

#define WIDTH 640
#define HEIGHT 448
/* The library puts the two frame buffers at pages 0 and 140 and the z-buffer at page 280. */
#define TEX_TBP 13440
#define TEX_CBP 13504
#define BACKGROUND 0x00402010u /* ABGR: dark blue */

extern u8 vu1SceneCode[], vu1SceneCodeEnd[];

static volatile u32 vblanks;

static s32 onVblank(s32 cause)
{
    (void)cause;
    ++vblanks;
    return 0;
}

/* ---- the scene's data, read from the disc ---- */

/* TEX.BIN: a 16-colour CLUT, then 32 x 32 texels of 4 bits. */
static u32 clut[16] __attribute__((aligned(16)));
static u8 texels[32 * 32 / 2] __attribute__((aligned(16)));
/* CUBE.BIN: 12 triangles, per vertex (s, t, 1, 0), (r, g, b, a), (x, y, z, 1). */
#define CUBE_VERTICES 36
static u32 cube[CUBE_VERTICES * 12] __attribute__((aligned(16)));

static u32 floatBits(float f)
{
    union { float f; u32 u; } v;
    v.f = f;
    return v.u;
}

/* ---- a little trigonometry for the rotation ---- */

static float sine(float a)
{
    /* Reduced to [-pi, pi], then a 7th-order odd polynomial: plenty for a spinning cube. */
    const float pi = 3.14159265f;
    float a2;
    while (a > pi) a -= 2 * pi;
    while (a < -pi) a += 2 * pi;
    if (a > pi / 2) a = pi - a;
    if (a < -pi / 2) a = -pi - a;
    a2 = a * a;
    return a * (1 - a2 / 6 * (1 - a2 / 20 * (1 - a2 / 42)));
}

static float cosine(float a) { return sine(a + 1.57079633f); }

/* ---- the VU1 batch of a frame: its VIF1 codes and the data they unpack ---- */

#define VIF_NOP 0x00000000u
#define VIF_STCYCL(cl, wl) (0x01000000u | (wl) << 8 | (cl))
#define VIF_MSCAL(a) (0x14000000u | (a))
#define VIF_FLUSH 0x11000000u
#define VIF_UNPACK_V4_32(n, addr) (0x6C000000u | (u32)(n) << 16 | (addr))

/* The chain: a CNT tag, the codes and data, an END tag. */
static u32 vifPacket[4 * (1 + 2 + 4 + 1 + 1 + CUBE_VERTICES * 3 + 4 + 1)] __attribute__((aligned(16)));

static u32 buildVifPacket(int frame)
{
    const float a = frame * 0.035f, b = frame * 0.022f + 0.5f;
    const float ca = cosine(a), sa = sine(a), cb = cosine(b), sb = sine(b);
    /* R = Ry(a) * Rx(b); rows r0, r1, r2. */
    const float r[3][3] = {
        {ca, sa * sb, sa * cb},
        {0, cb, -sb},
        {-sa, ca * sb, ca * cb},
    };
    const float f = 230.0f, cx = 2048.0f, cy = 2048.0f, d = 4.5f, k = 1048576.0f / 16.0f;
    float m[4][4]; /* columns of the matrix: m[column][row] */
    u32 *p = vifPacket;
    u32 n = 4;
    int c, i;
    for (c = 0; c < 3; ++c) {
        m[c][0] = f * r[0][c] + cx * r[2][c];
        m[c][1] = -f * r[1][c] + cy * r[2][c];
        m[c][2] = 0;
        m[c][3] = r[2][c];
    }
    m[3][0] = cx * d;
    m[3][1] = cy * d;
    m[3][2] = k;
    m[3][3] = d;

    p[n++] = VIF_FLUSH;
    p[n++] = VIF_STCYCL(1, 1);
    p[n++] = VIF_NOP;
    p[n++] = VIF_UNPACK_V4_32(6, 0);
    for (c = 0; c < 4; ++c)
        for (i = 0; i < 4; ++i) p[n++] = floatBits(m[c][i]);
    p[n++] = CUBE_VERTICES;
    p[n++] = 0;
    p[n++] = 0;
    p[n++] = 0;
    /* GIF tag: PACKED, three registers (ST, RGBAQ, XYZ2), PRIM textured Gouraud triangles, EOP. */
    {
        const u64 tagLo = CUBE_VERTICES | 1ull << 15 | 1ull << 46 | (u64)(GS_PRIM_TRI | GS_PRIM_IIP | GS_PRIM_TME) << 47 |
                          3ull << 60;
        const u64 tagHi = 0x512;
        p[n++] = (u32)tagLo;
        p[n++] = (u32)(tagLo >> 32);
        p[n++] = (u32)tagHi;
        p[n++] = 0;
    }
    p[n++] = VIF_NOP;
    p[n++] = VIF_NOP;
    p[n++] = VIF_NOP;
    p[n++] = VIF_UNPACK_V4_32(CUBE_VERTICES * 3, 6);
    memcpy(p + n, cube, sizeof cube);
    n += sizeof cube / 4;
    p[n++] = VIF_NOP;
    p[n++] = VIF_NOP;
    p[n++] = VIF_MSCAL(0);
    p[n++] = VIF_FLUSH;
    return n / 4 - 1;
}

/* Sends the frame's batch as a VIF1 DMA chain: one CNT tag with the packet, then END. */
static void sendVifBatch(u32 qwc)
{
    u32 *end = vifPacket + 4 * (1 + qwc);
    vifPacket[0] = qwc | 1u << 28; /* CNT: the data follows the tag */
    vifPacket[1] = vifPacket[2] = vifPacket[3] = 0;
    end[0] = 7u << 28; /* END, no data */
    end[1] = end[2] = end[3] = 0;
    dmaSendChain(DMA_VIF1, vifPacket);
}

/* ---- GIF packets of the GS's own registers ---- */

static u64 gif[2 * 160] __attribute__((aligned(16)));
static u32 gifN;

static void gifBegin(void) { gifN = 2; }
static void gifAd(u64 reg, u64 value)
{
    gif[gifN++] = value;
    gif[gifN++] = reg;
}
static void gifSend(void)
{
    const u32 count = (gifN - 2) / 2;
    gif[0] = count | 1ull << 15 | 1ull << 60;
    gif[1] = 0xE; /* A+D */
    dmaSendNormal(DMA_GIF, gif, gifN / 2);
}

static u64 xy(int x, int y) { return (u64)((x + 2048 - WIDTH / 2) * 16) | (u64)((y + 2048 - HEIGHT / 2) * 16) << 16; }

/* Sends bytes of pixels (a multiple of 16, at most 512) to a width x height rectangle at block
   dbp of buffer width dbw in format psm, as the GS's host-to-local image transfer. */
static void uploadImage(u32 dbp, u32 dbw, u32 psm, u32 width, u32 height, const void *pixels, u32 bytes)
{
    static u64 image[2 + 2 * 32] __attribute__((aligned(16)));
    gifBegin();
    gifAd(GS_BITBLTBUF, (u64)dbp << 32 | (u64)dbw << 48 | (u64)psm << 56);
    gifAd(GS_TRXPOS, 0);
    gifAd(GS_TRXREG, width | (u64)height << 32);
    gifAd(GS_TRXDIR, 0);
    gifSend();
    image[0] = bytes / 16 | 1ull << 15 | 2ull << 58; /* IMAGE, EOP */
    image[1] = 0;
    memcpy(image + 2, pixels, bytes);
    dmaSendNormal(DMA_GIF, image, 1 + bytes / 16);
}

static void uploadTexture(void)
{
    uploadImage(TEX_CBP, 1, GS_PSMCT32, 8, 2, clut, sizeof clut); /* the CLUT: 8 x 2 entries */
    uploadImage(TEX_TBP, 2, GS_PSMT4, 32, 32, texels, sizeof texels);
}

static u64 tex0(void)
{
    return (u64)TEX_TBP | 2ull << 14 | (u64)GS_PSMT4 << 20 | 5ull << 26 | 5ull << 30 | (u64)TEX_CBP << 37 |
           1ull << 61;
}

/* The double buffers: 640 x 448 in 32-bit colour, a 24-bit z-buffer tested greater or equal. */
static GsDBuff db;

static void setupGraphics(void)
{
    sceGsResetGraph(0, 0, 2, 1); /* NTSC, not interlaced, frame mode */
    demo_set_def_dbuff(&db, GS_PSMCT32, WIDTH, HEIGHT, GS_ZGEQUAL, GS_PSMZ24, 0);
    sceGsPutDispEnv(&db.disp[0]);
    sceGsPutDrawEnv(db.giftag0);
}

/* What the drawing environment leaves to the demo: the texture, its sampling and the blend. */
static void setupContext(void)
{
    gifBegin();
    gifAd(GS_TEX0_1, tex0());
    gifAd(GS_TEX1_1, 0);
    gifAd(GS_CLAMP_1, 0);
    gifAd(GS_ALPHA_1, 0x44); /* (Cs - Cd) * As + Cd */
    gifSend();
}

/* The frame's start, in the buffer the swap chose: clear its colour and depth. */
static void beginFrame(void)
{
    gifBegin();
    gifAd(GS_TEST_1, 1ull << 16 | 1ull << 17); /* depth test on, always passes */
    gifAd(GS_PRIM, GS_PRIM_SPRITE);
    gifAd(GS_RGBAQ, BACKGROUND | 0x80000000u);
    gifAd(GS_XYZ2, xy(0, 0));
    gifAd(GS_XYZ2, xy(WIDTH, HEIGHT));
    gifAd(GS_TEST_1, 1ull << 16 | (u64)GS_ZGEQUAL << 17); /* the environment's test again */
    gifSend();
}

/* A 3 x 5 font of the digits, one bit per cell, top row first. */
static const u16 font[10] = {0x7B6F, 0x2492, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

static void overlay(u32 frame)
{
    char digits[12];
    int i, row, col, x;
    gifBegin();
    gifAd(GS_TEST_1, 1ull << 16 | 1ull << 17);
    /* A translucent panel. */
    gifAd(GS_PRIM, GS_PRIM_SPRITE | GS_PRIM_ABE);
    gifAd(GS_RGBAQ, 0x40000000u | 0x00C0C0C0u);
    gifAd(GS_XYZ2, xy(16, 16));
    gifAd(GS_XYZ2, xy(16 + 8 * 18 + 8, 16 + 6 * 4 + 8));
    /* The frame number in the font: 4 x 4 blocks, opaque yellow. */
    sprintf(digits, "%05u", frame);
    gifAd(GS_PRIM, GS_PRIM_SPRITE);
    gifAd(GS_RGBAQ, 0x8000FFFFu);
    for (i = 0, x = 24; digits[i] && i < 5; ++i, x += 16)
        for (row = 0; row < 5; ++row)
            for (col = 0; col < 3; ++col)
                if (font[digits[i] - '0'] >> (14 - row * 3 - col) & 1) {
                    gifAd(GS_XYZ2, xy(x + col * 4, 20 + row * 4));
                    gifAd(GS_XYZ2, xy(x + col * 4 + 4, 20 + row * 4 + 4));
                }
    /* The texture itself through its CLUT, half transparent, in the lower right corner. */
    gifAd(GS_PRIM, GS_PRIM_SPRITE | GS_PRIM_TME | GS_PRIM_ABE | GS_PRIM_FST);
    gifAd(GS_RGBAQ, 0x80808080u);
    gifAd(GS_UV, 0);
    gifAd(GS_XYZ2, xy(WIDTH - 16 - 64, HEIGHT - 16 - 64));
    gifAd(GS_UV, (u64)(32 * 16) | (u64)(32 * 16) << 16);
    gifAd(GS_XYZ2, xy(WIDTH - 16, HEIGHT - 16));
    /* The GS signals when it has drawn the whole frame. */
    gifAd(GS_FINISH, 0);
    gifSend();
}

/* The frame count of the first argument: digits only, at most MAX_FRAMES; anything else is
   reported and the default used. */
static u32 frameCount(int argc, char **argv)
{
    char line[96];
    const char *p;
    u32 n = 0;
    if (argc < 2 || argv == 0 || argv[1] == 0) return DEFAULT_FRAMES;
    for (p = argv[1]; *p >= '0' && *p <= '9' && n <= MAX_FRAMES; ++p) n = n * 10 + (u32)(*p - '0');
    if (p != argv[1] && *p == 0 && n <= MAX_FRAMES) return n;
    sprintf(line, "[demo] the frame count must be a number up to %u: running %u frames", MAX_FRAMES,
            DEFAULT_FRAMES);
    puts(line);
    return DEFAULT_FRAMES;
}

#ifndef DEMO_UNPACED
/* The frame rate of frames drawn in elapsed vblanks, printed and kept in the save when it is
   the best so far; the save is written. */
static void reportRate(u32 frames, u32 elapsed, DemoSave *save)
{
    char line[96];
    u32 rate;
    if (elapsed == 0) elapsed = 1;
    /* Frames per 60 vblanks; the guest's sprintf takes at most two values (the library reads
       further arguments from registers this compiler's calls leave for the stack). */
    sprintf(line, "[demo] %u frames in %u vblanks", frames, elapsed);
    puts(line);
    rate = (u32)((u64)frames * 600u / elapsed);
    sprintf(line, "[demo] frame rate %u.%u frames/s", rate / 10, rate % 10);
    puts(line);
    if (rate > save->bestRate) save->bestRate = rate;
    sprintf(line, "[demo] save: run %u, best %u frames/s", save->runs, save->bestRate / 10);
    puts(line);
    if (!storeSave(save)) puts("[demo] the save was not written");
}
#endif

/* Waits until the GS has drawn everything up to the last FINISH, then clears the signal: a
   buffer is shown only once its frame is whole. */
static void waitForFinish(void)
{
    u32 csr;
    while (!((csr = GS_CSR) & GS_CSR_FINISH))
        ;
    GS_CSR = (csr & ~3u) | GS_CSR_FINISH;
}

int main(int argc, char **argv)
{
    char line[96];
    DemoSave save;
    u32 frame, frames, start, qwc, answer = 0;
    int rpc, field = 0;

    /* argv[0]: where the kernel says the program was started from. */
    if (argc >= 1 && argv != 0 && argv[0] != 0) {
        sprintf(line, "[demo] start: %s", argv[0]);
        puts(line);
    } else {
        puts("[demo] start");
    }
    frames = frameCount(argc, argv);
    if (frames == 0) {
        puts("[demo] frames: until the window is closed");
    } else {
        sprintf(line, "[demo] frames: %u", frames);
        puts(line);
    }
    AddIntcHandler(INTC_VBLANK_START, onVblank, 0);
    EnableIntc(INTC_VBLANK_START);

    setupGraphics();
    if (!loadScene(clut, texels, cube, sizeof cube)) {
        puts("[demo] the scene's files are missing: give the disc image, or put DEMO\\TEX.BIN and "
             "DEMO\\CUBE.BIN in the CD root folder");
        return 1;
    }
    loadSave(&save);
    sprintf(line, "[demo] save: %u runs before, best %u frames/s", save.runs, save.bestRate / 10);
    puts(line);
    ++save.runs;
    dmaSendNormal(DMA_VIF1, vu1SceneCode, (u32)(vu1SceneCodeEnd - vu1SceneCode) / 16);
    uploadTexture();
    setupContext();
    rpc = iopStart();
    sprintf(line, "[demo] scene: %u triangles, microprogram %u bytes", CUBE_VERTICES / 3,
            (u32)(vu1SceneCodeEnd - vu1SceneCode));
    puts(line);

    sceGsSyncV(0);
    start = vblanks;
    for (frame = 1; frames == 0 || frame <= frames; ++frame) {
        /* Frame n is drawn in buffer n & 1 while the other one, frame n - 1, is shown. */
        if (frame > 1) waitForFinish();
        field = sceGsSwapDBuffDc(&db, (int)(frame & 1));
        beginFrame();
        qwc = buildVifPacket((int)frame);
        sendVifBatch(qwc);
        overlay(frame);
#ifndef DEMO_UNPACED
        sceGsSyncV(0);
#endif
        if (frame % 60 == 0) {
            sprintf(line, "[demo] frame %u", frame);
            puts(line);
            /* Once a second the IOP module checks in: the checksum of the frame count. */
            if (rpc && iopCall(frame, &answer)) {
                sprintf(line, "[demo] RPC round trip: checksum %08x %s", answer,
                        answer == iopChecksum(frame) ? "ok" : "WRONG");
                puts(line);
            }
        }
#ifndef DEMO_UNPACED
        if (frames == 0 && frame % REPORT_FRAMES == 0) {
            reportRate(REPORT_FRAMES, vblanks - start, &save);
            start = vblanks;
        }
#endif
    }
    /* The last frame is shown. */
    waitForFinish();
    sceGsSwapDBuffDc(&db, field);
#ifdef DEMO_UNPACED
    /* Without waits the vblank handler runs only where the kernel is entered, so the vblanks
       do not measure this loop: the benchmark times the frame lines itself. */
    (void)start;
    puts("[demo] unpaced: no frame rate of its own, no save");
#else
    reportRate(frames, vblanks - start, &save);
#endif
    /* The last frame stays on screen a moment: the picture checked by the tests. */
    for (frame = 0; frame < HOLD_VBLANKS; ++frame) sceGsSyncV(0);
    puts("[demo] done");
    return 0;
}
