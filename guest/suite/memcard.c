/* The memcard program: a game's save made through the card library — a save folder created,
   a file written, read back, listed, protected from a rename onto it, then removed — with each
   command's result taken from sceMcSync, as the library's protocol wants. */
#include "memcard.h"
#include "suite.h"

/* Five and six arguments: the shims of memcard_abi.S pass the last ones in t0 and t1. */
s32 mc_getinfo(s32 port, s32 slot, s32 *type, s32 *free, s32 *format);
s32 mc_getdir(s32 port, s32 slot, const char *name, u32 mode, s32 maxent, void *table);

#define SAVE_SIZE 4096

static u8 save[SAVE_SIZE];
static u8 loaded[SAVE_SIZE];
/* Room for eight directory entries of 64 bytes, the same limit that is passed as maxent. */
static u8 table[8][64] __attribute__((aligned(16)));
static s32 lastCmd;

/* The result of the command just issued; a command without one answers -100. */
static s32 result(void)
{
    s32 cmd = -1, res = -1;
    /* A result can be taken only once, so each command needs its own call before the next is
       issued. On -100 lastCmd keeps its older value. */
    if (sceMcSync(0, &cmd, &res) != 1) return -100;
    lastCmd = cmd;
    return res;
}

static s32 sameText(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Puts the word together from bytes, lowest first, so the offset needs no alignment. The caller
   keeps index below 8 and offset at 60 or less. */
static u32 entryWord(u32 index, u32 offset)
{
    const u8 *at = table[index] + offset;
    return at[0] | at[1] << 8 | at[2] << 16 | (u32)at[3] << 24;
}

/* The files go first, because a folder that still holds files is refused. The results are fetched
   to finish each command but not checked, since on a fresh card there is nothing to delete. */
static void removeOldSave(void)
{
    sceMcDelete(0, 0, "/GVRSUITE/SAVE.DAT");
    result();
    sceMcDelete(0, 0, "/GVRSUITE/SAVE.OLD");
    result();
    sceMcDelete(0, 0, "/GVRSUITE");
    result();
}

static void checkCard(void)
{
    s32 type = 0, free = 0, format = 0;
    suite_group("card");
    EXPECT_EQ(sceMcInit(), 0, "init");
    /* Nothing has been issued yet, so there is no result to store and null pointers will do. */
    EXPECT_EQ(sceMcSync(0, 0, 0), (u32)-1, "nothing pending after init");
    EXPECT_EQ(mc_getinfo(0, 0, &type, &free, &format), 0, "getinfo");
    EXPECT_EQ(result(), 0, "getinfo result");
    EXPECT_EQ(lastCmd, 1, "getinfo command");
    EXPECT_EQ(type, 2, "card type");
    EXPECT_EQ(free, 8192, "free space");
    EXPECT_EQ(format, 1, "formatted");
    EXPECT_EQ(sceMcSync(0, 0, 0), (u32)-1, "a result is handed out once");
    suite_group_end();
}

static void checkSave(void)
{
    char cwd[64];
    s32 fd, i;
    suite_group("save");
    /* Gives 5, 18, 31 and so on, modulo 256. Neighbouring bytes differ, so data shifted by one
       byte would not compare equal. */
    for (i = 0; i < SAVE_SIZE; ++i) save[i] = (u8)(i * 13 + 5);
    sceMcMkdir(0, 0, "/GVRSUITE");
    EXPECT_EQ(result(), 0, "mkdir");
    /* Makes the folder current; the later groups rely on it when they use names without a leading
       slash. */
    sceMcChdir(0, 0, "GVRSUITE", cwd);
    EXPECT_EQ(result(), 0, "chdir");
    EXPECT_TRUE(sameText(cwd, "/GVRSUITE"), "chdir answer");
    sceMcOpen(0, 0, "SAVE.DAT", O_CREAT | O_TRUNC | O_WRONLY);
    /* The handle is the command's result and not what sceMcOpen returns. */
    fd = result();
    EXPECT_TRUE(fd > 0, "open for writing");
    sceMcWrite(fd, save, SAVE_SIZE);
    EXPECT_EQ(result(), SAVE_SIZE, "write");
    sceMcClose(fd);
    EXPECT_EQ(result(), 0, "close");
    suite_group_end();
}

static void checkLoad(void)
{
    s32 fd, i, same = 1;
    suite_group("load");
    sceMcOpen(0, 0, "/GVRSUITE/SAVE.DAT", O_RDONLY);
    fd = result();
    EXPECT_TRUE(fd > 0, "open for reading");
    /* Origin 2 counts from the end and 0 from the start. The result is the new position, so this
       also gives the file's size. */
    sceMcSeek(fd, 0, 2);
    EXPECT_EQ(result(), SAVE_SIZE, "seek to the end");
    sceMcSeek(fd, 0, 0);
    EXPECT_EQ(result(), 0, "seek to the start");
    sceMcRead(fd, loaded, SAVE_SIZE);
    EXPECT_EQ(result(), SAVE_SIZE, "read");
    for (i = 0; i < SAVE_SIZE; ++i) same &= loaded[i] == save[i];
    EXPECT_TRUE(same, "read back what was written");
    /* The position is at the end after the full read, so no bytes are left and the result is 0,
       not an error. */
    sceMcRead(fd, loaded, 16);
    EXPECT_EQ(result(), 0, "read at the end");
    sceMcWrite(fd, save, 16);
    EXPECT_EQ(result(), (u32)-5, "no write on a read-only file");
    sceMcClose(fd);
    EXPECT_EQ(result(), 0, "close");
    suite_group_end();
}

static void checkList(void)
{
    suite_group("list");
    mc_getdir(0, 0, "*", 0, 8, table);
    EXPECT_EQ(result(), 3, "entries of the save folder");
    EXPECT_EQ(lastCmd, 13, "getdir command");
    /* Within an entry the name starts at byte 32, the size is the word at 16 and the attributes
       are the low half of the word at 20. */
    EXPECT_TRUE(sameText((const char *)table[0] + 32, "."), "first entry");
    EXPECT_EQ(entryWord(0, 20) & 0xFFFF, 0x80A3, "folder attributes");
    EXPECT_TRUE(sameText((const char *)table[2] + 32, "SAVE.DAT"), "the save");
    EXPECT_EQ(entryWord(2, 16), SAVE_SIZE, "its size");
    /* Differs from the folder's 0x80A3 in two bits: 0x10 is set here and 0x20 there. */
    EXPECT_EQ(entryWord(2, 20) & 0xFFFF, 0x8093, "file attributes");
    /* The year is the halfword at byte 14, so it is the upper half of the word at 12. */
    EXPECT_TRUE((entryWord(2, 12) >> 16) >= 2024, "its year");
    mc_getdir(0, 0, "/GVR*", 0, 8, table);
    EXPECT_EQ(result(), 1, "the save folder by pattern");
    EXPECT_TRUE(sameText((const char *)table[0] + 32, "GVRSUITE"), "its name");
    suite_group_end();
}

static void checkProtect(void)
{
    s32 fd;
    suite_group("protect");
    sceMcOpen(0, 0, "SAVE.OLD", O_CREAT | O_WRONLY);
    fd = result();
    sceMcWrite(fd, "old", 3);
    EXPECT_EQ(result(), 3, "write another file");
    sceMcClose(fd);
    result();
    sceMcRename(0, 0, "SAVE.OLD", "SAVE.DAT");
    EXPECT_EQ(result(), (u32)-5, "rename onto the save is refused");
    /* The pattern matches one name only, so the save is now entry 0, not entry 2 as in the full
       listing. */
    mc_getdir(0, 0, "SAVE.DAT", 0, 8, table);
    EXPECT_EQ(result(), 1, "the save is still there");
    EXPECT_EQ(entryWord(0, 16), SAVE_SIZE, "whole");
    /* The folder still holds both files at this point, which is what the refusal depends on. */
    sceMcDelete(0, 0, "/GVRSUITE");
    EXPECT_EQ(result(), (u32)-6, "a folder with files is not deleted");
    sceMcDelete(0, 0, "SAVE.OLD");
    EXPECT_EQ(result(), 0, "delete a file");
    suite_group_end();
}

/* checkCard comes first because it initialises the library. The old save is removed next, so that
   mkdir finds no folder, and the later groups build on the file that checkSave wrote. */
int main(void)
{
    suite_begin("memcard");
    checkCard();
    removeOldSave();
    checkSave();
    checkLoad();
    checkList();
    checkProtect();
    removeOldSave();
    return suite_end();
}
