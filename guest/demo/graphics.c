/* The demo's DMA sends: see graphics.h. */
#include "graphics.h"

int sceDmaSend(u32 channel, const void *tag);
int sceDmaSendN(u32 channel, const void *data, int bytes);
int sceDmaSync(u32 channel, int mode);

void dmaSendNormal(u32 channel, const void *data, u32 qwc)
{
    sceDmaSendN(channel, data, (int)(qwc * 16)); /* the library takes the size in bytes */
    sceDmaSync(channel, 0);
}

void dmaSendChain(u32 channel, const void *tags)
{
    sceDmaSend(channel, tags);
    sceDmaSync(channel, 0);
}
