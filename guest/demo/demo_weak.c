/* Weak stand-ins for the DMA and graphics library routines the demo calls: the translator binds
   these names to the runtime's handlers, so the bodies never run. */
#include "guest.h"

#define WEAK __attribute__((weak))

WEAK int sceDmaSend(u32 c, const void *t) { (void)c; (void)t; return 0; }
WEAK int sceDmaSendN(u32 c, const void *d, int q) { (void)c; (void)d; (void)q; return 0; }
WEAK int sceDmaSync(u32 c, int m) { (void)c; (void)m; return 0; }
WEAK int sceGsResetGraph(int a, int b, int c, int d) { (void)a; (void)b; (void)c; (void)d; return 0; }
WEAK int sceGsSyncV(int m) { (void)m; return 0; }
