/* Says it runs, then reads the pad for ever: the game whose window the engine panel opens over.
   The test ends the process. */
#include "guest.h"

int scePadInit(int mode);
int scePadPortOpen(int port, int slot, void *dmaBuffer);
int scePadRead(int port, int slot, u8 *status);
int puts(const char *text);

static u8 dmaBuffer[256] __attribute__((aligned(64)));
static u8 status[32] __attribute__((aligned(16)));

int main(void)
{
    scePadInit(0);
    scePadPortOpen(0, 0, dmaBuffer);
    puts("[panel-e2e] running");
    for (;;) scePadRead(0, 0, status);
    return 0;
}
