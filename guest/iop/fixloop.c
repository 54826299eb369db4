/* A loop-heavy module for the interpreter's speed: checksums over a table in .bss with loads,
   stores, shifts, multiplies and branches. The start routine runs `rounds` passes. */
#include "irx.h"

static u32 data[256];

int _start(int rounds) {
    u32 sum = 0;
    for (int i = 0; i < 256; ++i) data[i] = (u32)i * 2654435761u;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 256; ++i) {
            u32 v = data[i] ^ (sum >> 3);
            sum += v * 3 + (v << 5);
            if (v & 1) sum ^= 0x5A5A;
            data[i] = v + (u32)r;
        }
    }
    return (int)sum;
}

IRX_MODULE(fixloop, _start, 0x0101);
