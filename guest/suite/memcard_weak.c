/* Weak stand-ins for the card library routines that the memcard program calls and the runtime
   serves: the translator binds these names to host handlers, so the bodies never run. */
#include "guest.h"

#define WEAK __attribute__((weak))

WEAK s32 sceMcInit(void) { return 0; }
WEAK s32 sceMcSync(s32 mode, s32 *cmd, s32 *result) { (void)mode; (void)cmd; (void)result; return -1; }
WEAK s32 sceMcOpen(s32 port, s32 slot, const char *name, s32 mode) { (void)port; (void)slot; (void)name; (void)mode; return 0; }
WEAK s32 sceMcClose(s32 fd) { (void)fd; return 0; }
WEAK s32 sceMcRead(s32 fd, void *buffer, s32 size) { (void)fd; (void)buffer; (void)size; return 0; }
WEAK s32 sceMcWrite(s32 fd, const void *buffer, s32 size) { (void)fd; (void)buffer; (void)size; return 0; }
WEAK s32 sceMcSeek(s32 fd, s32 offset, s32 origin) { (void)fd; (void)offset; (void)origin; return 0; }
WEAK s32 sceMcMkdir(s32 port, s32 slot, const char *name) { (void)port; (void)slot; (void)name; return 0; }
WEAK s32 sceMcChdir(s32 port, s32 slot, const char *dir, char *answer) { (void)port; (void)slot; (void)dir; (void)answer; return 0; }
WEAK s32 sceMcDelete(s32 port, s32 slot, const char *name) { (void)port; (void)slot; (void)name; return 0; }
WEAK s32 sceMcRename(s32 port, s32 slot, const char *from, const char *to) { (void)port; (void)slot; (void)from; (void)to; return 0; }
WEAK s32 sceMcGetInfo(void) { return 0; }
WEAK s32 sceMcGetDir(void) { return 0; }
