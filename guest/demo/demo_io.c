/* The demo's disc and memory-card side: see demo_io.h. */
#include "demo_io.h"
#include "memcard.h"

int sprintf(char *buf, const char *fmt, ...);
int puts(const char *text);

typedef struct {
    u32 lsn;
    u32 size;
    char name[16];
    u8 date[8];
} CdFile;

int fioOpen(const char *path, int flags);
int fioClose(int fd);
int fioRead(int fd, void *buf, int n);
int sceCdInit(int mode);
int sceCdSearchFile(CdFile *file, const char *name);
/* The disc image's search, where the game's own search routine stands. */
int cdSearchImage(CdFile *file, const char *name);
int sceCdRead(u32 lbn, u32 sectors, void *buf, void *mode);
int sceCdSync(int mode);


int sceSifLoadModule(const char *path, int argLength, const char *args);
void sceSifInitRpc(int mode);
int sceSifBindRpc(void *client, u32 id, int mode);
int demo_rpc_call(void *client, int function, int mode, void *send, int sendSize, void *receive, int receiveSize);
int sceGsSyncV(int mode);

/* 64 bytes of CLUT (16 entries of 4) and 512 of texels (32 x 32 at half a byte): 576 in all. */
#define TEX_BYTES (16 * 4 + 32 * 32 / 2)

static u8 sector[2048] __attribute__((aligned(64)));

/* The texture is copied out before the cube is looked for, so a 0 can come back with clut and
   texels already filled and cube untouched. */
int loadScene(u32 *clut, u8 *texels, u32 *cube, u32 cubeBytes)
{
    static u8 tex[TEX_BYTES] __attribute__((aligned(16)));
    char line[96];
    CdFile f;
    int fd, n;

    fd = fioOpen("cdrom0:\\DEMO\\TEX.BIN;1", 1);
    if (fd < 0) return 0;
    n = fioRead(fd, tex, TEX_BYTES);
    fioClose(fd);
    sprintf(line, "[demo] cdrom0:\\DEMO\\TEX.BIN;1: %d bytes", n);
    puts(line);
    if (n != TEX_BYTES) return 0;
    memcpy(clut, tex, 64);
    memcpy(texels, tex + 64, TEX_BYTES - 64);

    sceCdInit(0);
    memset(&f, 0, sizeof f);
    /* The loose-file search runs only when the image search finds nothing; either one fills f. */
    if (!cdSearchImage(&f, "\\DEMO\\CUBE.BIN;1") && !sceCdSearchFile(&f, "\\DEMO\\CUBE.BIN;1")) return 0;
    /* One sector is read below, so the cube must fit in 2048 bytes: 36 vertices of 48 bytes make
       1728. */
    if (f.size != cubeBytes || cubeBytes > sizeof sector) return 0;
    if (!sceCdRead(f.lsn, 1, sector, 0) || sceCdSync(0) != 0) return 0;
    sprintf(line, "[demo] \\DEMO\\CUBE.BIN;1: %u bytes read by sector", f.size);
    puts(line);
    memcpy(cube, sector, cubeBytes);
    return 1;
}

/* ---- the save ---- */

#define SAVE_MAGIC 0x44525647u /* "GVRD" */
#define SAVE_NAME "/GVRDEMO/SAVE.DAT"
#define SAVE_NEW "/GVRDEMO/SAVE.NEW"

typedef struct {
    u32 magic;
    u32 runs;
    u32 bestRate;
    u32 check;
} SaveRecord;

/* Waits for the card command just issued and returns its result, or -100 when there is none to
   collect. Card calls only start work, so each is followed by one call of this before the next. */
static s32 mcResult(void)
{
    s32 cmd = -1, res = -1;
    if (sceMcSync(0, &cmd, &res) != 1) return -100;
    return res;
}

/* Products wrap at 32 bits and bind tighter than the xors. With runs and bestRate both 0 the check
   is SAVE_MAGIC + 1, 0x44525648. */
static u32 checkOf(const SaveRecord *r) { return (r->magic ^ r->runs * 2654435761u ^ r->bestRate * 40503u) + 1; }

