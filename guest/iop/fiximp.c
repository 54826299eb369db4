/* A module that calls the library "fixlib" of another module: its start routine answers
   fix_sum(40, 2) + fix_count() * 100 + fix_weights(6) * 1000. */
#include "irx.h"

int fix_sum(int a, int b);
int fix_count(void);
int fix_weights(int n);
int puts(const char* text);

int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    puts("fiximp");
    const int sum = fix_sum(40, 2);
    return sum + fix_count() * 100 + fix_weights(6) * 1000;
}

IRX_MODULE(fiximp, _start, 0x0101);
