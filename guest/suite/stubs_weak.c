/* Weak stand-ins for the library routines that the stubs program calls and the runtime serves:
   the translator binds these names to host handlers, so the bodies never run. */
#include "guest.h"

/* Marks a parameter as used, so that the empty bodies compile without unused-parameter warnings. */
#define UNUSED(x) (void)(x)

/* A weak definition gives way to a strong one of the same name at link time, so these bodies
   satisfy the linker without clashing with another definition. */
__attribute__((weak)) size_t strlen(const char *s) { UNUSED(s); return 0; }
__attribute__((weak)) char *strcpy(char *d, const char *s) { UNUSED(s); return d; }
__attribute__((weak)) char *strncpy(char *d, const char *s, size_t n) { UNUSED(s); UNUSED(n); return d; }
__attribute__((weak)) char *strcat(char *d, const char *s) { UNUSED(s); return d; }
__attribute__((weak)) char *strncat(char *d, const char *s, size_t n) { UNUSED(s); UNUSED(n); return d; }
__attribute__((weak)) int strcmp(const char *a, const char *b) { UNUSED(a); UNUSED(b); return 0; }
__attribute__((weak)) int strncmp(const char *a, const char *b, size_t n) { UNUSED(a); UNUSED(b); UNUSED(n); return 0; }
__attribute__((weak)) int strcasecmp(const char *a, const char *b) { UNUSED(a); UNUSED(b); return 0; }
__attribute__((weak)) char *strchr(const char *s, int c) { UNUSED(s); UNUSED(c); return 0; }
__attribute__((weak)) char *strrchr(const char *s, int c) { UNUSED(s); UNUSED(c); return 0; }
__attribute__((weak)) char *strstr(const char *h, const char *n) { UNUSED(h); UNUSED(n); return 0; }
__attribute__((weak)) void *memchr(const void *s, int c, size_t n) { UNUSED(s); UNUSED(c); UNUSED(n); return 0; }
__attribute__((weak)) int snprintf(char *b, size_t n, const char *f, ...) { UNUSED(b); UNUSED(n); UNUSED(f); return 0; }
__attribute__((weak)) void *malloc(size_t n) { UNUSED(n); return 0; }
__attribute__((weak)) void *calloc(size_t n, size_t m) { UNUSED(n); UNUSED(m); return 0; }
__attribute__((weak)) void *realloc(void *p, size_t n) { UNUSED(p); UNUSED(n); return 0; }
__attribute__((weak)) void free(void *p) { UNUSED(p); }
