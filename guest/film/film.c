/* Plays a short film from the CD root through the game's library calls: the CD stream reads its
   sectors, the PSS demultiplexer takes them, and every picture is taken from the film player and
   checked for the colour of its index (red = 10 x (index mod 25)). */
#include "guest.h"

int puts(const char *text);
int sprintf(char *buf, const char *fmt, ...);

typedef struct {
    u32 lsn;
    u32 size;
    char name[16];
    u8 date[8];
} sceCdlFILE;

int sceCdInit(int mode);
int sceCdSearchFile(sceCdlFILE *file, const char *name);
int sceCdStInit(u32 bufferSectors, u32 banks, void *buffer);
int sceCdStStart(u32 lbn, void *mode);
int sceCdStRead(u32 sectors, void *buffer, u32 blocking, u32 *error);
int sceCdStStop(void);

int sceMpegInit(void);
int sceMpegCreate(void *mp, void *work, int size);
int sceMpegDelete(void *mp);
int sceMpegDemuxPssRing(void *mp, void *data, int count, void *ring, int ringSize);
int sceMpegIsRefBuffEmpty(void *mp);
int sceMpegGetPicture(void *mp, void *image, int count);

#define RING_SECTORS 64
/* The largest picture the program takes: the image buffer holds one of this size (strips of 16
   pixels, rows rounded up to 16). A film whose sequence header names a bigger one is refused
   before its data reaches the film player. */
#define MAX_WIDTH 640
#define MAX_HEIGHT 480

static char line[128];
static u32 mp[32] __attribute__((aligned(64)));
static u8 work[4096] __attribute__((aligned(64)));
static u8 cdBuffer[64 * 2048] __attribute__((aligned(64)));
static u8 ring[RING_SECTORS * 2048] __attribute__((aligned(64)));
static u32 image[MAX_WIDTH * MAX_HEIGHT] __attribute__((aligned(64)));

static int pictures, ordered = 1;

/* The scan of the stream's bytes for MPEG sequence headers (00 00 01 B3, then 12 bits of width
   and 12 of height), carried on from one read to the next. */
static int zeros, afterPrefix, collect;
static u8 sizeBytes[3];
static u32 refusedWidth, refusedHeight;

static void scanSequenceHeaders(const u8 *p, u32 n)
{
    u32 i;
    for (i = 0; i < n; ++i) {
        u8 b = p[i];
        if (collect) {
            sizeBytes[3 - collect] = b;
            if (--collect == 0) {
                u32 w = ((u32)sizeBytes[0] << 4) | (sizeBytes[1] >> 4);
                u32 h = ((u32)(sizeBytes[1] & 15) << 8) | sizeBytes[2];
                if ((w > MAX_WIDTH || h > MAX_HEIGHT) && refusedWidth == 0) {
                    refusedWidth = w;
                    refusedHeight = h;
                }
            }
            continue;
        }
        if (afterPrefix) {
            afterPrefix = 0;
            if (b == 0xB3) {
                collect = 3;
                zeros = 0;
                continue;
            }
        }
        if (b == 0) {
            ++zeros;
            continue;
        }
        if (b == 1 && zeros >= 2)
            afterPrefix = 1;
        zeros = 0;
    }
}

/* A sector that holds nothing but padding: an optional pack header, then one padding packet
   (stream 0xBE) that runs to the sector's end. It is not scanned. */
static int paddingOnly(const u8 *s)
{
    u32 at = 0;
    if (s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA)
        at = (s[4] & 0xC0) == 0x40 ? 14 + (s[13] & 7) : 12;
    if (!(s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1 && s[at + 3] == 0xBE))
        return 0;
    return at + 6 + ((u32)s[at + 4] << 8 | s[at + 5]) >= 2048;
}

static void takePictures(void)
{
    while (!sceMpegIsRefBuffEmpty(mp)) {
        u32 width, height, h16, red, index;
        sceMpegGetPicture(mp, image, 0);
        width = mp[0];
        height = mp[1];
        h16 = (height + 15) / 16 * 16;
        /* The pixel at (width / 4, height / 4): strip x / 16, row y, 64 bytes a row. */
        red = width <= MAX_WIDTH && height <= MAX_HEIGHT
                  ? image[((width / 4 / 16) * h16 + height / 4) * 16 + (width / 4) % 16] & 0xFF
                  : 0xFFFF;
        index = (red + 5) / 10;
        if (index != mp[2] % 25 || (image[0] >> 24) != 0x80) {
            if (ordered) {
                sprintf(line, "[film] picture %u has the colour of %u", mp[2], index);
                puts(line);
            }
            ordered = 0;
        }
        ++pictures;
    }
}

int main(void)
{
    sceCdlFILE f;
    u8 mode[4] = {0, 2, 0, 0}; /* the disc at 675 sectors a second */
    u32 sectors, got = 0, error = 0, i;
    puts("[film] start");
    sceCdInit(0);
    if (!sceCdSearchFile(&f, "\\FILM.PSS;1")) {
        puts("[film] FILM.PSS not found");
        return 1;
    }
    sceMpegInit();
    if (sceMpegCreate(mp, work, sizeof work) == 0) {
        puts("[film] create failed");
        return 1;
    }
    sectors = (f.size + 2047) / 2048;
    sceCdStInit(64, 4, cdBuffer);
    sceCdStStart(f.lsn, mode);
    while (got < sectors) {
        u32 slot = got % RING_SECTORS;
        u32 want = sectors - got < 16 ? sectors - got : 16;
        int n;
        if (want > RING_SECTORS - slot) want = RING_SECTORS - slot;
        n = sceCdStRead(want, ring + slot * 2048, 1, &error);
        if (n <= 0) break;
        for (i = 0; i < (u32)n; ++i) {
            const u8 *sector = ring + (slot + i) * 2048;
            if (paddingOnly(sector))
                zeros = afterPrefix = collect = 0;
            else
                scanSequenceHeaders(sector, 2048);
        }
        if (refusedWidth != 0) {
            sprintf(line, "[film] the film's picture of %ux%u is bigger than 640x480: not played", refusedWidth,
                    refusedHeight);
            puts(line);
            sceCdStStop();
            sceMpegDelete(mp);
            puts("[film] end");
            return 0;
        }
        sceMpegDemuxPssRing(mp, ring + slot * 2048, n * 2048, ring, sizeof ring);
        got += (u32)n;
        takePictures();
    }
    takePictures();
    sceCdStStop();
    sprintf(line, "[film] pictures=%d ordered=%d", pictures, ordered);
    puts(line);
    sprintf(line, "[film] size=%ux%u", mp[0], mp[1]);
    puts(line);
    sceMpegDelete(mp);
    puts("[film] end");
    return 0;
}
