/* Declarations shared by gvr's own guest programs. Library routines declared here that the
   runtime replaces (exit, puts, memcpy, ...) are bound by name when the program is translated. */
#ifndef GVR_GUEST_H
#define GVR_GUEST_H

typedef unsigned int size_t;
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

void exit(int code) __attribute__((noreturn));
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);

#endif
