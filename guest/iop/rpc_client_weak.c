/* Weak stand-ins for the routines the RPC client calls: the translator binds these names to the
   runtime's handlers, so the bodies never run. */
#include "guest.h"

__attribute__((weak)) int SifLoadModule(const char *p, int n, const char *a) { (void)p; (void)n; (void)a; return -1; }
__attribute__((weak)) void SifInitRpc(int m) { (void)m; }
__attribute__((weak)) int SifBindRpc(void *c, u32 s, int m) { (void)c; (void)s; (void)m; return -1; }
__attribute__((weak)) int SifCallRpc(void *c, u32 f, u32 m, void *s, int ss, void *r, int rs, void *e, void *ea)
{
    (void)c; (void)f; (void)m; (void)s; (void)ss; (void)r; (void)rs; (void)e; (void)ea;
    return -1;
}
