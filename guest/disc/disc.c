/* Opens, reads and seeks one file through the guest's file calls and through the CD library, on
   the disc image and on the loose CD root, and prints what it read. */
#include "guest.h"

int puts(const char *text);
int sprintf(char *buf, const char *fmt, ...);

int fioOpen(const char *path, int flags);
int fioClose(int fd);
int fioRead(int fd, void *buf, int size);
int fioLseek(int fd, int offset, int whence);

typedef struct {
    u32 lsn;
    u32 size;
    char name[16];
    u8 date[8];
} sceCdlFILE;

int sceCdInit(int mode);
int sceCdRead(u32 lbn, u32 sectors, void *buf, void *mode);
int sceCdSync(int mode);
int sceCdGetError(void);
int sceCdGetReadPos(void);
int sceCdSeek(u32 lbn);
/* The loose-file search and, at the game's own entry, the search of the disc image. */
int sceCdSearchFile(sceCdlFILE *file, const char *name);
int sceCdStInit(u32 bufferSectors, u32 banks, void *buffer);
int sceCdStStart(u32 lbn, void *mode);
int sceCdStRead(u32 sectors, void *buffer, u32 blocking, u32 *error);
int sceCdStStop(void);
int cdSearchImage(sceCdlFILE *file, const char *name);

static char line[256];
static u8 sectors[2 * 2048] __attribute__((aligned(64)));
static u8 streamed[100 * 2048] __attribute__((aligned(64)));
static u8 ring[64 * 2048] __attribute__((aligned(64)));

static void show(const char *what, const u8 *bytes, int n)
{
    char text[96];
    int i;
    if (n < 0) n = 0;
    if (n > 95) n = 95;
    for (i = 0; i < n; ++i) text[i] = (char)bytes[i];
    text[n] = 0;
    /* At most two arguments after the format: the o32 calls pass more on the stack. */
    sprintf(line, "[disc] %s n=%d", what, n);
    puts(line);
    sprintf(line, "[disc] %s '%s'", what, text);
    puts(line);
}

static void fileCalls(void)
{
    u8 buf[64];
    int fd = fioOpen("cdrom0:\\DATA\\TEXT.TXT;1", 1);
    if (fd < 0) {
        puts("[disc] fio open failed");
        return;
    }
    show("fio read", buf, fioRead(fd, buf, 5));
    sprintf(line, "[disc] fio seek end-8 -> %d", fioLseek(fd, -8, 2));
    puts(line);
    show("fio read after seek", buf, fioRead(fd, buf, sizeof buf));
    sprintf(line, "[disc] fio seek 7 -> %d", fioLseek(fd, 7, 0));
    puts(line);
    show("fio read at 7", buf, fioRead(fd, buf, 18));
    sprintf(line, "[disc] fio close %d", fioClose(fd));
    puts(line);
}

static void cdFile(const char *what, int found, const sceCdlFILE *f, u32 offset)
{
    if (!found) {
        sprintf(line, "[disc] %s: not found", what);
        puts(line);
        return;
    }
    sprintf(line, "[disc] %s: size=%u", what, f->size);
    puts(line);
    sprintf(line, "[disc] %s: name=%s", what, f->name);
    puts(line);
    sceCdSeek(f->lsn);
    sprintf(line, "[disc] %s: seek pos=+%d", what, sceCdGetReadPos() - (int)f->lsn);
    puts(line);
    if (!sceCdRead(f->lsn, 1, sectors, 0) || sceCdSync(0) != 0) {
        sprintf(line, "[disc] %s: read failed error=%d", what, sceCdGetError());
        puts(line);
        return;
    }
    sprintf(line, "[disc] %s: read pos=+%d", what, sceCdGetReadPos() - (int)f->lsn);
    puts(line);
    sprintf(line, "[disc] %s: error=%d", what, sceCdGetError());
    puts(line);
    show(what, sectors + offset, (int)(f->size - offset));
}

int main(void)
{
    sceCdlFILE f;
    puts("[disc] start");
    fileCalls();
    sceCdInit(0);
    memset(&f, 0, sizeof f);
    cdFile("image", cdSearchImage(&f, "\\DATA\\TEXT.TXT;1"), &f, 7);
    memset(&f, 0, sizeof f);
    cdFile("loose", sceCdSearchFile(&f, "cdrom0:\\loose\\note.txt;1"), &f, 0);
    /* A blocking stream read of 100 sectors of a loose file: it sleeps until they have come. */
    memset(&f, 0, sizeof f);
    if (sceCdSearchFile(&f, "\\LOOSE\\STREAM.BIN;1")) {
        u8 mode[4] = {0, 0, 0, 0};
        u32 error = 7, sum = 0, i;
        int n;
        sceCdStInit(64, 4, ring);
        sceCdStStart(f.lsn, mode);
        n = sceCdStRead(100, streamed, 1, &error);
        for (i = 0; i < sizeof streamed; ++i) sum = sum * 31 + streamed[i];
        sprintf(line, "[disc] stream n=%d error=%u", n, error);
        puts(line);
        sprintf(line, "[disc] stream sum=%08x", sum);
        puts(line);
        sceCdStStop();
    } else {
        puts("[disc] stream: not found");
    }
    puts("[disc] end");
    return 0;
}