/* r may hold partial or bad data after a 0, so callers use it only on success. */
static int readRecord(const char *name, SaveRecord *r)
{
    s32 fd, n;
    sceMcOpen(0, 0, name, O_RDONLY);
    fd = mcResult();
    if (fd < 0) return 0;
    sceMcRead(fd, r, sizeof *r);
    n = mcResult();
    sceMcClose(fd);
    mcResult();
    return n == (s32)sizeof *r && r->magic == SAVE_MAGIC && r->check == checkOf(r);
}

void loadSave(DemoSave *save)
{
    static SaveRecord r __attribute__((aligned(16)));
    sceMcInit();
    save->runs = 0;
    save->bestRate = 0;
    /* A kill between writing the new save and renaming it leaves the new one whole. */
    if (readRecord(SAVE_NAME, &r) || readRecord(SAVE_NEW, &r)) {
        save->runs = r.runs;
        save->bestRate = r.bestRate;
    }
}

/* The old save is deleted only once the new file is written in full and closed; until the rename,
   loadSave can fall back on SAVE_NEW. */
int storeSave(const DemoSave *save)
{
    static SaveRecord r __attribute__((aligned(16)));
    s32 fd, n;
    r.magic = SAVE_MAGIC;
    r.runs = save->runs;
    r.bestRate = save->bestRate;
    r.check = checkOf(&r);
    sceMcMkdir(0, 0, "/GVRDEMO");
    mcResult(); /* the folder may be there already */
    sceMcOpen(0, 0, SAVE_NEW, O_CREAT | O_TRUNC | O_WRONLY);
    fd = mcResult();
    if (fd < 0) return 0;
    sceMcWrite(fd, &r, sizeof r);
    n = mcResult();
    sceMcClose(fd);
    /* The close result is collected first, so the card is idle even when the write came up short. */
    if (mcResult() != 0 || n != (s32)sizeof r) return 0;
    sceMcDelete(0, 0, SAVE_NAME);
    mcResult();
    sceMcRename(0, 0, SAVE_NEW, SAVE_NAME); /* both names from the current folder */
    return mcResult() == 0;
}

/* ---- the IOP module and its RPC server ---- */

#define DEMO_RPC_ID 0x0D3E0001
#define CLIENT_SERVER_WORD 9 /* the client record's server pointer */

static u32 client[16] __attribute__((aligned(64)));
static u32 rpcBuffer[16] __attribute__((aligned(64)));
static int bound;

int iopStart(void)
{
    char line[96];
    int id, tries;
    id = sceSifLoadModule("cdrom0:\\DEMO\\DEMORPC.IRX;1", 0, 0);
    if (id < 0) {
        sprintf(line, "[demo] IOP module DEMORPC.IRX: not loaded (%d)", id);
        puts(line);
        return 0;
    }
    puts("[demo] IOP module DEMORPC.IRX: loaded");
    sceSifInitRpc(0);
    /* The module registers its server from a thread of its own, which may not have run yet, so the
       bind is retried once per vblank. Clearing the record first means a nonzero server word comes
       from this attempt. */
    for (tries = 0; tries < 60; ++tries) {
        memset(client, 0, sizeof client);
        sceSifBindRpc(client, DEMO_RPC_ID, 0);
        if (client[CLIENT_SERVER_WORD] != 0) break;
        sceGsSyncV(0);
    }
    bound = client[CLIENT_SERVER_WORD] != 0;
    puts(bound ? "[demo] RPC server bound" : "[demo] RPC server: no answer to the bind after 60 vblanks");
    return bound;
}

/* Must match function 0 in demorpc.c. The product wraps at 32 bits: 0 gives 0x5A5A5A5A, 1 gives
   0xC46D23EB. */
u32 iopChecksum(u32 value) { return (value * 2654435761u) ^ 0x5A5A5A5Au; }

/* Needs a successful iopStart first; on failure answer is left as it was. */
int iopCall(u32 value, u32 *answer)
{
    if (!bound) return 0;
    rpcBuffer[0] = value;
    if (demo_rpc_call(client, 0, 0, rpcBuffer, 16, rpcBuffer, 16) < 0) return 0;
    *answer = rpcBuffer[0];
    return 1;
}
