/* The demo's DMA sends: see graphics.h. */
#include "graphics.h"

int sceDmaSend(u32 channel, const void *tag);
/* size: a quadword count below 0x10000, a byte count from there on. */
int sceDmaSendN(u32 channel, const void *data, int size);
int sceDmaSync(u32 channel, int mode);

void dmaSendNormal(u32 channel, const void *data, u32 qwc)
{
    sceDmaSendN(channel, data, (int)(qwc < 0x10000 ? qwc : qwc * 16));
    sceDmaSync(channel, 0);
}

void dmaSendChain(u32 channel, const void *tags)
{
    sceDmaSend(channel, tags);
    sceDmaSync(channel, 0);
}
