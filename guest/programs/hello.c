/* The smallest guest program: a loop, a call and a memory store, then exit with a checksum. */
#include "guest.h"

static volatile u32 result;

static u32 step(u32 x) { return x * 2654435761u + 12345u; }

int main(void)
{
    u32 x = 1;
    int i;
    for (i = 0; i < 100; ++i) x = step(x);
    result = x;
    return (int)(x & 0x7f);
}
