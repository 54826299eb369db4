/* Entry of the translator's test program: runs the C workload once and exits with part of it. */
#include "guest.h"

u32 tr_c_main(u32 seed, u32 rounds);

int main(void) { return (int)(tr_c_main(1, 4) & 0x7f); }
