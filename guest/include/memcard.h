/* The card library routines that gvr's guest programs call (the runtime serves them), and the
   open modes of sceMcOpen. Each routine starts a command whose result sceMcSync gives. */
#ifndef GVR_GUEST_MEMCARD_H
#define GVR_GUEST_MEMCARD_H

#include "guest.h"

#define O_RDONLY 0x0001
#define O_WRONLY 0x0002
#define O_CREAT 0x0200
#define O_TRUNC 0x0400

s32 sceMcInit(void);
s32 sceMcSync(s32 mode, s32 *cmd, s32 *result);
s32 sceMcOpen(s32 port, s32 slot, const char *name, s32 mode);
s32 sceMcClose(s32 fd);
s32 sceMcRead(s32 fd, void *buffer, s32 size);
s32 sceMcWrite(s32 fd, const void *buffer, s32 size);
s32 sceMcSeek(s32 fd, s32 offset, s32 origin);
s32 sceMcMkdir(s32 port, s32 slot, const char *name);
s32 sceMcChdir(s32 port, s32 slot, const char *dir, char *answer);
s32 sceMcDelete(s32 port, s32 slot, const char *name);
s32 sceMcRename(s32 port, s32 slot, const char *from, const char *to);

#endif
