/* A module that prints through stdio, takes memory from sysmem and registers the library
   "fixlib" through loadcore. Its start routine checks its arguments and answers 2 (stays
   resident) when everything worked, 1 otherwise. */
#include "irx.h"

int printf(const char* format, ...);
void* AllocSysMemory(int mode, int size, void* address);
int RegisterLibraryEntries(void* table);
extern char fixlib_exports[];

static int counter;
static const int table[4] = {3, 5, 7, 11};

int fix_sum(int a, int b) {
    ++counter;
    return a + b;
}

int fix_count(void) { return counter; }

int fix_weights(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += table[i & 3];
    return sum;
}

int _start(int argc, char** argv) {
    printf("fixexp %d started\n", argc);
    if (argc != 2 || argv[1][0] != 'x' || argv[1][1] != 0) return 1;
    int* block = AllocSysMemory(0, 64, 0);
    if (!block) return 1;
    block[0] = 0x1234;
    if (RegisterLibraryEntries(fixlib_exports) != 0) return 1;
    return 2;
}

IRX_MODULE(fixexp, _start, 0x0101);
