/* A module that formats text with sysclib's sprintf and vsprintf and leaves a function two
   frames deep with longjmp. It prints each text through stdio; its start routine answers the
   value longjmp handed to setjmp plus 100 times the number of registers that came back
   unchanged (of a value kept in each of s0-s7 across the jump), or a negative number when the
   jump did not happen. */
#include "irx.h"

typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_end(ap) __builtin_va_end(ap)

typedef struct {
    u32 words[12];
} jmp_buf[1];

int setjmp(jmp_buf env);
void longjmp(jmp_buf env, int value);
int sprintf(char* out, const char* format, ...);
int vsprintf(char* out, const char* format, va_list ap);
int printf(const char* format, ...);

static char text[160];
static jmp_buf env;
static volatile int depth;

static int vformat(char* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = vsprintf(out, format, ap);
    va_end(ap);
    return n;
}

/* Calls longjmp with s0-s7 holding other values: a longjmp that does not restore them leaves
   these behind (the call is in the same asm, so the compiler cannot put them back first). */
static void __attribute__((noinline)) inner(int value) {
    depth = 2;
    __asm__ volatile(
        "move $4, %0\n\tmove $5, %1\n\t"
        "li $16, 0x5a5a\n\tli $17, 0x5a5a\n\tli $18, 0x5a5a\n\tli $19, 0x5a5a\n\t"
        "li $20, 0x5a5a\n\tli $21, 0x5a5a\n\tli $22, 0x5a5a\n\tli $23, 0x5a5a\n\t"
        "jal longjmp"
        :
        : "r"(env), "r"(value)
        : "$2", "$3", "$4", "$5", "$16", "$17", "$18", "$19", "$20", "$21", "$22", "$23", "$31", "memory");
}

static int __attribute__((noinline)) outer(int value) {
    depth = 1;
    inner(value + 1);
    return -1000; /* never reached */
}

int _start(int argc) {
    int n = sprintf(text, "[%s|%d|%x|%c|%u|%5d|%-4s|%08X|%%]", "iop", -42, 0xbeef, 'Z', 3000000000u, 17, "ab",
                    0xCAFE);
    printf(text);
    sprintf(text, "sprintf %d", n);
    printf(text);
    n = vformat(text, "<%s:%03d:%X>", "va", 7, 0xABCu);
    printf(text);
    sprintf(text, "vsprintf %d", n);
    printf(text);

    /* Eight values the compiler keeps in s0-s7 across the calls. */
    register int k0 __asm__("$16") = argc + 1;
    register int k1 __asm__("$17") = argc + 2;
    register int k2 __asm__("$18") = argc + 3;
    register int k3 __asm__("$19") = argc + 4;
    register int k4 __asm__("$20") = argc + 5;
    register int k5 __asm__("$21") = argc + 6;
    register int k6 __asm__("$22") = argc + 7;
    register int k7 __asm__("$23") = argc + 8;
    __asm__ volatile("" : "+r"(k0), "+r"(k1), "+r"(k2), "+r"(k3), "+r"(k4), "+r"(k5), "+r"(k6), "+r"(k7));
    const int got = setjmp(env);
    __asm__ volatile("" : "+r"(k0), "+r"(k1), "+r"(k2), "+r"(k3), "+r"(k4), "+r"(k5), "+r"(k6), "+r"(k7));
    if (got == 0) {
        outer(6);
        return -1; /* longjmp returned like a call */
    }
    if (depth != 2) return -2;
    int kept = 0;
    const int values[8] = {k0, k1, k2, k3, k4, k5, k6, k7};
    for (int i = 0; i < 8; ++i) kept += values[i] == argc + 1 + i;
    return got + 100 * kept;
}

IRX_MODULE(fixfmt, _start, 0x0101);
