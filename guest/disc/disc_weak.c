/* Weak stand-ins for the file and CD routines the disc program calls: the translator binds these
   names to the runtime's handlers, so the bodies never run. */
#include "guest.h"

/* Left incomplete, since the two search routines below only take a pointer to it and need no
   layout. */
typedef struct sceCdlFILE sceCdlFILE;

/* The four file routines answer -1, which no valid descriptor, byte count or offset can be, so a
   caller sees a failure. */
__attribute__((weak)) int fioOpen(const char *p, int f) { (void)p; (void)f; return -1; }
__attribute__((weak)) int fioClose(int fd) { (void)fd; return -1; }
__attribute__((weak)) int fioRead(int fd, void *b, int n) { (void)fd; (void)b; (void)n; return -1; }
__attribute__((weak)) int fioLseek(int fd, int o, int w) { (void)fd; (void)o; (void)w; return -1; }
__attribute__((weak)) int sceCdInit(int m) { (void)m; return 0; }
__attribute__((weak)) int sceCdRead(u32 l, u32 s, void *b, void *m) { (void)l; (void)s; (void)b; (void)m; return 0; }
__attribute__((weak)) int sceCdSync(int m) { (void)m; return 0; }
__attribute__((weak)) int sceCdGetError(void) { return 0; }
__attribute__((weak)) int sceCdGetReadPos(void) { return 0; }
__attribute__((weak)) int sceCdSeek(u32 l) { (void)l; return 0; }
/* Here 0 means that the file was not found, and *f stays unwritten, so a caller has to test the
   result before it reads the struct. */
__attribute__((weak)) int sceCdSearchFile(sceCdlFILE *f, const char *n) { (void)f; (void)n; return 0; }
__attribute__((weak)) int cdSearchImage(sceCdlFILE *f, const char *n) { (void)f; (void)n; return 0; }
__attribute__((weak)) int sceCdStInit(u32 a, u32 b, void *c) { (void)a; (void)b; (void)c; return 0; }
__attribute__((weak)) int sceCdStStart(u32 a, void *m) { (void)a; (void)m; return 0; }
__attribute__((weak)) int sceCdStRead(u32 a, void *b, u32 c, u32 *e) { (void)a; (void)b; (void)c; (void)e; return 0; }
__attribute__((weak)) int sceCdStStop(void) { return 0; }
/* Returns d without storing a byte, unlike the weak memset in guest/lib/helpers.c; a strong
   definition wins over both. */
__attribute__((weak)) void *memset(void *d, int c, size_t n) { (void)c; (void)n; return d; }
