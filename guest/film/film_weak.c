/* Weak stand-ins for the CD and MPEG routines the film program calls: the translator binds these
   names to the runtime's handlers, so the bodies never run. */
#include "guest.h"

typedef struct sceCdlFILE sceCdlFILE;

__attribute__((weak)) int sceCdInit(int m) { (void)m; return 0; }
__attribute__((weak)) int sceCdSearchFile(sceCdlFILE *f, const char *n) { (void)f; (void)n; return 0; }
__attribute__((weak)) int sceCdStInit(u32 a, u32 b, void *c) { (void)a; (void)b; (void)c; return 0; }
__attribute__((weak)) int sceCdStStart(u32 a, void *m) { (void)a; (void)m; return 0; }
__attribute__((weak)) int sceCdStRead(u32 a, void *b, u32 c, u32 *e) { (void)a; (void)b; (void)c; (void)e; return 0; }
__attribute__((weak)) int sceCdStStop(void) { return 0; }
__attribute__((weak)) int sceMpegInit(void) { return 0; }
__attribute__((weak)) int sceMpegCreate(void *m, void *w, int s) { (void)m; (void)w; (void)s; return 0; }
__attribute__((weak)) int sceMpegDelete(void *m) { (void)m; return 0; }
__attribute__((weak)) int sceMpegDemuxPssRing(void *m, void *d, int c, void *r, int s)
{
    (void)m; (void)d; (void)c; (void)r; (void)s;
    return 0;
}
__attribute__((weak)) int sceMpegIsRefBuffEmpty(void *m) { (void)m; return 1; }
__attribute__((weak)) int sceMpegGetPicture(void *m, void *i, int c) { (void)m; (void)i; (void)c; return 0; }
