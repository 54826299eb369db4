/* Weak stand-ins for the library routines the program calls: the translator binds these names
   to host handlers, so the bodies never run. */
#include "guest.h"

#define UNUSED(x) (void)(x)

__attribute__((weak)) int puts(const char *s) { UNUSED(s); return 0; }
__attribute__((weak)) int sceGsResetGraph(int a, int b, int c, int d) { UNUSED(a); UNUSED(b); UNUSED(c); UNUSED(d); return 0; }
__attribute__((weak)) int sceGsSetDefDBuff(void *db, int psm, int w, int h) { UNUSED(db); UNUSED(psm); UNUSED(w); UNUSED(h); return 0; }
__attribute__((weak)) int sceGsSwapDBuff(void *db, int f) { UNUSED(db); UNUSED(f); return 0; }
__attribute__((weak)) int sceGsSyncV(int m) { UNUSED(m); return 0; }
__attribute__((weak)) int sceGsSyncVCallback(int (*f)(int)) { UNUSED(f); return 0; }
__attribute__((weak)) int sceGsExecLoadImage(void *p, const void *s) { UNUSED(p); UNUSED(s); return 0; }
__attribute__((weak)) int sceGsSyncPath(int m, int t) { UNUSED(m); UNUSED(t); return 0; }
__attribute__((weak)) int sceDmaSend(int c, const void *t) { UNUSED(c); UNUSED(t); return 0; }
__attribute__((weak)) int sceDmaSync(int c, int m) { UNUSED(c); UNUSED(m); return 0; }
