/* Plays a short film from the CD root through the game's library calls: the CD stream reads its
   sectors, the PSS demultiplexer takes them, and every picture is taken from the film player and
   checked for the colour of its index (red = 10 x index). */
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

static char line[128];
static u32 mp[32] __attribute__((aligned(64)));
static u8 work[4096] __attribute__((aligned(64)));
static u8 cdBuffer[64 * 2048] __attribute__((aligned(64)));
static u8 ring[RING_SECTORS * 2048] __attribute__((aligned(64)));
static u32 image[64 * 48] __attribute__((aligned(64)));

static int pictures, ordered = 1;

static void takePictures(void)
{
    while (!sceMpegIsRefBuffEmpty(mp)) {
        u32 width, height, h16, red, index;
        sceMpegGetPicture(mp, image, 0);
        width = mp[0];
        height = mp[1];
        h16 = (height + 15) / 16 * 16;
        /* The pixel at (width / 4, height / 4): strip x / 16, row y, 64 bytes a row. */
        red = image[((width / 4 / 16) * h16 + height / 4) * 16 + (width / 4) % 16] & 0xFF;
        index = (red + 5) / 10;
        if (index != mp[2] || (image[0] >> 24) != 0x80) {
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
    u8 mode[4] = {0, 0, 0, 0};
    u32 sectors, got = 0, error = 0;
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
        u32 want = sectors - got < 2 ? sectors - got : 2;
        int n;
        if (want > RING_SECTORS - slot) want = RING_SECTORS - slot;
        n = sceCdStRead(want, ring + slot * 2048, 1, &error);
        if (n <= 0) break;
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
