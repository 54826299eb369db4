/* The stubs program: the memory and string routines, the guest heap and the printf family, all
   served by the runtime's handlers through their bindings. */
#include "suite.h"

/* These prototypes sit beside the sprintf and puts that suite.h declares. EXPECT_EQ casts both
   sides to u32, so the checks can compare returned pointers as 32-bit addresses. */
size_t strlen(const char *s);
char *strcpy(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
char *strncat(char *d, const char *s, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *h, const char *n);
void *memchr(const void *s, int c, size_t n);
int snprintf(char *b, size_t n, const char *f, ...);
/* Takes the same leading parameters as sprintf, but checkPrintf passes it eight values, so that
   values beyond the argument registers are covered too. */
int sprintf_slots(char *b, const char *f, ...);
void *malloc(size_t n);
void *calloc(size_t n, size_t m);
void *realloc(void *p, size_t n);
void free(void *p);

/* The C comparison routines promise the sign of their result, not its size. Folding it to -1, 0 or
   1 gives the checks one exact value to expect. */
static s32 sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

/* Compares text with want and reports both when they differ. */
static void expectText(const char *text, const char *want, const char *what)
{
    /* strcmp is itself under test, so checkStrings also pins down its nonzero results on known
       inputs. */
    if (strcmp(text, want) != 0) {
        /* The fixed text takes 23 characters and the terminator one more, so text and want
           together must stay within 136 characters. */
        char line[160];
        sprintf(line, "[suite] stubs: \"%s\" != \"%s\"", text, want);
        puts(line);
    }
    EXPECT_EQ(strcmp(text, want), 0, what);
}

/* The steps build on each other's bytes: the fill, then the ramp at 3..18, then its moves to 5..20
   and 1..16. Reordering them changes what the later checks see. */
static void checkMemory(void)
{
    static u8 buf[64];
    static const u8 ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    u32 i;
    suite_group("memory");
    EXPECT_EQ(memset(buf, 0x5a, sizeof buf), buf, "memset result");
    /* 0x5a + 0x5a is 0xb4, so one sum covers the first and the last byte of the fill. */
    EXPECT_EQ(buf[0] + buf[63], 0xb4, "memset bytes");
    EXPECT_EQ(memcpy(buf + 3, ramp, 16), buf + 3, "memcpy result");
    EXPECT_EQ(memcmp(buf + 3, ramp, 16), 0, "memcpy bytes");
    /* The 16 copied bytes occupy 3..18, so bytes 2 and 19 must still hold 0x5a. */
    EXPECT_EQ(buf[2] + buf[19], 0xb4, "memcpy leaves its neighbours");
    /* The destination 5..20 lies above the source 3..18. A plain ascending byte copy would
       overwrite byte 5 before reading it, and the values 0 and 1 would repeat. */
    memmove(buf + 5, buf + 3, 16); /* overlapping, forwards */
    for (i = 0; i < 16; ++i) EXPECT_EQ(buf[5 + i], i, "memmove forwards");
    /* Here the destination 1..16 lies below the source 5..20, so it is a descending copy that
       would destroy bytes before reading them. */
    memmove(buf + 1, buf + 5, 16); /* overlapping, backwards */
    for (i = 0; i < 16; ++i) EXPECT_EQ(buf[1 + i], i, "memmove backwards");
    EXPECT_EQ(sign(memcmp("abc", "abd", 3)), (u32)-1, "memcmp less");
    EXPECT_EQ(sign(memcmp("abd", "abc", 3)), 1, "memcmp greater");
    /* As unsigned bytes 0x80 is 128 and greater than 1; read as a signed char it would be -128 and
       the sign would flip. */
    EXPECT_EQ(sign(memcmp("\x80", "\x01", 1)), 1, "memcmp compares unsigned bytes");
    EXPECT_EQ(memchr(ramp, 9, 16), ramp + 9, "memchr found");
    /* The value 9 sits at index 9, while a count of 9 covers indexes 0 to 8. */
    EXPECT_EQ(memchr(ramp, 9, 9), 0, "memchr outside its count");
    suite_group_end();
}

static void checkStrings(void)
{
    static const char text[] = "path/to/file.txt";
    char buf[32];
    suite_group("strings");
    EXPECT_EQ(strlen(text), 16, "strlen");
    EXPECT_EQ(strlen(""), 0, "strlen of empty");
    EXPECT_EQ(strcpy(buf, "alpha"), buf, "strcpy result");
    expectText(buf, "alpha", "strcpy");
    EXPECT_EQ(strcat(buf, "-beta"), buf, "strcat result");
    expectText(buf, "alpha-beta", "strcat");
    strncat(buf, "gamma", 2);
    expectText(buf, "alpha-betaga", "strncat");
    /* The fill makes bytes that strncpy leaves alone recognisable as 'x'. */
    memset(buf, 'x', sizeof buf);
    strncpy(buf, "ab", 5);
    EXPECT_TRUE(buf[2] == 0 && buf[4] == 0 && buf[5] == 'x', "strncpy pads to its count");
    /* Three characters fill the count, so strncpy writes no terminator. The zero expected in
       buf[3] is left from the padding of the previous call, which makes the order of the two calls
       matter. */
    strncpy(buf, "abcdef", 3);
    EXPECT_TRUE(buf[2] == 'c' && buf[3] == 0, "strncpy without a terminator");
    EXPECT_EQ(sign(strcmp("abc", "abcd")), (u32)-1, "strcmp prefix");
    EXPECT_EQ(sign(strcmp("b", "abc")), 1, "strcmp greater");
    EXPECT_EQ(strncmp("abcX", "abcY", 3), 0, "strncmp within its count");
    EXPECT_EQ(sign(strncmp("abcX", "abcY", 4)), (u32)-1, "strncmp at its count");
    EXPECT_EQ(strcasecmp("HeLLo", "hello"), 0, "strcasecmp equal");
    /* Without folding case, 'a' (0x61) would sort after 'B' (0x42); folded, a comes before b. */
    EXPECT_EQ(sign(strcasecmp("apple", "BANANA")), (u32)-1, "strcasecmp less");
    EXPECT_EQ(strchr(text, '/'), text + 4, "strchr first");
    EXPECT_EQ(strrchr(text, '/'), text + 7, "strrchr last");
    EXPECT_EQ(strchr(text, 'z'), 0, "strchr missing");
    EXPECT_EQ(strchr(text, 0), text + 16, "strchr of the terminator");
    EXPECT_EQ(strstr(text, "file"), text + 8, "strstr found");
    EXPECT_EQ(strstr(text, "files"), 0, "strstr missing");
    EXPECT_EQ(strstr(text, ""), text, "strstr of empty");
    suite_group_end();
}

static void checkHeap(void)
{
    u8 *a, *b, *c, *d;
    u32 i, zero = 0;
    suite_group("heap");
    a = malloc(100);
    b = malloc(100);
    EXPECT_TRUE(a != 0 && b != 0, "malloc");
    EXPECT_EQ((u32)a & 15, 0, "malloc alignment");
    EXPECT_TRUE(b >= a + 100 || a >= b + 100, "blocks do not overlap");
    for (i = 0; i < 100; ++i) b[i] = (u8)i;
    free(a);
    /* The 48 bytes fit in the 100-byte block just freed, and the check demands that same address.
       This pins the allocator's placement policy, which C itself leaves open. */
    c = malloc(48);
    EXPECT_EQ(c, a, "a freed block is found first");
    d = calloc(25, 4);
    /* Any nonzero byte leaves a bit set in zero. The realloc loop below goes on accumulating in
       the same variable, where b[i] ^ i is 0 for a byte that survived the move. */
    for (i = 0; i < 100; ++i) zero |= d[i];
    EXPECT_TRUE(d != 0 && zero == 0, "calloc clears");
    b = realloc(b, 4000);
    EXPECT_TRUE(b != 0, "realloc");
    for (i = 0; i < 100; ++i) zero |= b[i] ^ i;
    EXPECT_EQ(zero, 0, "realloc keeps the contents");
    /* 0x4000000 bytes are 64 MiB; the request must fail with a null pointer. */
    EXPECT_EQ(malloc(0x4000000), 0, "malloc beyond the heap");
    /* Pointer a is not freed again: its block was released above and now belongs to c. */
    free(b);
    free(c);
    free(d);
    suite_group_end();
}

static void checkPrintf(void)
{
    /* Both values are passed for each row, and a format with one conversion ignores b. In the last
       row a is the width for the star and b the number printed. */
    static const struct {
        const char *format;
        u32 a, b;
        const char *want;
    } cases[] = {
        {"%d|%i", (u32)-42, 7, "-42|7"},
        {"%5d|%-5d|", 42, 42, "   42|42   |"},
        {"%08x %X", 0xbeef, 0xabcdef, "0000beef ABCDEF"},
        {"%u %o", 0xffffffffu, 8, "4294967295 10"},
        {"%+d %#x", 5, 255, "+5 0xff"},
        {"%c%c", 'o', 'k', "ok"},
        {"%%%d%%", 100, 0, "%100%"},
        {"%.3d %3.1d", 7, 5, "007   5"},
        {"[%*d]", 6, 42, "[    42]"},
    };
    char buf[96];
    u32 i;
    suite_group("printf");
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int n = sprintf(buf, cases[i].format, cases[i].a, cases[i].b);
        expectText(buf, cases[i].want, cases[i].format);
        EXPECT_EQ(n, strlen(cases[i].want), "sprintf count");
    }
    sprintf(buf, "%s=%.2s", "key", "value");
    expectText(buf, "key=va", "%s and precision");
    sprintf(buf, "[%-6s|%6s]", "ab", "cd");
    expectText(buf, "[ab    |    cd]", "%s widths");
    /* The result counts the 10 characters of the full text, while the buffer of 8 receives 7 and a
       terminator. */
    EXPECT_EQ(snprintf(buf, 8, "%s", "abcdefghij"), 10, "snprintf counts all");
    expectText(buf, "abcdefg", "snprintf truncates");
    EXPECT_EQ(snprintf(buf, 0, "%d", 12345), 5, "snprintf of size 0");
    /* Eight digits and seven spaces make 15 characters. */
    EXPECT_EQ(sprintf_slots(buf, "%d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8), 15,
              "sprintf with stack slots");
    expectText(buf, "1 2 3 4 5 6 7 8", "variadic slots in t0..t3 and on the stack");
    suite_group_end();
}

/* Ranges that run past the end of the scratchpad go on at 0x70004000, which is the first byte
   of RAM: a chunked fill continues at RAM offset 0, a string read byte by byte reads that byte. */
static void checkGuestPointers(void)
{
    volatile u8 *const ramStart = (volatile u8 *)0x20000000; /* RAM offset 0, uncached */
    /* This address is 16 bytes before 0x70004000, so a 64-byte fill puts 16 bytes in the
       scratchpad and 48 in RAM. */
    u8 *const scratchEnd = (u8 *)0x70003ff0;
    u8 before[64];
    char buf[40];
    u32 i, same = 1;
    int n;
    suite_group("guest pointers");
    /* The test overwrites the start of RAM, so its first 64 bytes are saved here and put back once
       the string checks are done. */
    for (i = 0; i < 64; ++i) before[i] = ramStart[i];
    EXPECT_EQ(memset(scratchEnd, 0x11, 64), scratchEnd, "memset result");
    EXPECT_EQ(scratchEnd[0] + scratchEnd[15], 0x22, "memset up to the scratchpad end");
    for (i = 0; i < 48; ++i) same &= ramStart[i] == 0x11;
    EXPECT_TRUE(same && ramStart[48] == before[48], "the rest of the fill lands at RAM offset 0");
    ramStart[0] = 0; /* the string past the scratchpad now ends at the first byte of RAM */
    EXPECT_TRUE(strlen((char *)scratchEnd) <= 16, "strlen stops at the scratchpad end");
    memset(buf, 0, sizeof buf);
    n = sprintf(buf, "<%s>", (char *)scratchEnd);
    /* The 16 scratchpad bytes plus the two angle brackets give 18. The count depends on the zero
       just written to RAM offset 0, which ends the string. */
    EXPECT_EQ(n, 18, "%s goes on at the first byte of RAM");
    for (i = 0; i < 64; ++i) ramStart[i] = before[i];
    memset(buf, 'z', sizeof buf);
    n = snprintf(buf, 16, "%2147483647d", 1);
    EXPECT_TRUE(n >= 16 && buf[14] == ' ' && buf[15] == 0 && buf[16] == 'z',
                "a huge width stays inside the buffer");
    /* A negative width means left-justified, and INT_MIN has no positive counterpart in 32 bits.
       The digit must therefore come first, and buf[16] must keep the 'z' of the fill above. */
    n = snprintf(buf, 16, "%*d|", (s32)0x80000000, 1);
    EXPECT_TRUE(n >= 2 && buf[0] == '1' && buf[16] == 'z', "a width of INT_MIN");
    suite_group_end();
}

int main(void)
{
    suite_begin("stubs");
    checkMemory();
    checkStrings();
    checkHeap();
    checkPrintf();
    checkGuestPointers();
    return suite_end();
}
