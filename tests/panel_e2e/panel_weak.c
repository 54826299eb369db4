/* Weak stand-ins for the pad library routines the program calls: the translator binds these
   names to the runtime's handlers, so the bodies never run. */
#include "guest.h"

#define WEAK __attribute__((weak))

WEAK int scePadInit(int mode) { (void)mode; return 0; }
WEAK int scePadPortOpen(int port, int slot, void *dmaBuffer) { (void)port; (void)slot; (void)dmaBuffer; return 0; }
WEAK int scePadRead(int port, int slot, u8 *status) { (void)port; (void)slot; (void)status; return 0; }
