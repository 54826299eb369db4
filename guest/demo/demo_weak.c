/* Weak stand-ins for the DMA and graphics library routines the demo calls: the translator binds
   these names to the runtime's handlers, so the bodies never run. */
#include "guest.h"

#define WEAK __attribute__((weak))

WEAK int sceDmaSend(u32 c, const void *t) { (void)c; (void)t; return 0; }
WEAK int sceDmaSendN(u32 c, const void *d, int q) { (void)c; (void)d; (void)q; return 0; }
WEAK int sceDmaSync(u32 c, int m) { (void)c; (void)m; return 0; }
WEAK int sceGsResetGraph(int a, int b, int c, int d) { (void)a; (void)b; (void)c; (void)d; return 0; }
WEAK int sceGsSyncV(int m) { (void)m; return 0; }
WEAK int sceGsSetDefDBuffDc(void *d, int p, int w, int h) { (void)d; (void)p; (void)w; (void)h; return 0; }
WEAK int sceGsPutDispEnv(const void *e) { (void)e; return 0; }
WEAK int sceGsPutDrawEnv(const void *e) { (void)e; return 0; }
WEAK int sceGsSwapDBuffDc(void *d, int f) { (void)d; return 1 - (f & 1); }
WEAK int sceSifLoadModule(const char *p, int n, const char *a) { (void)p; (void)n; (void)a; return -1; }
WEAK void sceSifInitRpc(int m) { (void)m; }
WEAK int sceSifBindRpc(void *c, u32 id, int m) { (void)c; (void)id; (void)m; return -1; }
WEAK int sceSifCallRpc(void) { return -1; }
